/*
 * Keeps the user's preferences as one compact JSON document under a single key of the user
 * defaults. save goes through toJson and toJsonData to the store; load takes the reverse path
 * through fromJsonData and fromJson and falls back to the defaults as a whole. There is no partial
 * recovery: one missing or mistyped key discards the other stored values too.
 */
#include "Models/VexaDiskSettings.h"

#include "Utilities/VexaJsonObject.h"
#include "Utilities/VexaUserDefaults.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>

namespace {

// The position in this list ties a key to its field: toJson and fromJson both use the bare index,
// so index 3 must stay showInternalDisks in both. Reordering or adding a key means changing both,
// along with the count of 6 in fromJson.
const char* const kBoolKeys[] = {"hideDockIcon",      "startInMenuBarOnly", "autoEjectBeforeSleep",
                                 "showInternalDisks", "showDiskImages",     "warnOnNTFSReadOnly"};
const char* const kSizeKey = "defaultBenchmarkSizeMB";

} // namespace

// Only this way in limits the benchmark size: 16 becomes 32 and 5000 becomes 4096.
VexaDiskSettings::VexaDiskSettings(bool hideDockIcon, bool startInMenuBarOnly,
                                   bool autoEjectBeforeSleep, bool showInternalDisks,
                                   bool showDiskImages, bool warnOnNTFSReadOnly,
                                   qint64 defaultBenchmarkSizeMB)
    : hideDockIcon(hideDockIcon), startInMenuBarOnly(startInMenuBarOnly),
      autoEjectBeforeSleep(autoEjectBeforeSleep), showInternalDisks(showInternalDisks),
      showDiskImages(showDiskImages), warnOnNTFSReadOnly(warnOnNTFSReadOnly),
      defaultBenchmarkSizeMB(std::clamp<qint64>(defaultBenchmarkSizeMB, 32, 4096))
{
}

QJsonObject VexaDiskSettings::toJson() const
{
    return QJsonObject{
        {QLatin1String(kBoolKeys[0]), hideDockIcon},
        {QLatin1String(kBoolKeys[1]), startInMenuBarOnly},
        {QLatin1String(kBoolKeys[2]), autoEjectBeforeSleep},
        {QLatin1String(kBoolKeys[3]), showInternalDisks},
        {QLatin1String(kBoolKeys[4]), showDiskImages},
        {QLatin1String(kBoolKeys[5]), warnOnNTFSReadOnly},
        {QLatin1String(kSizeKey), defaultBenchmarkSizeMB},
    };
}

std::optional<VexaDiskSettings> VexaDiskSettings::fromJson(const QJsonObject& object)
{
    bool flags[6];
    for (int i = 0; i < 6; ++i) {
        const QJsonValue value = object.value(QLatin1String(kBoolKeys[i]));
        if (!value.isBool())
            return std::nullopt;
        flags[i] = value.toBool();
    }
    const QJsonValue size = object.value(QLatin1String(kSizeKey));
    if (!size.isDouble())
        return std::nullopt;
    // A whole number that fits 64 bits, kept exactly (also beyond a double's 53 bits); the
    // conversion gives 0 for anything else, which then differs from the stored number.
    const qint64 number = size.toInteger();
    // For 256.5 the conversion gives 0, the two differ and the document is refused. A stored 0
    // equals its conversion and is accepted.
    if (size.toDouble() != static_cast<double>(number))
        return std::nullopt;

    // Built from the defaults and not through the long constructor, which would change a stored
    // size of 8 to 32.
    VexaDiskSettings settings;
    settings.hideDockIcon = flags[0];
    settings.startInMenuBarOnly = flags[1];
    settings.autoEjectBeforeSleep = flags[2];
    settings.showInternalDisks = flags[3];
    settings.showDiskImages = flags[4];
    settings.warnOnNTFSReadOnly = flags[5];
    settings.defaultBenchmarkSizeMB = number;
    return settings;
}

std::optional<VexaDiskSettings> VexaDiskSettings::fromJsonData(const QByteArray& data)
{
    const std::optional<QJsonObject> object = detail::parseJsonObject(data);
    if (!object)
        return std::nullopt;
    return fromJson(*object);
}

QByteArray VexaDiskSettings::toJsonData() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// A first start without stored data and a document that does not parse end alike, with default
// settings; the caller is not told which it was.
VexaDiskSettings VexaDiskSettings::load()
{
    const std::optional<QByteArray> data =
        VexaUserDefaults::standard().data(QLatin1String(kDefaultsKey));
    if (!data)
        return {};
    return fromJsonData(*data).value_or(VexaDiskSettings{});
}

// Writes the full document each time, so keys that fromJson ignored are not carried over.
void VexaDiskSettings::save() const
{
    VexaUserDefaults::standard().setValue(QLatin1String(kDefaultsKey), QVariant(toJsonData()));
}

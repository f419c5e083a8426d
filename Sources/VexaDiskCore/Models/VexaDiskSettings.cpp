#include "Models/VexaDiskSettings.h"

#include "Utilities/VexaJsonObject.h"
#include "Utilities/VexaUserDefaults.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char* const kBoolKeys[] = {"hideDockIcon",      "startInMenuBarOnly", "autoEjectBeforeSleep",
                                 "showInternalDisks", "showDiskImages",     "warnOnNTFSReadOnly"};
const char* const kSizeKey = "defaultBenchmarkSizeMB";

} // namespace

VexaDiskSettings::VexaDiskSettings(bool hideDockIcon, bool startInMenuBarOnly,
                                   bool autoEjectBeforeSleep, bool showInternalDisks,
                                   bool showDiskImages, bool warnOnNTFSReadOnly,
                                   int defaultBenchmarkSizeMB)
    : hideDockIcon(hideDockIcon), startInMenuBarOnly(startInMenuBarOnly),
      autoEjectBeforeSleep(autoEjectBeforeSleep), showInternalDisks(showInternalDisks),
      showDiskImages(showDiskImages), warnOnNTFSReadOnly(warnOnNTFSReadOnly),
      defaultBenchmarkSizeMB(std::clamp(defaultBenchmarkSizeMB, 32, 4096))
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
    const double number = size.toDouble();
    if (number != std::floor(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return std::nullopt;

    VexaDiskSettings settings;
    settings.hideDockIcon = flags[0];
    settings.startInMenuBarOnly = flags[1];
    settings.autoEjectBeforeSleep = flags[2];
    settings.showInternalDisks = flags[3];
    settings.showDiskImages = flags[4];
    settings.warnOnNTFSReadOnly = flags[5];
    settings.defaultBenchmarkSizeMB = static_cast<int>(number);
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

VexaDiskSettings VexaDiskSettings::load()
{
    const std::optional<QByteArray> data =
        VexaUserDefaults::standard().data(QLatin1String(kDefaultsKey));
    if (!data)
        return {};
    return fromJsonData(*data).value_or(VexaDiskSettings{});
}

void VexaDiskSettings::save() const
{
    VexaUserDefaults::standard().setValue(QLatin1String(kDefaultsKey), QVariant(toJsonData()));
}

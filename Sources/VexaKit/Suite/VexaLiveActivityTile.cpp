/*
 * Builds, checks and converts the status tile that one app shows on a shared board. The
 * constructor tidies its arguments, while decoding starts from a default tile and assigns each
 * field directly, so the constructor's adjustments do not apply to decoded tiles. Both JSON
 * directions gather failures in a writer or reader object and ask its ok() once at the end, which
 * yields no value rather than a partial tile.
 */
#include "Suite/VexaLiveActivityTile.h"

#include "Suite/VexaSuiteJson.h"
#include "Suite/VexaSuiteLiveStatus.h"

#include <algorithm>
#include <cmath>

// Within the initialiser list the parameter names hide the fields, so the symbolName test looks at
// the optional argument and not at the member. For the same reason the body needs this-> to reach
// the progress field.
VexaLiveActivityTile::VexaLiveActivityTile(VexaSuiteApp app, QDateTime timestamp, qint32 senderPID,
                                           QString titleEN, QString titleTR, QString primaryMetric,
                                           std::optional<QString> secondaryMetric,
                                           std::optional<double> progress,
                                           std::optional<QString> symbolName, Tone tone,
                                           qint64 priority)
    : app(app), timestamp(std::move(timestamp)), senderPID(senderPID), titleEN(std::move(titleEN)),
      titleTR(std::move(titleTR)), primaryMetric(std::move(primaryMetric)),
      secondaryMetric(std::move(secondaryMetric)),
      symbolName(symbolName ? *symbolName : VexaSuiteApps::symbolName(app)), tone(tone),
      priority(priority)
{
    // The NaN test has to come first because std::clamp would hand NaN back unchanged. For
    // example, 1.7 becomes 1.0 and -0.2 becomes 0.0, while an absent progress stays absent.
    if (progress)
        this->progress = std::isnan(*progress) ? 0.0 : std::clamp(*progress, 0.0, 1.0);
}

bool VexaLiveActivityTile::isFresh(const QDateTime& now, double maxAgeSeconds) const
{
    return detail::isFreshRecord(timestamp, senderPID, now, maxAgeSeconds);
}

std::optional<QJsonObject> VexaLiveActivityTile::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("app"), VexaSuiteApps::toJson(app));
    w.set(QStringLiteral("timestamp"), timestamp);
    w.set(QStringLiteral("senderPID"), senderPID);
    w.set(QStringLiteral("titleEN"), titleEN);
    w.set(QStringLiteral("titleTR"), titleTR);
    w.set(QStringLiteral("primaryMetric"), primaryMetric);
    w.setOptional(QStringLiteral("secondaryMetric"), secondaryMetric);
    w.setOptional(QStringLiteral("progress"), progress);
    w.set(QStringLiteral("symbolName"), symbolName);
    w.set(QStringLiteral("tone"), rawValue(tone));
    w.set(QStringLiteral("priority"), priority);
    if (!w.ok())
        return std::nullopt;
    return w.object();
}

std::optional<VexaLiveActivityTile> VexaLiveActivityTile::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaLiveActivityTile t;
    const auto app = r.decode<VexaSuiteApp>(QStringLiteral("app"), VexaSuiteApps::fromJson);
    t.timestamp = r.date(QStringLiteral("timestamp"));
    t.senderPID = r.int32(QStringLiteral("senderPID"));
    t.titleEN = r.string(QStringLiteral("titleEN"));
    t.titleTR = r.string(QStringLiteral("titleTR"));
    t.primaryMetric = r.string(QStringLiteral("primaryMetric"));
    t.secondaryMetric = r.optionalString(QStringLiteral("secondaryMetric"));
    t.progress = r.optionalNumber(QStringLiteral("progress"));
    t.symbolName = r.string(QStringLiteral("symbolName"));
    const auto tone = r.decode<Tone>(QStringLiteral("tone"), [](const QJsonValue& v) {
        return v.isString() ? fromRawValue<Tone>(v.toString()) : std::nullopt;
    });
    t.priority = r.integer(QStringLiteral("priority"));
    // This check must stay ahead of the two dereferences below, since app and tone are optionals
    // and reading an empty one is undefined behaviour.
    if (!r.ok())
        return std::nullopt;
    t.app = *app;
    t.tone = *tone;
    return t;
}

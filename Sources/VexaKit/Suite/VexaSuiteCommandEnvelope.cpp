/*
 * Builds command envelopes and turns them into JSON and back. A sender goes through make() and
 * encoded(); a receiver hands the bytes to decode(), which parses them and passes the object to
 * fromJson(). Reading is all or nothing, so a receiver gets a complete envelope or none.
 */
#include "Suite/VexaSuiteCommandEnvelope.h"

#include "Suite/VexaSuiteJson.h"

#include <QRegularExpression>

namespace {

// QUuid::fromString also takes braced text and answers malformed text with a null identifier, so
// the plain hyphenated form is checked first. Either letter case passes.
std::optional<QUuid> parseUuid(const QJsonValue& value)
{
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!value.isString() || !form.match(value.toString()).hasMatch())
        return std::nullopt;
    return QUuid::fromString(value.toString());
}

} // namespace

VexaSuiteCommandEnvelope
VexaSuiteCommandEnvelope::make(VexaSuiteCommandKind kind, VexaSuiteApp sourceApp,
                               VexaSuiteApp targetApp, std::optional<qint32> targetPID,
                               std::optional<QString> targetName, std::optional<QString> payload)
{
    // The clock supplies milliseconds but the JSON keeps whole seconds, so 12:00:00.750 comes back
    // as 12:00:00 and the decoded envelope no longer equals this one.
    return {
        QUuid::createUuid(), QDateTime::currentDateTimeUtc(), sourceApp,         targetApp, kind,
        targetPID,           std::move(targetName),           std::move(payload)};
}

QJsonObject VexaSuiteCommandEnvelope::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    w.set(QStringLiteral("timestamp"), timestamp);
    w.set(QStringLiteral("sourceApp"), VexaSuiteApps::toJson(sourceApp));
    w.set(QStringLiteral("targetApp"), VexaSuiteApps::toJson(targetApp));
    w.set(QStringLiteral("kind"), VexaSuiteCommandKinds::toJson(kind));
    w.setOptional(QStringLiteral("targetPID"), targetPID);
    w.setOptional(QStringLiteral("targetName"), targetName);
    w.setOptional(QStringLiteral("payload"), payload);
    return w.object();
}

std::optional<QByteArray> VexaSuiteCommandEnvelope::encoded() const
{
    // The writer leaves out an invalid date, and decode() would refuse a record without its
    // timestamp. A default-constructed envelope therefore yields none here.
    if (!timestamp.isValid())
        return std::nullopt;
    return VexaSuiteJson::serialize(toJson());
}

std::optional<VexaSuiteCommandEnvelope>
VexaSuiteCommandEnvelope::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaSuiteCommandEnvelope e;
    const auto id = r.decode<QUuid>(QStringLiteral("id"), parseUuid);
    e.timestamp = r.date(QStringLiteral("timestamp"));
    const auto source =
        r.decode<VexaSuiteApp>(QStringLiteral("sourceApp"), VexaSuiteApps::fromJson);
    const auto target =
        r.decode<VexaSuiteApp>(QStringLiteral("targetApp"), VexaSuiteApps::fromJson);
    const auto kind =
        r.decode<VexaSuiteCommandKind>(QStringLiteral("kind"), VexaSuiteCommandKinds::fromJson);
    e.targetPID = r.optionalInt32(QStringLiteral("targetPID"));
    e.targetName = r.optionalString(QStringLiteral("targetName"));
    e.payload = r.optionalString(QStringLiteral("payload"));
    // Failures gather in the reader while the fields are read, so this one check covers them all.
    // It must come before the optionals below are dereferenced.
    if (!r.ok())
        return std::nullopt;
    e.id = *id;
    e.sourceApp = *source;
    e.targetApp = *target;
    e.kind = *kind;
    return e;
}

std::optional<VexaSuiteCommandEnvelope> VexaSuiteCommandEnvelope::decode(const QByteArray& bytes)
{
    const auto object = VexaSuiteJson::parseObject(bytes);
    if (!object)
        return std::nullopt;
    return fromJson(*object);
}

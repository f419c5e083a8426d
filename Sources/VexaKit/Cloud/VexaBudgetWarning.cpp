/*
 * Turns a gateway warning into JSON and back, and derives its identifier and critical test from
 * the same fields. fromJsonValue only checks that the value is an object; fromJson does the
 * reading.
 */
#include "Cloud/VexaBudgetWarning.h"

#include "Suite/VexaSuiteJson.h"

QString VexaBudgetWarning::id() const
{
    // Both separators stay when there is no app: kind "cap", severity "high" and message "m" give
    // "cap|high||m".
    return kind + QLatin1Char('|') + severity + QLatin1Char('|') + app.value_or(QString()) +
           QLatin1Char('|') + message;
}

bool VexaBudgetWarning::isCritical() const
{
    return severity.toLower() == QLatin1String("critical");
}

QJsonObject VexaBudgetWarning::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("kind"), kind);
    w.set(QStringLiteral("severity"), severity);
    w.setOptional(QStringLiteral("app"), app);
    w.set(QStringLiteral("message"), message);
    return w.object();
}

std::optional<VexaBudgetWarning> VexaBudgetWarning::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaBudgetWarning w;
    w.kind = r.string(QStringLiteral("kind"));
    w.severity = r.string(QStringLiteral("severity"));
    w.app = r.optionalString(QStringLiteral("app"));
    w.message = r.string(QStringLiteral("message"));
    // One check after all four reads is enough, because the reader remembers a failure.
    if (!r.ok())
        return std::nullopt;
    return w;
}

std::optional<VexaBudgetWarning> VexaBudgetWarning::fromJsonValue(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return fromJson(value.toObject());
}

/*
 * Converts log entries to JSON objects and back. Both directions use the same seven keys, so a key
 * changed in one must change in the other, or fromJson() rejects what toJson() wrote. The level
 * travels as its raw text.
 */
#include "VexaLogEntry.h"

#include <QJsonValue>

QJsonObject VexaLogEntry::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("level"), rawValue(level)},
        {QStringLiteral("category"), category},
        {QStringLiteral("message"), message},
        {QStringLiteral("version"), version},
        {QStringLiteral("build"), build},
    };
}

std::optional<VexaLogEntry> VexaLogEntry::fromJson(const QJsonObject& object)
{
    // A missing key yields an undefined value, which is no string either, so absent and wrongly
    // typed fields are refused alike; an empty string passes.
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        return value.toString();
    };
    const auto id = text("id");
    const auto timestamp = text("timestamp");
    const auto levelText = text("level");
    const auto category = text("category");
    const auto message = text("message");
    const auto version = text("version");
    const auto build = text("build");
    if (!id || !timestamp || !levelText || !category || !message || !version || !build)
        return std::nullopt;
    // The match is case-sensitive: "info" is accepted, "INFO" makes the whole entry fail.
    const auto level = fromRawValue<VexaLogLevel>(*levelText);
    if (!level)
        return std::nullopt;
    return VexaLogEntry(*id, *timestamp, *level, *category, *message, *version, *build);
}

/*
 * Maps log levels to text and back by walking one constant table, kLevels, from its first row.
 */
#include "VexaLogLevel.h"

namespace {

struct LevelName {
    VexaLogLevel level;
    const char* raw;
    const char* label;
};
// A level without a row here would get empty text and be left out of allLogLevels(), which returns
// the levels in row order.
constexpr LevelName kLevels[] = {
    {VexaLogLevel::debug, "debug", "DEBUG"},
    {VexaLogLevel::info, "info", "INFO"},
    {VexaLogLevel::warn, "warn", "WARN"},
    {VexaLogLevel::error, "error", "ERROR"},
};

} // namespace

QString rawValue(VexaLogLevel level)
{
    for (const auto& entry : kLevels)
        if (entry.level == level)
            return QString::fromLatin1(entry.raw);
    return {};
}

// Compares exactly with the lower-case raw text, so "warn" is found while "WARN" or an empty text
// gives nothing.
std::optional<VexaLogLevel> logLevelFromRawValue(const QString& text)
{
    for (const auto& entry : kLevels)
        if (text == QLatin1String(entry.raw))
            return entry.level;
    return std::nullopt;
}

QString label(VexaLogLevel level)
{
    for (const auto& entry : kLevels)
        if (entry.level == level)
            return QString::fromLatin1(entry.label);
    return {};
}

QList<VexaLogLevel> allLogLevels()
{
    QList<VexaLogLevel> levels;
    for (const auto& entry : kLevels)
        levels.append(entry.level);
    return levels;
}

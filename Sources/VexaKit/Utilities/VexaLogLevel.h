#pragma once

#include <QList>
#include <QString>
#include <optional>

// Severity of a log line, ordered: debug < info < warn < error.
enum class VexaLogLevel { debug, info, warn, error };

// "debug", "info", "warn", "error".
QString rawValue(VexaLogLevel level);
// Exact (case-sensitive) match of a raw value; none for any other text.
std::optional<VexaLogLevel> logLevelFromRawValue(const QString& text);
// The raw value in upper case: DEBUG, INFO, WARN, ERROR.
QString label(VexaLogLevel level);
// All levels in order.
QList<VexaLogLevel> allLogLevels();

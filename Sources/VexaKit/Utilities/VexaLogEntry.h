#pragma once

#include "Utilities/VexaLogLevel.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// One line of an application log file.
struct VexaLogEntry {
    QString id;        // random UUID, upper case
    QString timestamp; // ISO 8601 UTC with milliseconds, e.g. 2025-01-31T09:15:02.123Z
    VexaLogLevel level = VexaLogLevel::info;
    QString category;
    QString message; // already redacted
    QString version;
    QString build;

    VexaLogEntry() = default;
    VexaLogEntry(const QString& id, const QString& timestamp, VexaLogLevel level,
                 const QString& category, const QString& message, const QString& version,
                 const QString& build)
        : id(id), timestamp(timestamp), level(level), category(category), message(message),
          version(version), build(build)
    {
    }

    // The JSON object of a log line; keys are the field names, the level its raw value.
    QJsonObject toJson() const;
    // All seven keys must be present as strings and the level one of the four raw values.
    static std::optional<VexaLogEntry> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaLogEntry&, const VexaLogEntry&) = default;
};

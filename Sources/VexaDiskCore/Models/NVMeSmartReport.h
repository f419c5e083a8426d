#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// Why NVMe controllers that are there gave no health: the reader is not installed (a per-user
// copy of the app, or no pkexec), the person or polkit refused, or the read itself failed.
enum class NVMeHealthGap { none, readerNotInstalled, notAuthorized, readFailed };

// One reading of an NVMe drive's SMART / Health Information log page, with a health score
// derived from it.
struct NVMeSmartReport {
    QString id;
    bool isAvailable = false;
    QString modelName;
    quint8 criticalWarning = 0;
    int percentageUsed = 0;
    int availableSparePercent = 0;
    int availableSpareThreshold = 0;
    int temperatureCelsius = 0;
    double totalBytesRead = 0;
    double totalBytesWritten = 0;
    quint64 powerCycles = 0;
    quint64 powerOnHours = 0;
    quint64 unsafeShutdowns = 0;
    quint64 mediaErrors = 0;
    QDateTime sampledAt;

    NVMeSmartReport() = default;
    // Keeps the three percentages within 0...100 and the byte totals at 0 when negative or NaN.
    NVMeSmartReport(QString id, bool isAvailable, QString modelName, quint8 criticalWarning,
                    int percentageUsed, int availableSparePercent, int availableSpareThreshold,
                    int temperatureCelsius, double totalBytesRead, double totalBytesWritten,
                    quint64 powerCycles, quint64 powerOnHours, quint64 unsafeShutdowns,
                    quint64 mediaErrors, QDateTime sampledAt);

    // 0...100; 0 for a report without data.
    int healthScore() const;
    double totalTerabytesWritten() const { return totalBytesWritten / 1e12; }
    double totalTerabytesRead() const { return totalBytesRead / 1e12; }

    QJsonObject toJson() const;
    // Every field is required; values are stored as written.
    static std::optional<NVMeSmartReport> fromJson(const QJsonObject& object);

    bool operator==(const NVMeSmartReport&) const = default;
};

#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

// A finished speed test of one folder's volume. One MB is 1,048,576 bytes throughout.
struct DiskBenchmarkResult {
    QUuid id;
    QString volumeName;
    QString targetPath;
    int sampleSizeMB = 0;
    double sequentialWriteMBps = 0;
    double sequentialReadMBps = 0;
    double random4KWriteMBps = 0;
    double random4KReadMBps = 0;
    double random4KWriteIOPS = 0;
    double random4KReadIOPS = 0;
    double elapsedSeconds = 0;
    QDateTime timestamp;
    // What was measured: true when every phase bypassed the page cache (O_DIRECT); false when
    // the file system refused that and the run used buffered I/O with the file's cached pages
    // dropped between phases (posix_fadvise DONTNEED).
    bool directIO = true;

    DiskBenchmarkResult() = default;
    // Stores each of the seven figures as 0 when it is negative or not a number.
    DiskBenchmarkResult(QUuid id, QString volumeName, QString targetPath, int sampleSizeMB,
                        double sequentialWriteMBps, double sequentialReadMBps,
                        double random4KWriteMBps, double random4KReadMBps, double random4KWriteIOPS,
                        double random4KReadIOPS, double elapsedSeconds, QDateTime timestamp);

    QJsonObject toJson() const;
    // Every field but directIO is required (without it: true); values are stored as written.
    static std::optional<DiskBenchmarkResult> fromJson(const QJsonObject& object);

    bool operator==(const DiskBenchmarkResult&) const = default;
};

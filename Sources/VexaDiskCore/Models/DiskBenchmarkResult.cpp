/*
 * Builds speed test results and carries them to and from JSON. The constructor passes the measured
 * figures through one filter, toJson() writes every field under a fixed key, and fromJson() reads
 * the same keys back, checking types before it fills a result. A key renamed on one side must be
 * renamed on the other, or saved results no longer load.
 */
#include "Models/DiskBenchmarkResult.h"

#include <QJsonValue>
#include <cmath>
#include <utility>

namespace {

// Turns NaN and negative figures into 0, so -3.5 becomes 0 while 120.5 stays. NaN is tested by
// itself because NaN < 0 is false.
double figure(double value)
{
    return (std::isnan(value) || value < 0) ? 0.0 : value;
}

} // namespace

// directIO is no parameter here, so it has to be set on the object afterwards.
DiskBenchmarkResult::DiskBenchmarkResult(QUuid id, QString volumeName, QString targetPath,
                                         int sampleSizeMB, double sequentialWriteMBps,
                                         double sequentialReadMBps, double random4KWriteMBps,
                                         double random4KReadMBps, double random4KWriteIOPS,
                                         double random4KReadIOPS, double elapsedSeconds,
                                         QDateTime timestamp)
    : id(id), volumeName(std::move(volumeName)), targetPath(std::move(targetPath)),
      sampleSizeMB(sampleSizeMB), sequentialWriteMBps(figure(sequentialWriteMBps)),
      sequentialReadMBps(figure(sequentialReadMBps)), random4KWriteMBps(figure(random4KWriteMBps)),
      random4KReadMBps(figure(random4KReadMBps)), random4KWriteIOPS(figure(random4KWriteIOPS)),
      random4KReadIOPS(figure(random4KReadIOPS)), elapsedSeconds(figure(elapsedSeconds)),
      timestamp(std::move(timestamp))
{
}

QJsonObject DiskBenchmarkResult::toJson() const
{
    // The time is written in UTC with milliseconds, the format fromJson() parses.
    return QJsonObject{
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("volumeName"), volumeName},
        {QStringLiteral("targetPath"), targetPath},
        {QStringLiteral("sampleSizeMB"), sampleSizeMB},
        {QStringLiteral("sequentialWriteMBps"), sequentialWriteMBps},
        {QStringLiteral("sequentialReadMBps"), sequentialReadMBps},
        {QStringLiteral("random4KWriteMBps"), random4KWriteMBps},
        {QStringLiteral("random4KReadMBps"), random4KReadMBps},
        {QStringLiteral("random4KWriteIOPS"), random4KWriteIOPS},
        {QStringLiteral("random4KReadIOPS"), random4KReadIOPS},
        {QStringLiteral("elapsedSeconds"), elapsedSeconds},
        {QStringLiteral("timestamp"), timestamp.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("directIO"), directIO},
    };
}

// All or nothing: one missing or mistyped required key gives nullopt, never a half-filled result.
std::optional<DiskBenchmarkResult> DiskBenchmarkResult::fromJson(const QJsonObject& object)
{
    const QUuid id = QUuid::fromString(object.value(QStringLiteral("id")).toString());
    const auto volume = object.value(QStringLiteral("volumeName"));
    const auto target = object.value(QStringLiteral("targetPath"));
    const auto sample = object.value(QStringLiteral("sampleSizeMB"));
    const auto stamp = object.value(QStringLiteral("timestamp"));
    // A missing or malformed id parses to a null UUID and is refused here. JSON numbers are read
    // as doubles, so the floor comparison lets 512 through and refuses 512.5.
    if (id.isNull() || !volume.isString() || !target.isString() || !sample.isDouble() ||
        sample.toDouble() != std::floor(sample.toDouble()) || !stamp.isString())
        return std::nullopt;
    // The order matters: figures[0] to figures[6] are assigned by position below.
    static const char* const figureKeys[] = {
        "sequentialWriteMBps", "sequentialReadMBps", "random4KWriteMBps", "random4KReadMBps",
        "random4KWriteIOPS",   "random4KReadIOPS",   "elapsedSeconds"};
    double figures[7];
    for (int i = 0; i < 7; ++i) {
        const auto value = object.value(QLatin1String(figureKeys[i]));
        if (!value.isDouble())
            return std::nullopt;
        figures[i] = value.toDouble();
    }
    const QDateTime timestamp = QDateTime::fromString(stamp.toString(), Qt::ISODateWithMs);
    if (!timestamp.isValid())
        return std::nullopt;
    // The key may be absent, which later reads as true; when present, anything but a boolean, null
    // included, rejects the object.
    const auto direct = object.value(QStringLiteral("directIO"));
    if (!direct.isUndefined() && !direct.isBool())
        return std::nullopt;

    // Filling the fields directly bypasses figure(), so stored figures come back unchanged.
    DiskBenchmarkResult result;
    result.id = id;
    result.volumeName = volume.toString();
    result.targetPath = target.toString();
    result.sampleSizeMB = sample.toInt();
    result.sequentialWriteMBps = figures[0];
    result.sequentialReadMBps = figures[1];
    result.random4KWriteMBps = figures[2];
    result.random4KReadMBps = figures[3];
    result.random4KWriteIOPS = figures[4];
    result.random4KReadIOPS = figures[5];
    result.elapsedSeconds = figures[6];
    // A stamp with an offset is normalized: 12:00+03:00 becomes 09:00 UTC.
    result.timestamp = timestamp.toUTC();
    result.directIO = direct.toBool(true);
    return result;
}

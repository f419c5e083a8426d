/*
 * Holds one SMART reading of an NVMe drive, scores it and carries it to and from JSON. A report
 * comes in by two ways: the long constructor forces percentages and byte totals into range, while
 * fromJson fills a default report field by field and keeps what the document says. healthScore
 * therefore has to cope with percentages outside 0...100 by itself. The small helpers at the top
 * serve these two ways in.
 */
#include "Models/NVMeSmartReport.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

int clampPercent(int value)
{
    return std::clamp(value, 0, 100);
}

// NaN is tested apart because each ordered comparison with it is false, so "value < 0" alone would
// let it through. NaN and -1 both give 0; positive infinity is kept.
double nonNegative(double value)
{
    return (std::isnan(value) || value < 0) ? 0.0 : value;
}

// JSON numbers are doubles: a counter is read back only when it is a whole, non-negative number.
std::optional<quint64> counterFrom(const QJsonValue& value)
{
    // A missing key arrives as an undefined value and stops here, as does a number written as
    // text, so neither turns into a count of 0.
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The upper bound is 2^64, the first double that quint64 cannot hold; the cast below would be
    // undefined from there on. 12 passes, 12.5 and -1 do not.
    if (d < 0 || d != std::floor(d) || d >= 18446744073709551616.0)
        return std::nullopt;
    return static_cast<quint64>(d);
}

std::optional<int> intFrom(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The range is tested before the cast for the same reason as in counterFrom, but negative
    // whole numbers pass, so a temperature of -5 is accepted.
    if (d != std::floor(d) || d < INT_MIN || d > INT_MAX)
        return std::nullopt;
    return static_cast<int>(d);
}

} // namespace

NVMeSmartReport::NVMeSmartReport(QString id, bool isAvailable, QString modelName,
                                 quint8 criticalWarning, int percentageUsed,
                                 int availableSparePercent, int availableSpareThreshold,
                                 int temperatureCelsius, double totalBytesRead,
                                 double totalBytesWritten, quint64 powerCycles,
                                 quint64 powerOnHours, quint64 unsafeShutdowns, quint64 mediaErrors,
                                 QDateTime sampledAt)
    : id(std::move(id)), isAvailable(isAvailable), modelName(std::move(modelName)),
      criticalWarning(criticalWarning), percentageUsed(clampPercent(percentageUsed)),
      availableSparePercent(clampPercent(availableSparePercent)),
      availableSpareThreshold(clampPercent(availableSpareThreshold)),
      temperatureCelsius(temperatureCelsius), totalBytesRead(nonNegative(totalBytesRead)),
      totalBytesWritten(nonNegative(totalBytesWritten)), powerCycles(powerCycles),
      powerOnHours(powerOnHours), unsafeShutdowns(unsafeShutdowns), mediaErrors(mediaErrors),
      sampledAt(std::move(sampledAt))
{
}

// Starts from the wear left and takes off fixed amounts for each sign of trouble. With 10 percent
// used, a warning, 2 media errors, spare 5 under a threshold of 10, and 76 degrees: 90 - 35 - 20 -
// 25 - 10 = 0.
int NVMeSmartReport::healthScore() const
{
    if (!isAvailable)
        return 0;
    // A report read from JSON may carry more than 100 percent used: 130 gives 0 here, not -30.
    int score = std::max(0, 100 - percentageUsed);
    if (criticalWarning != 0)
        score -= 35;
    // The count is capped at 3 while still 64 bits wide, so a huge counter cannot overflow the
    // int; the deduction is at most 30.
    score -= static_cast<int>(std::min<quint64>(mediaErrors, 3) * 10);
    if (availableSparePercent < availableSpareThreshold)
        score -= 25;
    if (temperatureCelsius >= 75)
        score -= 10;
    return std::clamp(score, 0, 100);
}

// The counters go out as doubles, which are exact up to 2^53. The time is written in UTC with
// milliseconds, the format fromJson parses.
QJsonObject NVMeSmartReport::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("isAvailable"), isAvailable},
        {QStringLiteral("modelName"), modelName},
        {QStringLiteral("criticalWarning"), static_cast<int>(criticalWarning)},
        {QStringLiteral("percentageUsed"), percentageUsed},
        {QStringLiteral("availableSparePercent"), availableSparePercent},
        {QStringLiteral("availableSpareThreshold"), availableSpareThreshold},
        {QStringLiteral("temperatureCelsius"), temperatureCelsius},
        {QStringLiteral("totalBytesRead"), totalBytesRead},
        {QStringLiteral("totalBytesWritten"), totalBytesWritten},
        {QStringLiteral("powerCycles"), static_cast<double>(powerCycles)},
        {QStringLiteral("powerOnHours"), static_cast<double>(powerOnHours)},
        {QStringLiteral("unsafeShutdowns"), static_cast<double>(unsafeShutdowns)},
        {QStringLiteral("mediaErrors"), static_cast<double>(mediaErrors)},
        {QStringLiteral("sampledAt"), sampledAt.toUTC().toString(Qt::ISODateWithMs)},
    };
}

std::optional<NVMeSmartReport> NVMeSmartReport::fromJson(const QJsonObject& object)
{
    const auto id = object.value(QStringLiteral("id"));
    const auto available = object.value(QStringLiteral("isAvailable"));
    const auto model = object.value(QStringLiteral("modelName"));
    const auto warning = intFrom(object.value(QStringLiteral("criticalWarning")));
    const auto used = intFrom(object.value(QStringLiteral("percentageUsed")));
    const auto spare = intFrom(object.value(QStringLiteral("availableSparePercent")));
    const auto threshold = intFrom(object.value(QStringLiteral("availableSpareThreshold")));
    const auto temperature = intFrom(object.value(QStringLiteral("temperatureCelsius")));
    const auto read = object.value(QStringLiteral("totalBytesRead"));
    const auto written = object.value(QStringLiteral("totalBytesWritten"));
    const auto cycles = counterFrom(object.value(QStringLiteral("powerCycles")));
    const auto hours = counterFrom(object.value(QStringLiteral("powerOnHours")));
    const auto unsafe = counterFrom(object.value(QStringLiteral("unsafeShutdowns")));
    const auto errors = counterFrom(object.value(QStringLiteral("mediaErrors")));
    const auto sampled = object.value(QStringLiteral("sampledAt"));
    // The optionals are tested before they are dereferenced, and the warning must fit the quint8
    // it is cast to further down: 255 passes, 256 refuses the whole record.
    if (!id.isString() || !available.isBool() || !model.isString() || !warning || *warning < 0 ||
        *warning > 255 || !used || !spare || !threshold || !temperature || !read.isDouble() ||
        !written.isDouble() || !cycles || !hours || !unsafe || !errors || !sampled.isString())
        return std::nullopt;
    // An empty or malformed time gives an invalid date, which refuses the record too.
    const QDateTime date = QDateTime::fromString(sampled.toString(), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;

    // Assigning to a default report goes round the constructor's clamping, so a stored percentage
    // of 130 stays 130.
    NVMeSmartReport report;
    report.id = id.toString();
    report.isAvailable = available.toBool();
    report.modelName = model.toString();
    report.criticalWarning = static_cast<quint8>(*warning);
    report.percentageUsed = *used;
    report.availableSparePercent = *spare;
    report.availableSpareThreshold = *threshold;
    report.temperatureCelsius = *temperature;
    report.totalBytesRead = read.toDouble();
    report.totalBytesWritten = written.toDouble();
    report.powerCycles = *cycles;
    report.powerOnHours = *hours;
    report.unsafeShutdowns = *unsafe;
    report.mediaErrors = *errors;
    report.sampledAt = date.toUTC();
    return report;
}

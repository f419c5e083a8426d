/*
 * Checks the NVMeSmartReport health score, the limits its constructor puts on out-of-range values,
 * its terabyte figures and its JSON form. The score table goes through reportFor, which fills in
 * the fields the table does not vary, while the other tests build their reports directly. The JSON
 * test encodes a report to text, decodes it again and then damages single keys to show that
 * decoding refuses them.
 */
#include "Models/NVMeSmartReport.h"

#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Rows fill these fields by position, so a reordered field would shift the numbers of every row
// without a compile error.
struct ScoreCase {
    const char* name;
    bool available;
    quint8 warning;
    int used;
    int spare;
    int threshold;
    int celsius;
    quint64 mediaErrors;
    int expected;
};

NVMeSmartReport reportFor(const ScoreCase& c)
{
    return NVMeSmartReport(QStringLiteral("nvme0"), c.available, QStringLiteral("Disk"), c.warning,
                           c.used, c.spare, c.threshold, c.celsius, 0, 0, 0, 0, 0, c.mediaErrors,
                           QDateTime::currentDateTimeUtc());
}

} // namespace

TEST(NVMeSmartReport, HealthScoreFollowsTheDeductions)
{
    // Wear comes off 100 point for point, so 3 used gives 97. Media errors cost 10 each up to 30:
    // five give 97 - 30 = 67, and so does the largest 64-bit count, which must not overflow when
    // multiplied. A spare of 5 under a threshold of 10 costs 25, and heat starts to cost 10 at
    // exactly 75 degrees.
    const ScoreCase cases[] = {
        {"healthy drive", true, 0, 3, 100, 10, 40, 0, 97},
        {"warning and heat", true, 1, 3, 100, 10, 80, 0, 52},
        {"one media error", true, 0, 3, 100, 10, 40, 1, 87},
        {"two media errors", true, 0, 3, 100, 10, 40, 2, 77},
        {"five media errors", true, 0, 3, 100, 10, 40, 5, 67},
        {"huge media error count", true, 0, 3, 100, 10, 40, std::numeric_limits<quint64>::max(),
         67},
        {"spare below threshold", true, 0, 3, 5, 10, 40, 0, 72},
        {"exactly 75 degrees", true, 0, 0, 100, 10, 75, 0, 90},
        {"74 degrees", true, 0, 0, 100, 10, 74, 0, 100},
        {"worn out clamps at 0", true, 0xFF, 150, 0, 100, 90, 9, 0},
        {"unavailable scores 0", false, 0, 0, 100, 10, 40, 0, 0},
    };
    for (const ScoreCase& c : cases)
        EXPECT_EQ(reportFor(c).healthScore(), c.expected) << c.name;
}

TEST(NVMeSmartReport, InitialiserKeepsValuesInTheirDomain)
{
    // Percentages are held to 0..100, so 150 becomes 100 and -3 becomes 0. A negative or NaN byte
    // total becomes 0.
    const NVMeSmartReport report(QStringLiteral("nvme1"), true, QStringLiteral("M"), 4, 150, -3,
                                 101, -40, -1.0, std::nan(""), 1, 2, 3, 4, QDateTime());
    EXPECT_EQ(report.percentageUsed, 100);
    EXPECT_EQ(report.availableSparePercent, 0);
    EXPECT_EQ(report.availableSpareThreshold, 100);
    EXPECT_EQ(report.temperatureCelsius, -40); // stored unchanged
    EXPECT_EQ(report.totalBytesRead, 0.0);
    EXPECT_EQ(report.totalBytesWritten, 0.0);
}

TEST(NVMeSmartReport, TerabyteFiguresAreDecimal)
{
    NVMeSmartReport report;
    report.totalBytesRead = 512000;
    report.totalBytesWritten = 2.5e12;
    EXPECT_DOUBLE_EQ(report.totalTerabytesRead(), 0.000000512);
    EXPECT_DOUBLE_EQ(report.totalTerabytesWritten(), 2.5);
}

TEST(NVMeSmartReport, JsonRoundTripKeepsEveryField)
{
    const NVMeSmartReport report(QStringLiteral("nvme2"), true, QStringLiteral("Ünlü SSD 1TB"), 2,
                                 7, 90, 10, 41, 5.12e11, 1.024e12, 321, 4567, 12, 1,
                                 QDateTime::fromMSecsSinceEpoch(1760000000123, Qt::UTC));
    const QJsonObject json = report.toJson();
    EXPECT_EQ(json.keys().size(), 15);
    EXPECT_EQ(json.value(QStringLiteral("criticalWarning")).toInt(), 2);
    // Passing through JSON text, not just the object, also covers number formatting and the
    // non-ASCII model name.
    const auto decoded =
        NVMeSmartReport::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, report);

    // Each damaged copy differs from the valid document in one key, so that key alone explains the
    // refusal.
    QJsonObject missing = json;
    missing.remove(QStringLiteral("mediaErrors"));
    EXPECT_FALSE(NVMeSmartReport::fromJson(missing).has_value());
    QJsonObject wrongType = json;
    wrongType.insert(QStringLiteral("isAvailable"), QStringLiteral("true"));
    EXPECT_FALSE(NVMeSmartReport::fromJson(wrongType).has_value());
}

/*
 * Tables of inputs and exact texts pin down how sizes, rates, durations, savings and CSV fields
 * are written. Sizes and rates step by 1000, with one decimal for KB and MB and two from GB up,
 * and the unit is picked before rounding. Every test but the CSV one runs through a fixture that
 * switches the process to a comma-decimal locale, so a formatter that followed the locale would
 * print "1,5 MB" and fail.
 */
#include "Utilities/VexaByteFormatter.h"

#include <QLocale>
#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Numbers must not follow the user's locale: run every case with a comma-decimal locale set
// both for the C library and for Qt.
class TurkishLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::setlocale(LC_ALL, "tr_TR.UTF-8");
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    }
    // Both settings are process-wide, so leaving them in place would change number formatting in
    // whatever tests run next.
    void TearDown() override
    {
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
};

using VexaByteFormatterTest = TurkishLocale;

} // namespace

TEST_F(VexaByteFormatterTest, FormatUsesDecimalUnits)
{
    // Negative sizes count as zero, including the lowest qint64, which has no positive
    // counterpart. TB is the largest unit, so the highest value, about 9.22e18 bytes, is still
    // divided by 1e12 and prints as 9223372.04 TB.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {-5, "0 B"},
        {std::numeric_limits<qint64>::min(), "0 B"},
        {1000, "1.0 KB"},
        {999'950, "1000.0 KB"}, // rounds up within the lower unit
        {1'500'000, "1.5 MB"},
        {2'500'000'000, "2.50 GB"},
        {999'999'999'999, "1000.00 GB"},
        {1'000'000'000'000, "1.00 TB"},
        {4'000'787'030'016, "4.00 TB"},
        {std::numeric_limits<qint64>::max(), "9223372.04 TB"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(VexaByteFormatter::format(bytes), QString::fromLatin1(expected)) << bytes;
}

// A value that lands exactly halfway rounds to the even digit, as printf does; a decimal
// that only looks halfway rounds the way its binary value lies.
TEST_F(VexaByteFormatterTest, HalfwayValuesRoundAsPrintf)
{
    // 1250 / 1000 = 1.25 is exact in binary, a true tie, and goes to the even digit: 1.2. 1.75 and
    // 1.375 are ties too, giving 1.8 and 1.38. 1.35 is stored slightly above the tie and gives
    // 1.4; 1.15 lies slightly below and gives 1.1.
    const std::pair<qint64, const char*> sizes[] = {
        {1250, "1.2 KB"},
        {1350, "1.4 KB"},
        {1150, "1.1 KB"},
        {1750, "1.8 KB"},
        {2'250'000, "2.2 MB"},
        {1'125'000'000, "1.12 GB"},
        {1'375'000'000, "1.38 GB"},
        {1'005'000'000, "1.00 GB"}, // 1.005 is stored below the tie
        {2'125'000'000'000, "2.12 TB"},
    };
    for (const auto& [bytes, expected] : sizes)
        EXPECT_EQ(VexaByteFormatter::format(bytes), QString::fromLatin1(expected)) << bytes;
    const std::pair<double, const char*> rates[] = {
        {1250, "1.2 KB/s"},
        {2'250'000, "2.2 MB/s"},
        {1'125'000'000, "1.12 GB/s"},
    };
    for (const auto& [rate, expected] : rates)
        EXPECT_EQ(VexaByteFormatter::formatRate(rate), QString::fromLatin1(expected)) << rate;
}

TEST_F(VexaByteFormatterTest, FormatRate)
{
    // Below 1000 a rate is rounded to a whole number with halves going up, so 0.5 gives 1, not the
    // even 0. 999.5 keeps the unit B/s although it prints as 1000. Negative and NaN rates print as
    // zero.
    const std::pair<double, const char*> cases[] = {
        {999.4, "999 B/s"},      {999.5, "1000 B/s"},
        {0.5, "1 B/s"},          {-1, "0 B/s"},
        {std::nan(""), "0 B/s"}, {1000, "1.0 KB/s"},
        {1'234'567, "1.2 MB/s"}, {3'400'000'000.0, "3.40 GB/s"},
    };
    for (const auto& [rate, expected] : cases)
        EXPECT_EQ(VexaByteFormatter::formatRate(rate), QString::fromLatin1(expected)) << rate;
}

TEST_F(VexaByteFormatterTest, FormatDuration)
{
    // Seconds are rounded before being split, so 59.5 carries into the minutes and 3599.5 into the
    // hours. Hours appear only when needed and are not wrapped into days: 90,061 s is 25 h, 1 min,
    // 1 s. Infinity is capped; the text shown equals 9.2e18 seconds.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},
        {59.5, "01:00"},
        {3599.4, "59:59"},
        {3599.5, "1:00:00"},
        {90'061.2, "25:01:01"},
        {-5, "00:00"},
        {std::nan(""), "00:00"},
        {std::numeric_limits<double>::infinity(), "2555555555555555:33:20"},
        {-std::numeric_limits<double>::infinity(), "00:00"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(VexaByteFormatter::formatDuration(seconds), QString::fromLatin1(expected))
            << seconds;
}

TEST_F(VexaByteFormatterTest, SavingsPercent)
{
    // The share saved is (original - new) / original: (200 - 50) / 200 is 75 %, and growth is
    // negative. An original of zero or less gives 0 instead of a division. In the last case the
    // difference does not fit in qint64, yet 200 is expected, so integer subtraction would not do.
    EXPECT_DOUBLE_EQ(VexaByteFormatter::savingsPercent(200, 50), 75.0);
    EXPECT_DOUBLE_EQ(VexaByteFormatter::savingsPercent(200, 300), -50.0);
    EXPECT_DOUBLE_EQ(VexaByteFormatter::savingsPercent(0, 50), 0.0);
    EXPECT_DOUBLE_EQ(VexaByteFormatter::savingsPercent(-10, 5), 0.0);
    EXPECT_DOUBLE_EQ(VexaByteFormatter::savingsPercent(std::numeric_limits<qint64>::max(),
                                                       std::numeric_limits<qint64>::min()),
                     200.0);
}

TEST(VexaByteFormatter, CsvSafeField)
{
    // Every field is quoted and inner quotes are doubled. A first character of =, +, -, @, tab or
    // carriage return also gets an apostrophe in front, since a spreadsheet could take the field
    // for a formula; the same character further in, as in a=b, is left alone.
    const std::pair<QString, QString> cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@cmd", "\"'@cmd\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=\"x\"", "\"'=\"\"x\"\"\""},
        {"a=b", "\"a=b\""},
        {"İstanbul, 2", "\"İstanbul, 2\""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(VexaByteFormatter::csvSafeField(text), expected) << text.toStdString();
}

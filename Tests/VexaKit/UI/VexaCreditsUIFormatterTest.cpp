/*
 * Turns credit amounts, byte counts and cap values into text, and reads typed caps back into
 * numbers. Each table gives an input and the exact text or value expected. The last test joins the
 * two directions: what the editor field is filled with must be readable by the parser.
 */
#include "UI/VexaCreditsUIFormatter.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace VexaCreditsUIFormatter;

// NaN, infinity and negative values all read as 0. Small amounts keep up to two decimals without
// trailing zeros, so 12.30 becomes 12.3 and 99.996 rounds to 100. The larger rows drop decimals
// altogether, 150.75 giving 151. Language decides both the grouping and the decimal mark.
TEST(VexaCreditsUIFormatter, FormatsCreditsPerLanguage)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        VexaLanguage language;
        const char* expected;
    } cases[] = {
        {std::nan(""), VexaLanguage::en, "0"},
        {inf, VexaLanguage::en, "0"},
        {-5, VexaLanguage::en, "0"},
        {99.996, VexaLanguage::en, "100"},
        {12.25, VexaLanguage::en, "12.25"},
        {12.5, VexaLanguage::en, "12.5"},
        {0.5, VexaLanguage::en, "0.5"},
        {3, VexaLanguage::en, "3"},
        {3.001, VexaLanguage::en, "3"},
        {150.75, VexaLanguage::en, "151"},
        {1234.56, VexaLanguage::en, "1,235"},
        {1234.56, VexaLanguage::tr, "1.235"},
        {12.5, VexaLanguage::tr, "12,5"},
        {12.25, VexaLanguage::de, "12,25"},
        {1234567, VexaLanguage::en, "1,234,567"},
        {0.125, VexaLanguage::en, "0.12"}, // halves go to even, as the number formatter does
        {12.30, VexaLanguage::en, "12.3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatCredits(c.value, c.language).toStdString(), c.expected)
            << c.value << " " << VexaLanguageInfo::rawValue(c.language).toStdString();
}

// Units are binary: 536870912 / 1048576 is 512 MB, and 4700000000 / 1073741824 is about 4.38,
// shown as 4.4 GB. Zero and negative counts give an empty text, whereas a single byte gives 0 MB.
TEST(VexaCreditsUIFormatter, FormatsBytes)
{
    struct Case {
        qint64 bytes;
        const char* expected;
    } cases[] = {
        {0, ""},
        {-10, ""},
        {1, "0 MB"},
        {536870912, "512 MB"},
        {1073741824, "1.0 GB"},
        {1610612736, "1.5 GB"},
        {4700000000, "4.4 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatBytes(c.bytes).toStdString(), c.expected) << c.bytes;
}

// An empty value has two meanings, told apart by valid: blank or zero is a readable "no cap", the
// rest is unreadable. Spaces are dropped and a comma counts as the decimal point, so "1 000,5" is
// 1000.5, while "1.000,5" ends up with two points and is refused. So are an exponent too large for
// a double and trailing letters.
TEST(VexaCreditsUIFormatter, ParsesCapFields)
{
    struct Case {
        const char* text;
        bool valid;
        std::optional<double> value;
    } cases[] = {
        {"", true, std::nullopt},
        {"   \n", true, std::nullopt},
        {"0", true, std::nullopt},
        {"0,0", true, std::nullopt},
        {"1 000,5", true, 1000.5},
        {" 25 ", true, 25},
        {"12.5", true, 12.5},
        {"2e3", true, 2000},
        {"1.000,5", false, std::nullopt},
        {"-3", false, std::nullopt},
        {"1e999", false, std::nullopt},
        {"abc", false, std::nullopt},
        {"5abc", false, std::nullopt},
        {"inf", false, std::nullopt},
        {"nan", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const LimitInput input = parseLimitInput(QString::fromUtf8(c.text));
        EXPECT_EQ(input.valid, c.valid) << c.text;
        EXPECT_EQ(input.value, c.value) << c.text;
    }
}

// Whole values are written without decimals and others with two, after rounding: 25.004 becomes 25
// and 0.001 becomes 0. No cap, zero, negative and non-finite values leave the field blank. 1e19
// lies beyond the qint64 range and is written with its decimals.
TEST(VexaCreditsUIFormatter, FillsCapFieldsThatReadBack)
{
    struct Case {
        std::optional<double> value;
        const char* expected;
    } cases[] = {
        {std::nullopt, ""},
        {0, ""},
        {-2, ""},
        {std::nan(""), ""},
        {std::numeric_limits<double>::infinity(), ""},
        {25.004, "25"},
        {12.5, "12.50"},
        {2.5, "2.50"},
        {0.001, "0"},
        {1e19, "10000000000000000000.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(editableNumberText(c.value).toStdString(), c.expected);
    // What a field starts with reads back as the same cap (0.001 reads as no cap).
    EXPECT_EQ(parseLimitInput(editableNumberText(12.5)).value, 12.5);
    EXPECT_EQ(parseLimitInput(editableNumberText(0.001)).value, std::nullopt);
}

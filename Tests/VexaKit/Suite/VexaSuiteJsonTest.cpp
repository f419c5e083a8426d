/*
 * Exercises the JSON helpers for parsing objects, for date text and for typed reading and writing.
 * A reader reports a bad value through ok() after the access, so each expected failure gets a
 * reader of its own and cannot be hidden by an earlier one. The writer likewise takes a bad number
 * in set() and shows the failure when bytes() comes back empty.
 */
#include "Suite/VexaSuiteJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Text that does not parse is recorded as a failure, and the reader then works on an empty object,
// so the empty optional is never dereferenced.
VexaSuiteJsonReader reader(const char* json)
{
    const auto object = VexaSuiteJson::parseObject(QByteArray(json));
    EXPECT_TRUE(object.has_value()) << json;
    return VexaSuiteJsonReader(object.value_or(QJsonObject()));
}

} // namespace

TEST(VexaSuiteJson, DatesHaveWholeSecondsOnly)
{
    // An empty epoch marks text that must be refused. Offsets are applied: 06:04:05+03:00 and
    // 00:04:05-03:00 are both 03:04:05 in UTC. 30 February and hour 24 have the right shape but
    // still fail.
    struct Case {
        const char* text;
        std::optional<qint64> epoch;
    } cases[] = {
        {"2026-01-02T03:04:05Z", 1767323045},
        {"2026-01-02T06:04:05+03:00", 1767323045},
        {"2026-01-02T00:04:05-03:00", 1767323045},
        {"2026-01-02T03:04:05.250Z", std::nullopt},
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-01-02 03:04:05Z", std::nullopt},
        {"2026-02-30T03:04:05Z", std::nullopt},
        {"2026-01-02T24:00:00Z", std::nullopt},
        {"1767323045", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto date = VexaSuiteJson::parseDate(QString::fromLatin1(c.text));
        // Once both sides agree, a parsed date also means that epoch holds a value, which makes
        // the dereference below valid.
        ASSERT_EQ(date.has_value(), c.epoch.has_value()) << c.text;
        if (date)
            EXPECT_EQ(date->toSecsSinceEpoch(), *c.epoch) << c.text;
    }
    // The 999 ms are dropped rather than rounded up to 03:04:06, and a time with an offset is
    // converted to UTC before it is written.
    const QDateTime withFraction = QDateTime::fromMSecsSinceEpoch(1767323045999, Qt::UTC);
    EXPECT_EQ(VexaSuiteJson::formatDate(withFraction), QStringLiteral("2026-01-02T03:04:05Z"));
    EXPECT_EQ(VexaSuiteJson::formatDate(withFraction.toOffsetFromUtc(7200)),
              QStringLiteral("2026-01-02T03:04:05Z"));
}

TEST(VexaSuiteJson, IntegersAreWholeAndInRange)
{
    auto r = reader(R"({"a": 5, "b": 5.0, "c": 5.5, "d": "5", "e": 2147483648, "f": -2147483648,
                        "g": 9007199254740993, "h": 1e300, "i": true})");
    EXPECT_EQ(r.int32("a"), 5);
    EXPECT_EQ(r.int32("b"), 5);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.int32("f"), std::numeric_limits<qint32>::min());
    // This value is 2^53 + 1, the first whole number a double cannot hold, so an exact match shows
    // that it was not read through a double.
    EXPECT_EQ(r.integer("g"), 9007199254740993LL);
    EXPECT_TRUE(r.ok());
    // 2147483648 is one more than a signed 32-bit integer can hold, and true is not taken as 1.
    for (const char* bad : {"c", "d", "e", "h", "i", "missing"}) {
        VexaSuiteJsonReader again = reader(R"({"c": 5.5, "d": "5", "e": 2147483648, "h": 1e300,
                                                "i": true})");
        again.int32(QString::fromLatin1(bad));
        EXPECT_FALSE(again.ok()) << bad;
    }
    // A valid integer still fails when it lies below the lower bound passed as the second
    // argument.
    auto ranged = reader(R"({"n": -1})");
    ranged.integer("n", 0);
    EXPECT_FALSE(ranged.ok());
}

TEST(VexaSuiteJson, OptionalsAcceptMissingAndNullButNotWrongTypes)
{
    auto r = reader(R"({"s": null, "b": true, "n": 1.5})");
    EXPECT_FALSE(r.optionalString("s"));
    EXPECT_FALSE(r.optionalString("absent"));
    EXPECT_EQ(r.optionalBoolean("b"), true);
    EXPECT_EQ(r.optionalNumber("n"), 1.5);
    EXPECT_TRUE(r.ok());

    auto strict = reader(R"({"b": 1, "s": 3, "l": ["a", 2]})");
    strict.optionalBoolean("b");
    EXPECT_FALSE(strict.ok());
    auto text = reader(R"({"s": 3})");
    text.optionalString("s");
    EXPECT_FALSE(text.ok());
    // One element of the wrong type fails the whole list; it is not skipped.
    auto list = reader(R"({"l": ["a", 2]})");
    list.stringList("l");
    EXPECT_FALSE(list.ok());
    // Null is accepted by the optional accessors above but counts as a failure for a required
    // string.
    auto required = reader(R"({"s": null})");
    required.string("s");
    EXPECT_FALSE(required.ok());
}

TEST(VexaSuiteJson, WriterRefusesNonFiniteNumbers)
{
    VexaSuiteJsonWriter good;
    good.set(QStringLiteral("x"), 0.5);
    // An empty optional leaves its key out instead of writing null.
    good.setOptional(QStringLiteral("y"), std::optional<double>());
    EXPECT_EQ(good.bytes(), QByteArray(R"({"x":0.5})"));

    // JSON has no notation for NaN or infinity and Qt would write null in their place, so the
    // writer has to give no bytes at all.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        VexaSuiteJsonWriter w;
        w.set(QStringLiteral("x"), bad);
        EXPECT_FALSE(w.bytes().has_value());
    }
    EXPECT_FALSE(VexaSuiteJson::parseObject("[1]"));
    EXPECT_FALSE(VexaSuiteJson::parseObject("{"));
}

/*
 * Covers the three-number version value from text to release rule: reading strings with `parsing`,
 * which gives no value on bad input, and with `parse`, which throws; ordering, bumping and the
 * JSON form; then `validateTransition`, which judges the step between two versions against a
 * requested bump kind. Tables of cases drive the parsing and transition tests, and a failing row
 * prints its input.
 */
#include "Utilities/VexaVersionPolicy.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

TEST(VexaSemVer, ParsesTheAcceptedFormsAndRejectsTheRest)
{
    struct Case {
        const char* text;
        std::optional<VexaSemVer> expected;
    };
    const std::optional<VexaSemVer> none;
    const VexaSemVer v123(1, 2, 3);
    // Blanks are dropped at the ends only, one `v` or `V` may lead, and a number may have leading
    // zeros or a plus sign: "V01.2.3" gives 1.2.3. A number too large to hold gives no value
    // instead of wrapping round.
    const Case cases[] = {
        {"1.2.3", v123},
        {"v1.2.3", v123},
        {" V1.2.3 \n", v123},
        {"V01.2.3", v123},
        {"1.2.+3", v123},
        {"0.0.0", VexaSemVer(0, 0, 0)},
        {"1.2", none},
        {"1.2.3.4", none},
        {"1..3", none},
        {"1.2.-3", none},
        {"1.2.3-beta", none},
        {"1.2.3+build.5", none},
        {"v 1.2.3", none},
        {"vv1.2.3", none},
        {"", none},
        {"a.b.c", none},
        {"1. 2.3", none},
        {"1.2.99999999999999999999", none},
        {"\xef\xbc\x91.2.3", none}, // a full-width digit
    };
    for (const Case& c : cases)
        EXPECT_EQ(VexaSemVer::parsing(QString::fromUtf8(c.text)), c.expected) << c.text;
    // `parse` reports the refusal as an exception that keeps the text untrimmed, so the blanks
    // around 1.2 show in the message.
    try {
        VexaSemVer::parse(QStringLiteral(" 1.2 "));
        FAIL() << "no error";
    } catch (const VexaSemVerError& e) {
        EXPECT_EQ(e, VexaSemVerError::invalidFormat(QStringLiteral(" 1.2 ")));
        EXPECT_EQ(
            e.localizedDescription(),
            QStringLiteral("Invalid SemVer 2.0.0 string: ' 1.2 ' (expected MAJOR.MINOR.PATCH)."));
    }
}

TEST(VexaSemVer, OrderTextBumpsAndClamping)
{
    EXPECT_LT(VexaSemVer(1, 9, 9), VexaSemVer(2, 0, 0));
    EXPECT_LT(VexaSemVer(1, 2, 3), VexaSemVer(1, 2, 10)); // numeric, not textual
    EXPECT_EQ(VexaSemVer(1, 2, 3).description(), QStringLiteral("1.2.3"));
    // The constructor raises a negative part to 0; `fromJson` does not.
    EXPECT_EQ(VexaSemVer(-1, 2, 3), VexaSemVer(0, 2, 3));

    const VexaSemVer v(1, 2, 3);
    // `build` leaves all three numbers alone, while `minor` and `major` set the numbers after
    // theirs to 0.
    EXPECT_EQ(v.bumped(VexaVersionBumpKind::build), VexaSemVer(1, 2, 3));
    EXPECT_EQ(v.bumped(VexaVersionBumpKind::patch), VexaSemVer(1, 2, 4));
    EXPECT_EQ(v.bumped(VexaVersionBumpKind::minor), VexaSemVer(1, 3, 0));
    EXPECT_EQ(v.bumped(VexaVersionBumpKind::major), VexaSemVer(2, 0, 0));

    EXPECT_EQ(allCases<VexaVersionBumpKind>(),
              (QList<VexaVersionBumpKind>{VexaVersionBumpKind::build, VexaVersionBumpKind::patch,
                                          VexaVersionBumpKind::minor, VexaVersionBumpKind::major}));
    for (auto kind : allCases<VexaVersionBumpKind>())
        EXPECT_EQ(fromRawValue<VexaVersionBumpKind>(rawValue(kind)), kind);
    EXPECT_FALSE(fromRawValue<VexaVersionBumpKind>(QStringLiteral("Patch")).has_value());
}

TEST(VexaSemVer, JsonKeepsNumbersAsWrittenAndNeedsAllThree)
{
    const auto decoded = VexaSemVer::fromJson(
        QJsonDocument::fromJson(R"({"major":-1,"minor":2,"patch":3})").object());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->major, -1);
    EXPECT_EQ(decoded->minor, 2);
    EXPECT_EQ(VexaSemVer::fromJson(VexaSemVer(4, 5, 6).toJson()), VexaSemVer(4, 5, 6));
    // A missing, quoted or fractional number refuses the whole object; no default is filled in.
    for (const char* bad : {R"({"major":1,"minor":2})", R"({"major":1,"minor":2,"patch":"3"})",
                            R"({"major":1,"minor":2.5,"patch":3})"})
        EXPECT_FALSE(VexaSemVer::fromJson(QJsonDocument::fromJson(bad).object()).has_value())
            << bad;
}

TEST(VexaSemVer, TransitionPolicy)
{
    using K = VexaVersionBumpKind;
    using E = VexaSemVerError::Kind;
    struct Case {
        const char* to;
        K kind;
        std::optional<E> error;
    };
    // From 1.2.3 a patch step may only reach 1.2.4, so 1.2.5 is a multi-step jump, but 1.3.0 is
    // the wrong kind. 2.1.0 changes two numbers and is the wrong kind for both major and minor. A
    // lower target is a downgrade even for `build`.
    const Case cases[] = {
        {"1.2.4", K::patch, std::nullopt},
        {"1.3.0", K::minor, std::nullopt},
        {"2.0.0", K::major, std::nullopt},
        {"1.2.3", K::build, std::nullopt},
        {"1.2.2", K::patch, E::downgradeNotAllowed},
        {"1.2.2", K::build, E::downgradeNotAllowed},
        {"1.2.5", K::patch, E::multiStepJumpBlocked},
        {"3.0.0", K::major, E::multiStepJumpBlocked},
        {"1.3.0", K::patch, E::unexpectedBumpKind},
        {"1.2.3", K::patch, E::unexpectedBumpKind},
        {"2.1.0", K::major, E::unexpectedBumpKind},
        {"2.1.0", K::minor, E::unexpectedBumpKind},
        {"1.3.1", K::minor, E::unexpectedBumpKind},
        {"1.2.4", K::build, E::unexpectedBumpKind},
    };
    const VexaSemVer from(1, 2, 3);
    for (const Case& c : cases) {
        const VexaSemVer to = VexaSemVer::parse(QString::fromUtf8(c.to));
        try {
            // Returning normally means the step is allowed, so a row that expects an error fails
            // on the next line.
            VexaSemVer::validateTransition(from, to, c.kind);
            EXPECT_FALSE(c.error.has_value()) << c.to << " " << rawValue(c.kind).toStdString();
        } catch (const VexaSemVerError& e) {
            ASSERT_TRUE(c.error.has_value()) << c.to << ": " << e.what();
            EXPECT_EQ(e.kind(), *c.error) << c.to << " " << rawValue(c.kind).toStdString();
        }
    }

    // Gives an empty string when nothing is thrown, so a missing error fails the comparisons
    // below.
    const auto textOf = [](const VexaSemVer& a, const VexaSemVer& b, K kind) {
        try {
            VexaSemVer::validateTransition(a, b, kind);
        } catch (const VexaSemVerError& e) {
            return e.localizedDescription();
        }
        return QString();
    };
    // The downgrade is reported ahead of the kind, which does not match here either.
    EXPECT_EQ(textOf(from, VexaSemVer(1, 2, 2), K::major),
              QStringLiteral("Version downgrade blocked: 1.2.3 -> 1.2.2."));
    EXPECT_EQ(textOf(from, VexaSemVer(1, 2, 5), K::patch),
              QStringLiteral("Multi-step version jump blocked by CorvantOn policy: 1.2.3 -> 1.2.5. "
                             "Only +1 increments are permitted."));
    EXPECT_EQ(textOf(from, VexaSemVer(1, 3, 0), K::patch),
              QStringLiteral("Transition 1.2.3 -> 1.3.0 does not match requested 'patch' bump."));
}

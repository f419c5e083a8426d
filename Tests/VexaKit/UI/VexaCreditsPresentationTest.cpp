/*
 * Pins down the exact texts, colours and numbers that the credits views show for a given account
 * state. The functions under test take plain values and return plain structs, so no store, network
 * or QML scene takes part. Two small builders make the account profile and the budget warning. The
 * tests that follow are mostly tables whose rows run through one loop, covering the pill, the
 * wallet, the budget periods, and finally the badge and bar width. Expected values are written out
 * in full, so a change of wording, separator or colour name has to be made here as well.
 */
#include "UI/VexaCreditsPresentation.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace VexaCreditsPresentation;
using Health = VexaCreditsHealthStatus;

namespace {

// Amounts are in micros, and the credits shown are available divided by unit: 12'500'000 /
// 1'000'000 gives 12.5. The defaults describe an account with no e-mail, nothing held and no low
// balance, so a row names only what it is about.
VexaCreditAccountProfile profile(qint64 available, qint64 unit, std::optional<QString> email = {},
                                 qint64 held = 0, bool low = false)
{
    VexaCreditAccountProfile p;
    p.availableMicros = available;
    p.creditUnitMicros = unit;
    p.email = email;
    p.heldMicros = held;
    p.lowBalance = low;
    return p;
}

// Only the message and severity vary. The period stays daily and the optional third field stays
// empty, because the pill rows look at nothing but the message text.
VexaBudgetWarning warning(const QString& message, const QString& severity = "warning")
{
    return VexaBudgetWarning{QStringLiteral("daily"), severity, std::nullopt, message};
}

} // namespace

TEST(VexaCreditsPresentation, PillLabelTooltipAndColours)
{
    // Expected texts are built from the same host the code uses, so the rows hold whatever
    // portalHost() returns.
    const QString host = portalHost();
    // A unit of 0 or 1 leaves the amount undivided, so 42 micros read as 42 credits. The
    // signed-out row has a profile and a warning, yet gets the connect text and muted dot: sign-in
    // is decided before either is looked at. With two warnings only the first reaches the tooltip,
    // and the host stands where the e-mail would be.
    struct Case {
        const char* name;
        bool signedIn;
        std::optional<VexaCreditAccountProfile> profile;
        Health health;
        QList<VexaBudgetWarning> warnings;
        VexaLanguage language;
        QString label;
        QString tooltip;
        bool triangle;
        QString dot;
        QString border;
        double borderOpacity;
    } cases[] = {
        {"signed in", true, profile(12'500'000, 1'000'000, "a@b.c"), Health::healthy, {},
         VexaLanguage::en, "12.5 cr", "12.5 cr · a@b.c", false, "success", "borderSubtle", 1},
        {"turkish", true, profile(12'500'000, 1'000'000, "a@b.c"), Health::healthy, {},
         VexaLanguage::tr, "12,5 kr", "12,5 kr · a@b.c", false, "success", "borderSubtle", 1},
        {"unit 0 divides by 1", true, profile(42, 0, "a@b.c"), Health::healthy, {},
         VexaLanguage::en, "42 cr", "42 cr · a@b.c", false, "success", "borderSubtle", 1},
        {"unit 1 divides by 1", true, profile(42, 1, "a@b.c"), Health::healthy, {},
         VexaLanguage::en, "42 cr", "42 cr · a@b.c", false, "success", "borderSubtle", 1},
        {"signed in without profile", true, std::nullopt, Health::disconnected, {},
         VexaLanguage::en, "Credits", "Connect your " + host + " shared credits wallet", false,
         "textMuted", "borderSubtle", 1},
        {"profile but signed out", false, profile(5'000'000, 1'000'000), Health::disconnected,
         {warning("x")}, VexaLanguage::tr, "Kredi", host + " ortak kredi cüzdanınızı bağlayın",
         false, "textMuted", "borderSubtle", 1},
        {"low balance", true, profile(1'000'000, 1'000'000, "a@b.c", 0, true), Health::warning, {},
         VexaLanguage::en, "1 cr", "1 cr · a@b.c", true, "warning", "warning", 0.55},
        {"critical", true, profile(0, 1'000'000, "a@b.c"), Health::critical, {},
         VexaLanguage::en, "0 cr", "0 cr · a@b.c", true, "danger", "danger", 0.65},
        {"two warnings, no e-mail", true, profile(3'000'000, 1'000'000), Health::warning,
         {warning("first"), warning("second")}, VexaLanguage::en, "3 cr",
         "3 cr · " + host + " — first", true, "warning", "warning", 0.55},
    };
    for (const Case& c : cases) {
        // Health is passed in separately and is not worked out from the profile here. The critical
        // row has lowBalance false and still expects the triangle and danger colours, so these
        // follow health rather than the flag.
        const Pill p = pill(c.signedIn, c.profile, c.health, c.warnings, c.language);
        EXPECT_EQ(p.label, c.label) << c.name;
        EXPECT_EQ(p.tooltip, c.tooltip) << c.name;
        EXPECT_EQ(p.showsTriangle, c.triangle) << c.name;
        EXPECT_EQ(p.dotColor, c.dot) << c.name;
        EXPECT_EQ(p.borderColor, c.border) << c.name;
        EXPECT_DOUBLE_EQ(p.borderOpacity, c.borderOpacity) << c.name;
        // The triangle colour matters only while the triangle is shown, so rows without one leave
        // it unchecked.
        if (c.triangle)
            EXPECT_EQ(p.triangleColor, c.health == Health::critical ? "danger" : "warning");
    }
}

// The dollar text does not come from the credit count. With unit -5 the divisor falls back to 1
// and 250 micros read as 250 credits, while the dollars stay at $0.00. A negative balance shows as
// zero in both. Turkish changes the decimal mark of the credits and the held amount, but the
// dollars keep their point, and a held amount of zero gives an empty text.
TEST(VexaCreditsPresentation, WalletBalanceDollarsAndHeld)
{
    struct Case {
        const char* name;
        VexaCreditAccountProfile profile;
        VexaLanguage language;
        QString balance;
        QString dollars;
        QString held;
    } cases[] = {
        {"plain", profile(12'500'000, 1'000'000, "a@b.c"), VexaLanguage::en, "12.5 cr",
         "≈ $12.50", ""},
        {"held", profile(12'500'000, 1'000'000, "a@b.c", 1'500'000), VexaLanguage::en, "12.5 cr",
         "≈ $12.50", "· Held: 1.5"},
        {"held turkish", profile(12'500'000, 1'000'000, {}, 1'500'000), VexaLanguage::tr,
         "12,5 kr", "≈ $12.50", "· Bloke: 1,5"},
        {"negative", profile(-3'000'000, 1'000'000), VexaLanguage::en, "0 cr", "≈ $0.00", ""},
        {"unit -5", profile(250, -5), VexaLanguage::en, "250 cr", "≈ $0.00", ""},
    };
    for (const Case& c : cases) {
        const Wallet w = wallet(true, c.profile, c.language);
        EXPECT_TRUE(w.showsAccount) << c.name;
        EXPECT_EQ(w.balance, c.balance) << c.name;
        EXPECT_EQ(w.dollars, c.dollars) << c.name;
        EXPECT_EQ(w.held, c.held) << c.name;
    }
    // The account part needs both a sign-in and a profile; either one alone is not enough.
    EXPECT_FALSE(wallet(true, std::nullopt, VexaLanguage::en).showsAccount);
    EXPECT_FALSE(wallet(false, profile(1, 1), VexaLanguage::en).showsAccount);
    EXPECT_TRUE(wallet(false, std::nullopt, VexaLanguage::en).explanation.contains(portalHost()));
}

// A server ratio, when present, replaces spent / limit: 5 of 10 would be 50%, but 0.9 gives 90%
// and the warning colour. The cap itself depends on the limit alone, so a limit of 0 with ratio
// 0.5 reports 50 percent and still says there is no cap. Percentages stop at 999, as 250 of 10
// would be 2500. A NaN ratio also gives 999 but keeps the success colour. Halves round up here:
// 0.125 is 12.5%, shown as 13.
TEST(VexaCreditsPresentation, BudgetPeriods)
{
    struct Case {
        const char* name;
        std::optional<double> limit;
        double spent;
        std::optional<double> serverRatio;
        VexaLanguage language;
        bool capValid;
        qint64 percent;
        QString bar;
        QString value;
    } cases[] = {
        {"capped", 10, 3.5, std::nullopt, VexaLanguage::en, true, 35, "success",
         "3.5 / 10 cr (35%)"},
        {"no cap", std::nullopt, 3.5, std::nullopt, VexaLanguage::en, false, 0, "success",
         "3.5 cr · No cap"},
        {"no cap turkish", std::nullopt, 3.5, std::nullopt, VexaLanguage::tr, false, 0, "success",
         "3,5 kr · Limitsiz"},
        {"zero limit ignores server ratio for the cap", 0, 2, 0.5, VexaLanguage::en, false, 50,
         "success", "2 cr · No cap"},
        {"negative limit", -4, 2, std::nullopt, VexaLanguage::en, false, 0, "success",
         "2 cr · No cap"},
        {"server ratio wins", 10, 5, 0.9, VexaLanguage::en, true, 90, "warning",
         "5 / 10 cr (90%)"},
        {"over", 10, 12, std::nullopt, VexaLanguage::en, true, 120, "danger", "12 / 10 cr (120%)"},
        {"far over", 10, 250, std::nullopt, VexaLanguage::en, true, 999, "danger",
         "250 / 10 cr (999%)"},
        {"nan ratio", 10, 1, std::nan(""), VexaLanguage::en, true, 999, "success",
         "1 / 10 cr (999%)"},
        {"half rounds away", 8, 0.1, 0.125, VexaLanguage::en, true, 13, "success",
         "0.1 / 8 cr (13%)"},
    };
    for (const Case& c : cases) {
        const BudgetPeriod p = budgetPeriod("Today", c.limit, c.spent, c.serverRatio, c.language);
        EXPECT_EQ(p.capValid, c.capValid) << c.name;
        EXPECT_EQ(p.percent, c.percent) << c.name;
        EXPECT_EQ(p.barColor, c.bar) << c.name;
        EXPECT_EQ(p.valueText, c.value) << c.name;
    }
}

// The badge is absent without a budget and also for a budget with neither flag set.
TEST(VexaCreditsPresentation, BadgeAndBarFill)
{
    VexaAppBudgetStatus budget;
    budget.app = QStringLiteral("VexaDisk");
    EXPECT_FALSE(budgetBadge(std::nullopt, VexaLanguage::en));
    EXPECT_FALSE(budgetBadge(budget, VexaLanguage::en));
    budget.nearLimit = true;
    EXPECT_EQ(budgetBadge(budget, VexaLanguage::en), (Badge{"Near Cap", "warning"}));
    // nearLimit is still true at this point, so this also proves that exceeded takes precedence
    // when both flags are set.
    budget.exceeded = true;
    EXPECT_EQ(budgetBadge(budget, VexaLanguage::tr), (Badge{"Limit Doldu", "danger"}));

    // A small positive ratio gets a minimum width so that it stays visible: 0.001 of 100 would be
    // 0.1 and becomes 4. Zero, negative and NaN ratios get no bar, and 1.2 stops at the full
    // width.
    struct Case {
        double ratio;
        double expected;
    } cases[] = {{0, 0}, {-1, 0}, {0.001, 4}, {0.5, 50}, {1.2, 100}, {std::nan(""), 0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(progressFillWidth(c.ratio, 100), c.expected) << c.ratio;
}

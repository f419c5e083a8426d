/*
 * Reads small JSON literals into the credit records and checks the values, the arithmetic and the
 * texts that come out. A literal is parsed by object() and passed to a record's fromJson, which
 * returns an empty optional when it refuses the input. Records that are written back with toJson
 * must read as an equal record, so a sample only proves something for the fields it sets. No test
 * here sends a request; the last one sets the language through a Sandbox, because
 * localizedDescription() depends on it.
 */
#include "Cloud/VexaCreditAccountProfile.h"
#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaCreditsError.h"
#include "Cloud/VexaDevicePollResult.h"
#include "Cloud/VexaDeviceSignInStart.h"
#include "Cloud/VexaGatewayAIModelsResponse.h"
#include "CreditsTestSupport.h"

#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A typo in a literal gives a null document, so isObject() fails and the text is printed. EXPECT
// is used because ASSERT returns without a value, which a function returning a QJsonObject cannot
// do; the test then goes on with an empty object.
QJsonObject object(const char* json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_TRUE(doc.isObject()) << json;
    return doc.object();
}

// Hands the optional on unopened, so a test can tell a refused profile from one filled with
// defaults.
std::optional<VexaCreditAccountProfile> profile(const char* json)
{
    return VexaCreditAccountProfile::fromJson(object(json));
}

// The value at which sums and conversions must stop, 9223372036854775807.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

} // namespace

TEST(VexaCreditAccountProfile, EmptyObjectGivesTheDefaults)
{
    const auto p = profile("{}");
    // ASSERT ends the test here if reading failed; the lines below dereference the optional.
    ASSERT_TRUE(p);
    // Each optional counts as true when it holds a value, so this passes only if none of the three
    // is set.
    EXPECT_FALSE(p->userId || p->email || p->name);
    EXPECT_EQ(p->balanceMicros, 0);
    EXPECT_EQ(p->heldMicros, 0);
    EXPECT_EQ(p->availableMicros, 0);
    // One credit is 1000 micros unless the JSON says otherwise.
    EXPECT_EQ(p->creditUnitMicros, 1000);
    EXPECT_FALSE(p->lowBalance);
    EXPECT_EQ(p->portalUrl, VexaCreditsAccountManager::defaultPortalURL);
    EXPECT_FALSE(p->lowBalanceThresholdCredits || p->appBudgets || p->currentAppBudget ||
                 p->budgetWarnings);
    // Null behaves like an absent key.
    const auto nulls = profile(R"({"user_id":null,"balance_micros":null,"available_micros":null,
        "credit_unit_micros":null,"low_balance":null,"portal_url":null,"app_budgets":null,
        "current_app_budget":null,"budget_warnings":null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, *p);
}

TEST(VexaCreditAccountProfile, AmountsAndCreditUnit)
{
    // Each row gives the four amounts expected from its JSON. A missing balance is the sum of the
    // other two, 5000 + 2000 = 7000, while a balance that is present is taken as it stands, even a
    // 1 that contradicts them. Units below 1 are raised to 1, so a profile that was read can be
    // divided by its unit.
    struct Case {
        const char* json;
        qint64 balance, held, available, unit;
    } cases[] = {
        {R"({"available_micros":5000,"held_micros":2000})", 7000, 2000, 5000, 1000},
        {R"({"available_micros":5000,"held_micros":2000,"balance_micros":1})", 1, 2000, 5000, 1000},
        {R"({"credit_unit_micros":0})", 0, 0, 0, 1},
        {R"({"credit_unit_micros":1})", 0, 0, 0, 1},
        {R"({"credit_unit_micros":-40})", 0, 0, 0, 1},
        {R"({"credit_unit_micros":2500})", 0, 0, 0, 2500},
        {R"({"available_micros":5000.0})", 5000, 0, 5000, 1000}, // whole number written as real
        // A sum beyond the 64-bit range stops at its end instead of wrapping.
        {R"({"available_micros":9223372036854775807,"held_micros":5})", kMax, 5, kMax, 1000},
    };
    for (const Case& c : cases) {
        const auto p = profile(c.json);
        // A refused row ends the whole test, while a wrong amount below is reported and the loop
        // goes on.
        ASSERT_TRUE(p) << c.json;
        EXPECT_EQ(p->balanceMicros, c.balance) << c.json;
        EXPECT_EQ(p->heldMicros, c.held) << c.json;
        EXPECT_EQ(p->availableMicros, c.available) << c.json;
        EXPECT_EQ(p->creditUnitMicros, c.unit) << c.json;
    }
    VexaCreditAccountProfile zeroUnit;
    zeroUnit.availableMicros = 3000;
    zeroUnit.heldMicros = 500;
    zeroUnit.creditUnitMicros = 0; // set by hand: the reader never gives it
    // A unit of 0 counts as 1, so 3000 micros are 3000 credits instead of a division by zero.
    EXPECT_EQ(zeroUnit.creditsAvailable(), 3000.0);
    EXPECT_EQ(zeroUnit.creditsHeld(), 500.0);
    zeroUnit.creditUnitMicros = 1000;
    EXPECT_EQ(zeroUnit.creditsAvailable(), 3.0);
    // Dollars are counted at a million micros each: 3000 / 1,000,000 = 0.003. At the same amount
    // the unit of 1000 gives 3 credits.
    EXPECT_EQ(zeroUnit.availableUSD(), 0.003);
}

TEST(VexaCreditAccountProfile, WrongTypesFailTheWholeProfile)
{
    // Each literal holds one fault, sometimes deep inside a list, and that must empty the whole
    // result. Falling back to a default would turn a malformed amount into a balance of 0 that
    // looks real.
    for (const char* json : {
             R"({"available_micros":1.5})",  // integers must be whole
             R"({"available_micros":true})", // no Booleans as numbers
             R"({"held_micros":"12"})",      // no texts as numbers
             R"({"balance_micros":1e30})",   // beyond 64 bits
             R"({"low_balance":1})",         // no numbers as Booleans
             R"({"email":7})", R"({"portal_url":false})",
             R"({"low_balance_threshold_credits":"2"})", R"({"app_budgets":{}})",
             R"({"app_budgets":[{"daily_limit_credits":5}]})", // a cap without "app"
             R"({"app_budgets":[{"app":"A"},7]})", R"({"current_app_budget":{"app":3}})",
             R"({"budget_warnings":[{"kind":"k","severity":"s"}]})", // no message
         })
        EXPECT_FALSE(profile(json)) << json;
    // Keys the record does not know are ignored.
    EXPECT_TRUE(profile(R"({"future_field":[1,2,3],"email":"a@b.c"})"));
}

TEST(VexaCreditAccountProfile, RoundTripsThroughItsJson)
{
    // The values differ from the defaults where a lost key could hide. If the writer dropped the
    // unit, for example, 1000 would come back instead of 500 and the comparison would fail.
    const auto p = profile(R"({"user_id":"u1","email":"a@b.c","name":"Ada",
        "balance_micros":10,"held_micros":4,"available_micros":6,"credit_unit_micros":500,
        "low_balance":true,"portal_url":"https://p.example","low_balance_threshold_credits":12.5,
        "app_budgets":[{"app":"VexaDisk","daily_limit_credits":50,"spent_today_credits":40}],
        "current_app_budget":{"app":"VexaDisk","exceeded":true},
        "budget_warnings":[{"kind":"cap","severity":"warning","message":"m"}]})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->appBudgets->at(0).dailyLimitCredits, 50.0);
    EXPECT_TRUE(p->currentAppBudget->exceeded);
    // Both sides are optionals, so a second reading that is refused counts as unequal too.
    EXPECT_EQ(VexaCreditAccountProfile::fromJson(p->toJson()), p);
    // Absent optionals are left out; the others are always written.
    const QJsonObject plain = profile("{}")->toJson();
    EXPECT_FALSE(plain.contains(u"user_id"_s) || plain.contains(u"app_budgets"_s));
    EXPECT_TRUE(plain.contains(u"portal_url"_s) && plain.contains(u"low_balance"_s));
}

TEST(VexaCreditAccountProfile, UpdatingTheBalance)
{
    VexaCreditAccountProfile base;
    // The parts add up, 5 + 100 = 105. The held amount must survive each update, and the new
    // balance is built on it.
    base.heldMicros = 100;
    base.availableMicros = 5;
    base.balanceMicros = 105;
    base.email = u"a@b.c"_s;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Inputs and expected results of updatingBalance. A finite dollar value is multiplied by
    // 1,000,000, otherwise the credits by the unit; the result is rounded and kept between 0 and
    // kMax. So 0.0000025 dollars are 2.5 micros and become 3, and 0.4 credits are 0.4 * 1000 =
    // 400. Without a threshold the balance is low under 2000 credits: 1999 is low, 2000 is not.
    struct Case {
        std::optional<double> usd, credits;
        std::optional<double> threshold;
        qint64 available;
        bool low;
    } cases[] = {
        {0.0000025, std::nullopt, std::nullopt, 3, true},          // halves away from zero
        {1.9999995, std::nullopt, std::nullopt, 2'000'000, false}, // 2000 credits: not low
        {-3, std::nullopt, std::nullopt, 0, true},
        {2.0, 99, std::nullopt, 2'000'000, false},            // dollars win: 2000 credits
        {1.999, std::nullopt, std::nullopt, 1'999'000, true}, // 1999 credits
        {inf, 1999.0, std::nullopt, 1'999'000, true},         // a dollar value that is not finite
        {nan, 2000.0, std::nullopt, 2'000'000, false},
        {std::nullopt, 0.4, std::nullopt, 400, true},
        {std::nullopt, 10, 5.0, 10'000, false}, // the threshold decides
        {std::nullopt, 10, 20.0, 10'000, true},
        {1e300, std::nullopt, std::nullopt, kMax, false}, // beyond 64 bits stops at the end
    };
    for (const Case& c : cases) {
        VexaCreditAccountProfile p = base;
        p.lowBalanceThresholdCredits = c.threshold;
        const VexaCreditAccountProfile u = p.updatingBalance(c.usd, c.credits);
        // Names the row in failures below; a -1 stands for an input that is absent.
        SCOPED_TRACE(testing::Message() << c.usd.value_or(-1) << " " << c.credits.value_or(-1));
        EXPECT_EQ(u.availableMicros, c.available);
        // The held 100 is added to the new available amount, except at kMax, where the sum stays
        // at the end. The test avoids the addition there as well, since signed overflow is
        // undefined in C++.
        EXPECT_EQ(u.balanceMicros, c.available == kMax ? kMax : c.available + 100);
        EXPECT_EQ(u.heldMicros, 100);
        EXPECT_EQ(u.lowBalance, c.low);
        EXPECT_EQ(u.email, base.email);
    }
    // With no new amount the copy equals the base, the low flag included.
    EXPECT_EQ(base.updatingBalance(std::nullopt, std::nullopt), base);
    // Values that are not finite count as not given, so two of them change nothing.
    EXPECT_EQ(base.updatingBalance(inf, nan), base);
    // The unit is at least 1 in the copy.
    VexaCreditAccountProfile odd = base;
    odd.creditUnitMicros = -5;
    // The unit is corrected before the multiplication: 7 * 1 = 7. With -5 the product would be -35
    // and end at 0.
    EXPECT_EQ(odd.updatingBalance(std::nullopt, 7.0).availableMicros, 7);
    EXPECT_EQ(odd.updatingBalance(std::nullopt, 7.0).creditUnitMicros, 1);
}

TEST(VexaAppBudgetStatus, RatiosLimitsAndRequiredApp)
{
    const auto read = [](const char* json) { return VexaAppBudgetStatus::fromJson(object(json)); };
    const auto b = read(R"({"app":"A","daily_limit_credits":50,"spent_today_credits":40})");
    ASSERT_TRUE(b);
    // No ratio is given, so it is worked out from the cap: 40 / 50 = 0.8. The month has no cap and
    // therefore no ratio.
    EXPECT_DOUBLE_EQ(*b->effectiveDailyRatio(), 0.8);
    EXPECT_FALSE(b->effectiveMonthlyRatio());
    EXPECT_TRUE(b->hasAnyLimit());
    EXPECT_EQ(b->id(), u"A"_s);
    // A ratio in the JSON wins over the computed one, here 0.1 against 40 / 50 = 0.8.
    EXPECT_EQ(read(R"({"app":"A","daily_ratio":0.1,"daily_limit_credits":50,
        "spent_today_credits":40})")
                  ->effectiveDailyRatio(),
              0.1);
    // A cap of 0 means there is no cap, so 4 / 0 is never formed and the ratio stays empty.
    EXPECT_FALSE(read(R"({"app":"A","daily_limit_credits":0,"spent_today_credits":4})")
                     ->effectiveDailyRatio());
    EXPECT_DOUBLE_EQ(*read(R"({"app":"A","monthly_limit_credits":8,"spent_month_credits":2})")
                          ->effectiveMonthlyRatio(),
                     0.25);
    // Zero and negative caps both count as no limit.
    EXPECT_FALSE(
        read(R"({"app":"A","daily_limit_credits":0,"monthly_limit_credits":-1})")->hasAnyLimit());
    // Without an app name the record is refused, and a null name is treated the same way.
    EXPECT_FALSE(read(R"({"daily_limit_credits":5})"));
    EXPECT_FALSE(read(R"({"app":null})"));
    EXPECT_FALSE(read(R"({"app":"A","near_limit":"yes"})"));
    EXPECT_EQ(VexaAppBudgetStatus::fromJson(b->toJson()), b);
}

TEST(VexaBudgetWarning, IdentityAndSeverity)
{
    const auto read = [](const char* json) { return VexaBudgetWarning::fromJson(object(json)); };
    const auto w = read(R"({"kind":"cap","severity":"CRITICAL","message":"m"})");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isCritical());
    // The id joins kind, severity, app and message with bars. A missing app leaves its place
    // empty, hence the two bars in a row. The severity keeps its spelling in the id, although
    // isCritical() accepts it in capitals.
    EXPECT_EQ(w->id(), u"cap|CRITICAL||m"_s);
    const auto withApp = read(R"({"kind":"cap","severity":"warning","app":"X","message":"m"})");
    EXPECT_FALSE(withApp->isCritical());
    EXPECT_EQ(withApp->id(), u"cap|warning|X|m"_s);
    EXPECT_FALSE(read(R"({"kind":"cap","message":"m"})"));
    EXPECT_EQ(VexaBudgetWarning::fromJson(withApp->toJson()), withApp);
}

TEST(VexaDeviceSignInStart, EveryKeyIsRequired)
{
    const char* full = R"({"device_code":"d","user_code":"U-1","verification_uri":"https://v",
        "verification_uri_complete":"https://v?c=U-1","expires_in":600,"interval":5})";
    const auto s = VexaDeviceSignInStart::fromJson(object(full));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->expiresIn, 600);
    EXPECT_EQ(s->interval, 5);
    EXPECT_EQ(VexaDeviceSignInStart::fromJson(s->toJson()), s);
    for (const char* key : {"device_code", "user_code", "verification_uri",
                            "verification_uri_complete", "expires_in", "interval"}) {
        // A new copy for each key, so exactly one key is missing at a time.
        QJsonObject o = object(full);
        o.remove(QString::fromLatin1(key));
        EXPECT_FALSE(VexaDeviceSignInStart::fromJson(o)) << key;
    }
    QJsonObject o = object(full);
    // insert() replaces the 5 that is already there. The interval must be a whole number, so 2.5
    // refuses the record.
    o.insert(u"interval"_s, 2.5);
    EXPECT_FALSE(VexaDeviceSignInStart::fromJson(o));
}

TEST(VexaDevicePollResult, EqualityComparesTheTokenOfApproval)
{
    EXPECT_EQ(VexaDevicePollResult::approved(u"a"_s), VexaDevicePollResult::approved(u"a"_s));
    // Approvals with different tokens are different results; a comparison of the state alone would
    // call them equal.
    EXPECT_NE(VexaDevicePollResult::approved(u"a"_s), VexaDevicePollResult::approved(u"b"_s));
    EXPECT_EQ(VexaDevicePollResult::pending(), VexaDevicePollResult::pending());
    EXPECT_NE(VexaDevicePollResult::denied(), VexaDevicePollResult::expired());
}

TEST(VexaGatewayAIModelsResponse, ProvidersAndAliasesAreRequired)
{
    const char* full = R"({"credit_unit_micros":0,"aliases":["fast"],"providers":[
        {"id":"p","name":"P","description":"d","status":"ok","price_multiplier":1.5,
         "hold_usd":0.02,"models":["m1","m2"]}]})";
    const auto r = VexaGatewayAIModelsResponse::fromJson(object(full));
    ASSERT_TRUE(r);
    // The profile reader raises 0 to 1, but this one keeps it, so code that divides by this unit
    // has to expect 0.
    EXPECT_EQ(r->creditUnitMicros, 0); // no default here
    ASSERT_EQ(r->providers.size(), 1);
    EXPECT_EQ(r->providers[0].models, QStringList({u"m1"_s, u"m2"_s}));
    EXPECT_EQ(r->providers[0].holdUSD, 0.02);
    EXPECT_EQ(VexaGatewayAIModelsResponse::fromJson(r->toJson()), r);
    for (const char* key : {"aliases", "providers", "credit_unit_micros"}) {
        QJsonObject o = object(full);
        o.remove(QString::fromLatin1(key));
        EXPECT_FALSE(VexaGatewayAIModelsResponse::fromJson(o)) << key;
    }
    // One incomplete provider refuses the whole response, not just its own entry.
    EXPECT_FALSE(VexaGatewayAIModelsResponse::fromJson(
        object(R"({"credit_unit_micros":1,"aliases":[],"providers":[{"id":"p"}]})")));
}

TEST(VexaCreditsError, TextsInEnglishAndTurkish)
{
    // Sets English for localizedDescription(); description() takes its language as an argument and
    // does not depend on this.
    credits_test::Sandbox sandbox("en");
    const QString host = u"account.corvanton.com"_s;
    // Expected texts for both languages. The server error and the failed sign-in carry text from
    // outside, so they read the same in each, markup included. The 42 passed to
    // insufficientCredits does not show up in its text.
    struct Case {
        VexaCreditsError error;
        QString en, tr;
    } cases[] = {
        {VexaCreditsError::insufficientCredits(42),
         "Insufficient CorvantOn Credits. Top up at " + host +
             " or switch to your own API key / local Ollama.",
         "CorvantOn Krediniz yetersiz. " + host +
             " üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya "
             "geçebilirsiniz."},
        {VexaCreditsError::serverError(502, u"<html>bad</html>"_s), u"HTTP 502: <html>bad</html>"_s,
         u"HTTP 502: <html>bad</html>"_s},
        {VexaCreditsError::signInFailed(u"as given"_s), u"as given"_s, u"as given"_s},
        {VexaCreditsError::invalidGatewayURL(), u"Invalid CorvantOn API gateway URL."_s,
         u"Geçersiz CorvantOn API geçit adresi."_s},
        {VexaCreditsError::notSignedIn(),
         "Connect your " + host + " account first to use CorvantOn Credits.",
         "CorvantOn Kredisi kullanmak için önce " + host + " hesabınızı bağlayın."},
        {VexaCreditsError::unauthorized(),
         "Your CorvantOn session expired. Please reconnect your " + host + " account.",
         "CorvantOn oturumunuzun süresi doldu. Lütfen " + host + " hesabınızı yeniden bağlayın."},
        {VexaCreditsError::signInTimedOut(),
         u"Browser sign-in timed out. Please try connecting again."_s,
         u"Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin."_s},
        {VexaCreditsError::signInCancelled(), u"Sign-in was cancelled."_s,
         u"Hesap bağlantısı iptal edildi."_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.description(VexaLanguage::en), c.en);
        EXPECT_EQ(c.error.description(VexaLanguage::tr), c.tr);
        EXPECT_EQ(c.error.localizedDescription(), c.en);
    }
    // Created while the English sandbox still exists, and the later one decides the language. They
    // are destroyed in reverse order.
    credits_test::Sandbox turkish("tr");
    EXPECT_EQ(VexaCreditsError::signInCancelled().localizedDescription(),
              u"Hesap bağlantısı iptal edildi."_s);
}

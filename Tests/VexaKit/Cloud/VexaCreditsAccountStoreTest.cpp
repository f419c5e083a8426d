/*
 * Exercises the credits account store against a local gateway: syncs, pasted tokens, spending
 * caps, sign-out, live balances, the health verdict and sign-ins by browser or device. Much of the
 * store's work is asynchronous, so a test queues the gateway's replies, starts an operation and
 * spins the event loop until a callback or a state change arrives before it reads the result. A
 * successful sync asks for the profile and then for the provider list. Sync times come from the
 * fixture's `now`, which tests move by hand to tell a new sync from an old one. Browser sign-ins
 * add a thread that plays the browser.
 */
#include "Cloud/VexaCreditsError.h"
#include "LoopbackBrowser.h"
#include "StoreTestSupport.h"

#include <QJsonDocument>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace Qt::StringLiterals;
using credits_test::json;
using credits_test::StoreTest;
using vexa::test::HttpReply;
using vexa::test::HttpRequestRecord;

namespace {

// Holds exactly one provider, so a list that was read or kept shows as size 1 and a cleared one as
// empty.
const QByteArray kProviders = R"({"credit_unit_micros":1000,"aliases":[],"providers":[
    {"id":"p","name":"P","description":"d","status":"ok","price_multiplier":1,"hold_usd":0.1,
     "models":["m"]}]})";

class CreditsStore : public StoreTest {
protected:
    // Signs in through a real sync of a saved token, not by setting fields. That sync makes one
    // profile request, which tests have to include when they count requests.
    void signIn(const QByteArray& profile = R"({"email":"a@b.c","available_micros":5000000})")
    {
        manager->saveToken(u"cvt_tok"_s);
        serveAccount(profile);
        ASSERT_TRUE(refreshed());
        ASSERT_TRUE(store->isSignedIn());
    }
    // Taken from the error itself, so the tests compare against its current wording.
    QString unauthorizedText() const
    {
        return VexaCreditsError::unauthorized().localizedDescription();
    }
};

} // namespace

TEST_F(CreditsStore, SyncWithoutATokenSignsOutWithoutAsking)
{
    ASSERT_TRUE(refreshed());
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());
    // Finding no token counts as a completed sync, so the time is recorded although the gateway
    // was not asked.
    EXPECT_EQ(store->lastSyncedAt(), now);
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_EQ(gateway.requestCount(), 0);
    EXPECT_EQ(store->healthStatus(), VexaCreditsHealthStatus::disconnected);
}

TEST_F(CreditsStore, SyncReadsTheProfileAndTheProviders)
{
    manager->saveToken(u"cvt_tok"_s);
    gateway.setReply("GET", "/v1/me", json(200, R"({"email":"a@b.c","available_micros":7})"));
    // Queued for a single request, so the second sync can be given a failing list, while the
    // profile reply set above serves both syncs.
    gateway.enqueue("GET", "/v1/ai/models", json(200, kProviders));
    ASSERT_TRUE(refreshed());
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->profile()->availableMicros, 7);
    ASSERT_EQ(store->activeAIProviders().size(), 1);
    EXPECT_EQ(store->lastSyncedAt(), now);

    // A failing provider list keeps the old one and is no error.
    gateway.enqueue("GET", "/v1/ai/models", HttpReply::text(500, "x"));
    now = now.addSecs(10);
    ASSERT_TRUE(refreshed());
    EXPECT_EQ(store->activeAIProviders().size(), 1);
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->lastSyncedAt(), now);
}

TEST_F(CreditsStore, RefusedAndFailedSyncs)
{
    signIn();
    // Kept to show that neither of the failing syncs below moves the time, although the clock goes
    // on by 60 seconds.
    const QDateTime synced = store->lastSyncedAt();
    now = now.addSecs(60);
    // A server error says nothing about the token, so the session and the profile stay. Only the
    // 401 further down ends the session.
    gateway.enqueue("GET", "/v1/me", HttpReply::text(500, "maintenance"));
    ASSERT_TRUE(refreshed());
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_TRUE(store->profile());
    // In words, not the raw reply.
    EXPECT_EQ(store->lastError(),
              u"The CorvantOn service could not do this right now (error 500). Please try "
              u"again later."_s);
    EXPECT_EQ(store->lastSyncedAt(), synced);

    gateway.enqueue("GET", "/v1/me", json(401, "{}"));
    ASSERT_TRUE(refreshed());
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());
    EXPECT_EQ(store->lastError(), unauthorizedText());
    EXPECT_EQ(store->lastSyncedAt(), synced);
    EXPECT_EQ(manager->savedToken(), u"cvt_tok"_s); // the file is left alone
}

TEST_F(CreditsStore, ASecondSyncWhileOneRunsReturnsAtOnce)
{
    manager->saveToken(u"cvt_tok"_s);
    HttpReply slow = json(200, "{}");
    // Holds the first sync open long enough for the second call to find it running.
    slow.delayMs = 300;
    gateway.setReply("GET", "/v1/me", slow);
    gateway.setReply("GET", "/v1/ai/models", json(200, kProviders));
    bool first = false, second = false;
    store->refresh([&first] { first = true; });
    EXPECT_TRUE(store->isRefreshing());
    store->refresh([&second] { second = true; });
    // No event loop has run since the call, so the callback was made inside refresh(). It means
    // "nothing more to do here", not that the running sync has ended.
    EXPECT_TRUE(second);
    ASSERT_TRUE(waitFor([&first] { return first; }));
    EXPECT_EQ(requestsTo("/v1/me"), 1);
}

// A token pasted while a sync of the old one runs is checked by a sync of its own, after it:
// the answer is the new token's (here refused), never the old sync's.
TEST_F(CreditsStore, ATokenSavedWhileASyncRunsIsCheckedByASyncOfItsOwn)
{
    manager->saveToken(u"cvt_old"_s);
    HttpReply slow = json(200, R"({"email":"a@b.c","available_micros":7})");
    // Queued replies are used in order: this slow success answers the old token's sync and the 500
    // answers the new one's.
    slow.delayMs = 500;
    gateway.enqueue("GET", "/v1/me", slow);
    gateway.enqueue("GET", "/v1/me", json(500, R"({"error":"boom"})"));
    gateway.setReply("GET", "/v1/ai/models", json(200, kProviders));
    store->refresh();
    ASSERT_TRUE(store->isRefreshing());
    std::optional<bool> signedIn;
    store->saveManualToken(u"cvt_new"_s, [&signedIn](bool in) { signedIn = in; });
    ASSERT_TRUE(waitFor([&signedIn] { return signedIn.has_value(); }));
    ASSERT_EQ(requestsTo("/v1/me"), 2);
    EXPECT_EQ(gateway.requests().last().header("Authorization").value_or(QByteArray()),
              "Bearer cvt_new");
    // The old sync succeeded and would have left no error, so an error here shows that the answer
    // belongs to the second sync.
    EXPECT_FALSE(store->lastErrorText().isEmpty());
}

TEST_F(CreditsStore, StaleChecks)
{
    signIn();
    // 299 s after a sync that still agrees with the token file: nothing to do.
    now = now.addSecs(299);
    bool done = false;
    store->refreshIfStale(300, [&done] { done = true; });
    ASSERT_TRUE(waitFor([&done] { return done; }));
    // Still the single request made by signIn().
    EXPECT_EQ(requestsTo("/v1/me"), 1);

    // Another app removed the token meanwhile: sync.
    credits_test::managerFor(folder.path(), gateway.baseUrl())->clearLocalToken();
    done = false;
    // The age is still 299 seconds, below the limit. The sync happens because the store is signed
    // in while the file no longer holds a token.
    store->refreshIfStale(300, [&done] { done = true; });
    ASSERT_TRUE(waitFor([&done] { return done; }));
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_EQ(store->lastSyncedAt(), now);

    // Old enough: sync, token or not.
    now = now.addSecs(300);
    done = false;
    // Store and file now agree that there is no token, so only the age can cause this sync. It is
    // exactly 300 seconds, so reaching the limit is enough.
    store->refreshIfStale(300, [&done] { done = true; });
    ASSERT_TRUE(waitFor([&done] { return done; }));
    EXPECT_EQ(store->lastSyncedAt(), now);
}

TEST_F(CreditsStore, PastedTokens)
{
    std::optional<bool> result;
    // Blank input is refused during the call itself: the result is read on the next line without
    // running the event loop.
    store->saveManualToken(u" \n "_s, [&result](bool ok) { result = ok; });
    EXPECT_EQ(result, false);
    EXPECT_EQ(store->lastError(), u"Please paste a valid CorvantOn token."_s);

    gateway.enqueue("GET", "/v1/me", json(401, "{}"));
    result.reset();
    store->saveManualToken(u"cvt_unknown"_s, [&result](bool ok) { result = ok; });
    ASSERT_TRUE(waitFor([&result] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_EQ(store->lastError(), unauthorizedText());

    // An empty profile object is enough for a sign-in, as no field in it is required.
    serveAccount("{}");
    result.reset();
    store->saveManualToken(u"  cvt_good\n"_s, [&result](bool ok) { result = ok; });
    ASSERT_TRUE(waitFor([&result] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    // The blanks and the line break around the pasted text are removed before the token is stored.
    EXPECT_EQ(manager->savedToken(), u"cvt_good"_s);
    // By the time of the callback the sync has gone past the profile and asked for the providers.
    EXPECT_EQ(gateway.requests().last().path, "/v1/ai/models");
    EXPECT_FALSE(store->lastError());
}

TEST_F(CreditsStore, Caps)
{
    signIn(R"({"current_app_budget":{"app":"StudioApp"}})");
    EXPECT_EQ(store->currentAppName(), u"StudioApp"_s);
    HttpReply slow = json(200, "{}");
    // Keeps the first save open, so that the second one meets it.
    slow.delayMs = 200;
    gateway.enqueue("PUT", "/v1/app-budgets", slow);
    std::optional<bool> first, second;
    // A blank name stands for the app named in the profile, so the request body checked below says
    // StudioApp.
    store->saveAppBudget(u"  "_s, 10, std::nullopt, std::nullopt,
                         [&first](bool ok) { first = ok; });
    EXPECT_TRUE(store->isSavingBudget());
    store->saveAppBudget(u"Other"_s, 1, 1, 1, [&second](bool ok) { second = ok; });
    // Refused during the call because another save is running. It is not queued for later either:
    // the count below stays at one request.
    EXPECT_EQ(second, false);
    ASSERT_TRUE(waitFor([&first] { return first.has_value(); }));
    EXPECT_EQ(first, true);
    EXPECT_FALSE(store->isSavingBudget());
    EXPECT_EQ(requestsTo("/v1/app-budgets"), 1);
    // The sign-in made a profile and a provider request, so the cap went out third, at index 2.
    // Two profile requests have been made by now, so their count happens to be that index; further
    // requests placed before the save would break this.
    const HttpRequestRecord put = gateway.requests()[requestsTo("/v1/me")];
    EXPECT_EQ(QJsonDocument::fromJson(put.body).object().value(u"app"_s), u"StudioApp"_s);
    EXPECT_EQ(requestsTo("/v1/me"), 2); // synced after the change

    // Without a name the deletion goes to the profile's app too, as the path shows. The raw text
    // "locked" must not reach the user.
    gateway.enqueue("DELETE", "/v1/app-budgets/StudioApp", HttpReply::text(409, "locked"));
    std::optional<bool> removed;
    store->deleteAppBudget(std::nullopt, [&removed](bool ok) { removed = ok; });
    ASSERT_TRUE(waitFor([&removed] { return removed.has_value(); }));
    EXPECT_EQ(removed, false);
    EXPECT_EQ(store->lastError(),
              u"The CorvantOn service could not do this right now (error 409). Please try "
              u"again later."_s);
    EXPECT_FALSE(store->isSavingBudget());
}

TEST_F(CreditsStore, SignOut)
{
    signIn();
    gateway.enqueue("POST", "/v1/logout", HttpReply::text(204, ""));
    now = now.addSecs(5);
    bool done = false;
    store->signOut([&done] { done = true; });
    ASSERT_TRUE(waitFor([&done] { return done; }));
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->profile());
    EXPECT_TRUE(store->activeAIProviders().isEmpty());
    // Signing out moves the sync time like a sync that finds no token, so a stale check measures
    // from here.
    EXPECT_EQ(store->lastSyncedAt(), now);
    EXPECT_FALSE(manager->savedToken());
    EXPECT_EQ(requestsTo("/v1/logout"), 1);
}

TEST_F(CreditsStore, PortalPagesOpenOnlyWebAddresses)
{
    // Without a profile the default portal is used. The Turkish page has a path of its own, and
    // the English one lies under /en.
    store->openTopUpPage(VexaLanguage::tr);
    store->openBudgetsPage(VexaLanguage::en);
    EXPECT_EQ(opened, QList<QUrl>({QUrl(u"https://account.corvanton.com/kredi"_s),
                                   QUrl(u"https://account.corvanton.com/en/usage"_s)}));
    signIn(R"({"portal_url":"https://portal.example/"})");
    opened.clear();
    store->openTopUpPage(VexaLanguage::fr);
    // French gets the English page. The slash at the end of the portal's address is not doubled
    // when the path is added.
    EXPECT_EQ(opened, QList<QUrl>({QUrl(u"https://portal.example/en/credits"_s)}));
    // A portal address from the gateway that is no web page is not handed on.
    for (const char* portal : {"file:///home", "javascript:alert(1)//", ""}) {
        // The address goes through a real sync because the store takes it from the profile. When
        // it is refused, nothing opens at all; the default portal does not take its place.
        serveAccount(QByteArray(R"({"portal_url":")") + portal + "\"}");
        ASSERT_TRUE(refreshed());
        opened.clear();
        store->openTopUpPage(VexaLanguage::en);
        EXPECT_TRUE(opened.isEmpty()) << portal;
    }
}

TEST_F(CreditsStore, LiveBalance)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity is no usable amount and no dollars are given, so the call leaves no trace: no
    // profile and no sign-in.
    store->applyLiveBillingBalance(std::nullopt, inf);
    EXPECT_FALSE(store->profile());
    EXPECT_FALSE(store->isSignedIn());

    // A dollar is a million micros, and a credit is 1000 micros when no profile says otherwise. So
    // 1.9999995 dollars are 1999999.5 micros, rounded to 2000000, and 250.4 credits are 250400. A
    // negative amount becomes 0, and 1e300 is held at the largest qint64 instead of overflowing.
    // The low flag is set at 250400 but not at 2000000.
    struct Case {
        std::optional<double> usd, credits;
        qint64 micros;
        bool low;
    } cases[] = {
        {1.9999995, std::nullopt, 2'000'000, false},
        {-3, std::nullopt, 0, true},
        {std::nullopt, 250.4, 250'400, true},
        {1e300, std::nullopt, std::numeric_limits<qint64>::max(), false},
    };
    for (const Case& c : cases) {
        // A new store for each row, because a balance applied to an existing profile would use
        // that profile's unit and hold.
        auto fresh = std::make_unique<VexaCreditsAccountStore>(manager);
        fresh->applyLiveBillingBalance(c.usd, c.credits);
        ASSERT_TRUE(fresh->profile());
        EXPECT_EQ(fresh->profile()->availableMicros, c.micros);
        EXPECT_EQ(fresh->profile()->balanceMicros, c.micros);
        EXPECT_EQ(fresh->profile()->lowBalance, c.low);
        EXPECT_EQ(fresh->profile()->creditUnitMicros, 1000);
        EXPECT_EQ(fresh->profile()->portalUrl, VexaCreditsAccountManager::defaultPortalURL);
        EXPECT_TRUE(fresh->isSignedIn());
    }
    // With a profile, its own unit, hold and threshold apply.
    signIn(R"({"email":"a@b.c","held_micros":10,"credit_unit_micros":500})");
    now = now.addSecs(1);
    // 3000 credits at 500 micros each are 1500000 available. The 10 held micros come on top and
    // make the balance 1500010. The other fields, such as the email, are left as they were.
    store->applyLiveBillingBalance(std::nullopt, 3000);
    EXPECT_EQ(store->profile()->availableMicros, 1'500'000);
    EXPECT_EQ(store->profile()->balanceMicros, 1'500'010);
    EXPECT_FALSE(store->profile()->lowBalance);
    EXPECT_EQ(store->profile()->email, u"a@b.c"_s);
    // A live balance counts as fresh data, so it moves the sync time without a request to the
    // gateway.
    EXPECT_EQ(store->lastSyncedAt(), now);
}

TEST_F(CreditsStore, HealthVerdict)
{
    using H = VexaCreditsHealthStatus;
    // Put into one of the rows in upper case, which shows that listed budgets are matched to this
    // app without regard to case.
    const QByteArray app = VexaCreditsAccountManager::currentAppName().toUtf8();
    // A ratio of 0.8 already warns, 0.79 does not. Where no ratio is sent it is worked out, so 8
    // spent of 10 gives 0.8 and a warning, while a limit of 0 gives no ratio and stays healthy. An
    // exceeded budget is critical, but only if it belongs to this app. A budget warning marked
    // CRITICAL is critical, and even one marked "info" still raises a warning.
    struct Case {
        QByteArray profile;
        H status;
    } cases[] = {
        {R"({"available_micros":5000000})", H::healthy},
        {R"({"available_micros":0})", H::critical},
        {R"({"available_micros":1,"low_balance":true})", H::warning},
        {R"({"available_micros":9,"current_app_budget":{"app":"X","exceeded":true}})", H::critical},
        {R"({"available_micros":9,"current_app_budget":{"app":"X","daily_ratio":0.8}})",
         H::warning},
        {R"({"available_micros":9,"current_app_budget":{"app":"X","daily_ratio":0.79}})",
         H::healthy},
        {R"({"available_micros":9,"current_app_budget":{"app":"X","daily_limit_credits":10,
            "spent_today_credits":8}})",
         H::warning},
        {R"({"available_micros":9,"current_app_budget":{"app":"X","daily_limit_credits":0,
            "spent_today_credits":8}})",
         H::healthy},
        {R"({"available_micros":9,"current_app_budget":{"app":"X","near_limit":true}})",
         H::warning},
        {R"({"available_micros":9,"app_budgets":[{"app":")" + app.toUpper() +
             R"(","monthly_ratio":0.9}]})",
         H::warning},
        {R"({"available_micros":9,"app_budgets":[{"app":"SomeoneElse","exceeded":true}]})",
         H::healthy},
        {R"({"available_micros":9,"budget_warnings":[{"kind":"k","severity":"CRITICAL","message":"m"}]})",
         H::critical},
        {R"({"available_micros":9,"budget_warnings":[{"kind":"k","severity":"info","message":"m"}]})",
         H::warning},
    };
    manager->saveToken(u"cvt_tok"_s);
    // One store goes through all the rows, so each sync has to replace the previous verdict
    // completely: the healthy row after a critical one would fail if anything lingered.
    for (const Case& c : cases) {
        serveAccount(c.profile);
        ASSERT_TRUE(refreshed());
        EXPECT_EQ(store->healthStatus(), c.status) << c.profile.constData();
        EXPECT_EQ(store->hasWarningOrAlert(), c.status == H::warning || c.status == H::critical);
    }
}

namespace {

// The store's browser sign-in against the local gateway; the recorded browser goes straight
// back to the listener.
class StoreBrowserSignIn : public CreditsStore {
protected:
    // Destroying a std::thread that is still joinable ends the process, so a test that left early
    // is caught up with here.
    void TearDown() override
    {
        if (browser.joinable())
            browser.join();
    }
    // Makes the next opened page start a thread that visits the listener, so the open callback
    // returns without waiting for the answer. `target` gets the opened address and builds the path
    // to call from it, which lets it hand back the state found there. `page` is written by that
    // thread and may be read only after the join.
    void browseWith(const std::function<QByteArray(const QUrl&)>& target)
    {
        onOpen = [this, target](const QUrl& url) {
            browser = std::thread([this, url, target] {
                page = loopback_test::visit(loopback_test::redirectPort(url), target(url));
            });
        };
    }

    std::thread browser;
    QByteArray page;
};

} // namespace

TEST_F(StoreBrowserSignIn, SignsInAndSyncs)
{
    gateway.enqueue("POST", "/v1/connect/token", json(200, R"({"access_token":"cvt_web"})"));
    serveAccount(R"({"email":"web@b.c","available_micros":5000000})");
    browseWith([](const QUrl& url) { return "/?code=c0de&state=" + loopback_test::stateOf(url); });
    // The address is pending for part of the sign-in only, so its changes are recorded as they
    // happen: first the opened page, then an empty address once it is over.
    QList<QUrl> announced;
    QObject::connect(store.get(), &VexaCreditsAccountStore::pendingConnectURLChanged, store.get(),
                     [&] { announced.append(store->pendingConnectURL()); });
    store->startOneClickSignIn();
    // The call returns while the sign-in is still going on; its result shows up later through the
    // event loop.
    EXPECT_TRUE(store->isSigningIn());
    ASSERT_TRUE(waitFor([this] { return !store->isSigningIn(); }));
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->profile()->email, u"web@b.c"_s);
    EXPECT_FALSE(store->lastError());
    EXPECT_TRUE(store->pendingConnectURL().isEmpty());
    EXPECT_FALSE(store->hasActiveSignIn());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].toString().startsWith(u"https://account.corvanton.com/baglan?"_s));
    EXPECT_EQ(announced, QList<QUrl>({opened[0], QUrl()}));
    // Has to come before `page` is read. TearDown() then finds nothing left to join.
    browser.join();
    EXPECT_TRUE(page.contains("✓ CorvantOn Account Connected"));
}

TEST_F(StoreBrowserSignIn, PortalRefusalIsShown)
{
    // The portal's refusal carries the state it was given, as every callback of the portal does.
    browseWith([](const QUrl& url) -> QByteArray {
        return "/?error=denied&error_description=No+way&state=" + loopback_test::stateOf(url);
    });
    store->startOneClickSignIn();
    ASSERT_TRUE(waitFor([this] { return !store->isSigningIn(); }));
    // The plus sign in the description is kept and not read as a blank.
    EXPECT_EQ(store->lastError(), u"No+way"_s);
    EXPECT_FALSE(store->isSignedIn());
}

TEST_F(StoreBrowserSignIn, CancellingStopsTheListenerAtOnce)
{
    // The opened address names the listener's port. Nobody visits it in this test, so the sign-in
    // keeps waiting until it is cancelled.
    std::promise<quint16> port;
    onOpen = [&port](const QUrl& url) { port.set_value(loopback_test::redirectPort(url)); };
    store->startOneClickSignIn();
    ASSERT_TRUE(waitFor([this] { return !opened.isEmpty(); }));
    const quint16 listening = port.get_future().get();
    store->cancelPendingSignIn();
    // Read straight after the cancel with no event loop in between, so the state is reset inside
    // the call.
    EXPECT_FALSE(store->isSigningIn());
    EXPECT_TRUE(store->pendingConnectURL().isEmpty());
    // The port is given back without waiting for the sign-in's time-out.
    ASSERT_TRUE(waitFor([listening] {
        // A connection that succeeds means the listener is still there; it is closed and the check
        // is repeated. A failed one shows that the port is free.
        const int fd = loopback_test::connectTo(listening);
        if (fd >= 0)
            ::close(fd);
        return fd < 0;
    }));
    // Gives the abandoned run time to report its end, which must turn up neither as an error nor
    // as a running sign-in.
    settle();
    EXPECT_FALSE(store->lastError());
    EXPECT_FALSE(store->isSigningIn());
}

TEST_F(StoreBrowserSignIn, AnotherSignInReplacesTheRunningOne)
{
    std::promise<quint16> firstPort;
    onOpen = [&firstPort](const QUrl& url) {
        firstPort.set_value(loopback_test::redirectPort(url));
    };
    store->startOneClickSignIn();
    ASSERT_TRUE(waitFor([this] { return !opened.isEmpty(); }));
    const quint16 first = firstPort.get_future().get();
    // A promise takes a value only once and throws on the second, so the handler is removed before
    // another sign-in can open a page.
    onOpen = {};
    holdSleeps = true;
    gateway.enqueue("POST", "/v1/device/code", json(200, R"({"device_code":"d","user_code":"U",
        "verification_uri":"https://portal.example/d","verification_uri_complete":"https://portal.example/d?U",
        "expires_in":600,"interval":5})"));
    store->startDeviceSignIn();
    ASSERT_TRUE(waitFor([this] { return store->pendingDeviceSignIn().has_value(); }));
    // The browser coming back to the old listener finds it closed; the device run goes on.
    ASSERT_TRUE(waitFor([first] {
        const int fd = loopback_test::connectTo(first);
        if (fd >= 0)
            ::close(fd);
        return fd < 0;
    }));
    settle();
    // The flag and the pending device data now belong to the second run, so the late end of the
    // first one must not clear them or leave an error.
    EXPECT_TRUE(store->isSigningIn());
    EXPECT_TRUE(store->pendingDeviceSignIn());
    EXPECT_FALSE(store->lastError());
    // Ends the device run, which is still pending at this point.
    store->cancelPendingSignIn();
}

TEST(CreditsSharedStore, BrowserSignInCanRefreshTheSharedStore)
{
    vexa::test::coreApplication();
    credits_test::Sandbox sandbox;
    QTemporaryDir folder;
    vexa::test::TestHttpServer gateway;
    gateway.enqueue("POST", "/v1/connect/token", json(200, R"({"access_token":"cvt_shared"})"));
    gateway.setReply("GET", "/v1/me", json(200, R"({"email":"shared@b.c"})"));
    gateway.setReply("GET", "/v1/ai/models", json(200, kProviders));
    // The shared manager takes its folder and gateway from the environment.
    vexa::test::ScopedEnv dir("CORVANTON_ACCOUNT_DIR", folder.path().toUtf8());
    vexa::test::ScopedEnv api("CORVANTON_API_URL", gateway.baseUrl().toUtf8());
    // The shared objects are made once per process: this test must be their first user (ctest
    // runs each test in a process of its own).
    if (VexaCreditsAccountManager::shared().primaryAccountFile() != folder.path() + "/account.json")
        GTEST_SKIP() << "the shared manager was made earlier in this process";
    VexaCreditsAccountStore& shared = VexaCreditsAccountStore::shared();
    ASSERT_FALSE(shared.isSignedIn());

    // A separate manager on the same folder does the sign-in, so the shared store can learn of it
    // only by a sync that reads the saved token.
    auto manager = std::make_shared<VexaCreditsAccountManager>(folder.path());
    std::thread browser;
    // The sign-in blocks until the browser has come back, so it runs on another thread. This one
    // has to keep the event loop turning, because the shared store's sync needs it before the
    // sign-in can return.
    auto signIn = std::async(std::launch::async, [&] {
        return manager->startOneClickSignIn(
            u"https://portal.example"_s, 30,
            [&browser](const QUrl& url) {
                browser = std::thread([url] {
                    loopback_test::visit(loopback_test::redirectPort(url),
                                         "/?code=c&state=" + loopback_test::stateOf(url));
                });
            },
            true, {});
    });
    // A wait of zero seconds only asks whether the result is there. Calling get() at once would
    // block this thread and stop the loop.
    ASSERT_TRUE(vexa::test::processEventsUntil(
        [&] { return signIn.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        20000));
    EXPECT_EQ(signIn.get(), u"cvt_shared"_s);
    // The shared store had synced before the sign-in returned.
    EXPECT_TRUE(shared.isSignedIn());
    EXPECT_EQ(shared.profile()->email, u"shared@b.c"_s);
    // The thread object is assigned from the sign-in's thread, so it is touched here only after
    // get() has returned.
    browser.join();
}

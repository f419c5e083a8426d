/*
 * Drives the device sign-in from the code request to the stored token against a scripted HTTP
 * gateway. The first two tests call the manager directly and check how single replies are
 * understood; the others go through the store, which asks for a code, opens the approval page,
 * then sleeps and polls until there is an outcome. Store runs are asynchronous, so replies are
 * prepared before the start and the tests wait for a condition before they look at the state. The
 * fixture's lists of sleeps and opened addresses show the timing and the pages of a run.
 */
#include "Cloud/VexaCreditsError.h"
#include "StoreTestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using credits_test::json;
using credits_test::StoreTest;
using vexa::test::HttpReply;
using vexa::test::HttpRequestRecord;

namespace {

// Builds the gateway's answer to a code request; the codes and addresses are fixed unless a test
// passes its own. Keep escapes such as %2F out of the complete address: the later arg calls search
// the whole text and would put a number in place of the %2.
QByteArray start(int expiresIn, int interval, const char* code = "dev-1",
                 const char* complete = "https://portal.example/cihaz?c=AB-12")
{
    return QStringLiteral(R"({"device_code":"%1","user_code":"AB-12",
        "verification_uri":"https://portal.example/cihaz","verification_uri_complete":"%2",
        "expires_in":%3,"interval":%4})")
        .arg(QString::fromUtf8(code), QString::fromUtf8(complete))
        .arg(expiresIn)
        .arg(interval)
        .toUtf8();
}

const QString kDenied = u"Device connection was denied."_s;
const QString kExpired = u"Device approval code expired."_s;

// Adds to the store fixture a wait for the end of a run. The result has to be asserted, since the
// checks that follow make sense only once the run is over.
class DeviceSignIn : public StoreTest {
protected:
    bool ended()
    {
        return waitFor([this] { return !store->isSigningIn(); });
    }
};

} // namespace

TEST_F(DeviceSignIn, CodeRequest)
{
    gateway.enqueue("POST", "/v1/device/code", json(200, start(600, 5)));
    const VexaDeviceSignInStart s = manager->startDeviceSignIn(u"VexaDisk"_s);
    EXPECT_EQ(s.userCode, u"AB-12"_s);
    EXPECT_EQ(s.interval, 5);
    const HttpRequestRecord r = gateway.request(0);
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    // There is no token yet at this stage, so the request must carry neither credentials nor the
    // calling app's header.
    EXPECT_FALSE(r.hasHeader("Authorization") || r.hasHeader("X-Corvant-App"));
    // The caller passes only the app name; the manager adds the platform, so "VexaDisk" is sent as
    // "VexaDisk Linux".
    EXPECT_EQ(QJsonDocument::fromJson(r.body).object(),
              QJsonObject({{u"client"_s, u"VexaDisk Linux"_s}}));

    gateway.enqueue("POST", "/v1/device/code", HttpReply::text(503, "busy"));
    try {
        manager->startDeviceSignIn(u"X"_s);
        // Reached only if the call returns normally, which would otherwise let the test pass
        // without checking the error.
        ADD_FAILURE();
    } catch (const VexaCreditsError& e) {
        EXPECT_EQ(e.localizedDescription(), u"HTTP 503: busy"_s);
    }
    // A successful status with fields missing is a different failure from an HTTP error and has
    // its own exception type.
    gateway.enqueue("POST", "/v1/device/code", json(200, R"({"device_code":"d"})"));
    EXPECT_THROW(manager->startDeviceSignIn(u"X"_s), VexaCreditsJsonError);
}

TEST_F(DeviceSignIn, PollAnswers)
{
    using K = VexaDevicePollResult::Kind;
    // The error word decides, not the status: authorization_pending means the same under 400 and
    // 200. The word must match exactly, so "Authorization_Pending" and the number 7 are server
    // errors. So is an access token that is empty or blank, even with status 200.
    struct Case {
        int status;
        QByteArray body;
        std::optional<K> kind; // none: a server error with the status and the body
    } cases[] = {
        {400, R"({"error":"authorization_pending"})", K::pending},
        {200, R"({"error":"authorization_pending"})", K::pending},
        {429, R"({"error":"slow_down"})", K::slowDown},
        {403, R"({"error":"access_denied"})", K::denied},
        {400, R"({"error":"expired_token"})", K::expired},
        {400, R"({"error":"invalid_grant"})", K::expired},
        {400, R"({"error":"Authorization_Pending"})", std::nullopt},
        {400, R"({"error":7})", std::nullopt},
        {200, R"({"access_token":""})", std::nullopt},
        {200, R"({"access_token":"   "})", std::nullopt},
        {502, "<html><body>Bad gateway</body></html>", std::nullopt},
        {200, "not json", std::nullopt},
        {500, "", std::nullopt},
    };
    for (const Case& c : cases) {
        gateway.enqueue("POST", "/v1/device/token", json(c.status, c.body));
        try {
            const VexaDevicePollResult result = manager->pollDeviceSignIn(u"dev-1"_s);
            // Has to stop the test before the next line reads the expected kind, which is absent
            // in the rows that should throw.
            ASSERT_TRUE(c.kind) << c.body.constData();
            EXPECT_EQ(result.kind, *c.kind) << c.body.constData();
        } catch (const VexaCreditsError& e) {
            EXPECT_FALSE(c.kind) << c.body.constData();
            EXPECT_EQ(e.kind(), VexaCreditsError::Kind::serverError);
            EXPECT_EQ(e.status(), c.status);
            // The manager passes the raw body on; turning it into words for the user is left to
            // the store.
            EXPECT_EQ(e.message(), QString::fromUtf8(c.body));
        }
    }
    EXPECT_EQ(QJsonDocument::fromJson(gateway.request(0).body).object(),
              QJsonObject({{u"device_code"_s, u"dev-1"_s}}));
    // None of the answers so far may have stored anything, the blank tokens included.
    EXPECT_FALSE(manager->savedToken());

    gateway.enqueue("POST", "/v1/device/token", json(200, R"({"access_token":"cvt_dev"})"));
    // The poll itself stores the token before it reports approval, so the caller has no separate
    // save to make.
    EXPECT_EQ(manager->pollDeviceSignIn(u"dev-1"_s), VexaDevicePollResult::approved(u"cvt_dev"_s));
    EXPECT_EQ(manager->savedToken(), u"cvt_dev"_s);

    // An approval whose token cannot be stored (the folder would lie below a file) is none.
    QTemporaryDir other;
    QFile blocker(other.filePath(u"file"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto stuck = credits_test::managerFor(other.filePath(u"file/x"_s), gateway.baseUrl());
    gateway.enqueue("POST", "/v1/device/token", json(200, R"({"access_token":"cvt_dev"})"));
    const auto error =
        credits_test::thrown<VexaCreditsError>([&] { stuck->pollDeviceSignIn(u"dev-1"_s); });
    ASSERT_TRUE(error);
    // The gateway did approve, so this is no server error. Reporting success would leave the user
    // signed in with a token that is gone at the next read.
    EXPECT_EQ(error->kind(), VexaCreditsError::Kind::signInFailed);
    EXPECT_FALSE(stuck->savedToken());
}

TEST_F(DeviceSignIn, ShortCodesArePolledEveryThreeSecondsForAMinute)
{
    // Both numbers are below the lower limits: a lifetime of 10 seconds is raised to 60 and an
    // interval of 1 to 3. That gives 60 / 3 = 20 rounds, each one sleep and one poll.
    gateway.enqueue("POST", "/v1/device/code", json(200, start(10, 1)));
    // A standing reply answers every poll, whereas queued replies are used up one at a time.
    gateway.setReply("POST", "/v1/device/token", json(400, R"({"error":"authorization_pending"})"));
    store->startDeviceSignIn();
    EXPECT_TRUE(store->isSigningIn());
    EXPECT_TRUE(store->hasActiveSignIn());
    ASSERT_TRUE(waitFor([this] { return store->pendingDeviceSignIn().has_value(); }));
    EXPECT_EQ(store->pendingDeviceSignIn()->userCode, u"AB-12"_s);
    // The complete address already contains the code, so it is preferred to the plain one and
    // opened once.
    EXPECT_EQ(opened, QList<QUrl>({QUrl(u"https://portal.example/cihaz?c=AB-12"_s)}));

    ASSERT_TRUE(ended());
    // The list holds twenty entries of three seconds, not the two numbers 20 and 3.
    EXPECT_EQ(sleeps, QList<qint64>(20, 3));
    EXPECT_EQ(requestsTo("/v1/device/token"), 20);
    EXPECT_EQ(store->lastError(), kExpired);
    EXPECT_FALSE(store->pendingDeviceSignIn());
    EXPECT_FALSE(store->hasActiveSignIn());
    EXPECT_FALSE(store->isSignedIn());
}

TEST_F(DeviceSignIn, SlowDownAddsThreeSecondsUpToTwenty)
{
    // The first wait is the interval from the gateway, kept between 3 and 3600 seconds; slow_down
    // then adds 3 and caps the sum at 20. So 5 gives 5 and 8, and 19 gives 19 and 20. The cap
    // applies only on slowing down: 30 is waited in full first, and 33 then drops to 20.
    struct Case {
        int interval;
        qint64 first, second;
    } cases[] = {{5, 5, 8},
                 {19, 19, 20},
                 {30, 30, 20},
                 {0, 3, 6},
                 // A wild interval is bounded.
                 {2000000000, 3600, 20}};
    for (const Case& c : cases) {
        sleeps.clear();
        // A code that lives long enough for the longest first wait.
        gateway.enqueue("POST", "/v1/device/code", json(200, start(7200, c.interval)));
        gateway.enqueue("POST", "/v1/device/token", json(400, R"({"error":"slow_down"})"));
        gateway.enqueue("POST", "/v1/device/token", json(400, R"({"error":"access_denied"})"));
        store->startDeviceSignIn();
        // From the second round on, this relies on a new run clearing the previous error;
        // otherwise the wait would end at once, before the sleeps were recorded.
        ASSERT_TRUE(waitFor([this] { return store->lastError().has_value(); }));
        EXPECT_EQ(store->lastError(), kDenied);
        EXPECT_EQ(sleeps, QList<qint64>({c.first, c.second})) << c.interval;
        ASSERT_TRUE(ended());
    }
}

TEST_F(DeviceSignIn, OutcomesOfThePoll)
{
    // Refusal and expiry have their own texts, and other failures share one sentence with the
    // status in it. A message field in a JSON reply is appended to it, while the HTML page is left
    // out altogether.
    struct Case {
        HttpReply reply;
        QString error;
    } cases[] = {
        {json(403, R"({"error":"access_denied"})"), kDenied},
        {json(400, R"({"error":"expired_token"})"), kExpired},
        {json(400, R"({"error":"invalid_grant"})"), kExpired},
        // The store says what happened in words, never the raw reply.
        {json(200, R"({"access_token":""})"),
         u"The CorvantOn service could not do this right now (error 200). Please try again later."_s},
        {HttpReply::text(502, "<html>down</html>", "text/html"),
         u"The CorvantOn service could not do this right now (error 502). Please try again later."_s},
        {json(503, R"({"message":"Back in five minutes"})"),
         u"The CorvantOn service could not do this right now (error 503). Please try again later. "
         u"Back in five minutes"_s},
    };
    for (const Case& c : cases) {
        gateway.enqueue("POST", "/v1/device/code", json(200, start(600, 5)));
        gateway.enqueue("POST", "/v1/device/token", c.reply);
        store->startDeviceSignIn();
        ASSERT_TRUE(waitFor([this] { return store->lastError().has_value(); }));
        EXPECT_EQ(store->lastError(), c.error);
        // Checked without a further wait: by the time the error can be seen, the run must already
        // be marked as over.
        EXPECT_FALSE(store->isSigningIn());
        EXPECT_FALSE(store->pendingDeviceSignIn());
        EXPECT_FALSE(manager->savedToken());
    }
    // The code request fails: no code is shown.
    gateway.enqueue("POST", "/v1/device/code", HttpReply::text(500, "oops"));
    store->startDeviceSignIn();
    ASSERT_TRUE(ended());
    EXPECT_EQ(store->lastError(), u"The CorvantOn service could not do this right now (error 500). "
                                  u"Please try again later."_s);
    // The list is not cleared between rounds, so it holds one address for each case. The failed
    // code request must have added none.
    EXPECT_TRUE(opened.size() == int(std::size(cases)));
}

TEST_F(DeviceSignIn, ApprovalSignsInAndSyncs)
{
    gateway.enqueue("POST", "/v1/device/code", json(200, start(600, 5)));
    gateway.enqueue("POST", "/v1/device/token", json(400, R"({"error":"authorization_pending"})"));
    gateway.enqueue("POST", "/v1/device/token", json(200, R"({"access_token":"cvt_dev"})"));
    // The account replies must be ready before the start, because the sync follows the approval
    // within the same run.
    serveAccount(R"({"email":"a@b.c","available_micros":5000000})");
    store->startDeviceSignIn();
    ASSERT_TRUE(ended());
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->profile()->email, u"a@b.c"_s);
    EXPECT_EQ(manager->savedToken(), u"cvt_dev"_s);
    EXPECT_FALSE(store->lastError());
    EXPECT_FALSE(store->pendingDeviceSignIn());
    EXPECT_EQ(store->lastSyncedAt(), now);
    // The run ends only after the sync, whose last request is for the models; an earlier end would
    // show another path here.
    EXPECT_EQ(gateway.requests().last().path, "/v1/ai/models");
}

TEST_F(DeviceSignIn, VerificationAddressThatIsNoWebPage)
{
    // Text that is no address falls back to the plain verification address. A file or script
    // address opens nothing at all, not even that fallback.
    struct Case {
        const char* complete;
        QList<QUrl> opened;
    } cases[] = {
        {"not a url at all", {QUrl(u"https://portal.example/cihaz"_s)}},
        // Addresses from the gateway that would start another program or open a file.
        {"file:///etc/passwd", {}},
        {"javascript:alert(1)", {}},
    };
    for (const Case& c : cases) {
        opened.clear();
        gateway.enqueue("POST", "/v1/device/code", json(200, start(600, 5, "d", c.complete)));
        // The refusal still arrives in every case, which shows that polling goes on when no page
        // could be opened.
        gateway.enqueue("POST", "/v1/device/token", json(400, R"({"error":"access_denied"})"));
        store->startDeviceSignIn();
        ASSERT_TRUE(waitFor([this] { return store->lastError().has_value(); }));
        EXPECT_EQ(opened, c.opened) << c.complete;
        ASSERT_TRUE(ended());
    }
}

TEST_F(DeviceSignIn, CancellingWhileAsleepEndsAtOnceWithoutAnError)
{
    // Keeps the run in its sleep until the test calls heldWake, so the cancellation is sure to
    // come between two steps.
    holdSleeps = true;
    gateway.enqueue("POST", "/v1/device/code", json(200, start(600, 5)));
    // A refusal stands ready so that a poll sent by mistake would also show up as an error.
    gateway.setReply("POST", "/v1/device/token", json(403, R"({"error":"access_denied"})"));
    store->startDeviceSignIn();
    ASSERT_TRUE(waitFor([this] { return bool(heldWake); }));
    store->cancelPendingSignIn();
    // Read directly after the cancellation, with no wait, because the state has to change within
    // the call itself.
    EXPECT_FALSE(store->isSigningIn());
    EXPECT_FALSE(store->pendingDeviceSignIn());
    EXPECT_FALSE(store->hasActiveSignIn());
    // The sleep ending later changes nothing and polls no more.
    heldWake();
    // Gives a stray poll time to reach the gateway; without it the count below would be zero too
    // early to prove anything.
    settle();
    EXPECT_EQ(requestsTo("/v1/device/token"), 0);
    EXPECT_FALSE(store->lastError());
}

TEST_F(DeviceSignIn, AReplacedRunLeavesTheNewOneAlone)
{
    // The queued answers are taken in order, so the device code tells which run a later poll
    // belongs to.
    gateway.enqueue("POST", "/v1/device/code", json(200, start(600, 5, "old")));
    gateway.enqueue("POST", "/v1/device/code", json(200, start(600, 5, "new")));
    // The old run's poll answers late, with a refusal; the new run waits.
    gateway.setHandler([](const HttpRequestRecord& r) -> std::optional<HttpReply> {
        // Other paths get no answer from the handler, which leaves the code requests to the queued
        // replies.
        if (r.path != "/v1/device/token")
            return std::nullopt;
        if (r.body.contains("\"old\"")) {
            HttpReply late = json(403, R"({"error":"access_denied"})");
            late.delayMs = 300;
            return late;
        }
        return json(400, R"({"error":"authorization_pending"})");
    });
    store->startDeviceSignIn();
    // The old poll must be on its way before the second start, or there would be no late answer to
    // ignore.
    ASSERT_TRUE(waitFor([this] { return requestsTo("/v1/device/token") == 1; }));
    // Set only now, because the first run had to get through its sleep in order to poll. The new
    // run is meant to stay asleep while the old answer comes in.
    holdSleeps = true;
    store->startDeviceSignIn();
    ASSERT_TRUE(waitFor([this] {
        return store->pendingDeviceSignIn() && store->pendingDeviceSignIn()->deviceCode == u"new"_s;
    }));
    // The pause of 800 ms is well beyond the 300 ms delay of the old reply.
    settle(800); // the old poll's late refusal arrives meanwhile
    EXPECT_TRUE(store->isSigningIn());
    EXPECT_TRUE(store->hasActiveSignIn());
    EXPECT_EQ(store->pendingDeviceSignIn()->deviceCode, u"new"_s);
    EXPECT_FALSE(store->lastError());
}

TEST_F(DeviceSignIn, SigningOutCancelsTheRunFirst)
{
    holdSleeps = true;
    gateway.enqueue("POST", "/v1/device/code", json(200, start(600, 5)));
    store->startDeviceSignIn();
    ASSERT_TRUE(waitFor([this] { return bool(heldWake); }));
    bool done = false;
    store->signOut([&done] { done = true; });
    // The run must be gone as soon as signOut returns, before its callback reports that the rest
    // is finished.
    EXPECT_FALSE(store->pendingDeviceSignIn());
    EXPECT_FALSE(store->isSigningIn());
    ASSERT_TRUE(waitFor([&done] { return done; }));
    heldWake();
    settle();
    // Waking the old sleep after signing out must not poll, since an approval at that point would
    // sign the user in again.
    EXPECT_EQ(requestsTo("/v1/device/token"), 0);
}

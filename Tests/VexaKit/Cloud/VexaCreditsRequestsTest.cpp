/*
 * Runs the gateway calls of VexaCreditsAccountManager against a local HTTP server and checks what
 * was sent as well as what was returned or thrown. A test puts a reply on the server, calls a
 * manager and then looks at the recorded requests by index. The calls hand back their result
 * directly, so the reply has to be in place before the call. An unchanged request count is the
 * proof that a refused call stopped before sending. Managers made within one test are given the
 * same temporary folder.
 */
#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaCreditsError.h"
#include "Cloud/VexaGatewayHttp.h"
#include "Cloud/VexaNetworkError.h"
#include "CreditsTestSupport.h"
#include "VexaTestSupport.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <functional>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using credits_test::json;
using credits_test::thrown;
using vexa::test::HttpReply;
using vexa::test::HttpRequestRecord;
using vexa::test::TestHttpServer;

namespace {

// GoogleTest builds a new fixture for each test, so request counts start at 0 and the folder
// starts empty.
class GatewayRequests : public ::testing::Test {
protected:
    // Runs after the members are built and before the test body, so the application object exists
    // when the first request goes out.
    void SetUp() override { vexa::test::coreApplication(); }

    // The address is passed on as it is. A bad one does not fail here but at the first call that
    // needs it, which several tests rely on.
    std::shared_ptr<VexaCreditsAccountManager> manager(const QString& gateway)
    {
        return credits_test::managerFor(folder.path(), gateway);
    }
    // Makes another manager at each call, with the token saved before it is returned. The requests
    // of all of them land in the one server's record.
    std::shared_ptr<VexaCreditsAccountManager> signedIn(const QString& token = u"cvt_tok"_s)
    {
        auto m = manager(server.baseUrl());
        m->saveToken(token);
        return m;
    }

    // The order matters: members are destroyed from the last to the first, so the server goes
    // before the folder, and the sandbox outlives both.
    credits_test::Sandbox sandbox;
    QTemporaryDir folder;
    TestHttpServer server;
};

// A body that is no JSON object becomes an empty object, so a comparison fails instead of
// crashing.
QJsonObject bodyOf(const HttpRequestRecord& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The number has to be read before close(), because a
    // server that does not listen reports 0.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Leaves the balance out, so a reader has to form it: 7 + 3 = 10.
const char* kProfile = R"({"email":"a@b.c","available_micros":7,"held_micros":3})";

} // namespace

TEST_F(GatewayRequests, ProfileRequestCarriesTheTokenAndTheCallingApp)
{
    server.enqueue("GET", "/v1/me", json(200, kProfile));
    const VexaCreditAccountProfile profile = signedIn()->fetchProfile();
    EXPECT_EQ(profile.email, u"a@b.c"_s);
    EXPECT_EQ(profile.balanceMicros, 10);
    // Ends the test if nothing arrived, since request(0) would have no record to give.
    ASSERT_EQ(server.requestCount(), 1);
    const HttpRequestRecord r = server.request(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/v1/me");
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer cvt_tok"));
    EXPECT_EQ(r.header("X-Corvant-App"), VexaCreditsAccountManager::currentAppHeader().toUtf8());
    // A GET has no body, so no type is announced for one.
    EXPECT_FALSE(r.hasHeader("Content-Type"));
    EXPECT_TRUE(r.body.isEmpty());

    // An override is sent as it is, even empty, and wins over the saved token.
    server.enqueue("GET", "/v1/me", json(200, "{}"));
    signedIn()->fetchProfile(u""_s);
    // The line ends right after the space, so the saved cvt_tok was not put in for the empty
    // override.
    EXPECT_TRUE(server.request(1).raw.contains("\r\nAuthorization: Bearer \r\n"));
}

TEST_F(GatewayRequests, ATokenCannotAddHeadersOfItsOwn)
{
    server.setReply("GET", "/v1/me", json(200, "{}"));
    // A carriage return and line feed would end the Authorization line and begin a header called
    // X-Evil. A lone line feed, a tab and the delete character are refused as well, with the same
    // kind of error as a 401 reply.
    for (const QString& token : {u"a\r\nX-Evil: 1"_s, u"a\nb"_s, u"a\tb"_s, u"a\u007fb"_s}) {
        auto m = signedIn();
        EXPECT_EQ(thrown<VexaCreditsError>([&] { m->fetchProfile(token); })->kind(),
                  VexaCreditsError::Kind::unauthorized);
    }
    // A pasted code with a line break inside is stored as it is, and never sent.
    auto pasted = signedIn(u"cvt_a\ncvt_b"_s);
    EXPECT_EQ(thrown<VexaCreditsError>([&] { pasted->fetchProfile(); })->kind(),
              VexaCreditsError::Kind::unauthorized);
    // Signing out has to forget even a token that cannot be sent. The count below stays at 0, so
    // no logout request went out with it.
    pasted->signOut();
    EXPECT_FALSE(pasted->savedToken());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GatewayRequests, StatusesAndBodies)
{
    // A 401 becomes its own kind, without status or message, whatever its body says. Other
    // failures keep the status and the body as text; bytes that are not valid UTF-8, such as ff
    // fe, leave the message empty.
    struct Case {
        HttpReply reply;
        VexaCreditsError::Kind kind;
        int status;
        QString message;
    } cases[] = {
        {json(401, R"({"error":"expired"})"), VexaCreditsError::Kind::unauthorized, 0, {}},
        {HttpReply::text(403, "forbidden here"), VexaCreditsError::Kind::serverError, 403,
         u"forbidden here"_s},
        {HttpReply::text(500, ""), VexaCreditsError::Kind::serverError, 500, {}},
        {HttpReply::text(502, "\xff\xfe not text"), VexaCreditsError::Kind::serverError, 502, {}},
    };
    // One manager serves all rows. The calls after the 401 still reach the server, so that reply
    // does not remove the saved token.
    auto m = signedIn();
    for (const Case& c : cases) {
        server.enqueue("GET", "/v1/me", c.reply);
        const auto e = thrown<VexaCreditsError>([&] { m->fetchProfile(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind) << c.reply.status;
        EXPECT_EQ(e->status(), c.status);
        EXPECT_EQ(e->message(), c.message);
    }
    const auto e500 = VexaCreditsError::serverError(500, {});
    EXPECT_EQ(e500.localizedDescription(), u"HTTP 500: "_s);

    // A success body of the wrong form is the reader's error.
    for (const char* body : {"not json", R"({"available_micros":"many"})", "[]"}) {
        // Status 200 is not enough: broken JSON, a text as an amount and an array in place of the
        // object each raise VexaCreditsJsonError, not VexaCreditsError.
        server.enqueue("GET", "/v1/me", json(200, body));
        EXPECT_TRUE(thrown<VexaCreditsJsonError>([&] { m->fetchProfile(); })) << body;
    }
}

TEST_F(GatewayRequests, ChecksComeInOrderAndStopBeforeSending)
{
    // No token: nothing else is looked at.
    auto none = manager(u"not an address"_s);
    EXPECT_EQ(thrown<VexaCreditsError>([&] { none->fetchProfile(); })->kind(),
              VexaCreditsError::Kind::notSignedIn);
    // Token, app name and address are all bad here, and the missing token is what gets reported.
    EXPECT_EQ(thrown<VexaCreditsError>([&] { none->saveAppBudget(u" "_s, 1, 1, {}); })->kind(),
              VexaCreditsError::Kind::notSignedIn);
    // Then the app name, then the address.
    auto bad = manager(u"not an address"_s);
    bad->saveToken(u"t"_s);
    // With a token saved, the blank name comes next, still ahead of the bad address. The 400 is
    // made by the manager itself; no server has answered.
    const auto missing = thrown<VexaCreditsError>([&] { bad->deleteAppBudget(u" \n"_s); });
    EXPECT_EQ(missing->status(), 400);
    EXPECT_EQ(missing->message(), u"Missing app identifier."_s);
    for (const QString& gateway :
         {u"not an address"_s, u"///"_s, u"ftp://files.example"_s, u"file:///etc"_s,
          // The token never travels in the clear to another machine.
          u"http://gateway.example"_s, u"http://10.1.2.3:8080"_s}) {
        auto m = manager(gateway);
        EXPECT_EQ(thrown<VexaCreditsError>([&] { m->fetchProfile(u"t"_s); })->kind(),
                  VexaCreditsError::Kind::invalidGatewayURL)
            << gateway.toStdString();
    }
    EXPECT_EQ(server.requestCount(), 0);
    // Plain http stays allowed on this machine.
    server.enqueue("GET", "/v1/me", json(200, "{}"));
    manager(u"http://localhost:"_s + QString::number(server.port()))->fetchProfile(u"t"_s);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(GatewayRequests, RedirectsStayOnTheGatewaysOrigin)
{
    // Same host but a different port, which makes it a different origin. It would answer with a
    // good profile, so following the redirect would show up as a call without an error.
    TestHttpServer elsewhere;
    elsewhere.setReply("GET", "/v1/me", json(200, kProfile));
    server.enqueue(
        "GET", "/v1/me",
        HttpReply::text(302, "").withHeader("Location", elsewhere.url(u"/v1/me"_s).toEncoded()));
    auto m = signedIn();
    EXPECT_TRUE(thrown<VexaNetworkError>([&] { m->fetchProfile(); }));
    // Nothing arrived there, so the token did not leave the gateway either.
    EXPECT_EQ(elsewhere.requestCount(), 0);

    // On the same origin a redirect is followed.
    server.enqueue("GET", "/v1/me", HttpReply::text(307, "").withHeader("Location", "/v2/me"));
    server.enqueue("GET", "/v2/me", json(200, kProfile));
    EXPECT_EQ(m->fetchProfile().email, u"a@b.c"_s);
    // The last request is the one to /v2/me; the token has to be sent again after the redirect.
    EXPECT_EQ(server.requests().last().header("Authorization"), QByteArray("Bearer cvt_tok"));
}

TEST_F(GatewayRequests, SavingACap)
{
    auto m = signedIn();
    // Its 10 differs from the 25 sent below, so a result of 10 can only come from the reply.
    const char* cap = R"({"app":"VexaDisk","daily_limit_credits":10})";
    // A cap may come bare, under "budget" or under "app_budget". If "budget" is present it
    // decides, so a null there hides a valid "app_budget". Other forms, even an empty body, mean
    // that no cap is returned; they are no error, since the status already says the saving worked.
    struct Case {
        QByteArray reply;
        bool returnsCap;
    } replies[] = {
        {cap, true},
        {QByteArray(R"({"budget":)") + cap + "}", true},
        {QByteArray(R"({"app_budget":)") + cap + "}", true},
        {"{}", false},
        {R"({"budget":null})", false},
        {R"({"budget":5})", false},
        {R"({"budget":"text"})", false},
        {QByteArray(R"({"budget":null,"app_budget":)") + cap + "}", false},
        {"[1]", false},
        {"", false},
    };
    for (const Case& c : replies) {
        server.enqueue("PUT", "/v1/app-budgets", json(200, c.reply));
        // The name is trimmed before it is sent, and a limit of 0 stands for no limit.
        const auto result = m->saveAppBudget(u" VexaDisk\n"_s, 25, 0, std::nullopt);
        EXPECT_EQ(result.has_value(), c.returnsCap) << c.reply.constData();
        if (result)
            EXPECT_EQ(result->dailyLimitCredits, 10.0);
    }
    const HttpRequestRecord r = server.request(0);
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer cvt_tok"));
    // The 0 went out as null, while the threshold that was not given has no key at all.
    EXPECT_EQ(bodyOf(r), QJsonObject({{u"app"_s, u"VexaDisk"_s},
                                      {u"daily_limit_credits"_s, 25},
                                      {u"monthly_limit_credits"_s, QJsonValue::Null}}));

    // Daily and monthly limits are always written, as null when absent, zero or negative. The
    // threshold differs: 0 writes null, but an absent one leaves the key out, as the request above
    // shows.
    struct Body {
        std::optional<double> daily, monthly, threshold;
        QJsonObject expected;
    } bodies[] = {
        {0,
         std::nullopt,
         0,
         {{u"app"_s, u"A"_s},
          {u"daily_limit_credits"_s, QJsonValue::Null},
          {u"monthly_limit_credits"_s, QJsonValue::Null},
          {u"low_balance_threshold_credits"_s, QJsonValue::Null}}},
        {-4,
         7.5,
         300,
         {{u"app"_s, u"A"_s},
          {u"daily_limit_credits"_s, QJsonValue::Null},
          {u"monthly_limit_credits"_s, 7.5},
          {u"low_balance_threshold_credits"_s, 300}}},
    };
    for (const Body& b : bodies) {
        server.enqueue("PUT", "/v1/app-budgets", json(200, "{}"));
        m->saveAppBudget(u"A"_s, b.daily, b.monthly, b.threshold);
        EXPECT_EQ(bodyOf(server.requests().last()), b.expected);
    }
    // Errors follow the common rules.
    server.enqueue("PUT", "/v1/app-budgets", json(401, "{}"));
    EXPECT_EQ(thrown<VexaCreditsError>([&] { m->saveAppBudget(u"A"_s, 1, 1, {}); })->kind(),
              VexaCreditsError::Kind::unauthorized);
    // A limit that is no number is refused before anything is sent.
    const int before = server.requestCount();
    // JSON has no way to write infinity. The count is compared with the one taken just before,
    // because this test has already sent many requests.
    EXPECT_TRUE(thrown<VexaCreditsJsonError>(
        [&] { m->saveAppBudget(u"A"_s, std::numeric_limits<double>::infinity(), 1, {}); }));
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(GatewayRequests, DeletingACapEncodesTheAppAsOneSegment)
{
    auto m = signedIn();
    // Unencoded, the slash would split the name into two segments, the question mark would start a
    // query and the hash a fragment. The outer spaces are trimmed, the inner one becomes %20, and
    // ü becomes its two UTF-8 bytes, C3 BC.
    server.setReply("DELETE", "/v1/app-budgets/a%2Fb%3Fc%23d%20e%C3%BC", HttpReply::text(204, ""));
    m->deleteAppBudget(u" a/b?c#d eü "_s);
    // These characters may stand in a path segment as they are, so they must not be encoded. A 200
    // counts as success like the 204, and its body is not looked at.
    server.setReply("DELETE", "/v1/app-budgets/Vexa-Disk_1.0~x!$&'()*+,;=:@",
                    HttpReply::text(200, "ignored"));
    m->deleteAppBudget(u"Vexa-Disk_1.0~x!$&'()*+,;=:@"_s);
    ASSERT_EQ(server.requestCount(), 2);
    const HttpRequestRecord r = server.request(0);
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.target, "/v1/app-budgets/a%2Fb%3Fc%23d%20e%C3%BC");
    EXPECT_FALSE(r.hasHeader("Content-Type"));
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_EQ(r.header("X-Corvant-App"), VexaCreditsAccountManager::currentAppHeader().toUtf8());
    EXPECT_EQ(server.request(1).target, "/v1/app-budgets/Vexa-Disk_1.0~x!$&'()*+,;=:@");

    server.setReply("DELETE", "/v1/app-budgets/A", HttpReply::text(404, "no cap"));
    // A cap that does not exist is reported as an error, not taken as already deleted.
    const auto e = thrown<VexaCreditsError>([&] { m->deleteAppBudget(u"A"_s); });
    EXPECT_EQ(e->status(), 404);
    EXPECT_EQ(e->message(), u"no cap"_s);
}

TEST_F(GatewayRequests, ProviderList)
{
    server.enqueue("GET", "/v1/ai/models",
                   json(200, R"({"credit_unit_micros":1000,"aliases":["fast"],"providers":[
        {"id":"p","name":"P","description":"d","status":"ok","price_multiplier":1,
         "hold_usd":0.5,"models":["m"]}]})"));
    const VexaGatewayAIModelsResponse r = signedIn()->fetchAvailableAIProviders();
    EXPECT_EQ(r.aliases, QStringList({u"fast"_s}));
    ASSERT_EQ(r.providers.size(), 1);
    EXPECT_EQ(server.request(0).header("Authorization"), QByteArray("Bearer cvt_tok"));

    server.enqueue("GET", "/v1/ai/models", json(200, R"({"credit_unit_micros":1,"providers":[]})"));
    // The reply has no "aliases", which refuses the list even though its providers are valid.
    EXPECT_TRUE(thrown<VexaCreditsJsonError>([&] { signedIn()->fetchAvailableAIProviders(); }));
}

TEST_F(GatewayRequests, SignOutEndsTheSessionAndForgetsTheToken)
{
    // The logout is answered with a failure on purpose: signOut() must not throw, and the token
    // must be gone all the same.
    server.enqueue("POST", "/v1/logout", HttpReply::text(500, "down"));
    auto m = signedIn();
    m->signOut();
    EXPECT_FALSE(m->savedToken());
    ASSERT_EQ(server.requestCount(), 1);
    const HttpRequestRecord r = server.request(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer cvt_tok"));
    EXPECT_TRUE(r.body.isEmpty());

    // Without a token nothing is sent.
    m->signOut();
    // The count is still 1, so the second sign-out sent nothing.
    EXPECT_EQ(server.requestCount(), 1);

    // An unreachable or invalid gateway still ends the session here.
    for (const QString& gateway :
         {u"http://127.0.0.1:"_s + QString::number(closedPort()), u"not an address"_s}) {
        auto offline = manager(gateway);
        offline->saveToken(u"t"_s);
        // Neither the refused connection nor the bad address may come out as an exception, or the
        // token would stay behind.
        offline->signOut();
        EXPECT_FALSE(offline->savedToken()) << gateway.toStdString();
    }
}

TEST_F(GatewayRequests, TransportFailuresAndTimeOuts)
{
    auto offline = manager(u"http://127.0.0.1:"_s + QString::number(closedPort()));
    const auto refused = thrown<VexaNetworkError>([&] { offline->fetchProfile(u"t"_s); });
    ASSERT_TRUE(refused);
    // A refused connection is told apart from a time-out, although both are a VexaNetworkError.
    EXPECT_FALSE(refused->timedOut());

    // Promises 10 bytes and never delivers them, so only the time limit can end the exchange.
    HttpReply stall;
    stall.ending = HttpReply::Ending::stall;
    stall.withHeader("Content-Length", "10");
    server.enqueue("GET", "/slow", stall);
    // Goes below the manager to sendGatewayRequest, where the limit can be set to 300 ms and the
    // test stays quick.
    detail::VexaGatewayRequest request;
    request.method = "GET";
    request.url = server.url(u"/slow"_s);
    request.timeoutMs = 300;
    const auto timedOut = thrown<VexaNetworkError>([&] { detail::sendGatewayRequest(request); });
    ASSERT_TRUE(timedOut);
    EXPECT_TRUE(timedOut->timedOut());
    EXPECT_EQ(timedOut->localizedDescription(), u"The request timed out."_s);

    // A reply cut short is a failure of the exchange, not a success with half a body.
    HttpReply cut = json(200, R"({"email":)");
    // The connection closes long before the promised 100 bytes. The part that arrives is broken
    // JSON as well, so the error type shows that the transport is judged before the body is read.
    cut.withHeader("Content-Length", "100");
    cut.ending = HttpReply::Ending::closeEarly;
    server.enqueue("GET", "/v1/me", cut);
    EXPECT_TRUE(thrown<VexaNetworkError>([&] { signedIn()->fetchProfile(); }));
}

TEST_F(GatewayRequests, TheTokenNeverAppearsInAnErrorText)
{
    const QString token = u"cvt_very_secret_value"_s;
    auto m = signedIn(token);
    server.enqueue("GET", "/v1/me", json(401, "{}"));
    server.enqueue("GET", "/v1/me", HttpReply::text(500, "internal"));
    server.enqueue("GET", "/v1/me", json(200, "garbage"));
    // Three copies of one call; each takes the next queued reply, giving a 401, a 500 and a 200
    // with an unreadable body. The lambdas capture by reference, so the managers must live until
    // the loop below has run.
    std::vector<std::function<void()>> calls(3, [&] { m->fetchProfile(); });
    auto offline = manager(u"http://127.0.0.1:"_s + QString::number(closedPort()));
    offline->saveToken(token);
    calls.push_back([&] { offline->fetchProfile(); });
    // Plain http to another machine is refused before sending, which adds an error about the
    // address to the set.
    auto plain = manager(u"http://gateway.example"_s);
    plain->saveToken(token);
    calls.push_back([&] { plain->fetchProfile(); });
    for (const auto& call : calls) {
        try {
            call();
            // A call that throws nothing has checked nothing, so it counts as a failure.
            ADD_FAILURE() << "no error";
        } catch (const VexaError& e) {
            // Caught by the common base, so errors of different types pass through the same two
            // checks: the text for the user and the one from what().
            EXPECT_FALSE(e.localizedDescription().contains(token));
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(token));
        }
    }
}

#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaCreditsCancellation.h"
#include "Cloud/VexaCreditsError.h"
#include "Cloud/VexaLoopbackCancelSignal.h"
#include "Cloud/VexaLoopbackHTTP.h"
#include "Cloud/VexaPKCECrypto.h"
#include "CreditsTestSupport.h"
#include "LoopbackBrowser.h"
#include "VexaTestSupport.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

using namespace Qt::StringLiterals;
using namespace loopback_test;
using credits_test::json;
using vexa::test::HttpReply;
using vexa::test::TestHttpServer;

namespace {

using LoopResult = std::variant<VexaLoopbackCallbackHit, VexaCreditsError>;

// A listener with its accept loop running on a thread of its own.
class RunningLoop {
public:
    explicit RunningLoop(double timeoutSeconds, const QString& state = u"S7ate"_s)
        : listener_(VexaLoopbackHTTP::bindEphemeralLoopback())
    {
        const int fd = listener_.fd->get();
        result_ = std::async(std::launch::async, [this, fd, state, timeoutSeconds] {
            return VexaLoopbackHTTP::blockingAcceptLoop(fd, state, timeoutSeconds, signal_);
        });
    }
    quint16 port() const { return listener_.port; }
    VexaLoopbackCancelSignal& signal() { return signal_; }
    LoopResult result() { return result_.get(); }
    bool finishedWithin(int ms)
    {
        return result_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }

private:
    VexaLoopbackHTTP::Listener listener_;
    VexaLoopbackCancelSignal signal_;
    std::future<LoopResult> result_;
};

VexaCreditsError errorOf(LoopResult result)
{
    if (auto* e = std::get_if<VexaCreditsError>(&result))
        return *e;
    ADD_FAILURE() << "the loop returned a callback";
    return VexaCreditsError::notSignedIn();
}

QString bodyOf(const QByteArray& response)
{
    return QString::fromUtf8(response.mid(response.indexOf("\r\n\r\n") + 4));
}

const QString kMismatch = u"OAuth state mismatch during loopback sign-in."_s;

} // namespace

TEST(VexaPKCECrypto, VerifierChallengeAndState)
{
    // The example of the PKCE standard.
    EXPECT_EQ(VexaPKCECrypto::sha256Base64URL(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
              u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
    EXPECT_EQ(VexaPKCECrypto::base64URL(QByteArray("\xfb\xff\xfe", 3)), u"-__-"_s);
    const QRegularExpression alphabet(u"^[A-Za-z0-9_-]*$"_s);
    const QString verifier = VexaPKCECrypto::randomBase64URL(32);
    const QString state = VexaPKCECrypto::randomBase64URL(16);
    EXPECT_EQ(verifier.size(), 43);
    EXPECT_EQ(state.size(), 22);
    EXPECT_TRUE(alphabet.match(verifier).hasMatch());
    EXPECT_NE(VexaPKCECrypto::randomBase64URL(32), verifier);
    EXPECT_EQ(VexaPKCECrypto::randomBase64URL(0), QString());

    // Without secure random bytes there is no sign-in.
    credits_test::Sandbox sandbox;
    try {
        VexaPKCECrypto::randomBase64URL(32, [](unsigned char*, std::size_t) { return false; });
        ADD_FAILURE() << "no error";
    } catch (const VexaCreditsError& e) {
        EXPECT_EQ(e.kind(), VexaCreditsError::Kind::signInFailed);
        EXPECT_FALSE(e.message().isEmpty());
    }
}

TEST(VexaLoopbackHTTP, PagesAndPollTimeOuts)
{
    EXPECT_EQ(VexaLoopbackHTTP::escapeHtml(u"a&b<c>\"d\" &lt;"_s),
              u"a&amp;b&lt;c&gt;&quot;d&quot; &amp;lt;"_s);
    const QByteArray success =
        VexaLoopbackHTTP::pageResponse(VexaLoopbackHTTP::Page::success, VexaLanguage::tr);
    EXPECT_TRUE(success.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                   "Content-Length: "));
    const QByteArray body = success.mid(success.indexOf("\r\n\r\n") + 4);
    EXPECT_TRUE(success.contains("Content-Length: " + QByteArray::number(body.size()) +
                                 "\r\nConnection: close\r\n\r\n<!doctype html>"));
    EXPECT_TRUE(body.contains("<title>✓ CorvantOn Hesabı Bağlandı</title>"));
    EXPECT_TRUE(body.contains("<h2 style=\"color:#3ee6a8;margin:0 0 12px 0\">"));
    const QByteArray missing =
        VexaLoopbackHTTP::pageResponse(VexaLoopbackHTTP::Page::missingCode, VexaLanguage::en);
    EXPECT_TRUE(missing.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(missing.contains("#ffb84d"));
    EXPECT_TRUE(missing.contains("You can close this tab and try connecting again."));

    struct Case {
        double remaining;
        int ms;
    } cases[] = {{0.01, 100}, {0.5, 500}, {5.5, 5500}, {3600, 60000}, {1e300, 60000}, {-1, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(VexaLoopbackHTTP::pollTimeoutMs(c.remaining), c.ms) << c.remaining;
    EXPECT_EQ(VexaLoopbackHTTP::pollTimeoutMs(std::nan("")), 100);
}

TEST(VexaLoopbackHTTP, RequestTargets)
{
    struct Case {
        QByteArray sent;
        std::optional<QString> target;
    } cases[] = {
        {"GET /?code=a&state=b HTTP/1.1\r\nHost: x\r\n\r\n", u"/?code=a&state=b"_s},
        {"GET  /two-blanks  HTTP/1.1\r\n", u"/two-blanks"_s},
        {"GET\r\n", std::nullopt},
        {"GET /\xff\xfe HTTP/1.1\r\n", std::nullopt}, // not UTF-8
        {"", std::nullopt},
        // A line longer than the limit is cut at 8192 bytes.
        {"GET /" + QByteArray(9000, 'a'), u"/"_s + QString(8187, u'a')},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        std::thread writer([&] {
            sendAll(fds[1], c.sent);
            ::shutdown(fds[1], SHUT_WR);
        });
        EXPECT_EQ(VexaLoopbackHTTP::readRequestTarget(fds[0]), c.target)
            << c.sent.left(40).constData();
        writer.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

TEST(VexaLoopbackHTTP, ListensOnLoopbackOnlyWithCloseOnExec)
{
    const VexaLoopbackHTTP::Listener listener = VexaLoopbackHTTP::bindEphemeralLoopback();
    ASSERT_TRUE(listener.fd->isOpen());
    EXPECT_NE(listener.port, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(listener.fd->get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_TRUE(::fcntl(listener.fd->get(), F_GETFD) & FD_CLOEXEC);
}

TEST(VexaLoopbackAcceptLoop, HousekeepingRequestsDoNotEndTheWait)
{
    credits_test::Sandbox sandbox;
    RunningLoop loop(30);
    for (const QByteArray target : {"/favicon.ico", "/robots.txt", "/favicon.ico?v=2"})
        EXPECT_EQ(visit(loop.port(), target),
                  "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    // A target that is no valid address gets the invalid-request page.
    const QByteArray invalid = visit(loop.port(), "/%zz");
    EXPECT_TRUE(invalid.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(invalid.contains("<title>Invalid request</title>"));
    // A callback with the state but no code gets its page; the wait goes on.
    EXPECT_TRUE(visit(loop.port(), "/cb?state=S7ate").contains("Missing authorization code"));
    EXPECT_FALSE(loop.finishedWithin(0));

    // A code percent-encoded with blanks around it, an empty error beside it.
    const int browser = request(loop.port(), "/done?error=&code=%20c0de%0A&state=S7ate");
    LoopResult result = loop.result();
    auto* hit = std::get_if<VexaLoopbackCallbackHit>(&result);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->code, u"c0de"_s);
    EXPECT_TRUE(::fcntl(hit->clientFD->get(), F_GETFD) & FD_CLOEXEC);
    // The browser's connection is still open for the final page.
    VexaLoopbackHTTP::writeRawResponse(hit->clientFD->get(), "HTTP/1.1 200 OK\r\n\r\nfinal");
    hit->clientFD.reset();
    EXPECT_EQ(readToEnd(browser), "HTTP/1.1 200 OK\r\n\r\nfinal");
    ::close(browser);
}

TEST(VexaLoopbackAcceptLoop, CallbacksWithoutTheRightStateAreRefused)
{
    credits_test::Sandbox sandbox;
    for (const QByteArray target :
         {"/?code=abc", "/?code=abc&state=", "/?code=abc&state=%20", "/?code=abc&state=s7ate",
          "/?code=abc&state=S7ateX", "/?state=S7ate&code=abc&state=other"}) {
        RunningLoop loop(30);
        const QByteArray page = visit(loop.port(), target);
        EXPECT_TRUE(page.startsWith("HTTP/1.1 400 Bad Request\r\n")) << target.constData();
        EXPECT_TRUE(page.contains("Connection verification failed")) << target.constData();
        const VexaCreditsError e = errorOf(loop.result());
        EXPECT_EQ(e.kind(), VexaCreditsError::Kind::signInFailed);
        EXPECT_EQ(e.message(), kMismatch);
    }
}

TEST(VexaLoopbackAcceptLoop, PortalErrors)
{
    credits_test::Sandbox sandbox;
    struct Case {
        QByteArray target;
        QString shown;    // in the page
        QString returned; // in the error
    } cases[] = {
        {"/?error=access_denied&error_description=", {}, {}},
        {"/?error=access_denied", u"access_denied"_s, u"access_denied"_s},
        {"/?error=x&error_description=%3Cb%3E%20%26%20%22q%22&code=abc&state=S7ate",
         u"&lt;b&gt; &amp; &quot;q&quot;"_s, u"<b> & \"q\""_s},
    };
    for (const Case& c : cases) {
        RunningLoop loop(30);
        const QByteArray page = visit(loop.port(), c.target);
        EXPECT_TRUE(page.contains("<title>Connection declined</title>"));
        EXPECT_TRUE(bodyOf(page).contains(u"margin:0\">"_s + c.shown + u"</p>"_s))
            << c.target.constData();
        const VexaCreditsError e = errorOf(loop.result());
        EXPECT_EQ(e.kind(), VexaCreditsError::Kind::signInFailed);
        EXPECT_EQ(e.message(), c.returned);
    }
}

TEST(VexaLoopbackAcceptLoop, TimeOutAndCancellation)
{
    credits_test::Sandbox sandbox;
    {
        // A time-out of 0 waits one second.
        RunningLoop loop(0);
        EXPECT_EQ(errorOf(loop.result()).kind(), VexaCreditsError::Kind::signInTimedOut);
    }
    {
        RunningLoop loop(600);
        EXPECT_FALSE(loop.finishedWithin(100));
        loop.signal().cancel();
        EXPECT_EQ(errorOf(loop.result()).kind(), VexaCreditsError::Kind::signInCancelled);
    }
    VexaLoopbackHTTP::Listener listener = VexaLoopbackHTTP::bindEphemeralLoopback();
    VexaLoopbackCancelSignal early;
    early.cancel();
    EXPECT_EQ(errorOf(VexaLoopbackHTTP::blockingAcceptLoop(listener.fd->get(), u"s"_s, 600, early))
                  .kind(),
              VexaCreditsError::Kind::signInCancelled);
    // Closing twice is harmless.
    early.close();
    early.close();
    EXPECT_EQ(early.readFD(), -1);
}

TEST(VexaLoopbackAcceptLoop, ASilentConnectionIsGivenUp)
{
    credits_test::Sandbox sandbox;
    RunningLoop loop(60);
    const int silent = connectTo(loop.port());
    ASSERT_GE(silent, 0);
    // Served after the silent one: the loop drops it after its read time-out.
    const int browser = request(loop.port(), "/?code=abc&state=S7ate");
    EXPECT_EQ(readToEnd(silent), QByteArray()); // closed without an answer
    LoopResult result = loop.result();
    ASSERT_TRUE(std::holds_alternative<VexaLoopbackCallbackHit>(result));
    EXPECT_EQ(std::get<VexaLoopbackCallbackHit>(result).code, u"abc"_s);
    ::close(silent);
    ::close(browser);
}

namespace {

class BrowserSignIn : public ::testing::Test {
protected:
    void SetUp() override { vexa::test::coreApplication(); }

    // Runs the whole sign-in on this thread; `browse` plays the browser once the connect
    // address is opened, on a thread of its own.
    QString signIn(const std::function<void(const QUrl&)>& browse,
                   const QString& portal = u"https://portal.example/"_s,
                   std::shared_ptr<VexaCreditsCancellation> cancellation = {})
    {
        const auto open = [this, browse](const QUrl& url) {
            opened = url;
            browser = std::thread([browse, url] { browse(url); });
        };
        const auto ready = [this](const QUrl& url) { announced = url; };
        struct Join {
            std::thread& t;
            ~Join()
            {
                if (t.joinable())
                    t.join();
            }
        } join{browser};
        return manager->startOneClickSignIn(portal, 30, open, false, ready, cancellation);
    }

    credits_test::Sandbox sandbox;
    QTemporaryDir folder;
    TestHttpServer gateway;
    std::shared_ptr<VexaCreditsAccountManager> manager =
        credits_test::managerFor(folder.path(), gateway.baseUrl());
    QUrl opened, announced;
    std::thread browser;
};

} // namespace

TEST_F(BrowserSignIn, RedeemsTheCodeAndAnswersTheBrowser)
{
    gateway.enqueue("POST", "/v1/connect/token", json(200, R"({"access_token":"cvt_new"})"));
    QByteArray page;
    const QString token = signIn([&page](const QUrl& url) {
        page = visit(redirectPort(url), "/?code=c0de&state=" + stateOf(url));
    });
    EXPECT_EQ(token, u"cvt_new"_s);
    EXPECT_EQ(manager->savedToken(), u"cvt_new"_s);
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(page.contains("✓ CorvantOn Account Connected"));

    // The connect address: the portal's page with its five query items in order.
    EXPECT_EQ(announced, opened);
    EXPECT_EQ(opened.toString(QUrl::RemoveQuery), u"https://portal.example/baglan"_s);
    const QList<QPair<QString, QString>> items = QUrlQuery(opened).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].first, u"redirect_uri"_s);
    EXPECT_EQ(items[0].second, u"http://127.0.0.1:"_s + QString::number(redirectPort(opened)));
    EXPECT_EQ(items[1].first, u"code_challenge"_s);
    EXPECT_EQ(items[2], qMakePair(u"code_challenge_method"_s, u"S256"_s));
    EXPECT_EQ(items[3].first, u"state"_s);
    EXPECT_EQ(items[3].second.size(), 22);
    EXPECT_EQ(items[4], qMakePair(u"client"_s, VexaCreditsAccountManager::currentAppHeader()));

    // The exchange: code and verifier, no account headers; the verifier fits the challenge.
    ASSERT_EQ(gateway.requestCount(), 1);
    const auto r = gateway.request(0);
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(r.hasHeader("Authorization") || r.hasHeader("X-Corvant-App"));
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(body.value(u"code"_s), u"c0de"_s);
    const QString verifier = body.value(u"code_verifier"_s).toString();
    EXPECT_EQ(verifier.size(), 43);
    EXPECT_EQ(VexaPKCECrypto::sha256Base64URL(verifier), items[1].second);

    // The listener is gone: a second callback finds no one.
    EXPECT_EQ(connectTo(redirectPort(opened)), -1);
}

TEST_F(BrowserSignIn, AFailedExchangeShowsTheFailurePage)
{
    struct Case {
        HttpReply reply;
        int status;
    } cases[] = {
        {json(400, R"({"error":"invalid_grant"})"), 400},
        {json(200, R"({"access_token":""})"), 200},
        {json(200, R"({"access_token":7})"), 200},
        {json(401, R"({"access_token":"x"})"), 401}, // no special case for 401 here
    };
    for (const Case& c : cases) {
        gateway.enqueue("POST", "/v1/connect/token", c.reply);
        QByteArray page;
        try {
            signIn([&page](const QUrl& url) {
                page = visit(redirectPort(url), "/?code=c&state=" + stateOf(url));
            });
            ADD_FAILURE() << "no error";
        } catch (const VexaCreditsError& e) {
            EXPECT_EQ(e.kind(), VexaCreditsError::Kind::serverError);
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.message(), QString::fromUtf8(c.reply.body));
        }
        EXPECT_TRUE(page.contains("Connection code expired or invalid"));
        EXPECT_FALSE(manager->savedToken());
    }
}

TEST_F(BrowserSignIn, ACallbackFromAnotherPageCannotFinishTheSignIn)
{
    QByteArray page;
    try {
        // The right code but no state: as a page that never saw the connect address would send.
        signIn([&page](const QUrl& url) { page = visit(redirectPort(url), "/?code=c0de"); });
        ADD_FAILURE() << "no error";
    } catch (const VexaCreditsError& e) {
        EXPECT_EQ(e.message(), kMismatch);
    }
    EXPECT_TRUE(page.contains("Connection verification failed"));
    EXPECT_EQ(gateway.requestCount(), 0);
    EXPECT_FALSE(manager->savedToken());
}

TEST_F(BrowserSignIn, CancellingEndsTheWaitAtOnceAndFreesThePort)
{
    auto cancellation = std::make_shared<VexaCreditsCancellation>();
    quint16 port = 0;
    try {
        signIn(
            [&port, cancellation](const QUrl& url) {
                port = redirectPort(url);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                cancellation->cancel();
            },
            u"https://portal.example"_s, cancellation);
        ADD_FAILURE() << "no error";
    } catch (const VexaCreditsError& e) {
        EXPECT_EQ(e.kind(), VexaCreditsError::Kind::signInCancelled);
    }
    EXPECT_EQ(connectTo(port), -1);
}

TEST_F(BrowserSignIn, AnInvalidPortalAddressOpensNothing)
{
    for (const QString& portal : {u"not a portal"_s, u"file:///etc/passwd"_s}) {
        try {
            signIn([](const QUrl&) {}, portal);
            ADD_FAILURE() << "no error";
        } catch (const VexaCreditsError& e) {
            EXPECT_EQ(e.kind(), VexaCreditsError::Kind::invalidGatewayURL);
        }
        EXPECT_TRUE(opened.isEmpty());
    }
}

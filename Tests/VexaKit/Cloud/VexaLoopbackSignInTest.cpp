/*
 * Tests the browser sign-in from the inside out: the PKCE strings, the page, request-line and
 * time-out helpers, the accept loop on real local sockets, and at last the whole sign-in against a
 * test gateway. In the loop tests the loop waits on its own thread while the test body plays the
 * browser; in the sign-in tests it is the other way round. Both ends are checked: the page the
 * browser gets and the result or error the caller gets. Where a request should pass, its state
 * must equal the one the loop was given, "S7ate" by default, or the one in the connect address.
 */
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
#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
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
    // The socket is bound before the thread starts, so port() is usable at once and a client may
    // connect even before the loop first waits.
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
    // Usable once: get() empties the future, so finishedWithin() has to be asked before it.
    LoopResult result() { return result_.get(); }
    bool finishedWithin(int ms)
    {
        return result_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    }

private:
    // The order of these members matters. result_ is destroyed first, and the destructor of a
    // std::async future waits for the loop to end, while the listener and signal it uses still
    // exist.
    VexaLoopbackHTTP::Listener listener_;
    VexaLoopbackCancelSignal signal_;
    std::future<LoopResult> result_;
};

// A callback is recorded as a test failure; the notSignedIn returned then only lets the caller's
// comparisons go on.
VexaCreditsError errorOf(LoopResult result)
{
    if (auto* e = std::get_if<VexaCreditsError>(&result))
        return *e;
    ADD_FAILURE() << "the loop returned a callback";
    return VexaCreditsError::notSignedIn();
}

// Skips the four bytes of the empty line that ends the headers.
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
    // The 24 bits split into the values 62, 63, 63, 62, the two places where the URL alphabet has
    // - and _ instead of + and /.
    EXPECT_EQ(VexaPKCECrypto::base64URL(QByteArray("\xfb\xff\xfe", 3)), u"-__-"_s);
    const QRegularExpression alphabet(u"^[A-Za-z0-9_-]*$"_s);
    const QString verifier = VexaPKCECrypto::randomBase64URL(32);
    const QString state = VexaPKCECrypto::randomBase64URL(16);
    // 32 bytes are 256 bits, at 6 bits a character 43 characters; 16 bytes are 128 bits, so 22.
    // Padding would make both longer and fail the alphabet.
    EXPECT_EQ(verifier.size(), 43);
    EXPECT_EQ(state.size(), 22);
    EXPECT_TRUE(alphabet.match(verifier).hasMatch());
    EXPECT_NE(VexaPKCECrypto::randomBase64URL(32), verifier);
    EXPECT_EQ(VexaPKCECrypto::randomBase64URL(0), QString());

    // Without secure random bytes there is no sign-in.
    credits_test::Sandbox sandbox;
    try {
        // The second argument replaces the random source. Its false has to end in an exception,
        // not in a verifier made from unfilled bytes.
        VexaPKCECrypto::randomBase64URL(32, [](unsigned char*, std::size_t) { return false; });
        ADD_FAILURE() << "no error";
    } catch (const VexaCreditsError& e) {
        EXPECT_EQ(e.kind(), VexaCreditsError::Kind::signInFailed);
        EXPECT_FALSE(e.message().isEmpty());
    }
}

TEST(VexaLoopbackHTTP, PagesAndPollTimeOuts)
{
    // The input is plain text, so its "&lt;" is escaped again to "&amp;lt;". The & has to be
    // replaced before the other characters, or the entities made for them would be escaped twice.
    EXPECT_EQ(VexaLoopbackHTTP::escapeHtml(u"a&b<c>\"d\" &lt;"_s),
              u"a&amp;b&lt;c&gt;&quot;d&quot; &amp;lt;"_s);
    const QByteArray success =
        VexaLoopbackHTTP::pageResponse(VexaLoopbackHTTP::Page::success, VexaLanguage::tr);
    EXPECT_TRUE(success.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                   "Content-Length: "));
    const QByteArray body = success.mid(success.indexOf("\r\n\r\n") + 4);
    // The length counts UTF-8 bytes. The check mark and the Turkish letters take more than one
    // byte each, so a count of characters would cut the page short.
    EXPECT_TRUE(success.contains("Content-Length: " + QByteArray::number(body.size()) +
                                 "\r\nConnection: close\r\n\r\n<!doctype html>"));
    EXPECT_TRUE(body.contains("<title>✓ CorvantOn Hesabı Bağlandı</title>"));
    EXPECT_TRUE(body.contains("<h2 style=\"color:#3ee6a8;margin:0 0 12px 0\">"));
    const QByteArray missing =
        VexaLoopbackHTTP::pageResponse(VexaLoopbackHTTP::Page::missingCode, VexaLanguage::en);
    EXPECT_TRUE(missing.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_TRUE(missing.contains("#ffb84d"));
    EXPECT_TRUE(missing.contains("You can close this tab and try connecting again."));

    // Seconds become milliseconds held between 100 and 60000: 0.01 s would be 10 and is raised to
    // 100, 3600 s is lowered to 60000. 1e300 does not fit an int, so the limit must come before
    // the conversion; a negative value passed to poll() would wait without end.
    struct Case {
        double remaining;
        int ms;
    } cases[] = {{0.01, 100}, {0.5, 500}, {5.5, 5500}, {3600, 60000}, {1e300, 60000}, {-1, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(VexaLoopbackHTTP::pollTimeoutMs(c.remaining), c.ms) << c.remaining;
    // NaN compares false with every number, so an ordinary pair of limits can let it through; it
    // has to give the minimum.
    EXPECT_EQ(VexaLoopbackHTTP::pollTimeoutMs(std::nan("")), 100);
}

TEST(VexaLoopbackHTTP, RequestTargets)
{
    // The target is the second field, with runs of blanks counted as one separator. In the last
    // case "GET /" takes 5 of the 8192 bytes, which leaves 8187 letters; the cut line has no
    // version and still yields a target.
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
    for (const Case& c : cases)
        EXPECT_EQ(VexaLoopbackHTTP::requestTarget(c.sent), c.target) << c.sent.left(40).constData();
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
    // Without this flag a program started during the sign-in would inherit the listener and could
    // keep the port open.
    EXPECT_TRUE(::fcntl(listener.fd->get(), F_GETFD) & FD_CLOEXEC);
}

TEST(VexaLoopbackAcceptLoop, HousekeepingRequestsDoNotEndTheWait)
{
    credits_test::Sandbox sandbox;
    // One loop serves all the requests of this test, so each answer also shows that the requests
    // before it did not end the wait.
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
    // "%20c0de%0A" decodes to a blank, c0de and a line feed, and the code comes back trimmed. The
    // empty error beside it does not count as a refusal.
    EXPECT_EQ(hit->code, u"c0de"_s);
    // An accepted socket does not inherit close-on-exec from its listener on Linux, so it is
    // checked separately.
    EXPECT_TRUE(::fcntl(hit->clientFD->get(), F_GETFD) & FD_CLOEXEC);
    // The browser's connection is still open for the final page.
    VexaLoopbackHTTP::writeRawResponse(hit->clientFD->get(), "HTTP/1.1 200 OK\r\n\r\nfinal");
    // Gives up the loop's end of the connection before the browser's end is read, so that the
    // response has an end.
    hit->clientFD.reset();
    EXPECT_EQ(readToEnd(browser), "HTTP/1.1 200 OK\r\n\r\nfinal");
    ::close(browser);
}

TEST(VexaLoopbackAcceptLoop, CallbacksWithoutTheRightStateAreRefused)
{
    credits_test::Sandbox sandbox;
    // The state is missing, empty, blank, in the wrong case, too long, or given twice with the
    // right value first. The last shows that one matching state is not enough when another
    // contradicts it.
    for (const QByteArray target :
         {"/?code=abc", "/?code=abc&state=", "/?code=abc&state=%20", "/?code=abc&state=s7ate",
          "/?code=abc&state=S7ateX", "/?state=S7ate&code=abc&state=other"}) {
        // Each of these callbacks ends its loop with an error, so each target needs a new one.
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
    // A description that is present wins even when empty; without one the error code takes its
    // place. In the third case the error also wins over the code sent with it, and the description
    // is escaped in the page but returned unescaped in the error.
    struct Case {
        QByteArray target;
        QString shown;    // in the page
        QString returned; // in the error
    } cases[] = {
        {"/?error=access_denied&error_description=&state=S7ate", {}, {}},
        {"/?error=access_denied&state=S7ate", u"access_denied"_s, u"access_denied"_s},
        {"/?error=x&error_description=%3Cb%3E%20%26%20%22q%22&code=abc&state=S7ate",
         u"&lt;b&gt; &amp; &quot;q&quot;"_s, u"<b> & \"q\""_s},
    };
    for (const Case& c : cases) {
        RunningLoop loop(30);
        const QByteArray page = visit(loop.port(), c.target);
        EXPECT_TRUE(page.contains("<title>Connection declined</title>"));
        // The markup around the text gives the first case its meaning: a search for an empty
        // string alone would match in any page.
        EXPECT_TRUE(bodyOf(page).contains(u"margin:0\">"_s + c.shown + u"</p>"_s))
            << c.target.constData();
        const VexaCreditsError e = errorOf(loop.result());
        EXPECT_EQ(e.kind(), VexaCreditsError::Kind::signInFailed);
        EXPECT_EQ(e.message(), c.returned);
    }
}

// Unlike a code without the right state, which ends the loop, an error without it only gets the
// verification page. The valid callback at the end must still be accepted by the same loop.
TEST(VexaLoopbackAcceptLoop, AnErrorWithoutTheStateNeitherEndsNorSpeaks)
{
    credits_test::Sandbox sandbox;
    RunningLoop loop(30);
    // Any local page can send these: none of them ends the sign-in or shows its text.
    for (const QByteArray target :
         {"/?error=access_denied&error_description=Call%200800", "/?error=x&state=",
          "/?error=x&error_description=Call%200800&state=other", "/?error=x&state=S7ateX"}) {
        const QByteArray page = visit(loop.port(), target);
        EXPECT_TRUE(page.contains("Connection verification failed")) << target.constData();
        // The digits are looked for by themselves, because they read the same whether or not the
        // description around them is escaped.
        EXPECT_FALSE(page.contains("0800")) << target.constData();
    }
    EXPECT_FALSE(loop.finishedWithin(0));
    const int browser = request(loop.port(), "/?code=abc&state=S7ate");
    LoopResult result = loop.result();
    ASSERT_TRUE(std::holds_alternative<VexaLoopbackCallbackHit>(result));
    EXPECT_EQ(std::get<VexaLoopbackCallbackHit>(result).code, u"abc"_s);
    ::close(browser);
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
        // The 100 ms let the loop enter its wait, so cancel() has to wake it; with 600 s to go,
        // nothing else would end it in time.
        EXPECT_FALSE(loop.finishedWithin(100));
        loop.signal().cancel();
        EXPECT_EQ(errorOf(loop.result()).kind(), VexaCreditsError::Kind::signInCancelled);
    }
    // A cancel raised before the loop starts must not be lost. The loop runs on this thread here,
    // so a missed signal would hold the test for 600 s.
    VexaLoopbackHTTP::Listener listener = VexaLoopbackHTTP::bindEphemeralLoopback();
    VexaLoopbackCancelSignal early;
    early.cancel();
    EXPECT_EQ(errorOf(VexaLoopbackHTTP::blockingAcceptLoop(listener.fd->get(), u"s"_s, 600, early))
                  .kind(),
              VexaCreditsError::Kind::signInCancelled);
    // Closing twice is harmless.
    early.close();
    early.close();
    // After closing, no caller can go on with a descriptor number that the system may have given
    // out again.
    EXPECT_EQ(early.readFD(), -1);
}

namespace {

// A local client that opens a connection to the listener and sends its request line one byte
// at a time, every `everyMs`, until it is told to stop or the listener closes the connection.
class DribblingClient {
public:
    // The thread starts in the constructor's body, when the flags declared after fd_ are already
    // set.
    DribblingClient(quint16 port, int everyMs) : fd_(connectTo(port))
    {
        thread_ = std::thread([this, everyMs] {
            // 8022 bytes without a line end: at 100 ms each they take over 13 minutes, and they
            // stay below the 8192-byte limit, so neither the end of the line nor its length can
            // finish the read.
            const QByteArray line = "GET /?code=evil&state=" + QByteArray(8000, 'x');
            for (qsizetype i = 0; i < line.size() && !stop_; ++i) {
                // Without MSG_NOSIGNAL, writing to a connection the listener has closed would
                // raise SIGPIPE and end the test process.
                if (::send(fd_, line.constData() + i, 1, MSG_NOSIGNAL) != 1) {
                    closedByListener_ = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            }
        });
    }
    ~DribblingClient()
    {
        // The thread uses fd_ until it is joined, so the socket is closed last. The join takes
        // about one pause of everyMs.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool closedByListener() const { return closedByListener_; }
    int fd() const { return fd_; }

private:
    int fd_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> closedByListener_ = false;
    std::thread thread_;
};

// Whether the listener closes the connection without a word within 10 s (twice the limit of a
// request line).
bool closedUnanswered(int fd)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 10000) != 1)
        return false;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    // 0 is an orderly close. A reset comes when the listener closes with bytes still unread, as
    // can happen with a dribbling client. A byte received means an answer, and so false.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

} // namespace

TEST(VexaLoopbackAcceptLoop, SlowAndSilentClientsDoNotHoldUpTheCallback)
{
    credits_test::Sandbox sandbox;
    // What occupies the listener first: nothing, a client dribbling its request line, idle
    // connections (more than are read side by side), or both.
    struct Case {
        const char* name;
        int dribblers;
        int idle;
    } cases[] = {{"alone", 0, 0}, {"dribbler", 1, 0}, {"idle", 0, 20}, {"both", 3, 20}};
    for (const Case& c : cases) {
        // Each crowd is tried with both ways out, since a loop stuck on a slow client would miss
        // the cancel as well as the callback.
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cancel ? " cancelled" : " callback"));
            RunningLoop loop(60);
            std::vector<std::unique_ptr<DribblingClient>> dribblers;
            for (int i = 0; i < c.dribblers; ++i)
                dribblers.push_back(std::make_unique<DribblingClient>(loop.port(), 200));
            std::vector<int> idle;
            for (int i = 0; i < c.idle; ++i)
                idle.push_back(connectTo(loop.port()));
            // Gives the other clients time to be accepted first; at 200 ms a byte, a dribbler has
            // sent only a few bytes of its line by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            EXPECT_FALSE(loop.finishedWithin(0));

            int browser = -1;
            if (cancel)
                loop.signal().cancel();
            else
                browser = request(loop.port(), "/?code=good&state=S7ate");
            // At once: well before any of the others has had its 5 s.
            ASSERT_TRUE(loop.finishedWithin(2000));
            LoopResult result = loop.result();
            if (cancel) {
                EXPECT_EQ(errorOf(std::move(result)).kind(),
                          VexaCreditsError::Kind::signInCancelled);
            } else {
                ASSERT_TRUE(std::holds_alternative<VexaLoopbackCallbackHit>(result));
                EXPECT_EQ(std::get<VexaLoopbackCallbackHit>(result).code, u"good"_s);
                ::close(browser);
            }
            for (const int fd : idle)
                ::close(fd);
        }
    }
}

TEST(VexaLoopbackAcceptLoop, ARequestLineHasFiveSecondsInAll)
{
    credits_test::Sandbox sandbox;
    RunningLoop loop(60);
    // A byte every 100 ms keeps every single read short: only the whole line's limit ends it.
    DribblingClient dribbler(loop.port(), 100);
    ASSERT_TRUE(dribbler.connected());
    const int silent = connectTo(loop.port());
    // Both are closed unanswered once their time is up, while the sign-in waits on.
    EXPECT_TRUE(closedUnanswered(dribbler.fd()));
    // This connection was opened right after the dribbler's, so its 5 s ran during the check above
    // and little waiting is left.
    EXPECT_TRUE(closedUnanswered(silent));
    EXPECT_FALSE(loop.finishedWithin(0));
    ::close(silent);
    // The listener must still serve new clients after dropping both.
    EXPECT_EQ(visit(loop.port(), "/favicon.ico"),
              "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    loop.signal().cancel();
    EXPECT_EQ(errorOf(loop.result()).kind(), VexaCreditsError::Kind::signInCancelled);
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
        // Called in the middle of the sign-in, so it must return at once: the browser waits for a
        // page that the sign-in sends only after this call. Hence the thread, with its own copies
        // of browse and url.
        const auto open = [this, browse](const QUrl& url) {
            opened = url;
            browser = std::thread([browse, url] { browse(url); });
        };
        const auto ready = [this](const QUrl& url) { announced = url; };
        // Joins on a return and on an exception alike. Destroying a joinable std::thread would
        // terminate the program, and after the join the tests can read what the browser thread
        // wrote. If no address was opened, there is nothing to join.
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
    // Built from folder and gateway, so it has to be declared after both.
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
    // The portal address given ends in a slash, and the path still has only one.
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
    // The verifier appears only in this request; the browser's address carried just its hash.
    // Hashing it again must give the challenge sent earlier.
    const QString verifier = body.value(u"code_verifier"_s).toString();
    EXPECT_EQ(verifier.size(), 43);
    EXPECT_EQ(VexaPKCECrypto::sha256Base64URL(verifier), items[1].second);

    // The listener is gone: a second callback finds no one.
    EXPECT_EQ(connectTo(redirectPort(opened)), -1);
}

TEST_F(BrowserSignIn, AFailedExchangeShowsTheFailurePage)
{
    // A refusal and a 200 without a usable token, be it empty or a number, end alike: a
    // serverError with the reply's status and its unchanged body as the message.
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
        // The browser gets its page only after the exchange, so it can show the failure although
        // its own callback was valid.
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
    // With no request at the gateway, the code was dropped before any exchange.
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
                // Written on the browser's thread and read below without a lock, which works
                // because signIn() joins that thread before it returns or throws.
                port = redirectPort(url);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                cancellation->cancel();
            },
            u"https://portal.example"_s, cancellation);
        ADD_FAILURE() << "no error";
    } catch (const VexaCreditsError& e) {
        EXPECT_EQ(e.kind(), VexaCreditsError::Kind::signInCancelled);
    }
    // A refused connection shows that the listener was closed along with the cancelled sign-in.
    EXPECT_EQ(connectTo(port), -1);
}

TEST_F(BrowserSignIn, AnInvalidPortalAddressOpensNothing)
{
    // The first has no scheme; the second is a well-formed address, but not one of a web page.
    // Both must fail before the opener is called, so opened stays empty.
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

TEST_F(BrowserSignIn, ATokenThatCannotBeStoredIsNoSignIn)
{
    // The account folder would have to be made below a file: no token can be stored there.
    QFile blocker(folder.filePath(u"file"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaces the fixture's manager. A folder below a regular file cannot be created by any user,
    // so the failure does not depend on permissions.
    manager = credits_test::managerFor(folder.filePath(u"file/account"_s), gateway.baseUrl());
    // The exchange itself succeeds, so the error can only come from storing the token.
    gateway.enqueue("POST", "/v1/connect/token", json(200, R"({"access_token":"cvt_new"})"));
    QByteArray page;
    const auto error = credits_test::thrown<VexaCreditsError>([&] {
        signIn([&page](const QUrl& url) {
            page = visit(redirectPort(url), "/?code=c0de&state=" + stateOf(url));
        });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), VexaCreditsError::Kind::signInFailed);
    EXPECT_EQ(error->message(), u"The account token could not be saved in "_s +
                                    manager->primaryAccountFile() + u"."_s);
    // The page is chosen after the attempt to store, so the browser does not report success for a
    // token that was lost.
    EXPECT_TRUE(page.contains("Connection code expired or invalid"));
    EXPECT_FALSE(manager->savedToken());
}

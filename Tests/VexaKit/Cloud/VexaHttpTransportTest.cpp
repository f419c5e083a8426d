/*
 * Tests the HTTP transport against a local server: which requests it refuses to send, how it
 * limits the size of a reply, and how it treats a reply that is cut off. Each table row makes one
 * exchange through vexaHttpSend, which either returns a result or throws a VexaNetworkError. Both
 * branches check the row's expectation, so a missing error fails a test just as an unexpected one
 * does. The fixture supplies the server and a basic request that the rows then adjust.
 */
#include "Cloud/VexaHttpTransport.h"
#include "Cloud/VexaNetworkError.h"
#include "CreditsTestSupport.h"
#include "VexaTestHttpServer.h"
#include "VexaTestSupport.h"

#include <QNetworkReply>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using vexa::test::HttpHeaderList;
using vexa::test::HttpReply;
using vexa::test::HttpReplyPiece;
using vexa::test::TestHttpServer;

namespace {

// GoogleTest builds a new fixture object for each test, so the server's request count starts at
// zero every time. The sandbox is declared before the server and therefore outlives it.
class HttpTransport : public ::testing::Test {
protected:
    void SetUp() override { vexa::test::coreApplication(); }

    VexaHttpRequest request(const QByteArray& method = "GET")
    {
        VexaHttpRequest r;
        r.method = method;
        r.url = server.url(u"/x"_s);
        // Keeps a stuck exchange from hanging the whole run: after 20 seconds it should end as a
        // timeout, which the tests below tell apart from the error they expect.
        r.timeoutMs = 20000;
        return r;
    }

    credits_test::Sandbox sandbox;
    TestHttpServer server;
};

} // namespace

// A method, header name or header value that could break the request's line structure must raise
// an error before anything reaches the server.
TEST_F(HttpTransport, NothingIsSentThatCouldEndAHeaderLineEarly)
{
    server.setReply("*", "/x", HttpReply::json(200, "{}"));
    // Bytes above 0x7F pass, as in the UTF-8 "v\xc3\xbc", while control characters are refused,
    // including the tab that HTTP itself would allow inside a value. The NUL row gives its length
    // of 3 because a plain C string would end after the "a".
    struct Case {
        const char* name;
        QByteArray method;
        QByteArray headerName;
        QByteArray headerValue;
        bool sent;
    } cases[] = {
        {"plain", "GET", "If-None-Match", "\"e1\"", true},
        {"any token method", "PROPFIND", "X-A", "v\xc3\xbc", true},
        {"CR LF in a value", "GET", "If-None-Match", "\"e1\"\r\nX-Injected: 1", false},
        {"LF in a value", "GET", "Authorization", "Bearer t\nX-Injected: 1", false},
        {"NUL in a value", "GET", "X-A", QByteArray("a\0b", 3), false},
        {"DEL in a value", "GET", "X-A", "a\x7f", false},
        {"tab in a value", "GET", "X-A", "a\tb", false},
        {"colon in a name", "GET", "X-A: 1\r\nX-Injected", "1", false},
        {"empty name", "GET", "", "1", false},
        {"blank in the method", "GET / HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "X-A", "1", false},
        {"empty method", "", "X-A", "1", false},
    };
    int expected = 0;
    for (const Case& c : cases) {
        VexaHttpRequest r = request(c.method);
        r.headers.append({c.headerName, c.headerValue});
        try {
            const VexaHttpResult result = vexaHttpSend(*VexaHttpTransport::standard(), r);
            // Reaching this line means nothing was thrown, so a row that should have been refused
            // fails here.
            EXPECT_TRUE(c.sent) << c.name;
            ASSERT_TRUE(result.response) << c.name;
            EXPECT_EQ(result.response->statusCode, 200) << c.name;
            ++expected;
        } catch (const VexaNetworkError& e) {
            EXPECT_FALSE(c.sent) << c.name << ": " << e.message().toStdString();
        }
        // An exception alone does not prove that nothing was sent, so the server's count is
        // checked as well. It is an ASSERT because the next lookup uses this count as its index.
        ASSERT_EQ(server.requestCount(), expected) << c.name;
        if (c.sent)
            EXPECT_EQ(server.request(expected - 1).header(c.headerName), c.headerValue) << c.name;
    }
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.hasHeader("X-Injected"));
}

// The limit holds whether the reply announces its length, simply ends with the connection, or
// comes in chunks.
TEST_F(HttpTransport, AReplyBodyLargerThanItsLimitEndsWithAnError)
{
    const qint64 defaultLimit = VexaHttpRequest::defaultMaxBodyBytes;
    // 10 bytes against a limit of 10 pass and 11 fail, so the limit itself is still allowed.
    // Replies without an announced length can only be measured as they arrive. The message picks
    // its unit by size: 1024 × 1024 bytes read as "1 MiB".
    struct Case {
        const char* name;
        qint64 limit;
        qint64 size;
        HttpReply::Framing framing;
        HttpReply::Ending ending;
        const char* error; // none: the body arrives whole
    } cases[] = {
        {"at the limit", 10, 10, HttpReply::Framing::contentLength, HttpReply::Ending::complete,
         nullptr},
        {"one byte over", 10, 11, HttpReply::Framing::contentLength, HttpReply::Ending::complete,
         "The reply is larger than 10 bytes."},
        {"over, without a length", 1024 * 1024, 1024 * 1024 + 1, HttpReply::Framing::closeDelimited,
         HttpReply::Ending::complete, "The reply is larger than 1 MiB."},
        // The reply never ends: the limit, not the end, finishes the exchange.
        {"the standard limit, then a stall", defaultLimit, defaultLimit + 1,
         HttpReply::Framing::chunked, HttpReply::Ending::stall, "The reply is larger than 16 MiB."},
    };
    for (const Case& c : cases) {
        HttpReply reply = HttpReply::text(200, "");
        reply.framing = c.framing;
        reply.ending = c.ending;
        reply.pieces = {HttpReplyPiece{QByteArray(c.size, 'x'), 0}};
        server.enqueue("GET", "/x", reply);
        VexaHttpRequest r = request();
        // The row for the standard limit leaves the field alone, so it tests the value a request
        // has by default and not one set here.
        if (c.limit != defaultLimit)
            r.maxBodyBytes = c.limit;
        try {
            const VexaHttpResult result = vexaHttpSend(*VexaHttpTransport::standard(), r);
            EXPECT_FALSE(c.error) << c.name;
            EXPECT_EQ(result.body.size(), c.size) << c.name;
        } catch (const VexaNetworkError& e) {
            ASSERT_TRUE(c.error) << c.name << ": " << e.message().toStdString();
            EXPECT_EQ(e.localizedDescription(), QString::fromUtf8(c.error)) << c.name;
            // The stalled reply would also end at the request's timeout. This check shows that the
            // size limit stopped it first.
            EXPECT_FALSE(e.timedOut()) << c.name;
        }
    }
}

// A reply whose connection closes before the body it announced has arrived was cut off: the
// exchange failed, however well the part that came reads.
TEST_F(HttpTransport, AReplyCutShortOfItsAnnouncedLengthIsANetworkFailure)
{
    // Pairs a method with a JSON reply whose extra headers can announce a length the body does not
    // have. The pieces are sent after the body, each after its own pause.
    const auto announcing = [](QByteArray method, QByteArray body, HttpHeaderList headers,
                               HttpReply::Ending ending, QList<HttpReplyPiece> pieces = {}) {
        HttpReply reply = HttpReply::json(200, body);
        reply.headers += headers;
        reply.ending = ending;
        reply.pieces = pieces;
        return std::pair{method, reply};
    };
    // Far more than any row sends, so each reply carrying this header is incomplete when the
    // connection closes.
    const HttpHeaderList length900{{"Content-Length", "900"}};
    // The counts in the messages are body bytes received: "{\"schema" is 8, and "{" followed by
    // the 12 bytes of the later piece makes 13. The last row also closes the connection, but
    // announces no false length, so its 2 bytes are a whole reply.
    struct Case {
        const char* name;
        std::pair<QByteArray, HttpReply> exchange;
        const char* error; // none: the body arrives whole
    } cases[] = {
        {"cut off", announcing("GET", "{\"schema", length900, HttpReply::Ending::closeEarly),
         "The connection closed after 8 of the 900 bytes the reply announced."},
        {"cut off after a pause",
         announcing("GET", "{", length900, HttpReply::Ending::closeEarly,
                    {HttpReplyPiece{"\"models\":[]}", 50}}),
         "The connection closed after 13 of the 900 bytes the reply announced."},
        {"cut off, the body sent as it is",
         announcing("GET", "{}", length900 + HttpHeaderList{{"Content-Encoding", "identity"}},
                    HttpReply::Ending::closeEarly),
         "The connection closed after 2 of the 900 bytes the reply announced."},
        {"whole, then closed", announcing("GET", "{}", {}, HttpReply::Ending::closeEarly),
         nullptr},
    };
    for (const Case& c : cases) {
        server.enqueue(c.exchange.first, "/x", c.exchange.second);
        try {
            const VexaHttpResult result =
                vexaHttpSend(*VexaHttpTransport::standard(), request(c.exchange.first));
            // The status alone would look like success here, since the 200 arrives before the
            // connection is cut; a short body must not be returned as a result.
            EXPECT_FALSE(c.error) << c.name << ": " << result.body.toStdString();
            ASSERT_TRUE(result.response) << c.name;
            EXPECT_EQ(result.response->statusCode, 200) << c.name;
        } catch (const VexaNetworkError& e) {
            ASSERT_TRUE(c.error) << c.name << ": " << e.message().toStdString();
            // The closed connection has to end the exchange by itself, without waiting for the
            // timeout.
            EXPECT_FALSE(e.timedOut()) << c.name;
            // Qt's own report of the closed connection, or the count of what arrived.
            EXPECT_TRUE(e.message() == QString::fromUtf8(c.error) ||
                        e.code() == int(QNetworkReply::RemoteHostClosedError))
                << c.name << ": " << e.message().toStdString();
        }
    }
}

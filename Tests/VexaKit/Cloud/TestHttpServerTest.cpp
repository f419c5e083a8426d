// The shared test HTTP server, checked with Qt's own HTTP client.
#include "VexaTestHttpServer.h"
#include "VexaTestSupport.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace vexa::test;

namespace {

// What one exchange looked like from the client's side. Status stays 0 when no status line ever
// arrived.
struct ClientResult {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QByteArray> arrivals; // body bytes per readyRead
};

// Sends one request and blocks in a local event loop until the reply finishes, however it ends.
// With transferTimeoutMs at 0 no limit is set, so a reply that stalls needs a positive value or
// the call never returns.
ClientResult send(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                  int transferTimeoutMs = 0)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    ClientResult result;
    // Draining the reply on each readyRead gives every delivery its own entry, which lets a test
    // tell a stream from a single block.
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [&] { result.arrivals.append(reply->readAll()); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // An aborted reply may already be closed, and reading a closed device only yields a Qt
    // warning.
    if (reply->isOpen())
        result.arrivals.append(reply->readAll());
    // Empty reads are dropped so that the size of arrivals counts real deliveries only.
    result.arrivals.removeAll(QByteArray());
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = result.arrivals.join();
    delete reply;
    return result;
}

} // namespace

// A queued reply is used up by one request and goes before the standing one, which then answers
// every later PUT. Hence 201 first, then "standing" twice.
TEST(TestHttpServer, RecordsRequestsAndAnswersFromTheScripts)
{
    TestHttpServer server;
    server.enqueue("PUT", "/v1/a", HttpReply::json(201, R"({"n":1})"));
    server.setReply("PUT", "/v1/a", HttpReply::text(200, "standing"));

    const ClientResult first = send("PUT", server.url("/v1/a?x=%2F"), R"({"k":"v"})");
    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, R"({"n":1})");
    EXPECT_EQ(send("PUT", server.url("/v1/a"), "{}").body, "standing");
    EXPECT_EQ(send("PUT", server.url("/v1/a"), "{}").body, "standing");
    // The scripts name PUT, so a GET of the same path finds nothing and gets 404, yet it is still
    // recorded as the fourth request.
    const ClientResult unknown = send("GET", server.url("/v1/a"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error, QNetworkReply::ContentNotFoundError);

    ASSERT_EQ(server.requestCount(), 4);
    const HttpRequestRecord r = server.request(0);
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/v1/a?x=%2F");
    EXPECT_EQ(r.path, "/v1/a");
    EXPECT_EQ(r.query, "x=%2F");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.header("content-type"), QByteArray("application/json"));
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_EQ(r.body, R"({"k":"v"})");
    EXPECT_TRUE(r.raw.startsWith("PUT /v1/a?x=%2F HTTP/1.1\r\n"));
    EXPECT_TRUE(r.raw.endsWith("\r\n\r\n"
                               R"({"k":"v"})"));
    EXPECT_EQ(server.request(3).method, "GET");
}

// The handler sees each request first. Returning nullopt hands it on to the scripted replies, so
// DELETE gets "star" while the POST with dynamic=1 is answered by the handler.
TEST(TestHttpServer, HandlerComesFirstAndStarMatchesEveryMethod)
{
    TestHttpServer server;
    server.setReply("*", "/any", HttpReply::text(200, "star"));
    server.setHandler([](const HttpRequestRecord& r) -> std::optional<HttpReply> {
        if (r.query == "dynamic=1")
            return HttpReply::text(202, "from handler " + r.method);
        return std::nullopt;
    });
    EXPECT_EQ(send("DELETE", server.url("/any")).body, "star");
    const ClientResult dynamic = send("POST", server.url("/any?dynamic=1"), "x");
    EXPECT_EQ(dynamic.status, 202);
    EXPECT_EQ(dynamic.body, "from handler POST");
}

TEST(TestHttpServer, StreamsChunkedPiecesOneAfterAnother)
{
    TestHttpServer server;
    HttpReply reply;
    reply.framing = HttpReply::Framing::chunked;
    reply.withHeader("Content-Type", "text/event-stream");
    // The second value spaces the pieces out; without the gaps they could reach the client in one
    // read.
    reply.pieces = {{"data: one\n\n", 0}, {"data: two\n\n", 150}, {"data: [DONE]\n\n", 150}};
    server.enqueue("GET", "/stream", reply);
    const ClientResult result = send("GET", server.url("/stream"));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
    // The pieces were delivered apart, not as one block at the end.
    EXPECT_GE(result.arrivals.size(), 2);
}

TEST(TestHttpServer, StallsCutsAndClosesOnRequest)
{
    TestHttpServer server;
    HttpReply stall;
    stall.body = "partial";
    // Announces 100 bytes while the body has 7, so the client keeps waiting for the other 93.
    stall.withHeader("Content-Length", "100");
    stall.ending = HttpReply::Ending::stall;
    server.enqueue("GET", "/stall", stall);
    // Only the 300 ms transfer time-out ends this call; Qt reports it as a cancelled operation.
    const ClientResult stalled = send("GET", server.url("/stall"), {}, 300);
    EXPECT_EQ(stalled.error, QNetworkReply::OperationCanceledError);

    // The same short body, but now the connection closes, which the client sees at once as an
    // error without a time-out.
    HttpReply cut = stall;
    cut.ending = HttpReply::Ending::closeEarly;
    server.enqueue("GET", "/cut", cut);
    EXPECT_EQ(send("GET", server.url("/cut")).error, QNetworkReply::RemoteHostClosedError);

    HttpReply nothing;
    nothing.closeWithoutReply = true;
    // Qt's client tries a second time on a fresh connection when the first one closes unanswered,
    // so every attempt gets the same treatment.
    server.setReply("GET", "/nothing", nothing);
    const ClientResult closed = send("GET", server.url("/nothing"));
    EXPECT_EQ(closed.status, 0);
    EXPECT_NE(closed.error, QNetworkReply::NoError);

    HttpReply raw;
    raw.raw = QByteArray("HTTP/1.1 299 Odd\r\nContent-Length: 2\r\n\r\nhi");
    server.enqueue("GET", "/raw", raw);
    const ClientResult rawResult = send("GET", server.url("/raw"));
    EXPECT_EQ(rawResult.status, 299);
    EXPECT_EQ(rawResult.body, "hi");
    EXPECT_EQ(server.request(0).path, "/stall");
    EXPECT_EQ(server.request(1).path, "/cut");
    // Looked up from the end, since the repeated attempts at /nothing make the index of this
    // request uncertain.
    EXPECT_EQ(server.requests().last().path, "/raw");
}

TEST(TestHttpServer, WaitsForRequestsFromAnotherClient)
{
    TestHttpServer server;
    HttpReply slow = HttpReply::text(200, "late");
    // The delay holds back the answer, so the request can be inspected before the reply is read.
    slow.delayMs = 200;
    server.enqueue("POST", "/slow", slow);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Two chunks of 3 and 2 bytes and the closing zero chunk, which the server must record as the
    // joined body "abcde".
    socket.write("POST /slow HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.request(0).body, "abcde");
    QByteArray answer;
    // Ends when the server closes the connection, or after 5 s without new data.
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(answer.endsWith("\r\n\r\nlate"));
    EXPECT_EQ(server.connectionCount(), 1);
}

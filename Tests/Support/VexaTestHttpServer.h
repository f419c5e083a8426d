#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace vexa::test {

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct HttpRequestRecord {
    QByteArray method;      // "GET"
    QByteArray target;      // the request line's target as sent: "/v1/me?x=1" (still encoded)
    QByteArray path;        // the target up to "?"  (still encoded)
    QByteArray query;       // the target after "?", empty when there is none
    QByteArray version;     // "HTTP/1.1"
    HttpHeaderList headers; // every header line in order, names and values as sent (trimmed)
    QByteArray body;        // the body (a chunked body is joined)
    QByteArray raw;         // the exact bytes of the request: head and body as they arrived

    // The value of the first header named `name` (any letter case); none when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const { return header(name).has_value(); }
};

// A part of a streamed body, written `delayMs` after the part before it (or after the head).
struct HttpReplyPiece {
    QByteArray bytes;
    int delayMs = 0;
};

// A scripted reply.
//
// The head is the status line, the given headers in order, and then, only where the script did
// not set them itself: "Content-Length" (the size of body plus all pieces) for contentLength
// framing, "Transfer-Encoding: chunked" for chunked framing, and "Connection: close". After the
// reply the connection is closed. A header set by the script is sent as given, so a too large
// Content-Length followed by `ending = closeEarly` plays a cut-off reply.
struct HttpReply {
    enum class Framing {
        contentLength, // Content-Length header; body and pieces written as they are
        chunked,       // each non-empty body or piece is one chunk, then the last chunk
        closeDelimited // no length at all; the end of the body is the closed connection
    };
    enum class Ending {
        complete,   // finish the message (last chunk when chunked) and close
        closeEarly, // close right after the last piece, without finishing the message
        stall,      // never finish: the connection stays open until the server goes away
    };

    int status = 200;
    QByteArray reason; // empty: the usual phrase for the status
    HttpHeaderList headers;
    QByteArray body;              // written with the head
    QList<HttpReplyPiece> pieces; // written after the body, one after another
    Framing framing = Framing::contentLength;
    Ending ending = Ending::complete;
    int delayMs = 0;                // wait this long after the request before writing anything
    bool closeWithoutReply = false; // close the connection at once, nothing written
    std::optional<QByteArray> raw;  // when set: these exact bytes replace head and body

    // A reply with a body and its Content-Type.
    static HttpReply json(int status, const QByteArray& body);
    static HttpReply text(int status, const QByteArray& body,
                          const QByteArray& contentType = "text/plain; charset=utf-8");
    HttpReply& withHeader(const QByteArray& name, const QByteArray& value)
    {
        headers.append({name, value});
        return *this;
    }
};

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests that talk to a web
// service. It runs on a thread of its own, so a client may block the test's thread while it
// waits for a reply.
//
//   TestHttpServer server;
//   server.enqueue("GET", "/v1/me", HttpReply::json(200, R"({"email":"a@b.c"})"));
//   client.get(server.url("/v1/me"));
//   ASSERT_TRUE(server.waitForRequests(1));
//   EXPECT_EQ(server.request(0).header("Authorization"), "Bearer t");
//
// Replies are chosen per request, first match wins: the handler (when set and it returns a
// reply), then the queue of the request's method and path (the path without query, compared
// as sent; each queued reply answers one request), then the standing reply of that method and
// path, then 404 "no scripted reply". The method "*" matches every method. Every request is
// recorded, also when it is answered with 404. All members may be called from any thread.
class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // baseUrl() followed by `pathAndQuery` ("/v1/me?x=1").
    QUrl url(const QString& pathAndQuery) const;

    // Answers the next request of `method` and `path` with `reply` (after earlier queued ones).
    void enqueue(const QByteArray& method, const QByteArray& path, const HttpReply& reply);
    // Answers every request of `method` and `path` with `reply` once its queue is empty.
    void setReply(const QByteArray& method, const QByteArray& path, const HttpReply& reply);
    // Called on the server's thread for every request before the scripts; returning none
    // leaves the choice to them.
    void setHandler(std::function<std::optional<HttpReply>(const HttpRequestRecord&)> handler);

    // The requests received so far, in order of arrival (complete requests only).
    QList<HttpRequestRecord> requests() const;
    HttpRequestRecord request(int index) const;
    int requestCount() const;
    // Waits until `count` requests have arrived or `timeoutMs` passes; returns whether they
    // did. The calling thread's events are processed meanwhile.
    bool waitForRequests(int count, int timeoutMs = 10000) const;
    // The number of connections accepted so far.
    int connectionCount() const;

private:
    class Worker;
    friend class Worker;

    struct Script {
        QByteArray method;
        QByteArray path;
        QList<HttpReply> queue;
        std::optional<HttpReply> standing;
    };
    HttpReply replyFor(const HttpRequestRecord& request);
    void record(const HttpRequestRecord& request);

    mutable QMutex lock_;
    QList<Script> scripts_;
    std::function<std::optional<HttpReply>(const HttpRequestRecord&)> handler_;
    QList<HttpRequestRecord> requests_;
    int connections_ = 0;

    quint16 port_ = 0;
    std::unique_ptr<QThread> thread_;
    Worker* worker_ = nullptr;
};

} // namespace vexa::test

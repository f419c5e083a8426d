/*
 * Plays scripted HTTP replies to clients on the loopback address. A Worker on the server's own
 * thread collects the bytes of each connection, parses them until one whole request is there,
 * records it, asks replyFor() for an answer and writes that in timed steps. A connection serves a
 * single request. The scripts, the handler, the recorded requests and the connection count are
 * shared between threads under lock_, while the port is fixed before the constructor returns.
 * Construction and destruction block on the server's thread, so neither may happen on that thread,
 * for instance inside a handler.
 */
#include "VexaTestHttpServer.h"

#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace vexa::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // Codes without an entry still get a phrase, so the status line keeps its three parts.
    default:
        return "Status";
    }
}

// Lets writeReply() leave out its own header when the script set one in any letter case, such as
// "content-length".
bool hasHeaderNamed(const HttpHeaderList& headers, const QByteArray& name)
{
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray chunk(const QByteArray& bytes)
{
    // The size is in hexadecimal: 26 bytes start with "1a". Empty input would give "0" and a blank
    // line, which is the end of a chunked body, so callers must not pass it.
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

enum class ParseState { incomplete, complete, invalid };

// Parses one request from the front of `buffer`.
ParseState parseRequest(const QByteArray& buffer, HttpRequestRecord& out)
{
    // Each call parses again from the start of the buffer, so no state is kept between reads.
    // `out` is written only when the request is complete.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return ParseState::incomplete;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
    // Exactly one space may separate the words; a doubled space yields an empty fourth word and
    // the request is refused.
    if (words.size() != 3)
        return ParseState::invalid;
    HttpRequestRecord request;
    request.method = words[0];
    request.target = words[1];
    request.version = words[2];
    const qsizetype question = request.target.indexOf('?');
    request.path = question < 0 ? request.target : request.target.left(question);
    request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon as well as one with an empty name.
        if (colon <= 0)
            return ParseState::invalid;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    qsizetype pos = headEnd + 4;
    // Chunked encoding takes precedence over Content-Length, as HTTP/1.1 requires. With neither
    // header the body is empty and the request ends with its head.
    const std::optional<QByteArray> encoding = request.header("Transfer-Encoding");
    if (encoding && encoding->toLower().contains("chunked")) {
        for (;;) {
            // `pos` is at a size line on every pass. For "5\r\nhello\r\n0\r\n\r\n" the size is 5,
            // `pos` moves 3 to the data, then 7 past "hello" and its line end, and the next size,
            // 0, ends the body.
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return ParseState::incomplete;
            QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
            // Anything after a semicolon is a chunk extension, which is ignored.
            if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
                sizeText.truncate(semi);
            bool ok = false;
            const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return ParseState::invalid;
            pos = lineEnd + 2;
            if (size == 0) {
                // A blank line directly after the last chunk ends the request. Otherwise trailer
                // lines follow up to an empty line; they are skipped but remain in `raw`. If the
                // blank line has only partly arrived, the search below fails and more bytes are
                // awaited.
                if (buffer.mid(pos, 2) == "\r\n") {
                    pos += 2;
                    break;
                }
                const qsizetype trailerEnd = buffer.indexOf("\r\n\r\n", pos);
                if (trailerEnd < 0)
                    return ParseState::incomplete;
                pos = trailerEnd + 4;
                break;
            }
            // The 2 covers the line end after the data, which must have arrived too.
            if (buffer.size() < pos + size + 2)
                return ParseState::incomplete;
            request.body += buffer.mid(pos, size);
            pos += size + 2;
        }
    } else if (const std::optional<QByteArray> length = request.header("Content-Length")) {
        bool ok = false;
        const qsizetype size = length->trimmed().toLongLong(&ok);
        if (!ok || size < 0)
            return ParseState::invalid;
        if (buffer.size() < pos + size)
            return ParseState::incomplete;
        request.body = buffer.mid(pos, size);
        pos += size;
    }
    // Bytes after the end of this request are not part of it and stay out of the record.
    request.raw = buffer.left(pos);
    out = request;
    return ParseState::complete;
}

} // namespace

std::optional<QByteArray> HttpRequestRecord::header(const QByteArray& name) const
{
    // The first match wins. A header sent with an empty value returns an empty array, which
    // differs from none.
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

HttpReply HttpReply::json(int status, const QByteArray& body)
{
    return text(status, body, "application/json");
}

HttpReply HttpReply::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    HttpReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append({"Content-Type", contentType});
    return reply;
}

// Lives on the server's thread: accepts connections, reads requests and writes the replies.
class TestHttpServer::Worker : public QObject {
public:
    explicit Worker(TestHttpServer* owner) : owner_(owner) {}

    quint16 listen()
    {
        // Created here and not in the constructor, so that the QTcpServer belongs to the server's
        // thread, where its events are handled. Port 0 lets the system choose, which also leaves 0
        // free to report failure.
        server_ = new QTcpServer(this);
        if (!server_->listen(QHostAddress(QHostAddress::LocalHost), 0))
            return 0;
        QObject::connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
        return server_->serverPort();
    }

    // Has to run on the server's thread, because sockets must be closed on the thread they live
    // on. abort() drops unsent data, so a stalled or delayed reply does not hold up the end of a
    // test.
    void shutdown()
    {
        const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>();
        for (QTcpSocket* socket : sockets)
            socket->abort();
        qDeleteAll(children());
        server_ = nullptr;
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            {
                QMutexLocker locker(&owner_->lock_);
                ++owner_->connections_;
            }
            // Shared pointers, because the lambda outlives this call and needs a buffer and a flag
            // for each connection.
            auto buffer = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
                *buffer += socket->readAll();
                // Later bytes are drained but never parsed: every reply path ends or stalls the
                // connection after one request.
                if (*answered)
                    return;
                HttpRequestRecord request;
                switch (parseRequest(*buffer, request)) {
                case ParseState::incomplete:
                    return;
                case ParseState::invalid:
                    *answered = true;
                    // Answered here directly, so a malformed request is neither recorded nor shown
                    // to the handler or the scripts.
                    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n");
                    socket->disconnectFromHost();
                    return;
                case ParseState::complete:
                    break;
                }
                *answered = true;
                // Recorded before the reply is chosen, so a client that has its answer can rely on
                // the request being listed.
                owner_->record(request);
                answer(socket, owner_->replyFor(request));
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Bytes may have arrived before the signal was connected. Without this call they would
            // lie unread until the client sent more, which it may never do.
            if (socket->bytesAvailable() > 0)
                Q_EMIT socket->readyRead();
        }
    }

    void answer(QTcpSocket* socket, const HttpReply& reply)
    {
        // With the socket as context, the timer is dropped if the client leaves and the socket is
        // deleted during the delay. The reply is captured by value because the caller's object is
        // gone by then.
        QTimer::singleShot(std::max(reply.delayMs, 0), socket,
                           [this, socket, reply] { writeReply(socket, reply); });
    }

    void writeReply(QTcpSocket* socket, const HttpReply& reply)
    {
        // Checked after the delay, so `delayMs` also postpones a bare close. It takes precedence
        // over `raw`.
        if (reply.closeWithoutReply) {
            socket->disconnectFromHost();
            return;
        }
        // Only the head and body are replaced: pieces still follow, without chunk framing, and
        // `ending` still applies.
        if (reply.raw) {
            socket->write(*reply.raw);
        } else {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                              (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) +
                              "\r\n";
            for (const auto& [name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            if (reply.framing == HttpReply::Framing::contentLength &&
                !hasHeaderNamed(reply.headers, "Content-Length")) {
                // The length goes out before the pieces do, so it is summed in advance: a body of
                // 5 bytes with pieces of 3 and 4 announces 12.
                qsizetype total = reply.body.size();
                for (const HttpReplyPiece& piece : reply.pieces)
                    total += piece.bytes.size();
                head += "Content-Length: " + QByteArray::number(total) + "\r\n";
            }
            if (reply.framing == HttpReply::Framing::chunked &&
                !hasHeaderNamed(reply.headers, "Transfer-Encoding"))
                head += "Transfer-Encoding: chunked\r\n";
            if (!hasHeaderNamed(reply.headers, "Connection"))
                head += "Connection: close\r\n";
            head += "\r\n";
            socket->write(head);
            writeBodyPart(socket, reply, reply.body);
        }
        writePiece(socket, reply, 0);
    }

    void writeBodyPart(QTcpSocket* socket, const HttpReply& reply, const QByteArray& bytes)
    {
        // An empty chunk would tell the client that the body is over.
        if (bytes.isEmpty())
            return;
        socket->write(reply.framing == HttpReply::Framing::chunked && !reply.raw ? chunk(bytes)
                                                                                 : bytes);
    }

    void writePiece(QTcpSocket* socket, const HttpReply& reply, qsizetype index)
    {
        if (index >= reply.pieces.size()) {
            finish(socket, reply);
            return;
        }
        const HttpReplyPiece& piece = reply.pieces[index];
        // The next piece is scheduled only after this one is written, which keeps the order and
        // adds up the delays: pieces with 10 and 20 ms go out about 10 and 30 ms after the body.
        QTimer::singleShot(std::max(piece.delayMs, 0), socket, [this, socket, reply, index] {
            writeBodyPart(socket, reply, reply.pieces[index].bytes);
            // Hands the bytes to the system now, so that they are not held back and joined with
            // the next piece.
            socket->flush();
            writePiece(socket, reply, index + 1);
        });
    }

    void finish(QTcpSocket* socket, const HttpReply& reply)
    {
        // For a reply that is not chunked, or is raw, `complete` and `closeEarly` do the same.
        // They differ only in the last chunk, whose absence shows a client that a chunked body was
        // cut off.
        switch (reply.ending) {
        case HttpReply::Ending::stall:
            socket->flush();
            return;
        case HttpReply::Ending::complete:
            if (reply.framing == HttpReply::Framing::chunked && !reply.raw)
                socket->write("0\r\n\r\n");
            break;
        case HttpReply::Ending::closeEarly:
            break;
        }
        // Closes only after the pending bytes are written, unlike abort().
        socket->disconnectFromHost();
    }

    TestHttpServer* owner_;
    QTcpServer* server_ = nullptr;
};

TestHttpServer::TestHttpServer()
{
    coreApplication(); // sockets and timers need an application object
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("TestHttpServer"));
    thread_->start();
    // Made without a parent, since Qt does not move an object that has one to another thread.
    worker_ = new Worker(this);
    worker_->moveToThread(thread_.get());
    // Blocks until listen() has run on the server's thread, so port_ is final when the constructor
    // returns. The thread must already be running, or this would wait forever.
    QMetaObject::invokeMethod(
        worker_, [this] { return worker_->listen(); }, Qt::BlockingQueuedConnection, &port_);
    if (port_ == 0)
        qFatal("TestHttpServer: cannot listen on 127.0.0.1");
}

TestHttpServer::~TestHttpServer()
{
    // The order matters: sockets are closed while the thread still handles events, then its loop
    // ends, and the worker is deleted only once the thread has finished and can no longer use it.
    QMetaObject::invokeMethod(
        worker_, [this] { worker_->shutdown(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete worker_;
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port_);
}

QUrl TestHttpServer::url(const QString& pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

void TestHttpServer::enqueue(const QByteArray& method, const QByteArray& path,
                             const HttpReply& reply)
{
    QMutexLocker locker(&lock_);
    for (Script& script : scripts_) {
        // Compared literally, so "*" is an entry of its own here and does not add to the queue of
        // "GET".
        if (script.method == method && script.path == path) {
            script.queue.append(reply);
            return;
        }
    }
    scripts_.append({method, path, {reply}, std::nullopt});
}

void TestHttpServer::setReply(const QByteArray& method, const QByteArray& path,
                              const HttpReply& reply)
{
    QMutexLocker locker(&lock_);
    for (Script& script : scripts_) {
        if (script.method == method && script.path == path) {
            // Replaces an earlier standing reply and leaves queued ones in place, which are still
            // used first.
            script.standing = reply;
            return;
        }
    }
    scripts_.append({method, path, {}, reply});
}

void TestHttpServer::setHandler(
    std::function<std::optional<HttpReply>(const HttpRequestRecord&)> handler)
{
    QMutexLocker locker(&lock_);
    handler_ = std::move(handler);
}

HttpReply TestHttpServer::replyFor(const HttpRequestRecord& request)
{
    std::function<std::optional<HttpReply>(const HttpRequestRecord&)> handler;
    {
        QMutexLocker locker(&lock_);
        // Copied under the lock but called without it, so a handler may itself call enqueue() or
        // requests(). The mutex is not recursive, and holding it would deadlock.
        handler = handler_;
    }
    if (handler) {
        if (std::optional<HttpReply> reply = handler(request))
            return *reply;
    }
    QMutexLocker locker(&lock_);
    for (Script& script : scripts_) {
        // A match with nothing left to give does not end the search: once the queue of "GET" is
        // used up and it has no standing reply, a later "*" entry for the path can answer. Among
        // entries that can answer, the one added first wins.
        if ((script.method == request.method || script.method == "*") &&
            script.path == request.path) {
            if (!script.queue.isEmpty())
                return script.queue.takeFirst();
            if (script.standing)
                return *script.standing;
        }
    }
    return HttpReply::text(404, "no scripted reply");
}

void TestHttpServer::record(const HttpRequestRecord& request)
{
    QMutexLocker locker(&lock_);
    requests_.append(request);
}

QList<HttpRequestRecord> TestHttpServer::requests() const
{
    QMutexLocker locker(&lock_);
    return requests_;
}

HttpRequestRecord TestHttpServer::request(int index) const
{
    QMutexLocker locker(&lock_);
    // An index out of range gives an empty record instead of failing.
    return requests_.value(index);
}

int TestHttpServer::requestCount() const
{
    QMutexLocker locker(&lock_);
    return int(requests_.size());
}

int TestHttpServer::connectionCount() const
{
    QMutexLocker locker(&lock_);
    return connections_;
}

bool TestHttpServer::waitForRequests(int count, int timeoutMs) const
{
    // `count` is the total since the server was created, so after two requests a test waits for
    // the next one with 3. Each check holds the lock only briefly, which lets the server's thread
    // record in between.
    return processEventsUntil([this, count] { return requestCount() >= count; }, timeoutMs);
}

} // namespace vexa::test

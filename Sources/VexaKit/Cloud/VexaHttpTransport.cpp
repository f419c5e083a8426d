#include "Cloud/VexaHttpTransport.h"

#include "Cloud/VexaCreditsCancellation.h"
#include "Cloud/VexaNetworkError.h"
#include "Localization/VexaText.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

namespace {

std::optional<QByteArray> findHeader(const VexaHttpHeaderList& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

// The error of a reply that announced `announced` body bytes (Content-Length) and whose
// connection closed after `received` of them (worded in the current language).
VexaNetworkError cutOffReplyError(qint64 received, qint64 announced)
{
    return VexaNetworkError(
        int(QNetworkReply::RemoteHostClosedError),
        vexaText(QStringLiteral("The connection closed after %1 of the %2 bytes the reply "
                                "announced."),
                 QStringLiteral("Bağlantı, yanıtın bildirdiği %2 baytın %1 baytı geldikten sonra "
                                "kapandı."))
            .arg(received)
            .arg(announced));
}

// The state of one exchange over Qt Network, shared by the exchange object and the signal
// connections (a handler may end the exchange from inside one of them).
struct QtExchangeState {
    VexaHttpHandlers handlers;
    QNetworkAccessManager* network = nullptr; // owns the reply and `receiver`
    QPointer<QNetworkReply> reply;
    QObject* receiver = nullptr; // context of our connections
    bool headDelivered = false;
    bool ended = false;
    // A HEAD request's reply announces the length of a body it does not carry.
    bool bodyExpected = true;
    qint64 bodyBytes = 0; // delivered so far
    // How many of the reply's signals are being delivered further up the stack.
    int inSignal = 0;

    // Counts a signal of the reply while it is delivered.
    struct SignalScope {
        QtExchangeState& state;
        explicit SignalScope(QtExchangeState& s) : state(s) { ++state.inSignal; }
        ~SignalScope()
        {
            if (--state.inSignal == 0 && state.ended)
                state.dropNetwork();
        }
    };

    // No handler runs after this; the Qt objects go away once control is back in the event
    // loop (this may run inside one of their signals).
    void release()
    {
        if (!ended) {
            ended = true;
            if (network && reply) {
                QObject::disconnect(reply, nullptr, receiver, nullptr);
                // A reply with an HTTP error status is only dropped: aborting it would make Qt
                // report a second error once the status error arrives. Deleting it below ends
                // its transfer all the same.
                const int status =
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (reply->isRunning() && reply->error() == QNetworkReply::NoError && status < 400)
                    reply->abort();
            }
        }
        dropNetwork();
    }

    // Deferred deletion happens in the event loop that asks for it. A handler that runs a
    // nested loop (a dialog, a wait) and ends the exchange there would have the reply deleted
    // while its own signal is still being delivered further up the stack; so while one is,
    // the deletion is asked for only once that signal is over.
    void dropNetwork()
    {
        if (!network || inSignal > 0)
            return;
        network->deleteLater();
        network = nullptr;
    }

    void deliverHead()
    {
        if (headDelivered || !reply)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        headDelivered = true;
        VexaHttpResponse response;
        response.statusCode = status.toInt();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            response.headers.append({name, value});
        if (handlers.onResponse)
            handlers.onResponse(response);
    }

    void deliverData()
    {
        if (ended || !reply)
            return;
        const QByteArray bytes = reply->readAll();
        bodyBytes += bytes.size();
        if (!bytes.isEmpty() && handlers.onData)
            handlers.onData(bytes);
    }

    void end(std::exception_ptr error)
    {
        if (ended)
            return;
        auto onFinished = std::move(handlers.onFinished);
        release();
        if (onFinished)
            onFinished(error);
    }

    void readyRead()
    {
        if (ended)
            return;
        const SignalScope scope(*this);
        deliverHead();
        // Bytes of a reply that is not HTTP (or of a redirect being followed) are not body.
        if (!ended && headDelivered)
            deliverData();
    }

    void finished()
    {
        if (ended || !reply)
            return;
        const SignalScope scope(*this);
        const QNetworkReply::NetworkError error = reply->error();
        // Errors below 200 are failures of the exchange itself (Qt's transfer time-out among
        // them); the others only restate an HTTP status, which the caller reads itself.
        if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
            const bool timedOut = error == QNetworkReply::OperationCanceledError ||
                                  error == QNetworkReply::TimeoutError;
            end(std::make_exception_ptr(
                VexaNetworkError(int(error), reply->errorString(), timedOut)));
            return;
        }
        deliverHead();
        if (ended)
            return;
        if (!headDelivered && error != QNetworkReply::NoError) {
            end(std::make_exception_ptr(VexaNetworkError(int(error), reply->errorString())));
            return;
        }
        if (headDelivered) {
            deliverData();
            if (ended)
                return;
            if (const auto announced = announcedBodyBytes(); announced && bodyBytes < *announced) {
                end(std::make_exception_ptr(cutOffReplyError(bodyBytes, *announced)));
                return;
            }
        }
        end(nullptr);
    }

    // The length of the body the reply announced (Content-Length) when the bytes delivered
    // are the bytes it counts: a body sent as it is (no content coding, which Qt may have
    // undone, and not chunked), of a reply that carries one. A connection that closes before
    // that many bytes arrive has cut the reply off.
    std::optional<qint64> announcedBodyBytes() const
    {
        if (!bodyExpected || !reply)
            return std::nullopt;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if ((status >= 100 && status < 200) || status == 204 || status == 304)
            return std::nullopt;
        const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed();
        if (!coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0)
            return std::nullopt;
        if (reply->hasRawHeader("Transfer-Encoding"))
            return std::nullopt;
        if (!reply->hasRawHeader("Content-Length"))
            return std::nullopt;
        bool ok = false;
        const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        return ok && length >= 0 ? std::optional<qint64>(length) : std::nullopt;
    }
};

// A method and header lines that go out as they are written: nothing in them can end a line.
bool isWellFormed(const VexaHttpRequest& request)
{
    if (!detail::isHttpToken(request.method))
        return false;
    for (const auto& [name, value] : request.headers)
        if (!detail::isHttpToken(name) || !detail::isHeaderSafe(value))
            return false;
    return true;
}

class QtExchange final : public VexaHttpExchange {
public:
    QtExchange(const VexaHttpRequest& request, VexaHttpHandlers handlers)
        : state_(std::make_shared<QtExchangeState>())
    {
        state_->handlers = std::move(handlers);
        state_->network = new QNetworkAccessManager();
        state_->receiver = new QObject(state_->network);
        std::shared_ptr<QtExchangeState> state = state_;

        const auto refuse = [&state](QNetworkReply::NetworkError code, const QString& message) {
            QTimer::singleShot(0, state->receiver, [state, code, message] {
                state->end(std::make_exception_ptr(VexaNetworkError(int(code), message)));
            });
        };
        if (!detail::isWebAddress(request.url)) {
            refuse(QNetworkReply::ProtocolUnknownError,
                   QStringLiteral("Only http and https addresses are supported"));
            return;
        }
        if (!isWellFormed(request)) {
            refuse(QNetworkReply::ProtocolInvalidOperationError,
                   QStringLiteral("The request has a method or header that cannot be sent"));
            return;
        }

        state->bodyExpected = request.method.compare("HEAD", Qt::CaseInsensitive) != 0;
        QNetworkRequest r(request.url);
        r.setTransferTimeout(request.timeoutMs);
        for (const auto& [name, value] : request.headers)
            r.setRawHeader(name, value);
        if (request.carriesCredential)
            r.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::SameOriginRedirectPolicy);
        state->reply = request.body
                           ? state->network->sendCustomRequest(r, request.method, *request.body)
                           : state->network->sendCustomRequest(r, request.method);
        QObject::connect(state->reply, &QNetworkReply::readyRead, state->receiver,
                         [state] { state->readyRead(); });
        QObject::connect(state->reply, &QNetworkReply::finished, state->receiver,
                         [state] { state->finished(); });
    }
    ~QtExchange() override { state_->release(); }
    void abort() override { state_->release(); }

private:
    std::shared_ptr<QtExchangeState> state_;
};

class QtTransport final : public VexaHttpTransport {
public:
    std::unique_ptr<VexaHttpExchange> start(const VexaHttpRequest& request,
                                            VexaHttpHandlers handlers) override
    {
        return std::make_unique<QtExchange>(request, std::move(handlers));
    }
};

} // namespace

std::optional<QByteArray> VexaHttpRequest::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

std::optional<QByteArray> VexaHttpResponse::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

std::shared_ptr<VexaHttpTransport> VexaHttpTransport::standard()
{
    static const std::shared_ptr<VexaHttpTransport> transport = std::make_shared<QtTransport>();
    return transport;
}

VexaHttpResult vexaHttpSend(VexaHttpTransport& transport, const VexaHttpRequest& request,
                            VexaCreditsCancellation* cancellation)
{
    const auto cancelledError = [] {
        return VexaNetworkError(int(QNetworkReply::OperationCanceledError),
                                QStringLiteral("Operation canceled"));
    };
    if (cancellation && cancellation->isCancelled())
        throw cancelledError();

    VexaHttpResult result;
    std::exception_ptr failure;
    bool done = false;
    bool cancelled = false;
    bool tooLarge = false;
    QEventLoop loop;

    VexaHttpHandlers handlers;
    handlers.onResponse = [&result](const VexaHttpResponse& response) {
        result.response = response;
    };
    const qint64 limit = std::max<qint64>(request.maxBodyBytes, 0);
    handlers.onData = [&](const QByteArray& bytes) {
        if (done || tooLarge)
            return;
        if (qint64(result.body.size()) + qint64(bytes.size()) > limit) {
            // The rest is not read: the exchange ends as soon as control is back here.
            tooLarge = true;
            result.body.clear();
            loop.quit();
            return;
        }
        result.body += bytes;
    };
    handlers.onFinished = [&](std::exception_ptr error) {
        failure = error;
        done = true;
        loop.quit();
    };
    std::unique_ptr<VexaHttpExchange> exchange = transport.start(request, std::move(handlers));

    quint64 handler = 0;
    if (cancellation)
        handler = cancellation->addHandler([&loop, &exchange, &cancelled, &done] {
            QMetaObject::invokeMethod(
                &loop,
                [&loop, &exchange, &cancelled, &done] {
                    if (done)
                        return;
                    cancelled = true;
                    exchange->abort();
                    loop.quit();
                },
                Qt::QueuedConnection);
        });
    if (!done && !cancelled && !tooLarge)
        loop.exec();
    if (cancellation)
        cancellation->removeHandler(handler);
    exchange.reset();

    if (cancelled)
        throw cancelledError();
    if (tooLarge)
        throw detail::replyTooLargeError(limit);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

namespace detail {

QString withoutEdgeSlashes(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == QLatin1Char('/'))
        ++start;
    while (end > start && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(start, end - start);
}

bool isWebAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool mayCarryCredential(const QUrl& url)
{
    if (!isWebAddress(url))
        return false;
    return url.scheme() == QLatin1String("https") || isLoopbackHost(url.host());
}

bool isSameOrigin(const QUrl& a, const QUrl& b)
{
    const auto defaultPort = [](const QUrl& url) {
        return url.scheme() == QLatin1String("https")  ? 443
               : url.scheme() == QLatin1String("http") ? 80
                                                       : -1;
    };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool isHeaderSafe(const QString& value)
{
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

bool isHeaderSafe(QByteArrayView value)
{
    for (const char c : value)
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return false;
    return true;
}

bool isHttpToken(QByteArrayView text)
{
    static constexpr QByteArrayView extra("!#$%&'*+-.^_`|~");
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              extra.contains(c)))
            return false;
    return true;
}

QString sizeLimitText(qint64 bytes, VexaLanguage language)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes > 0 && bytes % mebibyte == 0)
        return QString::number(bytes / mebibyte) + QStringLiteral(" MiB");
    return QString::number(bytes) +
           vexaText(QStringLiteral(" bytes"), QStringLiteral(" bayt"), {}, language);
}

VexaNetworkError replyTooLargeError(qint64 limit)
{
    const VexaLanguage language = VexaLanguageInfo::current();
    const QString size = sizeLimitText(limit, language);
    return VexaNetworkError(int(QNetworkReply::UnknownContentError),
                            vexaText(QStringLiteral("The reply is larger than %1."),
                                     QStringLiteral("Yanıt %1 sınırından büyük."), {}, language)
                                .arg(size));
}

QString utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text;
}

} // namespace detail

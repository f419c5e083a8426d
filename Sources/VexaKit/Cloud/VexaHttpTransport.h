#pragma once

#include "Localization/VexaLanguage.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class VexaCreditsCancellation;
class VexaNetworkError;

using VexaHttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

// One HTTP request of the kit's web clients (the credits account, the AI client, the model
// catalog).
struct VexaHttpRequest {
    QByteArray method = "GET";
    QUrl url;
    // No progress for this long ends the exchange with a time-out; 0: no limit.
    int timeoutMs = 0;
    VexaHttpHeaderList headers;
    std::optional<QByteArray> body;
    // The request carries a credential (an Authorization header): it never follows a redirect
    // to another origin, so the credential cannot travel to a host it was not meant for.
    bool carriesCredential = false;
    // vexaHttpSend() ends the exchange with an error once the reply's body grows past this.
    qint64 maxBodyBytes = defaultMaxBodyBytes;

    static constexpr qint64 defaultMaxBodyBytes = 16 * 1024 * 1024;

    // The value of the first header named `name` (any letter case); none when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The head of an HTTP reply.
struct VexaHttpResponse {
    int statusCode = 0;
    VexaHttpHeaderList headers;

    // The value of the first header named `name` (any letter case); none when absent.
    std::optional<QByteArray> header(const QByteArray& name) const;
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

// What an exchange reports, in this order: the reply's head (once, and only for an HTTP
// reply), its body in pieces as they arrive, and the end. The handlers run on the thread that
// started the exchange, from its event loop, never from within VexaHttpTransport::start().
struct VexaHttpHandlers {
    std::function<void(const VexaHttpResponse&)> onResponse;
    std::function<void(const QByteArray&)> onData;
    // Runs once: with no error after the whole body, else with the failure (VexaNetworkError
    // for an exchange that failed below HTTP or made no progress within its time-out).
    std::function<void(std::exception_ptr)> onFinished;
};

// A running exchange. Ending it (abort() or destroying it) stops the network work at once; no
// handler runs afterwards. Both are safe from within a handler.
class VexaHttpExchange {
public:
    virtual ~VexaHttpExchange() = default;
    virtual void abort() = 0;
};

// Carries HTTP exchanges: the seam where tests and hosts put another network under the kit's
// web clients. Implementations may be shared between threads; each exchange belongs to the
// thread that started it, which must run its event loop while the exchange lasts.
class VexaHttpTransport {
public:
    virtual ~VexaHttpTransport() = default;
    virtual std::unique_ptr<VexaHttpExchange> start(const VexaHttpRequest& request,
                                                    VexaHttpHandlers handlers) = 0;

    // Qt Network. Only http and https addresses are accepted, and only a method and header
    // names that are HTTP tokens with header values that are header-safe (isHeaderSafe);
    // anything else ends the exchange with a VexaNetworkError before anything is sent. Every
    // exchange has its own connection state, and nothing is cached or logged.
    static std::shared_ptr<VexaHttpTransport> standard();
};

// The reply of a whole exchange; no response when the reply was not HTTP.
struct VexaHttpResult {
    std::optional<VexaHttpResponse> response;
    QByteArray body;
};

// Runs one exchange to its end on the calling thread (a local event loop carries it) and
// returns the reply, whatever its status. Throws what the exchange failed with; when
// `cancellation` is cancelled meanwhile, the exchange ends and a VexaNetworkError for a
// cancelled operation is thrown; a body larger than the request's maxBodyBytes ends it with a
// VexaNetworkError saying so (replyTooLargeError).
VexaHttpResult vexaHttpSend(VexaHttpTransport& transport, const VexaHttpRequest& request,
                            VexaCreditsCancellation* cancellation = nullptr);

namespace detail {

// The text without "/" at either end.
QString withoutEdgeSlashes(const QString& text);
// An http or https address with a host.
bool isWebAddress(const QUrl& url);
// localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);
// Whether a credential may travel to the address: https, or plain http to this machine's
// loopback only.
bool mayCarryCredential(const QUrl& url);
// The same origin: scheme, host and port (the scheme's default port when none is written).
bool isSameOrigin(const QUrl& a, const QUrl& b);
// The one rule for every value that goes into a request header (a credential, a key, an
// entity tag, ...): no control characters (a line break would end the header early and
// smuggle the rest in as headers of its own).
bool isHeaderSafe(const QString& value);
bool isHeaderSafe(QByteArrayView value);
inline bool isHeaderSafe(const QByteArray& value)
{
    return isHeaderSafe(QByteArrayView(value));
}
// A method or header name: one or more HTTP token characters.
bool isHttpToken(QByteArrayView text);
// The error of a reply body larger than `limit` bytes (worded in the current language).
VexaNetworkError replyTooLargeError(qint64 limit);
// A size limit for a message: "16 MiB" for whole mebibytes, else "10 bytes" ("10 bayt").
QString sizeLimitText(qint64 bytes, VexaLanguage language);
// The body as UTF-8 text; empty when it is not valid UTF-8.
QString utf8Text(const QByteArray& bytes);

} // namespace detail

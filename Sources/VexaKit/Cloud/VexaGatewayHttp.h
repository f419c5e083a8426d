#pragma once

#include "Cloud/VexaHttpTransport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

class VexaCreditsCancellation;

// The one way the credits account talks HTTP. Requests block the calling thread (never the
// GUI thread) while the kit's standard transport and a local event loop carry them.
namespace detail {

struct VexaGatewayRequest {
    QByteArray method; // GET, PUT, POST, DELETE
    QUrl url;
    int timeoutMs = 0; // no progress for this long ends the request
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    // The request carries the account token: it never follows a redirect to another origin.
    bool bearer = false;
};

struct VexaGatewayReply {
    int status = 0;
    QByteArray body;
};

// Sends the request and returns the status and the whole body of any HTTP reply, whatever the
// status. Throws VexaNetworkError when the exchange fails below HTTP,
// VexaCreditsError::serverError(0, "No HTTP response") when a reply carries no HTTP status,
// and VexaCreditsError::signInCancelled when `cancellation` is cancelled meanwhile.
VexaGatewayReply sendGatewayRequest(const VexaGatewayRequest& request,
                                    VexaCreditsCancellation* cancellation = nullptr);

// `base` followed directly by `path` as an address. Throws VexaCreditsError::invalidGatewayURL
// unless it is an http or https address with a host; for a request that carries the token,
// also when it is plain http to a host other than this machine's loopback.
QUrl gatewayAddress(const QString& base, const QString& path, bool bearer);

// The JSON form of a request body.
QByteArray jsonBody(const QJsonObject& object);

} // namespace detail

/*
 * Builds gateway addresses and JSON bodies, and sends a request through the standard transport,
 * returning once the exchange is over. The bearer choice counts twice, in the address check and in
 * the flag handed to the transport, so a caller must give both the same value.
 */
#include "Cloud/VexaGatewayHttp.h"

#include "Cloud/VexaCreditsCancellation.h"
#include "Cloud/VexaCreditsError.h"
#include "Cloud/VexaNetworkError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace detail {

QUrl gatewayAddress(const QString& base, const QString& path, bool bearer)
{
    const QUrl url(base + path, QUrl::StrictMode);
    if (!isWebAddress(url))
        throw VexaCreditsError::invalidGatewayURL();
    if (bearer && !mayCarryCredential(url))
        throw VexaCreditsError::invalidGatewayURL();
    return url;
}

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

VexaGatewayReply sendGatewayRequest(const VexaGatewayRequest& request,
                                    VexaCreditsCancellation* cancellation)
{
    // Checked before anything is sent, so a sign-in that is already cancelled makes no request.
    if (cancellation && cancellation->isCancelled())
        throw VexaCreditsError::signInCancelled();

    VexaHttpRequest r;
    r.method = request.method;
    r.url = request.url;
    r.timeoutMs = request.timeoutMs;
    r.headers = request.headers;
    r.body = request.body;
    r.carriesCredential = request.bearer;
    VexaHttpResult result;
    try {
        result = vexaHttpSend(*VexaHttpTransport::standard(), r, cancellation);
    } catch (const VexaNetworkError&) {
        // A cancelled exchange can surface as a network error, so the flag decides which of the
        // two the caller sees.
        if (cancellation && cancellation->isCancelled())
            throw VexaCreditsError::signInCancelled();
        throw;
    }
    if (!result.response)
        throw VexaCreditsError::serverError(0, QStringLiteral("No HTTP response"));
    return {result.response->statusCode, result.body};
}

} // namespace detail

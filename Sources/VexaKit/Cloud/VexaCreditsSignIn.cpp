// The sign-ins of the credits account manager: the browser's loopback sign-in with PKCE and
// the device-code sign-in.
#include "Cloud/VexaCreditsAccountManager.h"

#include "Cloud/VexaCreditsAccountStore.h"
#include "Cloud/VexaCreditsCancellation.h"
#include "Cloud/VexaCreditsError.h"
#include "Cloud/VexaGatewayHttp.h"
#include "Cloud/VexaLoopbackCancelSignal.h"
#include "Cloud/VexaLoopbackHTTP.h"
#include "Cloud/VexaPKCECrypto.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaJsonObject.h"

#include <QJsonObject>
#include <QUrlQuery>

namespace {

// Applies to each gateway request by itself. The wait for the browser has its own limit,
// `timeoutSeconds`.
constexpr int kSignInTimeoutMs = 15000;

// Maps the error codes of the device-code grant to poll outcomes. "invalid_grant" shares the
// outcome of "expired_token", so both end the sign-in in the same way. The table is built on the
// first call and shared afterwards.
const QHash<QString, VexaDevicePollResult::Kind>& devicePollErrors()
{
    static const QHash<QString, VexaDevicePollResult::Kind> errors{
        {QStringLiteral("authorization_pending"), VexaDevicePollResult::Kind::pending},
        {QStringLiteral("slow_down"), VexaDevicePollResult::Kind::slowDown},
        {QStringLiteral("access_denied"), VexaDevicePollResult::Kind::denied},
        {QStringLiteral("expired_token"), VexaDevicePollResult::Kind::expired},
        {QStringLiteral("invalid_grant"), VexaDevicePollResult::Kind::expired},
    };
    return errors;
}

// Posts a JSON body to the gateway and returns the reply whatever its status, so each caller has
// to judge the status itself.
detail::VexaGatewayReply postSignIn(const QString& gateway, const QString& path,
                                    const QJsonObject& body, VexaCreditsCancellation* cancellation)
{
    detail::VexaGatewayRequest request;
    request.method = "POST";
    request.url = detail::gatewayAddress(gateway, path, false);
    request.timeoutMs = kSignInTimeoutMs;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = detail::jsonBody(body);
    return detail::sendGatewayRequest(request, cancellation);
}

// The "access_token" of a success reply, when it is a text that is not blank.
std::optional<QString> accessToken(const detail::VexaGatewayReply& reply, const QJsonObject& object)
{
    if (reply.status < 200 || reply.status > 299)
        return std::nullopt;
    // Trimming serves the blank test alone: a token of three spaces counts as missing, while one
    // with a space at its end is returned with that space.
    const QJsonValue token = object.value(QStringLiteral("access_token"));
    if (!token.isString() || token.toString().trimmed().isEmpty())
        return std::nullopt;
    return token.toString();
}

// A sign-in is only done once its token is where the next read finds it.
void storeOrFail(VexaCreditsAccountManager& manager, const QString& token)
{
    // Both sign-ins call this before they hand out the token, so a failed save ends in an error
    // and the caller never gets a token that would be gone at the next read.
    if (!manager.saveToken(token))
        throw VexaCreditsError::signInFailed(
            vexaText(QStringLiteral("The account token could not be saved in %1."),
                     QStringLiteral("Hesap jetonu %1 dosyasına kaydedilemedi."))
                .arg(manager.primaryAccountFile()));
}

// Closes the listener and the pipe on every way out of the browser sign-in.
struct ListenerGuard {
    VexaLoopbackHTTP::Listener& listener;
    VexaLoopbackCancelSignal& signal;
    ~ListenerGuard()
    {
        listener.fd.reset();
        signal.close();
    }
};

} // namespace

// Runs the whole browser sign-in on the calling thread and blocks until it ends: bind a local
// port, open the portal with that port in the address, wait for the callback, exchange its code
// for a token, then answer the browser. Failures leave as exceptions.
QString VexaCreditsAccountManager::startOneClickSignIn(
    const QString& portalBase, double timeoutSeconds,
    const std::function<void(const QUrl&)>& openBrowser, bool syncSharedStore,
    const std::function<void(const QUrl&)>& onConnectURLReady,
    const std::shared_ptr<VexaCreditsCancellation>& cancellation)
{
    // The verifier stays in this process until the code is redeemed, and the browser's address
    // carries just its SHA-256 hash. Someone who sees the address or the returned code therefore
    // can't redeem the code without the verifier.
    const QString verifier = VexaPKCECrypto::randomBase64URL(32);
    const QString challenge = VexaPKCECrypto::sha256Base64URL(verifier);
    const QString state = VexaPKCECrypto::randomBase64URL(16);

    VexaLoopbackHTTP::Listener listener = VexaLoopbackHTTP::bindEphemeralLoopback();
    VexaLoopbackCancelSignal signal;
    // Declared after the listener and the signal, so it is destroyed first, while the objects it
    // refers to still exist.
    const ListenerGuard guard{listener, signal};

    // Strict mode makes QUrl reject a malformed address instead of repairing it, so the test below
    // can catch it.
    QUrl connect(detail::withoutEdgeSlashes(portalBase) + QStringLiteral("/baglan"),
                 QUrl::StrictMode);
    if (!detail::isWebAddress(connect))
        throw VexaCreditsError::invalidGatewayURL();
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("redirect_uri"),
         QStringLiteral("http://127.0.0.1:") + QString::number(listener.port)},
        {QStringLiteral("code_challenge"), challenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
        {QStringLiteral("client"), currentAppHeader()},
    });
    // Replaces any query that the portal base brought along.
    connect.setQuery(query);

    // The address is reported before the browser is opened. Both callbacks may be empty, and
    // calling an empty std::function would throw.
    if (onConnectURLReady)
        onConnectURLReady(connect);
    if (openBrowser)
        openBrowser(connect);

    // Blocks until the callback arrives or the wait fails. `state` is passed along so that the
    // callback can be matched to this sign-in. The browser's connection in `hit` is kept for the
    // answer page.
    VexaLoopbackCallbackHit hit = VexaLoopbackHTTP::awaitCallback(
        listener.fd->get(), state, timeoutSeconds, signal, cancellation.get());

    const VexaLanguage language = VexaLanguageInfo::current();
    QString token;
    try {
        // Redeeming also saves the token, so the browser gets the success page only after both
        // steps worked. On an error it gets the failure page, and the bare `throw` passes the
        // original exception on with its type intact.
        token = redeemConnectCode(hit.code, verifier, cancellation.get());
    } catch (...) {
        VexaLoopbackHTTP::writeRawResponse(
            hit.clientFD->get(),
            VexaLoopbackHTTP::pageResponse(VexaLoopbackHTTP::Page::failure, language));
        throw;
    }
    VexaLoopbackHTTP::writeRawResponse(
        hit.clientFD->get(),
        VexaLoopbackHTTP::pageResponse(VexaLoopbackHTTP::Page::success, language));
    // Comes after the page is written, so the browser's answer doesn't wait for it.
    if (syncSharedStore)
        detail::refreshSharedCreditsStoreAndWait();
    return token;
}

QString VexaCreditsAccountManager::redeemConnectCode(const QString& code,
                                                     const QString& codeVerifier,
                                                     VexaCreditsCancellation* cancellation)
{
    QJsonObject body;
    body.insert(QStringLiteral("code"), code);
    body.insert(QStringLiteral("code_verifier"), codeVerifier);
    const detail::VexaGatewayReply reply =
        postSignIn(resolvedGateway(), QStringLiteral("/v1/connect/token"), body, cancellation);
    // A body that isn't a JSON object is treated as an empty one. It then has no token, so even a
    // reply with status 200 ends as a server error carrying the raw body.
    const QJsonObject object = detail::parseJsonObject(reply.body).value_or(QJsonObject());
    const std::optional<QString> token = accessToken(reply, object);
    if (!token)
        throw VexaCreditsError::serverError(reply.status, detail::utf8Text(reply.body));
    storeOrFail(*this, *token);
    return *token;
}

VexaDeviceSignInStart
VexaCreditsAccountManager::startDeviceSignIn(const QString& clientName,
                                             VexaCreditsCancellation* cancellation)
{
    QJsonObject body;
    // The client name "Vexa" is sent as "Vexa Linux".
    body.insert(QStringLiteral("client"), clientName + QStringLiteral(" Linux"));
    const detail::VexaGatewayReply reply =
        postSignIn(resolvedGateway(), QStringLiteral("/v1/device/code"), body, cancellation);
    // The status is tested before parsing, so a refusal is reported with its status and body and
    // not as an unreadable record.
    if (reply.status < 200 || reply.status > 299)
        throw VexaCreditsError::serverError(reply.status, detail::utf8Text(reply.body));
    const std::optional<QJsonObject> object = detail::parseJsonObject(reply.body);
    std::optional<VexaDeviceSignInStart> start =
        object ? VexaDeviceSignInStart::fromJson(*object) : std::nullopt;
    if (!start)
        throw VexaCreditsJsonError(VexaCreditsJsonError::Direction::decoding,
                                   QStringLiteral("VexaDeviceSignInStart"));
    return *start;
}

// Does a single poll and doesn't wait or repeat. The caller keeps the interval between polls and
// decides when to stop.
VexaDevicePollResult
VexaCreditsAccountManager::pollDeviceSignIn(const QString& deviceCode,
                                            VexaCreditsCancellation* cancellation)
{
    QJsonObject body;
    body.insert(QStringLiteral("device_code"), deviceCode);
    const detail::VexaGatewayReply reply =
        postSignIn(resolvedGateway(), QStringLiteral("/v1/device/token"), body, cancellation);
    const QJsonObject object = detail::parseJsonObject(reply.body).value_or(QJsonObject());
    if (const std::optional<QString> token = accessToken(reply, object)) {
        storeOrFail(*this, *token);
        return VexaDevicePollResult::approved(*token);
    }
    // Read whatever the status is, since a pending sign-in is normally answered with an error
    // status: 400 with "slow_down" returns slowDown and doesn't throw. Unknown codes fall through
    // to the server error.
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (error.isString()) {
        const auto kind = devicePollErrors().constFind(error.toString());
        if (kind != devicePollErrors().constEnd())
            return VexaDevicePollResult{*kind, {}};
    }
    throw VexaCreditsError::serverError(reply.status, detail::utf8Text(reply.body));
}

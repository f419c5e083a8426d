// The account requests of the credits account manager: profile, caps, AI providers, sign-out.
#include "Cloud/VexaCreditsAccountManager.h"

#include "Cloud/VexaCreditsError.h"
#include "Cloud/VexaGatewayHttp.h"
#include "Utilities/VexaJsonObject.h"

#include <QJsonObject>
#include <cmath>

namespace {

// Timeouts in milliseconds: 12 seconds for the two reads, 15 for changing a cap and 8 for signing
// out.
constexpr int kReadTimeoutMs = 12000;
constexpr int kBudgetTimeoutMs = 15000;
constexpr int kSignOutTimeoutMs = 8000;

const QString kMissingApp = QStringLiteral("Missing app identifier.");

// The two headers of an authenticated request. A token with a line break or another control
// character would end the header early and smuggle its remainder in as headers of its own: the
// gateway could only refuse such a token, so it is refused here without being sent.
QList<QPair<QByteArray, QByteArray>> bearerHeaders(const QString& token)
{
    if (!detail::isHeaderSafe(token))
        throw VexaCreditsError::unauthorized();
    return {{"Authorization", "Bearer " + token.toUtf8()},
            {"X-Corvant-App", VexaCreditsAccountManager::currentAppHeader().toUtf8()}};
}

// Statuses of an authenticated request: 401 is an expired session, anything else outside
// 200-299 a server error with the reply's text.
void checkBearerStatus(const detail::VexaGatewayReply& reply)
{
    if (reply.status == 401)
        throw VexaCreditsError::unauthorized();
    if (reply.status < 200 || reply.status > 299)
        throw VexaCreditsError::serverError(reply.status, detail::utf8Text(reply.body));
}

// A body that is no JSON object and an object that T rejects end in the same decoding error, which
// carries `record` to say what was being read.
template <typename T> T decodeReply(const QByteArray& body, const char* record)
{
    const std::optional<QJsonObject> object = detail::parseJsonObject(body);
    std::optional<T> value = object ? T::fromJson(*object) : std::nullopt;
    if (!value)
        throw VexaCreditsJsonError(VexaCreditsJsonError::Direction::decoding,
                                   QString::fromLatin1(record));
    return *value;
}

// Gives the JSON form of a limit: 250 stays 250, while none, 0 and -3 become null.
QJsonValue limitValue(const std::optional<double>& limit)
{
    // Written as !(x > 0) rather than x <= 0 so that NaN, which fails every comparison, is sent as
    // null too.
    if (!limit || !(*limit > 0))
        return QJsonValue(QJsonValue::Null);
    // Only positive infinity gets this far; JSON has no number for it, so it is refused before
    // anything is sent.
    if (!std::isfinite(*limit))
        throw VexaCreditsJsonError(VexaCreditsJsonError::Direction::encoding,
                                   QStringLiteral("app budget"));
    return *limit;
}

} // namespace

// Picks the token for a request. An override is used untouched, even when empty, and the files are
// then not read. savedToken() has released its lock by the time it returns, so no request holds up
// other token operations.
QString VexaCreditsAccountManager::bearerToken(const std::optional<QString>& tokenOverride) const
{
    if (tokenOverride)
        return *tokenOverride;
    if (std::optional<QString> token = savedToken())
        return *token;
    throw VexaCreditsError::notSignedIn();
}

VexaCreditAccountProfile
VexaCreditsAccountManager::fetchProfile(const std::optional<QString>& tokenOverride) const
{
    // Resolved first, so a caller who is not signed in gets that error before the address is
    // looked at or the network is used.
    const QString token = bearerToken(tokenOverride);
    detail::VexaGatewayRequest request;
    request.method = "GET";
    request.url = detail::gatewayAddress(resolvedGateway(), QStringLiteral("/v1/me"), true);
    request.timeoutMs = kReadTimeoutMs;
    request.headers = bearerHeaders(token);
    request.bearer = true;
    const detail::VexaGatewayReply reply = detail::sendGatewayRequest(request);
    // The status is checked before the body is decoded; otherwise an error reply would surface as
    // a reply of the wrong form and lose its status and text.
    checkBearerStatus(reply);
    return decodeReply<VexaCreditAccountProfile>(reply.body, "VexaCreditAccountProfile");
}

std::optional<VexaAppBudgetStatus> VexaCreditsAccountManager::saveAppBudget(
    const QString& app, std::optional<double> dailyLimitCredits,
    std::optional<double> monthlyLimitCredits, std::optional<double> lowBalanceThresholdCredits,
    const std::optional<QString>& tokenOverride) const
{
    const QString token = bearerToken(tokenOverride);
    const QString name = app.trimmed();
    // A blank app is reported as status 400 without a request, so callers can handle it like a
    // refusal by the gateway.
    if (name.isEmpty())
        throw VexaCreditsError::serverError(400, kMissingApp);
    detail::VexaGatewayRequest request;
    request.method = "PUT";
    request.url =
        detail::gatewayAddress(resolvedGateway(), QStringLiteral("/v1/app-budgets"), true);

    QJsonObject body;
    // Both limits are always in the body, since null is how a limit is lifted. The threshold's key
    // is left out when not given, but a given threshold of 0 or below is also sent as null.
    body.insert(QStringLiteral("app"), name);
    body.insert(QStringLiteral("daily_limit_credits"), limitValue(dailyLimitCredits));
    body.insert(QStringLiteral("monthly_limit_credits"), limitValue(monthlyLimitCredits));
    if (lowBalanceThresholdCredits)
        body.insert(QStringLiteral("low_balance_threshold_credits"),
                    limitValue(lowBalanceThresholdCredits));

    request.timeoutMs = kBudgetTimeoutMs;
    request.headers = bearerHeaders(token);
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.body = detail::jsonBody(body);
    request.bearer = true;
    const detail::VexaGatewayReply reply = detail::sendGatewayRequest(request);
    checkBearerStatus(reply);

    // The gateway has already accepted the change here, so a body that is no JSON object gives
    // none instead of an error.
    const std::optional<QJsonObject> object = detail::parseJsonObject(reply.body);
    if (!object)
        return std::nullopt;
    // The cap may be the reply itself or sit inside it. The whole object is tried first, then the
    // value under "budget", or under "app_budget" only if there is no "budget" key; a malformed
    // "budget" does not lead on to "app_budget".
    if (std::optional<VexaAppBudgetStatus> whole = VexaAppBudgetStatus::fromJson(*object))
        return whole;
    const QString key = object->contains(QStringLiteral("budget")) ? QStringLiteral("budget")
                                                                   : QStringLiteral("app_budget");
    return VexaAppBudgetStatus::fromJsonValue(object->value(key));
}

void VexaCreditsAccountManager::deleteAppBudget(const QString& app,
                                                const std::optional<QString>& tokenOverride) const
{
    const QString token = bearerToken(tokenOverride);
    const QString name = app.trimmed();
    // Without this check a blank name would leave the path ending in "/app-budgets/", which names
    // no app.
    if (name.isEmpty())
        throw VexaCreditsError::serverError(400, kMissingApp);
    // One path segment: what a path allows stays, except "/", "?" and "#".
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(name, "!$&'()*+,;=:@"));
    // An app called "a/b c" is now the segment "a%2Fb%20c", so its slash cannot split the path.
    detail::VexaGatewayRequest request;
    request.method = "DELETE";
    request.url = detail::gatewayAddress(resolvedGateway(),
                                         QStringLiteral("/v1/app-budgets/") + segment, true);
    request.timeoutMs = kBudgetTimeoutMs;
    request.headers = bearerHeaders(token);
    request.bearer = true;
    // Only the status matters; the body is read just for the text of a server error.
    checkBearerStatus(detail::sendGatewayRequest(request));
}

VexaGatewayAIModelsResponse VexaCreditsAccountManager::fetchAvailableAIProviders(
    const std::optional<QString>& tokenOverride) const
{
    const QString token = bearerToken(tokenOverride);
    detail::VexaGatewayRequest request;
    request.method = "GET";
    request.url = detail::gatewayAddress(resolvedGateway(), QStringLiteral("/v1/ai/models"), true);
    request.timeoutMs = kReadTimeoutMs;
    request.headers = bearerHeaders(token);
    request.bearer = true;
    const detail::VexaGatewayReply reply = detail::sendGatewayRequest(request);
    // Throws for 401 and other failures, so decoding below sees only replies from 200 to 299.
    checkBearerStatus(reply);
    return decodeReply<VexaGatewayAIModelsResponse>(reply.body, "VexaGatewayAIModelsResponse");
}

void VexaCreditsAccountManager::signOut()
{
    // savedToken() is used instead of bearerToken() because the latter throws when there is no
    // token. In that case the request is skipped and only the local clearing runs.
    if (const std::optional<QString> token = savedToken()) {
        try {
            detail::VexaGatewayRequest request;
            request.method = "POST";
            request.url =
                detail::gatewayAddress(resolvedGateway(), QStringLiteral("/v1/logout"), true);
            request.timeoutMs = kSignOutTimeoutMs;
            // This throws for a token that cannot go in a header; being inside the try, it still
            // lets the local token be cleared.
            request.headers = bearerHeaders(*token);
            request.bearer = true;
            // The reply is dropped without checkBearerStatus, so a session that has already
            // expired does not stop the sign-out.
            detail::sendGatewayRequest(request);
        } catch (...) {
            // The session ends locally whatever the gateway says.
        }
    }
    // Outside the try and after it, so it runs whether the request succeeded, failed or was never
    // made.
    clearLocalToken();
}

/*
 * Builds chat requests from a system and a user prompt, sends the one-shot ones, and reads text,
 * errors and credit balances out of replies. In complete(), buildRequest() gets the bearer from
 * credential(), the transport sends, and a failed status goes to parseHTTPError(). A good reply
 * first passes through extractBillingBalance() for the credits provider and then through
 * extractNonStreamingContent(), so the balance is handed on before the text is returned.
 * completeStreaming() only creates a VexaAIStream. The extractors are static, keep no state and
 * answer an unknown shape with an empty optional instead of throwing.
 */
#include "Cloud/VexaAIClient.h"

#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaCreditsAccountStore.h"
#include "Utilities/VexaJsonObject.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTextBoundaryFinder>
#include <QThread>
#include <cmath>

namespace {

// buildRequest() picks between these two by its stream flag.
constexpr int kOneShotTimeoutMs = 90000;
constexpr int kStreamingTimeoutMs = 180000;
// Counted in user-perceived characters, because firstCharacters() makes the cut.
constexpr qsizetype kErrorMessageLength = 300;
// How long a worker thread waits for the GUI thread to take a balance before it goes on.
constexpr int kStoreHandOffWaitMs = 30000;

// The first `count` user-perceived characters of the text.
QString firstCharacters(const QString& text, qsizetype count)
{
    // A plain left(count) could split a surrogate pair or part a letter from its combining mark.
    // With count 2 and the text e, combining acute, x, y, the boundaries fall at 2 and 3, so three
    // code units come back.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        // The finder answers -1 past the last boundary, so a text shorter than count is returned
        // whole.
        if (next < 0)
            return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

// An empty string still counts as a value; only a missing key or another JSON type gives none.
// Callers that want non-empty text must test for it themselves.
std::optional<QString> stringMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// The elements of an array whose elements are all objects; none for anything else.
std::optional<QList<QJsonObject>> objectArray(const QJsonValue& value)
{
    // One element that is not an object rejects the whole array. An empty array gives an empty
    // list, which differs from none, so firstChoice() tests for both.
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

// The first choice of a chat-completions reply: "choices" is a non-empty array of objects.
std::optional<QJsonObject> firstChoice(const QJsonObject& object)
{
    const std::optional<QList<QJsonObject>> choices =
        objectArray(object.value(QStringLiteral("choices")));
    if (!choices || choices->isEmpty())
        return std::nullopt;
    return choices->first();
}

} // namespace

// A null session is replaced by the standard transport, because complete() dereferences session_
// without a test. The account manager may be null and the callback empty: credential() and
// deliverLiveBillingBalance() check for that.
VexaAIClient::VexaAIClient(std::shared_ptr<VexaHttpTransport> session,
                           std::shared_ptr<VexaCreditsAccountManager> accountManager,
                           BillingUpdate onBillingUpdate)
    : session_(session ? std::move(session) : VexaHttpTransport::standard()),
      accountManager_(std::move(accountManager)), onBillingUpdate_(std::move(onBillingUpdate))
{
}

// --- The request ---------------------------------------------------------------------------

std::optional<QString> VexaAIClient::credential(const VexaAIConfig& config, const QUrl& endpoint,
                                                const std::optional<QString>& apiKey) const
{
    // A key made only of blanks becomes empty here and so counts as not given.
    const QString given = apiKey.value_or(QString()).trimmed();
    switch (config.provider) {
    case VexaAIProvider::ollamaLocal:
        // A key given for this provider is ignored, not sent.
        return std::nullopt;
    case VexaAIProvider::openAI:
        if (given.isEmpty() || !detail::isHeaderSafe(given))
            throw VexaAIClientError::missingAPIKey();
        return given;
    case VexaAIProvider::corvantOnCredits: {
        // A given key wins over the saved token. One that fails the header check throws; it does
        // not fall back to the token.
        if (!given.isEmpty()) {
            if (!detail::isHeaderSafe(given))
                throw VexaAIClientError::missingAPIKey();
            return given;
        }
        // The saved account token opens the user's credits: it goes only to the gateway it
        // belongs to, never to an endpoint typed elsewhere.
        const QUrl gateway(VexaCreditsAccountManager::resolvedGatewayURL(
            accountManager_ ? accountManager_->gatewayURLOverride() : std::nullopt));
        // The null test comes first because the token is read through the manager below. The token
        // is not even fetched until the endpoint has passed both checks.
        if (!accountManager_ || !detail::isSameOrigin(endpoint, gateway) ||
            !detail::mayCarryCredential(endpoint))
            throw VexaAIClientError::missingAPIKey();
        const std::optional<QString> token = accountManager_->savedToken();
        if (!token || token->isEmpty() || !detail::isHeaderSafe(*token))
            throw VexaAIClientError::missingAPIKey();
        return token;
    }
    }
    // Reached only by a provider value without a case above; the request then goes out without a
    // credential.
    return std::nullopt;
}

VexaHttpRequest VexaAIClient::buildRequest(const QString& systemPrompt, const QString& userPrompt,
                                           const VexaAIConfig& config,
                                           const std::optional<QString>& apiKey, bool stream) const
{
    // Only web addresses: Qt Network would also read files and resources.
    const QUrl url(config.endpointURL, QUrl::StrictMode);
    // Checked before the credential is looked up, so a bad address is reported as invalidEndpoint
    // even when the key is missing too.
    if (!detail::isWebAddress(url))
        throw VexaAIClientError::invalidEndpoint();
    const std::optional<QString> bearer = credential(config, url, apiKey);
    const bool ollama = config.provider == VexaAIProvider::ollamaLocal;

    VexaHttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeoutMs = stream ? kStreamingTimeoutMs : kOneShotTimeoutMs;
    const auto add = [&request](const QByteArray& name, const QByteArray& value) {
        request.headers.append(qMakePair(name, value));
    };
    add("Content-Type", "application/json");
    // Ollama streams one JSON object per line, not server-sent events, so it is not asked for an
    // event stream.
    if (stream && !ollama)
        add("Accept", "text/event-stream");
    // The flag is set together with the header, so among the requests built here it is true
    // exactly for those that hold a bearer. Keep the two in one block.
    if (bearer) {
        add("Authorization", "Bearer " + bearer->toUtf8());
        request.carriesCredential = true;
    }
    if (config.provider == VexaAIProvider::corvantOnCredits)
        add("X-Corvant-App", VexaCreditsAccountManager::currentAppHeader().toUtf8());

    QJsonObject body;
    body.insert(QStringLiteral("model"), config.model);
    body.insert(QStringLiteral("messages"),
                QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                       {QStringLiteral("content"), systemPrompt}},
                           QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                       {QStringLiteral("content"), userPrompt}}});
    // Ollama streams unless told otherwise, so a one-shot request to it must say false outright.
    // The chat-completions routes send a whole reply by default, and the field is left out for
    // them.
    if (stream)
        body.insert(QStringLiteral("stream"), true);
    else if (ollama)
        body.insert(QStringLiteral("stream"), false);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

// --- One-shot completion -------------------------------------------------------------------

QString VexaAIClient::complete(const QString& systemPrompt, const QString& userPrompt,
                               const VexaAIConfig& config, const std::optional<QString>& apiKey,
                               VexaCreditsCancellation* cancellation) const
{
    const VexaHttpRequest request = buildRequest(systemPrompt, userPrompt, config, apiKey, false);
    const VexaHttpResult result = vexaHttpSend(*session_, request, cancellation);
    // The exchange ended without an exception but also without a response, so there is no status
    // to judge.
    if (!result.response)
        throw VexaAIClientError::emptyResponse();
    // Thrown before the balance is read: a failed reply forwards none.
    if (!result.response->isSuccess())
        throw parseHTTPError(result.response->statusCode, result.body);

    const std::optional<QJsonObject> object = detail::parseJsonObject(result.body);
    if (config.provider == VexaAIProvider::corvantOnCredits) {
        // A body that is not a JSON object does not stop this step, since the response headers can
        // still hold the balance. The caller may thus receive a balance and then emptyResponse.
        const VexaAIBillingBalance balance =
            extractBillingBalance(&*result.response, object ? &*object : nullptr);
        if (!balance.isEmpty())
            notifyBillingUpdate(balance.availableUSD, balance.creditsAvailable);
    }
    // Text that is present but empty is returned as an empty string; emptyResponse is for replies
    // in which no text field was found.
    if (object)
        if (std::optional<QString> text = extractNonStreamingContent(*object))
            return *text;
    throw VexaAIClientError::emptyResponse();
}

std::unique_ptr<VexaAIStream>
VexaAIClient::completeStreaming(const QString& systemPrompt, const QString& userPrompt,
                                const VexaAIConfig& config,
                                const std::optional<QString>& apiKey) const
{
    // The stream's constructor is private and open to this class as a friend, which
    // std::make_unique is not. The stream's client_ member is a value, so it does not refer back
    // to this object.
    return std::unique_ptr<VexaAIStream>(
        new VexaAIStream(*this, systemPrompt, userPrompt, config, apiKey));
}

// --- Reading replies -----------------------------------------------------------------------

std::optional<QString> VexaAIClient::extractNonStreamingContent(const QJsonObject& object)
{
    // The shapes are tried in a fixed order: choices, then a top-level message, then response. A
    // choice without usable text falls through to the next shape.
    if (const std::optional<QJsonObject> choice = firstChoice(object)) {
        const QJsonValue message = choice->value(QStringLiteral("message"));
        if (message.isObject()) {
            const QJsonValue content = message.toObject().value(QStringLiteral("content"));
            if (content.isString())
                return content.toString().trimmed();
            // Content may also come as a list of parts. Parts without a text are skipped and the
            // rest go on lines of their own: "One", an image part and "Two" give "One", a line
            // break and "Two".
            if (const std::optional<QList<QJsonObject>> parts = objectArray(content)) {
                QStringList texts;
                for (const QJsonObject& part : *parts)
                    if (const std::optional<QString> text =
                            stringMember(part, QStringLiteral("text")))
                        texts.append(*text);
                const QString joined = texts.join(QLatin1Char('\n'));
                if (!joined.isEmpty())
                    return joined.trimmed();
            }
        }
    }
    const QJsonValue message = object.value(QStringLiteral("message"));
    if (message.isObject())
        if (const std::optional<QString> content =
                stringMember(message.toObject(), QStringLiteral("content")))
            return content->trimmed();
    if (const std::optional<QString> response = stringMember(object, QStringLiteral("response")))
        return response->trimmed();
    return std::nullopt;
}

// Unlike the one-shot text, pieces are not trimmed: blanks at their edges separate words. "Hello "
// followed by "you" must not become "Helloyou".
std::optional<QString> VexaAIClient::extractOpenAIStreamDelta(const QJsonObject& object)
{
    const std::optional<QJsonObject> choice = firstChoice(object);
    if (!choice)
        return std::nullopt;
    const QJsonValue delta = choice->value(QStringLiteral("delta"));
    if (delta.isObject()) {
        const QJsonValue content = delta.toObject().value(QStringLiteral("content"));
        if (content.isString())
            return content.toString();
        if (const std::optional<QList<QJsonObject>> parts = objectArray(content)) {
            // Parts are joined without a line break here, as they continue one running text.
            QString joined;
            for (const QJsonObject& part : *parts)
                joined += stringMember(part, QStringLiteral("text")).value_or(QString());
            // An empty join ends the search at once; message and text are not tried.
            if (joined.isEmpty())
                return std::nullopt;
            return joined;
        }
    }
    // Reached when the delta is missing or its content is neither a string nor a list of objects,
    // as in an event that only names the role. Such an event usually ends as none.
    const QJsonValue message = choice->value(QStringLiteral("message"));
    if (message.isObject())
        if (std::optional<QString> content =
                stringMember(message.toObject(), QStringLiteral("content")))
            return content;
    return stringMember(*choice, QStringLiteral("text"));
}

std::optional<QString> VexaAIClient::extractOllamaStreamDelta(const QJsonObject& object)
{
    // A message object without string content does not end the search; response is still tried.
    const QJsonValue message = object.value(QStringLiteral("message"));
    if (message.isObject())
        if (std::optional<QString> content =
                stringMember(message.toObject(), QStringLiteral("content")))
            return content;
    return stringMember(object, QStringLiteral("response"));
}

VexaAIClientError VexaAIClient::parseHTTPError(int statusCode, const QByteArray& data)
{
    // Kept as the last resort for the error text and for the search for the budget code below.
    const QString raw = detail::utf8Text(data).trimmed();
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<QString> app;
    if (const std::optional<QJsonObject> root = detail::parseJsonObject(data)) {
        const QJsonValue errorValue = root->value(QStringLiteral("error"));
        // "error" may be a string or an object. When it is no object, an empty one takes its
        // place, so the lookups in it find nothing and need no test.
        const QJsonObject error = errorValue.isObject() ? errorValue.toObject() : QJsonObject();
        // Picks the first candidate that is present, even an empty one, so the order of each list
        // below is its priority.
        const auto first = [](std::initializer_list<std::optional<QString>> candidates) {
            for (const std::optional<QString>& candidate : candidates)
                if (candidate)
                    return candidate;
            return std::optional<QString>();
        };
        // With "error" as the string "x" and "code" as "y" the result is "x"; with "error" as an
        // object holding code "a" and type "b" it is "a".
        code = first({stringMember(*root, QStringLiteral("error")),
                      stringMember(error, QStringLiteral("code")),
                      stringMember(error, QStringLiteral("type")),
                      stringMember(*root, QStringLiteral("code"))});
        message = first({stringMember(*root, QStringLiteral("message")),
                         stringMember(error, QStringLiteral("message"))});
        app = first({stringMember(*root, QStringLiteral("app")),
                     stringMember(error, QStringLiteral("app"))});
    }

    const QString budgetCode = QStringLiteral("app_budget_exceeded");
    if (statusCode == 402) {
        // The raw body is searched too, which finds the budget code when the body is not JSON or
        // holds it in another field. Case is ignored in both tests.
        if ((code && code->toLower() == budgetCode) || raw.toLower().contains(budgetCode))
            return VexaAIClientError::appBudgetExceeded(app, message);
        return VexaAIClientError::insufficientCredits(message);
    }
    // A non-empty message wins, then a non-empty code, then the whole body. An empty message
    // beside the code "bad_model" gives "bad_model".
    QString text = raw;
    if (message && !message->isEmpty())
        text = *message;
    else if (code && !code->isEmpty())
        text = *code;
    return VexaAIClientError::httpError(statusCode, firstCharacters(text, kErrorMessageLength));
}

std::optional<double> VexaAIClient::parseFiniteDouble(const QJsonValue& value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        // Locale-independent: a dot is the decimal separator whatever the user's locale.
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Texts such as "nan" and "inf" convert successfully, so they have to be turned away here.
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

VexaAIBillingBalance VexaAIClient::extractBillingBalance(const VexaHttpResponse* http,
                                                         const QJsonObject* jsonObject)
{
    VexaAIBillingBalance balance;
    if (jsonObject) {
        const QJsonValue billing = jsonObject->value(QStringLiteral("corvanton_billing"));
        if (billing.isObject()) {
            const QJsonObject b = billing.toObject();
            balance.availableUSD = parseFiniteDouble(b.value(QStringLiteral("available_usd")));
            // The micros count only when available_usd is missing or unreadable: 2500000 becomes
            // 2.5 dollars. A zero in available_usd is a value and stays.
            if (!balance.availableUSD)
                if (const std::optional<double> micros =
                        parseFiniteDouble(b.value(QStringLiteral("available_micros"))))
                    balance.availableUSD = *micros / 1'000'000.0;
            balance.creditsAvailable =
                parseFiniteDouble(b.value(QStringLiteral("credits_available")));
        }
    }
    // Dereferences http without a test, so each call below checks the pointer first. The header
    // text goes through the same parser as the JSON values, so " 2.50 " reads as 2.5.
    const auto fromHeader = [http](const QByteArray& name) -> std::optional<double> {
        const std::optional<QByteArray> value = http->header(name);
        if (!value)
            return std::nullopt;
        return parseFiniteDouble(QJsonValue(QString::fromLatin1(*value)));
    };
    if (!balance.availableUSD && http)
        balance.availableUSD = fromHeader("X-Corvant-Available-Usd");
    if (!balance.creditsAvailable && http)
        balance.creditsAvailable = fromHeader("X-Corvant-Credits-Available");
    return balance;
}

// --- The live balance ----------------------------------------------------------------------

void VexaAIClient::notifyBillingUpdate(std::optional<double> availableUSD,
                                       std::optional<double> creditsAvailable) const
{
    detail::deliverLiveBillingBalance(onBillingUpdate_, availableUSD, creditsAvailable);
}

void detail::deliverLiveBillingBalance(const VexaAIClient::BillingUpdate& callback,
                                       std::optional<double> availableUSD,
                                       std::optional<double> creditsAvailable)
{
    // A callback replaces the store entirely and runs on the calling thread.
    if (callback) {
        callback(availableUSD, creditsAvailable);
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no GUI thread to hand the balance to, so it is
    // dropped.
    if (!app)
        return;
    // On the GUI thread the store is called directly. Queuing and then waiting would block the
    // very thread that has to run the queued call, until the wait timed out.
    if (QThread::currentThread() == app->thread()) {
        VexaCreditsAccountStore::shared().applyLiveBillingBalance(availableUSD, creditsAvailable);
        return;
    }
    // Shared with the queued call, which may run after the wait below has given up and this
    // function has returned. A semaphore on the stack would be gone by then.
    auto taken = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        app,
        [taken, availableUSD, creditsAvailable] {
            VexaCreditsAccountStore::shared().applyLiveBillingBalance(availableUSD,
                                                                      creditsAvailable);
            taken->release();
        },
        Qt::QueuedConnection);
    // The result is ignored on purpose of the time limit: after 30 seconds the caller goes on, and
    // the queued call can still update the store later.
    taken->tryAcquire(1, kStoreHandOffWaitMs);
}

/*
 * Runs a chat turn in which a model may call tools: it builds the message list, posts it, carries
 * out the calls in the reply, appends their results and posts the longer list again. The list
 * lives in the loop and grows with each round, so the model sees its own calls and their results.
 * A reply is read from one of three JSON shapes, and calls come from its native list or, when that
 * gives none, from JSON written in its text. Cancellation is checked before each request and each
 * tool call. Separate helpers shorten text, summarise calls and word errors for the user.
 */
#include "Cloud/VexaAgentChatEngine.h"

#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaCreditsCancellation.h"
#include "Cloud/VexaNetworkError.h"
#include "Localization/VexaText.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <QUuid>
#include <algorithm>

namespace {

// Counted in history entries, before blank and error entries are dropped, so fewer than ten may be
// sent.
constexpr int historyWindow = 10;
// This limit and the two other text limits count grapheme clusters, not bytes or UTF-16 units, so
// a cut never splits an emoji or an accented letter.
constexpr int historyTextLimit = 2400;
constexpr int toolOutputLimit = 6000;
constexpr int requestTimeoutMs = 90000;
constexpr int summaryValueLimit = 36;

// The first `limit` characters (grapheme clusters) of the text; `cut` tells whether more
// followed.
QString firstCharacters(const QString& text, int limit, bool* cut = nullptr)
{
    // Reset up front because the early returns below leave without touching it again.
    if (cut)
        *cut = false;
    if (text.size() <= limit) // never more clusters than code units
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    // Each pass moves over one whole cluster. With limit 2 and an "e", a combining accent and an
    // "x" (three code units), the boundaries are 2 and 3, so the whole text fits and nothing is
    // cut.
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++count;
    }
    // Reaching the limit exactly at the end of the text is not a cut; without this check a full
    // text would be marked as shortened.
    if (position >= text.size())
        return text;
    if (cut)
        *cut = true;
    return text.left(position);
}

// The marker tells the model that the output goes on. It is added after the cut, so a shortened
// output is slightly longer than the limit: 6001 characters become the first 6000 plus the marker.
QString truncatedToolOutput(const QString& output)
{
    bool cut = false;
    const QString head = firstCharacters(output, toolOutputLimit, &cut);
    return cut ? head + QStringLiteral("\n…[truncated]") : output;
}

// Supplies an id for calls that arrive without one as a string, and for calls found in plain text.
QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A null token means the turn cannot be cancelled, so the check passes.
void throwIfCancelled(VexaCreditsCancellation* cancellation)
{
    if (cancellation && cancellation->isCancelled())
        throw VexaAgentCancelledError();
}

QJsonObject textMessage(const QString& role, const QString& content)
{
    return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

} // namespace

QString VexaAgentCancelledError::localizedDescription() const
{
    return vexaText(QStringLiteral("The request was cancelled."),
                    QStringLiteral("İstek iptal edildi."));
}

VexaAgentChatEngine::VexaAgentChatEngine(std::shared_ptr<VexaHttpTransport> session,
                                         std::shared_ptr<VexaCreditsAccountManager> accountManager,
                                         VexaAIClient::BillingUpdate onBillingUpdate)
    : client_(std::move(session), std::move(accountManager), std::move(onBillingUpdate))
{
}

QString VexaAgentChatEngine::runAgentLoop(
    const QString& systemPrompt, const QList<VexaAgentChatMessage>& history,
    const QString& userMessage, const QList<VexaAgentToolDefinition>& tools,
    const VexaAIConfig& config, const std::optional<QString>& apiKey, int maxSteps,
    const StepHandler& onToolStep, const ToolExecutor& executeTool,
    VexaCreditsCancellation* cancellation) const
{
    QJsonArray messages{textMessage(QStringLiteral("system"), systemPrompt)};
    // Only the newest entries are sent: with 25 entries the loop starts at index 15 and ends at
    // 24. A shorter history starts at 0, since the difference would be negative.
    const qsizetype first = std::max<qsizetype>(0, history.size() - historyWindow);
    for (qsizetype i = first; i < history.size(); ++i) {
        const VexaAgentChatMessage& message = history.at(i);
        // Error entries are texts shown to the user, not part of the conversation, and blank ones
        // carry nothing for the model.
        if (message.isError || message.text.trimmed().isEmpty())
            continue;
        messages.append(textMessage(message.role == VexaAgentChatMessage::Role::assistant
                                        ? QStringLiteral("assistant")
                                        : QStringLiteral("user"),
                                    firstCharacters(message.text, historyTextLimit)));
    }
    // The new message goes last and, unlike history entries, is not shortened.
    messages.append(textMessage(QStringLiteral("user"), userMessage));

    QJsonArray toolList;
    for (const auto& tool : tools)
        toolList.append(tool.toOpenAIDictionary());
    // A step is one reply together with all its tool calls, not a single call. A request for 0
    // steps becomes 1, and one for 50 becomes 14.
    const int budget = std::clamp(maxSteps, 1, 14);
    int steps = 0;

    for (;;) {
        throwIfCancelled(cancellation);
        const SingleTurnResult reply =
            sendSingleTurn(messages, toolList, config, apiKey, true, cancellation);

        // The text is searched for a call only when the native list gave none, so a reply that
        // uses both forms does not run its call twice.
        QList<VexaAgentToolCall> calls = reply.toolCalls;
        if (calls.isEmpty())
            if (std::optional<VexaAgentToolCall> fallback = parseFallbackJSONToolCall(reply.text))
                calls.append(*fallback);
        // No call in either form means the model has finished. A blank answer is replaced by a
        // short notice so that the caller does not get an empty string.
        if (calls.isEmpty()) {
            const QString answer = reply.text.trimmed();
            if (!answer.isEmpty())
                return answer;
            return vexaText(QStringLiteral("Done."), QStringLiteral("Tamamlandı."), {},
                            VexaLanguageInfo::current());
        }

        // A reply may ask for several calls at once, but not for the executor to run without
        // end: a reply over the limit runs none of them.
        if (calls.size() > maxToolCallsPerReply)
            throw VexaAIClientError::tooManyToolCalls(maxToolCallsPerReply);

        // The form of the request decides the form of the results: native calls are answered with
        // "tool" messages that carry the call's id, calls found in text with ordinary user
        // messages.
        const bool native = !reply.rawToolCalls.isEmpty();
        if (native) {
            // The assistant message must come before the results, because each "tool" message
            // refers to a call listed here. The list goes back as received.
            QJsonObject assistant{{QStringLiteral("role"), QStringLiteral("assistant")},
                                  {QStringLiteral("tool_calls"), reply.rawToolCalls}};
            if (!reply.text.isEmpty())
                assistant.insert(QStringLiteral("content"), reply.text);
            messages.append(assistant);
        } else {
            messages.append(textMessage(QStringLiteral("assistant"), reply.text));
        }

        // An optional rather than a plain string, so that a tool which asks for a person with an
        // empty output still ends the turn.
        std::optional<QString> stopText;
        for (const VexaAgentToolCall& call : calls) {
            throwIfCancelled(cancellation);
            // Without an executor the call gets a default-constructed result, and the loop goes on
            // as with a real one.
            const VexaAgentToolResult result =
                executeTool ? executeTool(call) : VexaAgentToolResult{};
            // Only the copy for the model is shortened; the text that may end the turn below is
            // the full output.
            const QString output = truncatedToolOutput(result.output);
            const VexaAgentStepRecord step{QUuid::createUuid(), call.name, summarizeCall(call),
                                           result.ok, QDateTime::currentDateTimeUtc()};
            if (onToolStep)
                onToolStep(step);
            if (native)
                messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("tool")},
                                            {QStringLiteral("tool_call_id"), call.id},
                                            {QStringLiteral("name"), call.name},
                                            {QStringLiteral("content"), output}});
            else
                messages.append(textMessage(QStringLiteral("user"),
                                            QStringLiteral("[Tool result for ") + call.name +
                                                QStringLiteral("]:\n") + output));
            // The remaining calls of this reply still run. If several results ask for a person,
            // the last one's output is returned.
            if (result.requiresHumanAction)
                stopText = result.output;
        }
        if (stopText)
            return *stopText;
        // Checked after the tools have run, so the last permitted step still has its effects but
        // its results are not sent to the model. With a budget of 1, one request is made, its
        // calls run and this notice is returned.
        if (++steps == budget)
            return vexaText(QStringLiteral("Reached maximum tool steps for this turn. Ask a "
                                           "follow-up to continue."),
                            QStringLiteral("Bu tur için maksimum araç adımına ulaşıldı. Devam "
                                           "etmek için yeni bir talimat verebilirsiniz."),
                            {}, VexaLanguageInfo::current());
    }
}

// Sends the list once and turns the reply into text and calls. It calls itself at most once, to
// repeat the request without tools.
VexaAgentChatEngine::SingleTurnResult
VexaAgentChatEngine::sendSingleTurn(const QJsonArray& messages, const QJsonArray& tools,
                                    const VexaAIConfig& config,
                                    const std::optional<QString>& apiKey, bool allowTools,
                                    VexaCreditsCancellation* cancellation) const
{
    // Only web addresses: Qt Network would also read files and resources.
    const QUrl url(config.endpointURL, QUrl::StrictMode);
    if (!detail::isWebAddress(url))
        throw VexaAIClientError::invalidEndpoint();
    // An empty result means that the request goes out with no Authorization header.
    const std::optional<QString> bearer = client_.credential(config, url, apiKey);
    const bool ollama = config.provider == VexaAIProvider::ollamaLocal;

    VexaHttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeoutMs = requestTimeoutMs;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    if (bearer) {
        request.headers.append(
            qMakePair(QByteArray("Authorization"), "Bearer " + bearer->toUtf8()));
        // Set only together with the header, so the flag and the header always agree.
        request.carriesCredential = true;
    }
    if (config.provider == VexaAIProvider::corvantOnCredits)
        request.headers.append(qMakePair(QByteArray("X-Corvant-App"),
                                         VexaCreditsAccountManager::currentAppHeader().toUtf8()));

    QJsonObject body{{QStringLiteral("model"), config.model},
                     {QStringLiteral("messages"), messages},
                     {QStringLiteral("stream"), false}};
    // An empty tool list is left out of the body altogether, and "tool_choice" is not sent to
    // Ollama.
    if (allowTools && !tools.isEmpty()) {
        body.insert(QStringLiteral("tools"), tools);
        if (!ollama)
            body.insert(QStringLiteral("tool_choice"), QStringLiteral("auto"));
    }
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);

    VexaHttpResult result;
    try {
        result = vexaHttpSend(*client_.session(), request, cancellation);
    } catch (const VexaNetworkError&) {
        // Cancelling can surface as a network error from the transport. Asking the token here lets
        // the caller see a cancelled turn instead of a failed connection.
        if (cancellation && cancellation->isCancelled())
            throw VexaAgentCancelledError();
        throw;
    }
    if (!result.response)
        throw VexaAIClientError::emptyResponse();
    if (!result.response->isSuccess()) {
        // A local model without tool support can refuse the whole request, so it is repeated
        // without tools. Passing false for allowTools keeps a second refusal from starting another
        // repeat. The next round of the loop offers the tools again.
        if (ollama && allowTools && result.response->statusCode == 400 &&
            QString::fromUtf8(result.body).toLower().contains(u"tool"))
            return sendSingleTurn(messages, QJsonArray(), config, apiKey, false, cancellation);
        throw VexaAIClient::parseHTTPError(result.response->statusCode, result.body);
    }

    // Invalid JSON gives a null document, which fails the object check just as an array does.
    const QJsonDocument document = QJsonDocument::fromJson(result.body);
    if (!document.isObject())
        throw VexaAIClientError::emptyResponse();
    const QJsonObject object = document.object();

    // The balance is delivered before the message is read, so it is updated even when the reply
    // turns out to hold no usable answer.
    if (config.provider == VexaAIProvider::corvantOnCredits) {
        const VexaAIBillingBalance balance =
            VexaAIClient::extractBillingBalance(&*result.response, &object);
        if (!balance.isEmpty())
            detail::deliverLiveBillingBalance(client_.onBillingUpdate(), balance.availableUSD,
                                              balance.creditsAvailable);
    }

    // Shared by the two reply shapes that hold a message object. Content that is neither a string
    // nor a joinable array leaves the text empty, which is normal for a reply made only of tool
    // calls.
    const auto fromMessage = [](const QJsonObject& message, bool joinParts) {
        SingleTurnResult turn;
        const QJsonValue content = message.value(u"content");
        if (content.isString()) {
            turn.text = content.toString();
        } else if (joinParts && content.isArray()) {
            // Parts without a string "text" are skipped: text "a", an image part and text "b" give
            // "a" and "b" on two lines.
            QStringList parts;
            for (const auto& part : content.toArray())
                if (part.isObject() && part.toObject().value(u"text").isString())
                    parts.append(part.toObject().value(u"text").toString());
            turn.text = parts.join(u'\n');
        }
        const NativeToolCalls native = parseNativeToolCalls(message);
        turn.toolCalls = native.calls;
        turn.rawToolCalls = native.raw;
        return turn;
    };

    const QJsonValue choices = object.value(u"choices");
    if (choices.isArray() && !choices.toArray().isEmpty()) {
        // Only the first choice is used, but a single entry that is not an object rules out the
        // whole list, and the other shapes are tried next.
        bool allObjects = true;
        for (const auto& choice : choices.toArray())
            allObjects = allObjects && choice.isObject();
        const QJsonValue message = choices.toArray().first().toObject().value(u"message");
        if (allObjects && message.isObject())
            return fromMessage(message.toObject(), true);
    }
    // The shape of Ollama's chat replies, with the message at the top level.
    if (object.value(u"message").isObject())
        return fromMessage(object.value(u"message").toObject(), false);
    // The last shape is bare text with no call list; a call can then come only from the JSON
    // search in the loop.
    if (object.value(u"response").isString())
        return SingleTurnResult{object.value(u"response").toString(), {}, {}};
    throw VexaAIClientError::emptyResponse();
}

VexaAgentChatEngine::NativeToolCalls
VexaAgentChatEngine::parseNativeToolCalls(const QJsonObject& message)
{
    NativeToolCalls result;
    const QJsonValue list = message.value(u"tool_calls");
    if (!list.isArray())
        return result;
    // Checked before anything is stored, so a malformed list leaves both the calls and the raw
    // list empty.
    for (const auto& entry : list.toArray())
        if (!entry.isObject())
            return result; // not an array of objects
    result.raw = list.toArray();
    for (const auto& entry : result.raw) {
        const QJsonObject call = entry.toObject();
        const QJsonValue function = call.value(u"function");
        if (!function.isObject() || !function.toObject().value(u"name").isString())
            continue;
        const QJsonObject fn = function.toObject();
        const QJsonValue id = call.value(u"id");
        const QJsonValue arguments = fn.value(u"arguments");
        // Stays empty when the arguments are missing or unreadable; the call is kept and the
        // executor receives no arguments.
        QJsonObject argumentObject;
        // OpenAI-style replies carry the arguments as a string holding JSON, which needs a second
        // parse; others send the object itself.
        if (arguments.isString()) {
            const QJsonDocument parsed = QJsonDocument::fromJson(arguments.toString().toUtf8());
            if (parsed.isObject())
                argumentObject = parsed.object();
        } else if (arguments.isObject()) {
            argumentObject = arguments.toObject();
        }
        result.calls.append(VexaAgentToolCall{
            id.isString() ? id.toString() : newIdentifier(), fn.value(u"name").toString(),
            AnySendableValue::objectFromFoundation(argumentObject)});
    }
    return result;
}

std::optional<VexaAgentToolCall> VexaAgentChatEngine::parseFallbackJSONToolCall(const QString& text)
{
    const QString trimmed = text.trimmed();
    // A cheap test that spares ordinary answers the JSON parse.
    if (!trimmed.contains(QStringLiteral("\"tool\"")))
        return std::nullopt;
    QString candidate;
    const qsizetype open = trimmed.indexOf(QStringLiteral("```json"));
    // The search starts after the seven characters of the opening fence, so that the opening is
    // not taken for the close. With the fence at 0 and a 12-character object right behind it, the
    // close is at 19 and the middle is 12 characters from position 7.
    const qsizetype close = open >= 0 ? trimmed.indexOf(QStringLiteral("```"), open + 7) : -1;
    // A complete fence may have prose around it. Without one, the whole trimmed text must look
    // like an object, so a brace inside a sentence is not taken for a call.
    if (open >= 0 && close >= 0)
        candidate = trimmed.mid(open + 7, close - open - 7).trimmed();
    else if (trimmed.startsWith(u'{') && trimmed.endsWith(u'}'))
        candidate = trimmed;
    else
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(candidate.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue tool = object.value(u"tool");
    // A blank name is refused, and the reply then counts as a plain answer.
    if (!tool.isString() || tool.toString().trimmed().isEmpty())
        return std::nullopt;
    const QJsonValue arguments = object.value(u"arguments");
    return VexaAgentToolCall{newIdentifier(), tool.toString().trimmed(),
                             AnySendableValue::objectFromFoundation(
                                 arguments.isObject() ? arguments.toObject() : QJsonObject())};
}

// Builds the short line shown for a step from at most two arguments. For example, a call with
// apiToken and url set to "y" gives name(apiToken=••••, url=y).
QString VexaAgentChatEngine::summarizeCall(const VexaAgentToolCall& call)
{
    if (call.arguments.isEmpty())
        return call.name;
    QStringList pairs;
    // QMap keeps its keys in ascending order.
    for (auto it = call.arguments.cbegin(); it != call.arguments.cend() && pairs.size() < 2; ++it) {
        // Lower-cased for the comparison only, so "apiToken" matches while the summary keeps the
        // key's own spelling.
        const QString key = it.key().toLower();
        QString value;
        if (key.contains(u"password") || key.contains(u"secret") || key.contains(u"token")) {
            value = QStringLiteral("••••");
        } else {
            // Values that have no string form are shown as an ellipsis.
            value = it.value().stringValue().value_or(QStringLiteral("…"));
            bool cut = false;
            const QString head = firstCharacters(value, summaryValueLimit, &cut);
            if (cut)
                value = head + QStringLiteral("…");
        }
        pairs.append(it.key() + u'=' + value);
    }
    return call.name + u'(' + pairs.join(QStringLiteral(", ")) + u')';
}

// Picks the wording by type first, then by words in the error's description. The pointer must hold
// an exception, since rethrowing a null one is undefined.
QString VexaAgentChatEngine::friendlyErrorMessage(std::exception_ptr error, VexaLanguage language)
{
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. Other types end in the
        // empty handler and go on to the text checks.
        std::rethrow_exception(error);
    } catch (const VexaAIClientError& e) {
        return e.localizedDescription(language);
    } catch (...) {
    }
    const QString description = VexaError::describe(error);
    const QString lower = description.toLower();
    // Tested before the sign-in words, so a description that matches both groups gets the local
    // server message.
    if (lower.contains(u"11434") || lower.contains(u"1234") ||
        lower.contains(u"could not connect") || lower.contains(u"connection refused"))
        return vexaText(QStringLiteral("Could not reach your local AI server (Ollama / LM Studio). "
                                       "Start it or switch to CorvantOn Credits in AI Settings."),
                        QStringLiteral("Yerel AI motoruna (Ollama / LM Studio) ulaşılamadı. "
                                       "Uygulamanın açık olduğundan emin olun veya AI "
                                       "Ayarları'ndan CorvantOn Kredisi seçin."),
                        {}, language);
    if (lower.contains(u"401") || lower.contains(u"unauthorized") ||
        lower.contains(u"invalid_api_key"))
        return vexaText(QStringLiteral("Authentication failed. Check your CorvantOn sign-in or API "
                                       "key in Settings → AI Assistant."),
                        QStringLiteral("Kimlik doğrulama başarısız. Ayarlar → AI Asistan "
                                       "bölümünden CorvantOn oturumunuzu veya API anahtarınızı "
                                       "kontrol edin."),
                        {}, language);
    // Anything not recognised keeps its own description, which does not follow the language
    // argument.
    return description;
}

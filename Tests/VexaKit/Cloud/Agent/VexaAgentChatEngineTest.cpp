/*
 * Drives the agent chat engine's turn loop against a local HTTP server with scripted replies, and
 * checks both what the engine sends and what it hands back. A test queues replies, calls the
 * fixture's run(), and then reads the recorded requests together with the calls, steps and log
 * filled in by the two callbacks. In a turn the model's reply either ends the loop with text or
 * names tools, whose outputs travel back in the next request. The recordings pile up across runs
 * within one test, so request indexes keep counting and the lists must be cleared where a fresh
 * count matters. The parser and error-text tests at the end call static functions and need no
 * server.
 */
#include "Cloud/VexaAgentChatEngine.h"

#include "../AITestSupport.h"
#include "Cloud/VexaCreditsCancellation.h"
#include "VexaTestHttpServer.h"
#include "VexaTestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using vexa::test::HttpReply;
using vexa::test::TestHttpServer;
using V = AnySendableValue;

namespace {

// Wraps a message in the choices[0].message envelope. Other envelopes that the engine reads, such
// as a bare message or a response string, are written out by hand in the tests that need them.
QByteArray chatReply(const QJsonObject& message)
{
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}})
        .toJson(QJsonDocument::Compact);
}

QByteArray textReply(const QString& text)
{
    return chatReply(QJsonObject{{"role", "assistant"}, {"content", text}});
}

// Arguments may be passed as a JSON string or as an object, because the engine has to accept both.
// An Undefined id leaves the key out altogether, which makes the engine invent one.
QJsonObject toolCall(const QJsonValue& id, const QString& name, const QJsonValue& arguments)
{
    QJsonObject call{{"type", "function"},
                     {"function", QJsonObject{{"name", name}, {"arguments", arguments}}}};
    if (!id.isUndefined())
        call.insert("id", id);
    return call;
}

// The text defaults to empty, so the content key is present but blank. That lets a test check that
// the engine drops blank content when it sends the assistant message back.
QByteArray toolReply(const QJsonArray& calls, const QString& text = {})
{
    return chatReply(QJsonObject{{"role", "assistant"}, {"content", text}, {"tool_calls", calls}});
}

// Gives the message a fresh id, the current time and no steps. The history test varies the role,
// the text and the error flag, since these decide what is sent on.
VexaAgentChatMessage message(VexaAgentChatMessage::Role role, const QString& text,
                             bool isError = false)
{
    return VexaAgentChatMessage{
        QUuid::createUuid(), role, text, {}, isError, QDateTime::currentDateTimeUtc()};
}

// The error a call throws; the test fails (and stops) when it throws none or another type.
template <typename E> E thrownBy(const std::function<void()>& work)
{
    return credits_test::thrown<E>(work).value();
}

// The base fixture supplies the server, the provider configurations and the list of received
// balances. This class adds a recording tool executor and step callback, so that a test can
// compare the order of events as well as the final answer.
class AgentChatEngine : public ai_test::ChatServerTest {
protected:
    // Without a manager the fixture's default one is used. Live balances go to the fixture's
    // recorder, so a test that wants the engine's own default handling of balances has to
    // construct the engine itself.
    VexaAgentChatEngine engine(std::shared_ptr<VexaCreditsAccountManager> m = {})
    {
        return VexaAgentChatEngine(VexaHttpTransport::standard(), m ? m : manager(),
                                   recordBalances());
    }
    // The index counts requests since the start of the test, not since the last run. After a run
    // that made one request, the first request of the next run is messagesOf(1).
    QJsonArray messagesOf(int index) const { return bodyOf(index).value("messages").toArray(); }

    // Runs a turn with a recording executor answering from `results` (cycling), with a key.
    QString run(const VexaAgentChatEngine& e, const VexaAIConfig& c, int maxSteps = 5,
                const QList<VexaAgentChatMessage>& history = {},
                const std::optional<QString>& key = QStringLiteral("sk-test"),
                VexaCreditsCancellation* cancellation = nullptr)
    {
        // The system text and the user text are fixed, so a turn without history starts with
        // exactly two messages and tests can address later ones by position: the first assistant
        // message is at index 2.
        return e.runAgentLoop(
            QStringLiteral("You are helpful."), history, QStringLiteral("Do it"), tools, c, key,
            maxSteps,
            [this](const VexaAgentStepRecord& step) {
                log.append(QStringLiteral("step ") + step.summary + (step.ok ? "" : " !ok"));
                steps.append(step);
            },
            [this](const VexaAgentToolCall& call) {
                // The call is recorded before its result is picked, so calls.size() - 1 is its own
                // zero-based number. With two results, the third call has index 2, and 2 % 2 = 0
                // brings back the first result.
                log.append(QStringLiteral("exec ") + call.name);
                calls.append(call);
                const VexaAgentToolResult result =
                    results.isEmpty() ? VexaAgentToolResult{true, QStringLiteral("out"), false}
                                      : results.at((calls.size() - 1) % results.size());
                // Runs while the tool is still executing, before its result reaches the engine. A
                // cancellation made here therefore falls between two tools.
                if (onExecute)
                    onExecute();
                return result;
            },
            cancellation);
    }

    // One declared tool is enough, even for tests whose replies name other tools: the engine
    // passes those names to the executor without matching them against this list.
    QList<VexaAgentToolDefinition> tools{VexaAgentToolDefinition(
        QStringLiteral("search"), QStringLiteral("Search"),
        {{"type", V::string("object")},
         {"properties", V::object({{"q", V::object({{"type", V::string("string")}})}})}})};
    // Both callbacks write here, which shows how they interleave: an "exec" line is followed by
    // the "step" line for the same call, with " !ok" appended on failure.
    QStringList log;
    // Grows over successive runs and also selects the next entry of results, so clearing it
    // restarts the cycle.
    QList<VexaAgentToolCall> calls;
    QList<VexaAgentStepRecord> steps;
    // When empty, each call succeeds with the output "out". The three values of an entry are
    // success, the output text, and whether a human has to act.
    QList<VexaAgentToolResult> results;
    // Optional hook; the cancellation test uses it to act in the middle of a turn.
    std::function<void()> onExecute;
};

} // namespace

TEST_F(AgentChatEngine, NativeToolCallsRunInOrderAndGoBackAsToolMessages)
{
    // The two calls differ on purpose: the first has an id and string arguments, the second has no
    // id and object arguments. Both must end up as the same kind of call.
    const QJsonArray raw{toolCall("c1", "search", R"({"q":"weather"})"),
                         toolCall(QJsonValue::Undefined, "search", QJsonObject{{"q", 5}})};
    server.enqueue("POST", "/chat", HttpReply::json(200, toolReply(raw)));
    server.enqueue("POST", "/chat", HttpReply::json(200, textReply("  It is sunny.  ")));
    // A failed tool does not end the turn. Its text goes back to the model like any other output,
    // and the failure shows in the step record.
    results = {{true, QStringLiteral("rain"), false},
               {false, QStringLiteral("error: busy"), false}};

    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI)), QStringLiteral("It is sunny."));
    EXPECT_EQ(log, (QStringList{"exec search", "step search(q=weather)", "exec search",
                                "step search(q=5) !ok"}));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].id, QStringLiteral("c1"));
    EXPECT_FALSE(QUuid::fromString(calls[1].id).isNull()); // a fresh identifier
    // The value stays a number and does not turn into the text "5", although the summary prints it
    // as q=5.
    EXPECT_EQ(calls[1].arguments.value("q"), V::number(5));

    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.request(0).header("Authorization"), QByteArray("Bearer sk-test"));
    EXPECT_FALSE(server.request(0).hasHeader("X-Corvant-App"));
    const QJsonObject first = bodyOf(0);
    EXPECT_EQ(first.value("model").toString(), QStringLiteral("m"));
    // Compared with a JSON false rather than read through toBool(), which would also give false
    // when the key is absent. The key must really be sent.
    EXPECT_EQ(first.value("stream"), QJsonValue(false));
    EXPECT_EQ(first.value("tool_choice").toString(), QStringLiteral("auto"));
    EXPECT_EQ(first.value("tools").toArray(), QJsonArray{tools[0].toOpenAIDictionary()});
    EXPECT_EQ(first.value("messages").toArray(),
              (QJsonArray{QJsonObject{{"role", "system"}, {"content", "You are helpful."}},
                          QJsonObject{{"role", "user"}, {"content", "Do it"}}}));
    const QJsonArray second = messagesOf(1);
    // Five messages: system, user, the assistant's tool request and one tool message for each of
    // the two calls.
    ASSERT_EQ(second.size(), 5);
    // The tool calls are echoed exactly as received, including the mix of string and object
    // arguments, not rebuilt from the parsed form.
    EXPECT_EQ(second[2].toObject(),
              (QJsonObject{{"role", "assistant"}, {"tool_calls", raw}})); // no empty content
    EXPECT_EQ(
        second[3].toObject(),
        (QJsonObject{
            {"role", "tool"}, {"tool_call_id", "c1"}, {"name", "search"}, {"content", "rain"}}));
    // The identifier invented for the call without an id is also the one its result carries, so
    // the executor and the model's history refer to the same call.
    EXPECT_EQ(second[4].toObject().value("tool_call_id").toString(), calls[1].id);
    EXPECT_EQ(second[4].toObject().value("content").toString(), QStringLiteral("error: busy"));
}

TEST_F(AgentChatEngine, FencedJsonFallbackGoesBackAsUserText)
{
    // The JSON block may follow prose, and the tool name is trimmed: " open " is run as "open".
    const QString reply = QStringLiteral("I will open it.\n```json\n{\"tool\": \" open \", "
                                         "\"arguments\": {\"url\": \"https://a.example\"}}\n```");
    server.enqueue("POST", "/chat", HttpReply::json(200, textReply(reply)));
    // This reply has its message at the top level, without choices, and is read all the same.
    server.enqueue("POST", "/chat", HttpReply::json(200, R"({"message":{"content":"Opened."}})"));
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI)), QStringLiteral("Opened."));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].name, QStringLiteral("open"));
    const QJsonArray second = messagesOf(1);
    ASSERT_EQ(second.size(), 4);
    // The model sees its own reply again in full, prose and fence included. As there was no native
    // call to refer to, the result follows as a user message with a prefix naming the tool.
    EXPECT_EQ(second[2].toObject(), (QJsonObject{{"role", "assistant"}, {"content", reply}}));
    EXPECT_EQ(second[3].toObject(),
              (QJsonObject{{"role", "user"}, {"content", "[Tool result for open]:\nout"}}));
}

TEST_F(AgentChatEngine, OllamaIsAskedOnceMoreWithoutTools)
{
    // "Tools" is capitalised here and lower-case in the later replies, so the engine's search for
    // the word must ignore case.
    server.enqueue("POST", "/chat",
                   HttpReply::json(400, R"({"error":"llama3 does not support Tools"})"));
    server.enqueue("POST", "/chat",
                   HttpReply::json(200, R"({"message":{"role":"assistant","content":"plain"}})"));
    EXPECT_EQ(run(engine(), config(VexaAIProvider::ollamaLocal)), QStringLiteral("plain"));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(server.request(0).hasHeader("Authorization")); // the key is ignored
    EXPECT_TRUE(bodyOf(0).contains("tools"));
    // This provider is offered the tools but gets no tool_choice, unlike the OpenAI route.
    EXPECT_FALSE(bodyOf(0).contains("tool_choice"));
    EXPECT_FALSE(bodyOf(1).contains("tools"));
    // The retry repeats the same conversation; dropping the tools must not change the messages.
    EXPECT_EQ(bodyOf(1).value("messages"), bodyOf(0).value("messages"));

    // A second 400 is an error; so is a 400 that does not mention tools, or one from another route.
    server.enqueue("POST", "/chat", HttpReply::json(400, R"({"error":"tools?"})"));
    server.enqueue("POST", "/chat", HttpReply::json(400, R"({"error":"still tools"})"));
    auto error =
        thrownBy<VexaAIClientError>([&] { run(engine(), config(VexaAIProvider::ollamaLocal)); });
    EXPECT_EQ(error.kind(), VexaAIClientError::Kind::httpError);
    EXPECT_EQ(error.statusCode(), 400);
    // Two more requests, the first try and its single retry. A loop that kept retrying would go
    // past 4.
    EXPECT_EQ(server.requestCount(), 4);

    server.enqueue("POST", "/chat", HttpReply::json(400, R"({"error":"bad model"})"));
    thrownBy<VexaAIClientError>([&] { run(engine(), config(VexaAIProvider::ollamaLocal)); });
    server.enqueue("POST", "/chat", HttpReply::json(400, R"({"error":"tools unsupported"})"));
    thrownBy<VexaAIClientError>([&] { run(engine(), config(VexaAIProvider::openAI)); });
    // Each of the last two runs makes one request and gives up, so 4 + 1 + 1 = 6. A wrongly sent
    // retry would show up as a higher count.
    EXPECT_EQ(server.requestCount(), 6);
}

TEST_F(AgentChatEngine, CreditsRoute)
{
    const QString path = QStringLiteral("/v1/ai/chat/completions");
    // This engine holds a saved token, so the missing-key errors below come from the rules about
    // where the token may go and not from its absence.
    const auto e = engine(manager(QStringLiteral("cvt_saved_token")));
    // A key of blanks falls back to the saved token; the live balance is handed on.
    server.enqueue(
        "POST", path.toUtf8(),
        HttpReply::json(
            200,
            R"({"choices":[{"message":{"content":"hi"}}],"corvanton_billing":{"available_usd":4.5}})"));
    EXPECT_EQ(run(e, config(VexaAIProvider::corvantOnCredits, path), 3, {}, QStringLiteral("   ")),
              QStringLiteral("hi"));
    EXPECT_EQ(server.request(0).header("Authorization"), QByteArray("Bearer cvt_saved_token"));
    EXPECT_TRUE(server.request(0).hasHeader("X-Corvant-App"));
    ASSERT_EQ(balances.size(), 1);
    // The amount is read from the billing object in the reply body; the GUI thread test at the end
    // delivers it in a header instead.
    EXPECT_EQ(balances[0].availableUSD, 4.5);

    // Status 402 covers two situations which the user resolves differently, so the engine has to
    // tell them apart by the error code in the body.
    server.enqueue(
        "POST", path.toUtf8(),
        HttpReply::json(402, R"({"error":{"code":"insufficient_credits","message":"Top up"}})"));
    EXPECT_EQ(thrownBy<VexaAIClientError>([&] {
                  run(e, config(VexaAIProvider::corvantOnCredits, path));
              }).kind(),
              VexaAIClientError::Kind::insufficientCredits);
    server.enqueue(
        "POST", path.toUtf8(),
        HttpReply::json(402, R"({"error":{"code":"app_budget_exceeded","app":"Disk"}})"));
    EXPECT_EQ(thrownBy<VexaAIClientError>([&] {
                  run(e, config(VexaAIProvider::corvantOnCredits, path));
              }).kind(),
              VexaAIClientError::Kind::appBudgetExceeded);

    // The saved token never goes to another origin; the OpenAI route needs a key.
    const int before = server.requestCount();
    // The port and path are those of the test server, and what differs is the host, written as
    // localhost. Passing no key forces the engine to consider the saved token, which it must then
    // withhold.
    VexaAIConfig elsewhere(VexaAIProvider::corvantOnCredits,
                           QStringLiteral("http://localhost:") + QString::number(server.port()) +
                               path,
                           QStringLiteral("m"));
    EXPECT_EQ(thrownBy<VexaAIClientError>([&] { run(e, elsewhere, 3, {}, std::nullopt); }).kind(),
              VexaAIClientError::Kind::missingAPIKey);
    // On the OpenAI route a blank key counts as missing. It does not fall back to the saved token
    // as the credits route does.
    EXPECT_EQ(thrownBy<VexaAIClientError>([&] {
                  run(e, config(VexaAIProvider::openAI), 3, {}, QStringLiteral(" "));
              }).kind(),
              VexaAIClientError::Kind::missingAPIKey);
    // A manager over an empty directory has no token to fall back on, so even the right origin
    // ends in the missing-key error.
    QTemporaryDir signedOut;
    const auto noToken = engine(credits_test::managerFor(signedOut.path(), server.baseUrl()));
    EXPECT_EQ(thrownBy<VexaAIClientError>([&] {
                  run(noToken, config(VexaAIProvider::corvantOnCredits, path), 3, {}, std::nullopt);
              }).kind(),
              VexaAIClientError::Kind::missingAPIKey);
    VexaAIConfig file(VexaAIProvider::ollamaLocal, QStringLiteral("file:///etc/passwd"),
                      QStringLiteral("m"));
    EXPECT_EQ(thrownBy<VexaAIClientError>([&] { run(e, file); }).kind(),
              VexaAIClientError::Kind::invalidEndpoint);
    // The refusals since the count was taken happen before anything is sent. Checking the error
    // kinds alone would not show that.
    EXPECT_EQ(server.requestCount(), before);
}

TEST_F(AgentChatEngine, HumanActionStopsTheTurnWithTheFullOutput)
{
    // One character over the 6000 allowed for outputs sent back to the model, to prove that this
    // limit does not apply to text returned as the final answer.
    const QString longOutput = QString(6001, u'x');
    server.enqueue("POST", "/chat",
                   HttpReply::json(200, toolReply({toolCall("a", "pay", QJsonObject{}),
                                                   toolCall("b", "look", QJsonObject{})})));
    // The first call asks for a human and reports failure, the second is an ordinary success. The
    // answer must be the first call's output, not the last one.
    results = {{false, longOutput, true}, {true, QString(6000, u'y'), false}};
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI)), longOutput);
    // The second call of the same reply still runs after the first has asked for a human. The stop
    // takes effect when the reply's calls are finished, in place of the next request.
    EXPECT_EQ(log, (QStringList{"exec pay", "step pay !ok", "exec look", "step look"}));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(AgentChatEngine, StepBudgetAndTruncatedOutputs)
{
    // A standing reply that asks for a tool each time, so nothing but the step budget can end
    // these turns.
    server.setReply("POST", "/chat",
                    HttpReply::json(200, toolReply({toolCall("a", "look", QJsonObject{})})));
    results = {{true, QString(6001, u'x'), false}, {true, QString(6000, u'y'), false}};
    const QString limit =
        QStringLiteral("Reached maximum tool steps for this turn. Ask a follow-up to continue.");

    // A budget of 0 is raised to 1: one request is made and its tool runs before the limit text is
    // returned.
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI), 0), limit);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(steps.size(), 1);

    // Restarts the cycle of results. The run above left one call in the list, so without this the
    // next run would begin with the 6000-character output and nothing would be truncated.
    calls.clear();
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI), 2), limit);
    ASSERT_EQ(server.requestCount(), 3);
    // Request 0 belongs to the first run, 1 and 2 to this one. Index 3 is the tool message after
    // system, user and assistant, and it carries the first output, cut to 6000 characters plus the
    // marker.
    const QJsonArray third = messagesOf(2);
    EXPECT_EQ(third[3].toObject().value("content").toString(),
              QString(6000, u'x') + QStringLiteral("\n…[truncated]"));

    results = {{true, QString(6000, u'y'), false}}; // exactly the limit: unchanged
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI), 20), limit);
    // A budget of 20 is capped at 14 steps, so 3 + 14 = 17 requests have been made in total.
    EXPECT_EQ(server.requestCount(), 3 + 14);
    const QJsonArray last = messagesOf(server.requestCount() - 1);
    EXPECT_EQ(last.last().toObject().value("content").toString(), QString(6000, u'y'));

    // -3 behaves as 1 as well.
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI), -3), limit);
    EXPECT_EQ(server.requestCount(), 3 + 14 + 1);
}

TEST_F(AgentChatEngine, AReplyMayAskForSixteenToolCallsAtMost)
{
    // Gives each call its own id, "0" onwards, so that the count is the one thing separating an
    // accepted reply from a refused one.
    const auto manyCalls = [](int count) {
        QJsonArray list;
        for (int i = 0; i < count; ++i)
            list.append(toolCall(QString::number(i), "look", QJsonObject{}));
        return toolReply(list);
    };
    // 16 and 17 pin both sides of the limit; 5000 shows that a far larger reply is refused the
    // same way.
    struct Case {
        int count;
        bool refused;
    } cases[] = {{16, false}, {17, true}, {5000, true}};
    for (const Case& c : cases) {
        server.enqueue("POST", "/chat", HttpReply::json(200, manyCalls(c.count)));
        calls.clear();
        if (c.refused) {
            // The count is checked before execution begins. The reply is refused as a whole, not
            // cut down to its first 16 calls.
            const VexaAIClientError error = thrownBy<VexaAIClientError>(
                [&] { run(engine(), config(VexaAIProvider::openAI), 1); });
            EXPECT_EQ(error.kind(), VexaAIClientError::Kind::tooManyToolCalls);
            EXPECT_EQ(error.localizedDescription(VexaLanguage::en),
                      QStringLiteral("The model asked for more than 16 tool calls in one reply."));
            EXPECT_TRUE(calls.isEmpty()) << c.count; // none of them ran
        } else {
            // With a budget of one step the accepted calls run and the turn ends there, so the
            // single queued reply is enough.
            EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI), 1),
                      QStringLiteral("Reached maximum tool steps for this turn. Ask a follow-up "
                                     "to continue."));
            EXPECT_EQ(calls.size(), c.count);
        }
    }
}

TEST_F(AgentChatEngine, HistoryWindow)
{
    server.setReply("POST", "/chat", HttpReply::json(200, textReply("ok")));
    QList<VexaAgentChatMessage> history;
    // Even numbers are user messages and odd ones assistant messages, so m5 comes from the
    // assistant and m12 from the user.
    for (int i = 0; i < 13; ++i)
        history.append(message(i % 2 ? VexaAgentChatMessage::Role::assistant
                                     : VexaAgentChatMessage::Role::user,
                               QStringLiteral("m") + QString::number(i)));
    history[12].text = QStringLiteral("  ") + QString(2998, u'z'); // 3000 characters
    // Failed and blank messages are left out before the window is taken. If they used up places,
    // the last 8 of 15 entries would start at m7 instead of m5.
    history.append(message(VexaAgentChatMessage::Role::assistant, QStringLiteral("failed"), true));
    history.append(message(VexaAgentChatMessage::Role::user, QStringLiteral(" \n ")));
    run(engine(), config(VexaAIProvider::openAI), 3, history);

    const QJsonArray sent = messagesOf(0);
    // The system message, 8 history messages and the new user text. Of the 13 usable messages m0
    // to m12, the last 8 are m5 to m12.
    ASSERT_EQ(sent.size(), 1 + 8 + 1);
    EXPECT_EQ(sent[1].toObject(), (QJsonObject{{"role", "assistant"}, {"content", "m5"}}));
    EXPECT_EQ(sent[8].toObject().value("role").toString(), QStringLiteral("user"));
    // A history text is cut to 2400 characters and its leading blanks are kept and counted: 2 +
    // 2398 = 2400. No truncation marker is added, unlike for tool outputs.
    EXPECT_EQ(sent[8].toObject().value("content").toString(),
              QStringLiteral("  ") + QString(2398, u'z'));

    // Characters are whole clusters: a flag (two code points) is never split.
    history = {
        message(VexaAgentChatMessage::Role::user, QString(2399, u'a') + QStringLiteral("🇹🇷🇹🇷"))};
    // The text has 2399 + 2 = 2401 characters but 2407 UTF-16 units, as each flag takes four.
    // Cutting at 2400 units would leave half a surrogate pair; counting clusters keeps one whole
    // flag.
    run(engine(), config(VexaAIProvider::openAI), 3, history);
    EXPECT_EQ(messagesOf(1)[1].toObject().value("content").toString(),
              QString(2399, u'a') + QStringLiteral("🇹🇷"));
}

TEST_F(AgentChatEngine, BlankAnswerIsDoneInTheCurrentLanguage)
{
    server.setReply("POST", "/chat", HttpReply::json(200, textReply(" \n ")));
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI)), QStringLiteral("Done."));
    // Stays in force until the end of the test. The checks that follow compare error kinds and
    // model text, which do not depend on the language.
    credits_test::Sandbox turkish("tr");
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI)), QStringLiteral("Tamamlandı."));

    // Replies of none of the known shapes.
    for (const char* body :
         {"[]", R"({"choices":[]})", R"({"choices":[{"text":"x"}]})", "not json"}) {
        // In turn: an array as the root, no choices, a choice without a message, and text that is
        // not JSON. These are errors, whereas a recognised but blank answer above is a success.
        server.enqueue("POST", "/bad", HttpReply::json(200, body));
        EXPECT_EQ(thrownBy<VexaAIClientError>([&] {
                      run(engine(), config(VexaAIProvider::openAI, "/bad"));
                  }).kind(),
                  VexaAIClientError::Kind::emptyResponse)
            << body;
    }
    // Content may also be a list of parts. Their texts are joined with line breaks and a part
    // without text is skipped, which gives "a\nb" with no empty line between.
    server.enqueue(
        "POST", "/parts",
        HttpReply::json(
            200, R"({"choices":[{"message":{"content":[{"text":"a"},{"x":1},{"text":"b"}]}}]})"));
    server.enqueue("POST", "/generate", HttpReply::json(200, R"({"response":" gen "})"));
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI, "/parts")), QStringLiteral("a\nb"));
    EXPECT_EQ(run(engine(), config(VexaAIProvider::openAI, "/generate")), QStringLiteral("gen"));
}

TEST_F(AgentChatEngine, CancellationIsCheckedBeforeRequestsAndTools)
{
    server.setReply("POST", "/chat",
                    HttpReply::json(200, toolReply({toolCall("a", "one", QJsonObject{}),
                                                    toolCall("b", "two", QJsonObject{})})));
    VexaCreditsCancellation cancellation;
    // Cancels while the first tool is running. That tool is not interrupted: its step is still
    // recorded, and the check before the second tool ends the turn.
    onExecute = [&cancellation] { cancellation.cancel(); };
    thrownBy<VexaAgentCancelledError>([&] {
        run(engine(), config(VexaAIProvider::openAI), 5, {}, QStringLiteral("k"), &cancellation);
    });
    EXPECT_EQ(log, (QStringList{"exec one", "step one"}));
    EXPECT_EQ(server.requestCount(), 1);
    // The same object is still cancelled, so this turn ends before its first request and the count
    // stays at 1.
    thrownBy<VexaAgentCancelledError>([&] {
        run(engine(), config(VexaAIProvider::openAI), 5, {}, QStringLiteral("k"), &cancellation);
    });
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(AgentChatEngineParsers, FallbackToolCall)
{
    // The accepted forms are a lower-case json fence and a text that is an object as a whole. The
    // key must be "tool" with a name that is not blank, so JSON quoted inside a sentence does not
    // trigger a tool.
    const struct {
        const char* text;
        const char* name; // nullptr: no call
    } cases[] = {
        {"```json\n{\"tool\":\"find\",\"arguments\":{\"q\":\"a\"}}\n```", "find"},
        {"  {\"tool\":\"find\",\"arguments\":\"{\\\"q\\\":1}\"}  ", "find"},
        {"{\"name\":\"find\",\"arguments\":{}}", nullptr},
        {"```json\n{\"tool\":\"  \"}\n```", nullptr},
        {"Use {\"tool\":\"find\"} now", nullptr},
        {"```JSON\n{\"tool\":\"find\"}\n```", nullptr},
        {"```json {\"tool\":\"find\"}", nullptr}, // no closing fence, not an object as a whole
        {"{\"tool\":\"find\",}", nullptr},
    };
    for (const auto& c : cases) {
        const auto call = VexaAgentChatEngine::parseFallbackJSONToolCall(QString::fromUtf8(c.text));
        EXPECT_EQ(call.has_value(), c.name != nullptr) << c.text;
        // Tests both sides first, so that a mismatch already reported above does not lead to
        // reading an empty optional or a null name.
        if (call && c.name)
            EXPECT_EQ(call->name, QString::fromUtf8(c.name)) << c.text;
    }
    EXPECT_EQ(
        VexaAgentChatEngine::parseFallbackJSONToolCall(QString::fromUtf8(cases[0].text))->arguments,
        (V::Object{{"q", V::string("a")}}));
    // Here arguments given as a string are not decoded, even though the string holds a valid
    // object. Native calls differ: there a string is parsed.
    EXPECT_TRUE(VexaAgentChatEngine::parseFallbackJSONToolCall(QString::fromUtf8(cases[1].text))
                    ->arguments.isEmpty());
}

TEST(AgentChatEngineParsers, NativeToolCalls)
{
    // Of the five entries, the fourth has a number as its name and is dropped. Bad arguments, as
    // in the third, do not drop a call but leave it with none.
    const QJsonArray raw{toolCall("1", "a", R"({"x":[1,true]})"),
                         toolCall("2", "a", QJsonObject{{"x", QJsonArray{1, true}}}),
                         toolCall("3", "a", "not json"),
                         QJsonObject{{"id", "4"}, {"function", QJsonObject{{"name", 5}}}},
                         toolCall(7, "b", QJsonValue::Null)};
    const auto parsed = VexaAgentChatEngine::parseNativeToolCalls(QJsonObject{{"tool_calls", raw}});
    // The raw list keeps the dropped entry too, because it is meant to be echoed to the model as
    // it came.
    EXPECT_EQ(parsed.raw, raw);
    ASSERT_EQ(parsed.calls.size(), 4);
    EXPECT_EQ(parsed.calls[0].arguments, parsed.calls[1].arguments);
    EXPECT_EQ(parsed.calls[0].arguments.value("x"), V::array({V::number(1), V::boolean(true)}));
    EXPECT_TRUE(parsed.calls[2].arguments.isEmpty());
    // Index 3 is the fifth raw entry, since the fourth was dropped.
    EXPECT_FALSE(QUuid::fromString(parsed.calls[3].id).isNull()); // a number is no id
    EXPECT_TRUE(
        VexaAgentChatEngine::parseNativeToolCalls(QJsonObject{{"tool_calls", "x"}}).raw.isEmpty());
}

TEST_F(AgentChatEngine, StepSummaries)
{
    // The rows cover key order, the limit of two arguments, masking, nested values and length.
    // Masking goes by the key and ignores case, so both apiToken and MySecret are hidden. A value
    // of 36 characters is shown whole, one of 37 is cut and ends in an ellipsis.
    const struct {
        QJsonObject arguments;
        const char* summary;
    } cases[] = {
        {{}, "t"},
        {{{"password", "p"}, {"b", "x"}, {"a", 1}}, "t(a=1, b=x)"},
        {{{"apiToken", "abc"}}, "t(apiToken=••••)"},
        {{{"MySecret", 1}, {"list", QJsonArray{1}}}, "t(MySecret=••••, list=…)"},
        {{{"q", QString(37, u'q')}}, "t(q=qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq…)"},
        {{{"q", QString(36, u'q')}, {"r", 2.5}},
         "t(q=qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq, r=2.5)"},
    };
    for (const auto& c : cases) {
        // Steps pile up across runs, and the check below expects just the one from this row.
        steps.clear();
        server.enqueue("POST", "/chat",
                       HttpReply::json(200, toolReply({toolCall("x", "t", c.arguments)})));
        server.enqueue("POST", "/chat", HttpReply::json(200, textReply("ok")));
        run(engine(), config(VexaAIProvider::openAI));
        ASSERT_EQ(steps.size(), 1);
        EXPECT_EQ(steps[0].summary, QString::fromUtf8(c.summary));
        EXPECT_EQ(steps[0].toolName, QStringLiteral("t"));
    }
}

TEST(AgentChatEngineErrors, FriendlyMessages)
{
    const QString local =
        QStringLiteral("Could not reach your local AI server (Ollama / LM Studio). Start it or "
                       "switch to CorvantOn Credits in AI Settings.");
    const QString auth = QStringLiteral("Authentication failed. Check your CorvantOn sign-in or "
                                        "API key in Settings → AI Assistant.");
    // Takes the error by value with its own type, because make_exception_ptr stores the static
    // type. A parameter of type std::exception would slice it and lose the message.
    const auto message = [](auto error) {
        return VexaAgentChatEngine::friendlyErrorMessage(std::make_exception_ptr(error),
                                                         VexaLanguage::en);
    };
    // This text fits both the local-server and the authentication rule. The local one must win, so
    // it has to be tested first.
    EXPECT_EQ(message(std::runtime_error("Connection refused by 127.0.0.1:11434 (401)")), local);
    EXPECT_EQ(message(std::runtime_error("Server said UNAUTHORIZED")), auth);
    EXPECT_EQ(message(std::runtime_error("invalid_api_key")), auth);
    EXPECT_EQ(message(std::runtime_error("Disk Full")), QStringLiteral("Disk Full"));
    // The client's own errors keep their own description. Although this one holds 401, it does not
    // become the general authentication text.
    EXPECT_EQ(message(VexaAIClientError::httpError(401, QStringLiteral("nope"))),
              QStringLiteral("HTTP 401: nope"));
    EXPECT_EQ(VexaAgentChatEngine::friendlyErrorMessage(
                  std::make_exception_ptr(VexaAIClientError::emptyResponse()), VexaLanguage::tr),
              QStringLiteral("Sağlayıcı boş yanıt döndürdü."));
    // The number 1234 in the text is enough to select the local-server message. The first 14
    // characters identify it without repeating the whole translation.
    EXPECT_EQ(VexaAgentChatEngine::friendlyErrorMessage(
                  std::make_exception_ptr(std::runtime_error("x 1234 y")), VexaLanguage::tr)
                  .left(14),
              QStringLiteral("Yerel AI motor"));
}

TEST_F(AgentChatEngine, LiveBalanceOnTheGuiThreadDoesNotWait)
{
    // No receiver of its own: the balance goes to the shared credits store, here on the GUI
    // thread itself, directly.
    const QString path = QStringLiteral("/v1/ai/chat/completions");
    const VexaAgentChatEngine onGui(VexaHttpTransport::standard(),
                                    manager(QStringLiteral("cvt_saved_token")), {});
    // The body has no billing data, so the balance of 12 can come from the header alone.
    server.enqueue("POST", path.toUtf8(),
                   HttpReply::json(200, R"({"choices":[{"message":{"content":"hi"}}]})")
                       .withHeader("X-Corvant-Credits-Available", "12"));
    // Getting an answer at all is the point: waiting for a call queued to the thread that is
    // itself waiting would hang here.
    EXPECT_EQ(run(onGui, config(VexaAIProvider::corvantOnCredits, path)), QStringLiteral("hi"));
}

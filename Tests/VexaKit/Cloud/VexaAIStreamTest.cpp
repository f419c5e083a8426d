/*
 * Drives the streaming completion client against a local HTTP server and checks what a consumer
 * sees: text pieces in order, then a finished signal, with a failure held in error(). Many tests
 * go through run(), which starts a stream, spins the event loop to its end and returns the
 * outcome. Pieces, forwarded balances and the end also go into one shared log, so their relative
 * order can be checked. Tests that cancel, delete or block inside a handler hold the stream
 * themselves. A reply has to be queued on the server before the stream that fetches it is started.
 */
#include "AITestSupport.h"
#include "Cloud/VexaAIClient.h"
#include "Cloud/VexaNetworkError.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;
using vexa::test::HttpReply;
using vexa::test::HttpReplyPiece;
using vexa::test::TestHttpServer;

namespace {

// Gives the JSON of one event without the data: prefix or a line break, so that each test adds the
// framing it wants to examine.
QByteArray delta(const QString& text)
{
    return ai_test::compact(QJsonObject{
        {u"choices"_s, QJsonArray{QJsonObject{{u"delta"_s, QJsonObject{{u"content"_s, text}}}}}}});
}

QByteArray ollamaLine(const QString& text, bool done = false)
{
    return ai_test::compact(
        QJsonObject{{u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s}, {u"content"_s, text}}},
                    {u"done"_s, done}});
}

class AIStream : public ::testing::Test {
protected:
    // The waits in these tests spin the Qt event loop, which needs an application object.
    void SetUp() override { vexa::test::coreApplication(); }

    // Each call builds a new manager on the same folder and saves the token again, so a test may
    // make several clients. The balance callback captures the fixture and writes to its log, with
    // a dash for a value that was not supplied: credits of 40 alone are logged as "balance - 40".
    VexaAIClient
    client(std::shared_ptr<VexaHttpTransport> transport = VexaHttpTransport::standard())
    {
        auto m = credits_test::managerFor(folder.path(), server.baseUrl());
        m->saveToken(u"cvt_saved"_s);
        return VexaAIClient(
            transport, m, [this](std::optional<double> usd, std::optional<double> credits) {
                events.append(u"balance "_s + (usd ? QString::number(*usd) : u"-"_s) + u" "_s +
                              (credits ? QString::number(*credits) : u"-"_s));
            });
    }
    // Sends any provider to the same server path, so a test that changes the route changes nothing
    // else. Replies have to be queued for that path.
    VexaAIConfig config(VexaAIProvider provider)
    {
        return VexaAIConfig(provider, server.baseUrl() + u"/chat"_s, u"m"_s);
    }

    // The error is kept as an exception_ptr so that its concrete type survives the stream and can
    // be asked for later with errorOf().
    struct Outcome {
        QStringList pieces;
        std::exception_ptr error;
        bool finished = false;
        // Rethrows the error to reach its message and gives an empty string when there is none. An
        // error that is not a VexaError leaves this method as an exception.
        QString errorText() const
        {
            try {
                if (error)
                    std::rethrow_exception(error);
            } catch (const VexaError& e) {
                return e.localizedDescription();
            }
            return {};
        }
    };

    // Runs a stream to its end; every piece and the end go to `events` as well.
    Outcome run(const VexaAIClient& c, const VexaAIConfig& cfg,
                const std::optional<QString>& key = u"sk"_s)
    {
        // The handlers are connected only after the stream exists, so nothing may be emitted
        // before completeStreaming() returns. This holds for requests refused while they are built
        // too: a finished signal sent that early would be missed and the wait below would run out.
        std::unique_ptr<VexaAIStream> stream = c.completeStreaming(u"sys"_s, u"user"_s, cfg, key);
        Outcome outcome;
        QObject::connect(stream.get(), &VexaAIStream::pieceReceived, [&](const QString& piece) {
            outcome.pieces.append(piece);
            events.append(u"piece "_s + piece);
        });
        QObject::connect(stream.get(), &VexaAIStream::finished, [&] {
            outcome.finished = true;
            events.append(u"finished"_s);
        });
        // Waits for the signal rather than for isFinished(), so a stream that ends silently fails
        // here.
        EXPECT_TRUE(vexa::test::processEventsUntil([&] { return outcome.finished; }, 20000));
        EXPECT_TRUE(stream->isFinished());
        outcome.error = stream->error();
        return outcome;
    }
    Outcome runBody(VexaAIProvider provider, const QByteArray& body)
    {
        server.enqueue("POST", "/chat", HttpReply::text(200, body, "text/event-stream"));
        return run(client(), config(provider));
    }
    // Returns the error only if it has the asked type. No error and an error of another type both
    // give nullopt, so an empty result does not prove success.
    template <typename Error> std::optional<Error> errorOf(const Outcome& outcome)
    {
        try {
            if (outcome.error)
                std::rethrow_exception(outcome.error);
        } catch (const Error& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }

    // Declared first, so it is set up before the folder and the server and destroyed after them.
    credits_test::Sandbox sandbox;
    QTemporaryDir folder;
    TestHttpServer server;
    QStringList events;
};

} // namespace

TEST_F(AIStream, EventStreamShapes)
{
    const QByteArray hello = delta(u"Hello"_s);
    // An unreadable event is skipped and never fatal, since the loop below expects no error from
    // any row. The framing row has two lines with the same text, but the one starting with a colon
    // is a comment, so "Hello" comes once. Parts "a", one without text, and "b" make the single
    // piece "ab". A content list without text still counts as the content found, so the "text"
    // beside it is not tried; without delta and message, "text" is used.
    struct Case {
        const char* name;
        QByteArray body;
        QStringList pieces;
    } cases[] = {
        {"with and without a blank after data:",
         "data: " + delta(u" Hel"_s) + "\n\ndata:" + delta(u"lo "_s) + "\n\n",
         {u" Hel"_s, u"lo "_s}},
        {"framing lines are skipped",
         ": keep-alive\nevent: message\nid: 7\nretry: 100\n:data: " + hello + "\ndata: " + hello +
             "\n",
         {u"Hello"_s}},
        {"a JSON line without framing", hello + "\n", {u"Hello"_s}},
        {"[DONE] ends the body",
         "data: " + hello + "\ndata: [DONE]\ndata: " + hello + "\n",
         {u"Hello"_s}},
        {"a bare [DONE] is skipped", "[DONE]\ndata: " + hello + "\n", {u"Hello"_s}},
        {"carriage returns end lines too",
         "data: " + hello + "\r\n\r\ndata: " + hello + "\r",
         {u"Hello"_s, u"Hello"_s}},
        {"the last line needs no line break", "data: " + hello, {u"Hello"_s}},
        {"events without text",
         R"(data: {"choices":[{"delta":{"role":"assistant"}}]}
data: {"error":{"message":"overloaded"}}
data: {"usage":{"total_tokens":5},"choices":[]}
data: {"choices":[{"delta":{"content":""}}]}
data: not json
data: [1,2]
)",
         {}},
        {"parts are joined without a separator",
         R"(data: {"choices":[{"delta":{"content":[{"text":"a"},{"type":"x"},{"text":"b"}]}}]})",
         {u"ab"_s}},
        {"parts without text end the search",
         R"(data: {"choices":[{"delta":{"content":[{"type":"x"}]},"text":"never"}]})",
         {}},
        {"a message in the choice",
         R"(data: {"choices":[{"message":{"content":"whole"}}]})",
         {u"whole"_s}},
        {"a choice with only text", R"(data: {"choices":[{"text":"t"}]})", {u"t"_s}},
        {"only the first choice counts",
         R"(data: {"choices":[{"delta":{}},{"delta":{"content":"second"}}]})",
         {}},
        {"an object split over two lines is lost",
         "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"x\"}}]}\ndata: " + hello + "\n",
         {u"Hello"_s}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runBody(VexaAIProvider::openAI, c.body);
        EXPECT_EQ(outcome.pieces, c.pieces) << c.name;
        EXPECT_FALSE(outcome.error) << c.name << ": " << outcome.errorText().toStdString();
    }
}

TEST_F(AIStream, OllamaLines)
{
    // Here each line is a JSON object of its own and a boolean true in "done" ends the reading:
    // "b" arrives together with it and is delivered, "c" behind it is not. The string "true" in
    // the generate form is no boolean, so "r3" is still read. A data: prefix stops the line from
    // being a JSON object, which yields no piece and no error.
    struct Case {
        const char* name;
        QByteArray body;
        QStringList pieces;
    } cases[] = {
        {"pieces until done",
         ollamaLine(u"Hel"_s) + "\n" + ollamaLine(u"lo"_s) + "\n" + ollamaLine(u""_s, true) + "\n",
         {u"Hel"_s, u"lo"_s}},
        {"done with a last piece, nothing read after it",
         ollamaLine(u"a"_s) + "\n" + ollamaLine(u"b"_s, true) + "\n" + ollamaLine(u"c"_s) + "\n",
         {u"a"_s, u"b"_s}},
        {"the generate form",
         R"({"response":"r1","done":false}
{"response":"r2","done":"true"}
{"response":"r3"})",
         {u"r1"_s, u"r2"_s, u"r3"_s}},
        {"lines that are not objects are skipped",
         "garbage\n[1]\n\n  " + ollamaLine(u" spaced "_s) + "  \n",
         {u" spaced "_s}},
        {"event framing means nothing here", "data: " + ollamaLine(u"x"_s) + "\n", {}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runBody(VexaAIProvider::ollamaLocal, c.body);
        EXPECT_EQ(outcome.pieces, c.pieces) << c.name;
        EXPECT_FALSE(outcome.error) << c.name;
    }
}

TEST_F(AIStream, RequestsAskForAStream)
{
    // Both clients share this transport, so its list of asked time-outs covers both requests.
    auto transport = std::make_shared<ai_test::ShortTimeouts>(180000);
    server.enqueue("POST", "/chat", HttpReply::text(200, ollamaLine(u"x"_s, true)));
    run(client(transport), config(VexaAIProvider::ollamaLocal));
    server.enqueue("POST", "/chat", HttpReply::text(200, "data: [DONE]\n"));
    // No key is passed, so the bearer value checked below can only be the token saved by client().
    run(client(transport), config(VexaAIProvider::corvantOnCredits), std::nullopt);

    const auto ollama = server.request(0);
    // run() passes a key by default, yet the local route must send no credentials with it and must
    // not ask for an event stream.
    EXPECT_NE(ollama.header("Accept"), QByteArray("text/event-stream"));
    EXPECT_FALSE(ollama.hasHeader("Authorization"));
    EXPECT_EQ(QJsonDocument::fromJson(ollama.body)[u"stream"_s], QJsonValue(true));
    const auto gateway = server.request(1);
    EXPECT_EQ(gateway.header("Accept"), QByteArray("text/event-stream"));
    EXPECT_EQ(gateway.header("Authorization"), QByteArray("Bearer cvt_saved"));
    EXPECT_TRUE(gateway.hasHeader("X-Corvant-App"));
    EXPECT_EQ(QJsonDocument::fromJson(gateway.body)[u"stream"_s], QJsonValue(true));
    EXPECT_EQ(transport->asked, (QList<int>{180000, 180000}));
}

TEST_F(AIStream, PiecesArriveWhileTheReplyIsStillBeingWritten)
{
    // The first line is split in the middle of a character; the reply then stalls.
    const QByteArray first = "data: " + delta(u"Grüße"_s) + "\n";
    // indexOf() finds the first of the two UTF-8 bytes of "ü", and adding one puts the cut between
    // them. Decoding each chunk by itself would spoil both halves, so bytes have to be gathered up
    // to the end of the line before they are turned into text.
    const qsizetype cut = first.indexOf("\xc3\xbc") + 1;
    HttpReply reply = HttpReply::text(200, "", "text/event-stream");
    reply.framing = HttpReply::Framing::chunked;
    reply.pieces = {HttpReplyPiece{first.left(cut), 0}, HttpReplyPiece{first.mid(cut), 50}};
    // The reply never completes, so a piece can only arrive if lines are handed out as they come
    // in.
    reply.ending = HttpReply::Ending::stall;
    server.enqueue("POST", "/chat", reply);

    // The client is a temporary that is gone after this statement, so the stream must hold
    // whatever it still needs.
    std::unique_ptr<VexaAIStream> stream =
        client().completeStreaming(u"s"_s, u"u"_s, config(VexaAIProvider::openAI), u"sk"_s);
    QStringList pieces;
    bool finished = false;
    QObject::connect(stream.get(), &VexaAIStream::pieceReceived,
                     [&](const QString& piece) { pieces.append(piece); });
    QObject::connect(stream.get(), &VexaAIStream::finished, [&] { finished = true; });
    ASSERT_TRUE(vexa::test::processEventsUntil([&] { return !pieces.isEmpty(); }, 20000));
    EXPECT_EQ(pieces, QStringList{u"Grüße"_s});
    EXPECT_FALSE(finished);

    // The consumer stops: the stream ends normally, without an error.
    stream->cancel();
    // No event loop has run since cancel(), so the finished signal was emitted inside that call.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(stream->error());
    stream->cancel(); // a second time changes nothing
}

TEST_F(AIStream, GatewayBalanceIsForwardedOnceBeforeTheEnd)
{
    // Dollars and credits are tracked separately. The first billing event gives 9 and 1, the
    // second only dollars, written as the string "2.5". So 9 is replaced by 2.5, the 1 credit
    // stays, and the headers with 30 and 40 are passed over because the events supplied both
    // values.
    HttpReply reply = HttpReply::text(200,
                                      "data: " + delta(u"a"_s) +
                                          "\ndata: {\"corvanton_billing\":{\"available_usd\":9,"
                                          "\"credits_available\":1}}\ndata: " +
                                          delta(u"b"_s) +
                                          "\ndata: {\"corvanton_billing\":{\"available_usd\":"
                                          "\"2.5\"}}\ndata: [DONE]\n",
                                      "text/event-stream");
    reply.withHeader("X-Corvant-Credits-Available", "40")
        .withHeader("X-Corvant-Available-Usd", "30");
    server.enqueue("POST", "/chat", reply);
    const Outcome outcome = run(client(), config(VexaAIProvider::corvantOnCredits), std::nullopt);
    EXPECT_FALSE(outcome.error);
    // The latest value of each, from the events, else the headers.
    EXPECT_EQ(events, (QStringList{u"piece a"_s, u"piece b"_s, u"balance 2.5 1"_s, u"finished"_s}));

    // Only the header known: forwarded at the end of the body.
    events.clear();
    // There is no [DONE] here, so the end of the body itself has to bring the balance out. No
    // source gave a dollar amount, hence the dash.
    server.enqueue("POST", "/chat",
                   HttpReply::text(200, "data: " + delta(u"x"_s) + "\n", "text/event-stream")
                       .withHeader("X-Corvant-Credits-Available", "40"));
    run(client(), config(VexaAIProvider::corvantOnCredits), std::nullopt);
    EXPECT_EQ(events, (QStringList{u"piece x"_s, u"balance - 40"_s, u"finished"_s}));

    // The OpenAI-compatible route forwards nothing.
    events.clear();
    // An event and a header both offer a balance, so the silence comes from the route and not from
    // missing data.
    server.enqueue("POST", "/chat",
                   HttpReply::text(200, "data: {\"corvanton_billing\":{\"available_usd\":1}}\n")
                       .withHeader("X-Corvant-Credits-Available", "40"));
    run(client(), config(VexaAIProvider::openAI));
    EXPECT_EQ(events, QStringList{u"finished"_s});
}

TEST_F(AIStream, FailedAndCancelledStreamsForwardNoBalance)
{
    // Cut off in the middle.
    HttpReply cut = HttpReply::text(200, "data: " + delta(u"a"_s) + "\n", "text/event-stream");
    // The announced length is far more than is sent, which makes the early close a broken transfer
    // and not a normal end. The piece already handed out stays valid.
    cut.withHeader("X-Corvant-Credits-Available", "40").withHeader("Content-Length", "4000");
    cut.ending = HttpReply::Ending::closeEarly;
    server.enqueue("POST", "/chat", cut);
    const Outcome failed = run(client(), config(VexaAIProvider::corvantOnCredits), std::nullopt);
    EXPECT_TRUE(errorOf<VexaNetworkError>(failed));
    EXPECT_EQ(failed.pieces, QStringList{u"a"_s});
    EXPECT_FALSE(events.contains(u"balance - 40"_s));

    // Cancelled after the first piece.
    events.clear();
    HttpReply stalled = HttpReply::text(200, "", "text/event-stream");
    stalled.framing = HttpReply::Framing::chunked;
    stalled.pieces = {HttpReplyPiece{"data: " + delta(u"a"_s) + "\n", 0}};
    stalled.ending = HttpReply::Ending::stall;
    // The header comes ahead of the body, so a balance is already known when the consumer cancels
    // at the first piece.
    stalled.withHeader("X-Corvant-Credits-Available", "40");
    server.enqueue("POST", "/chat", stalled);
    std::unique_ptr<VexaAIStream> stream = client().completeStreaming(
        u"s"_s, u"u"_s, config(VexaAIProvider::corvantOnCredits), std::nullopt);
    // Cancels from within the stream's own signal. The log must then show the piece directly
    // followed by the end.
    QObject::connect(stream.get(), &VexaAIStream::pieceReceived, stream.get(),
                     [&](const QString& piece) {
                         events.append(u"piece "_s + piece);
                         stream->cancel();
                     });
    QObject::connect(stream.get(), &VexaAIStream::finished, [&] { events.append(u"finished"_s); });
    ASSERT_TRUE(vexa::test::processEventsUntil([&] { return stream->isFinished(); }, 20000));
    EXPECT_FALSE(stream->error());
    EXPECT_EQ(events, (QStringList{u"piece a"_s, u"finished"_s}));
}

TEST_F(AIStream, FailuresEndTheStreamWithTheirError)
{
    // Request building.
    const Outcome invalid =
        run(client(), VexaAIConfig(VexaAIProvider::openAI, u"file:///x"_s, u"m"_s));
    // The next line dereferences the result, so an empty one has to stop the test here.
    ASSERT_TRUE(errorOf<VexaAIClientError>(invalid));
    EXPECT_EQ(errorOf<VexaAIClientError>(invalid)->kind(),
              VexaAIClientError::Kind::invalidEndpoint);
    // A key of blanks counts as missing.
    const Outcome keyless = run(client(), config(VexaAIProvider::openAI), u" "_s);
    EXPECT_EQ(errorOf<VexaAIClientError>(keyless)->kind(), VexaAIClientError::Kind::missingAPIKey);
    EXPECT_EQ(keyless.errorText(),
              u"API key or CorvantOn credit token is required for this provider."_s);

    // Nothing listening.
    const Outcome refused =
        run(client(),
            VexaAIConfig(VexaAIProvider::ollamaLocal,
                         u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort()), u"m"_s));
    EXPECT_TRUE(errorOf<VexaNetworkError>(refused));
    // The two requests refused while being built and the one to the closed port never got to this
    // server.
    EXPECT_EQ(server.requestCount(), 0);

    // An error body is read only up to 8192 bytes: the budget code after them is never seen.
    QByteArray large(8192, ' ');
    // The text is 20 bytes long and overwrites as many blanks, so the array keeps its 8192 bytes
    // and the budget code starts right behind the limit. Only the leading words are seen, and the
    // 402 is classed as insufficient credits.
    large.replace(0, 20, "insufficient credits");
    large += "app_budget_exceeded" + QByteArray(12000, 'x');
    server.enqueue("POST", "/chat", HttpReply::text(402, large));
    const Outcome budget = run(client(), config(VexaAIProvider::openAI));
    EXPECT_EQ(*errorOf<VexaAIClientError>(budget),
              VexaAIClientError::insufficientCredits(std::nullopt));
    // Of these 20000 characters the error carries the first 300.
    server.enqueue("POST", "/chat", HttpReply::text(401, QByteArray(20000, 'y')));
    const Outcome unauthorized = run(client(), config(VexaAIProvider::openAI));
    EXPECT_EQ(*errorOf<VexaAIClientError>(unauthorized),
              VexaAIClientError::httpError(401, QString(300, u'y')));
    // A short one is read whole.
    server.enqueue("POST", "/chat",
                   HttpReply::json(402, R"({"error":{"code":"app_budget_exceeded","app":"W"}})"));
    // The status is 402 again, but now the budget code lies within the part that is read, so the
    // kind changes and the app's name comes from the body.
    EXPECT_EQ(*errorOf<VexaAIClientError>(run(client(), config(VexaAIProvider::openAI))),
              VexaAIClientError::appBudgetExceeded(u"W"_s, std::nullopt));

    // No progress within the time-out (shortened here).
    HttpReply stalled = HttpReply::text(200, "", "text/event-stream");
    // No piece is queued, so the body stays silent and only the time-out of 300 can end the
    // stream.
    stalled.framing = HttpReply::Framing::chunked;
    stalled.ending = HttpReply::Ending::stall;
    server.enqueue("POST", "/chat", stalled);
    const Outcome timedOut =
        run(client(std::make_shared<ai_test::ShortTimeouts>(300)), config(VexaAIProvider::openAI));
    ASSERT_TRUE(errorOf<VexaNetworkError>(timedOut));
    EXPECT_TRUE(errorOf<VexaNetworkError>(timedOut)->timedOut());
}

TEST_F(AIStream, AConsumerMayDropTheStreamFromItsOwnHandler)
{
    server.enqueue(
        "POST", "/chat",
        HttpReply::text(200, "data: " + delta(u"a"_s) + "\ndata: " + delta(u"b"_s) + "\n"));
    // release() gives up ownership because the handler deletes the stream; a unique_ptr would
    // delete it a second time.
    VexaAIStream* stream =
        client()
            .completeStreaming(u"s"_s, u"u"_s, config(VexaAIProvider::openAI), u"sk"_s)
            .release();
    // Becomes null when the stream is destroyed, so the wait below can look at it after the
    // deletion.
    QPointer<VexaAIStream> watched(stream);
    QStringList pieces;
    QObject::connect(stream, &VexaAIStream::pieceReceived, [&](const QString& piece) {
        pieces.append(piece);
        // Destroys the stream in the middle of its own emission. Its code behind the signal has to
        // notice this before it touches a member or hands out "b", which came with the same reply.
        delete stream;
    });
    ASSERT_TRUE(vexa::test::processEventsUntil([&] { return !watched; }, 20000));
    // The condition is never true, so the loop runs for the full time and gives leftover events of
    // the deleted stream a chance to show up.
    vexa::test::processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(pieces, QStringList{u"a"_s});
}

TEST_F(AIStream, AConsumerThatLetsTheEventLoopRunLosesNothing)
{
    // A, B, C and [DONE] arrive while the consumer still handles A (a dialog, a wait): split
    // in the middle of lines, or each line in a piece of its own, and with the connection
    // closed (the end arriving) during the wait, or without [DONE].
    const QByteArray a = "data: " + delta(u"A"_s) + "\n\n";
    const QByteArray b = "data: " + delta(u"B"_s) + "\n\n";
    const QByteArray c = "data: " + delta(u"C"_s) + "\n\n";
    const QByteArray done = "data: [DONE]\n\n";
    // left(9) takes the six characters of "data: " and three of the JSON, so the rest of the line
    // arrives in the next chunk. The chunks are set 30 apart and there are at most four, so the
    // whole reply is due about 120 after the start, well within the consumer's wait of 400.
    struct Case {
        const char* name;
        QList<QByteArray> pieces;
        bool spinOnEveryPiece;
    } cases[] = {
        {"whole lines", {a, b, c, done}, false},
        {"split lines", {a + b.left(9), b.mid(9) + c.left(3), c.mid(3) + done}, false},
        {"split lines, spinning on every piece",
         {a + b.left(9), b.mid(9) + c.left(3), c.mid(3) + done},
         true},
        {"no [DONE]: the end arrives during the wait", {a, b, c.left(12), c.mid(12)}, false},
        {"all at once", {a + b + c + done}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpReply reply = HttpReply::text(200, "", "text/event-stream");
        reply.framing = HttpReply::Framing::chunked;
        for (const QByteArray& piece : k.pieces)
            reply.pieces.append(HttpReplyPiece{piece, 30});
        server.enqueue("POST", "/chat", reply);

        std::unique_ptr<VexaAIStream> stream =
            client().completeStreaming(u"s"_s, u"u"_s, config(VexaAIProvider::openAI), u"sk"_s);
        QStringList pieces;
        bool finished = false;
        QObject::connect(stream.get(), &VexaAIStream::pieceReceived, [&](const QString& piece) {
            pieces.append(piece);
            // The nested loop lets the stream's network events run while its signal is still being
            // handled. Lines that come in meanwhile have to be given out once each and in order,
            // although the reading code is entered again before its first call has returned.
            if (k.spinOnEveryPiece || pieces.size() == 1) {
                QEventLoop wait;
                QTimer::singleShot(400, &wait, &QEventLoop::quit);
                wait.exec();
            }
        });
        QObject::connect(stream.get(), &VexaAIStream::finished, [&] { finished = true; });
        ASSERT_TRUE(vexa::test::processEventsUntil([&] { return finished; }, 20000));
        EXPECT_EQ(pieces, (QStringList{u"A"_s, u"B"_s, u"C"_s}));
        EXPECT_FALSE(stream->error()) << stream->errorDescription().toStdString();
    }
}

TEST_F(AIStream, AnOverlongLineEndsTheStreamWithAnError)
{
    // Lines of either form that never end (the reply stalls after them), or end too late.
    const QByteArray endless(VexaAIClient::streamLineLimit + 1, 'x');
    // The limit applies to unfinished lines too, so a line without an end cannot grow until the
    // time-out. In the third row the line is exactly one byte over. Lines before the long one are
    // still delivered, as "ok" shows, but nothing behind it is, so "late" never arrives.
    struct Case {
        VexaAIProvider provider;
        QByteArray body;
        QStringList pieces;
    } cases[] = {
        {VexaAIProvider::openAI, "data: " + endless, {}},
        {VexaAIProvider::openAI, "data: " + delta(u"ok"_s) + "\ndata: " + endless, {u"ok"_s}},
        {VexaAIProvider::ollamaLocal, endless, {}},
        {VexaAIProvider::openAI, endless + "\ndata: " + delta(u"late"_s) + "\n", {}},
    };
    for (const Case& c : cases) {
        HttpReply reply = HttpReply::text(200, "", "text/event-stream");
        reply.framing = HttpReply::Framing::chunked;
        reply.pieces = {HttpReplyPiece{c.body, 0}};
        // The connection stays open in all rows, so the stream has to end by itself.
        reply.ending = HttpReply::Ending::stall;
        server.enqueue("POST", "/chat", reply);
        const Outcome outcome = run(client(), config(c.provider));
        EXPECT_EQ(outcome.pieces, c.pieces);
        const std::optional<VexaAIClientError> error = errorOf<VexaAIClientError>(outcome);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), VexaAIClientError::Kind::lineTooLong);
        // This wording spells out the limit, while the bodies above are sized from
        // streamLineLimit, so a changed limit needs a new text here.
        EXPECT_EQ(outcome.errorText(), u"The provider sent a reply line longer than 4 MiB."_s);
    }
}

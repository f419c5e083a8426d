/*
 * Runs the AI client against a local HTTP server and checks both what it sends and what it makes
 * of the answers. The fixture builds clients whose credit gateway is that server and collects the
 * balances they report. Tests script replies first, then call complete(), then read the recorded
 * requests by index, so the order of calls within a test matters. Covered are the choice of
 * credential per route, endpoint checks, reply and error parsing, error texts, balance forwarding,
 * time-outs, cancellation and redirects.
 */
#include "Cloud/VexaAIClient.h"
#include "AITestSupport.h"
#include "Cloud/VexaCreditsAccountStore.h"
#include "Cloud/VexaCreditsCancellation.h"
#include "Cloud/VexaNetworkError.h"

#include <QtConcurrent/QtConcurrentRun>
#include <atomic>

using namespace Qt::StringLiterals;
using ai_test::thrown;
using vexa::test::HttpReply;
using vexa::test::HttpRequestRecord;
using vexa::test::TestHttpServer;

namespace {

// Each test gets a fresh instance, so the server, the token folder and the collected balances
// start empty.
class AIClient : public ::testing::Test {
protected:
    // The network classes and event loops used below need a Qt application object to exist first.
    void SetUp() override { vexa::test::coreApplication(); }

    // A manager whose gateway is the test server, with a saved token when given.
    std::shared_ptr<VexaCreditsAccountManager> manager(const std::optional<QString>& token = {})
    {
        // Every call creates another manager over the same folder and gateway. A test that needs a
        // signed-out client next to a signed-in one must therefore use a different folder.
        auto m = credits_test::managerFor(folder.path(), server.baseUrl());
        if (token)
            m->saveToken(*token);
        return m;
    }
    // Without an argument the client gets a manager for which no token was saved here. The
    // callback stores balances in the fixture, so a client must not be used after the test object
    // is gone.
    VexaAIClient client(std::shared_ptr<VexaCreditsAccountManager> m = {})
    {
        return VexaAIClient(VexaHttpTransport::standard(), m ? m : manager(),
                            [this](std::optional<double> usd, std::optional<double> credits) {
                                balances.append({usd, credits});
                            });
    }
    // Points any provider at a path of the test server. The provider decides how the request is
    // built, the path only which scripted reply answers it.
    VexaAIConfig config(VexaAIProvider provider, const QString& path = u"/chat"_s)
    {
        return VexaAIConfig(provider, server.baseUrl() + path, u"m"_s);
    }
    // The credits route on the same origin as the manager's gateway, which is the condition for
    // the saved token to be used.
    VexaAIConfig gateway()
    {
        return config(VexaAIProvider::corvantOnCredits, u"/v1/ai/chat/completions"_s);
    }
    // The index counts all requests to this server in order of arrival. A body that is not a JSON
    // object gives an empty object, so checks for absent keys alone would also pass on a broken
    // body.
    QJsonObject bodyOf(int index)
    {
        return QJsonDocument::fromJson(server.request(index).body).object();
    }

    // Declared first so that the private home and the cleared variables are in place before the
    // other members are built, and stay until those are destroyed.
    credits_test::Sandbox sandbox;
    QTemporaryDir folder;
    TestHttpServer server;
    // One entry per callback, in order, with a missing value kept as nullopt.
    QList<VexaAIBillingBalance> balances;
};

// The blanks around "hi" are deliberate: the tests expect "hi", which shows that the text is
// trimmed.
const QByteArray kChatReply = R"({"choices":[{"message":{"role":"assistant","content":" hi "}}]})";

} // namespace

// Four calls in a row, checked as requests 0 to 3: local Ollama, an OpenAI-compatible service,
// then the gateway with a blank key and with a given one. A call inserted between them shifts the
// later indexes.
TEST_F(AIClient, RequestsOfTheThreeRoutes)
{
    server.setReply("POST", "/chat", HttpReply::json(200, kChatReply));
    server.setReply("POST", "/v1/ai/chat/completions", HttpReply::json(200, kChatReply));
    // The client holds a saved token throughout, so the missing Authorization header on the Ollama
    // request and the plain key on the OpenAI one also show that the token stays off those routes.
    const VexaAIClient c = client(manager(u"cvt_saved"_s));

    // Ollama: no credential even when a key is given, "stream" false, no Accept.
    EXPECT_EQ(c.complete(u"sys"_s, u"user"_s, config(VexaAIProvider::ollamaLocal), u"key"_s),
              u"hi"_s);
    HttpRequestRecord r = server.request(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_FALSE(r.hasHeader("X-Corvant-App"));
    EXPECT_FALSE(r.hasHeader("Accept"));
    EXPECT_EQ(
        bodyOf(0),
        QJsonObject({{u"model"_s, u"m"_s},
                     {u"messages"_s,
                      QJsonArray{QJsonObject{{u"role"_s, u"system"_s}, {u"content"_s, u"sys"_s}},
                                 QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"user"_s}}}},
                     {u"stream"_s, false}}));

    // OpenAI-compatible: the key trimmed after "Bearer ", no "stream" key; an empty system
    // prompt is still sent.
    c.complete(QString(), u"user"_s, config(VexaAIProvider::openAI), u"  sk-1 \n"_s);
    r = server.request(1);
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer sk-1"));
    EXPECT_FALSE(r.hasHeader("X-Corvant-App"));
    EXPECT_FALSE(r.hasHeader("Accept"));
    EXPECT_FALSE(bodyOf(1).contains(u"stream"_s));
    // Message 0 is the system prompt; it is present with empty content, not left out.
    EXPECT_EQ(bodyOf(1)[u"messages"_s].toArray().at(0).toObject()[u"content"_s], u""_s);

    // Gateway: a blank key uses the saved token; the calling app always goes along.
    c.complete(u"s"_s, u"u"_s, gateway(), u"   "_s);
    r = server.request(2);
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer cvt_saved"));
    EXPECT_EQ(r.header("X-Corvant-App"), VexaCreditsAccountManager::currentAppHeader().toUtf8());
    EXPECT_FALSE(bodyOf(2).contains(u"stream"_s));
    // A given key wins over the saved token, and the calling app still goes along.
    c.complete(u"s"_s, u"u"_s, gateway(), u"cvt_given"_s);
    EXPECT_EQ(server.request(3).header("Authorization"), QByteArray("Bearer cvt_given"));
    EXPECT_TRUE(server.request(3).hasHeader("X-Corvant-App"));
}

// Every case must fail with missingAPIKey and leave both servers without a single request. The
// cases cover absent and blank keys, control characters that could break out of a header line, and
// a saved token facing an endpoint that is not its gateway.
TEST_F(AIClient, CredentialsThatCannotBeSentStopTheRequestBeforeAnythingIsSent)
{
    server.setReply("*", "/chat", HttpReply::json(200, kChatReply));
    QTemporaryDir emptyFolder;
    // Uses its own folder because the signed-in client below saves a token for the same gateway
    // address in the shared one.
    const VexaAIClient signedOut =
        client(credits_test::managerFor(emptyFolder.path(), server.baseUrl()));
    const VexaAIClient signedIn = client(manager(u"cvt_saved"_s));
    // A second server on the same host has another port, and that alone makes it another origin.
    TestHttpServer elsewhere;
    const VexaAIConfig typedElsewhere(VexaAIProvider::corvantOnCredits,
                                      elsewhere.baseUrl() + u"/v1/ai/chat/completions"_s, u"m"_s);
    struct Case {
        // Names the row in failure messages, since all rows expect the same error.
        const char* name;
        // Points at the two clients above, which therefore have to outlive the table.
        const VexaAIClient* client;
        VexaAIConfig config;
        std::optional<QString> key;
    } cases[] = {
        {"openAI without a key", &signedOut, config(VexaAIProvider::openAI), std::nullopt},
        {"openAI with a blank key", &signedOut, config(VexaAIProvider::openAI), u" \t\n"_s},
        {"openAI with a line break inside the key", &signedOut, config(VexaAIProvider::openAI),
         u"sk-1\r\nX-Evil: 1"_s},
        {"gateway, no key, no saved token", &signedOut, gateway(), u" "_s},
        {"gateway with a control character in the key", &signedOut, gateway(), u"a\u0001b"_s},
        // The saved token belongs to the gateway: an endpoint typed elsewhere does not get it.
        {"saved token, endpoint on another origin", &signedIn, typedElsewhere, std::nullopt},
        {"saved token, other port of the gateway host", &signedIn,
         VexaAIConfig(VexaAIProvider::corvantOnCredits,
                      u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort()) + u"/x"_s,
                      u"m"_s),
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Type and kind are checked apart: the assertion stops the test when nothing was caught,
        // because the next line dereferences the result.
        const auto error =
            thrown<VexaAIClientError>([&] { c.client->complete(u"s"_s, u"u"_s, c.config, c.key); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), VexaAIClientError::Kind::missingAPIKey) << c.name;
    }
    // An error alone would not prove that the credential stayed here; the empty request logs do.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(elsewhere.requestCount(), 0);

    // Given explicitly, a key goes to whatever endpoint the user typed.
    elsewhere.setReply("POST", "/v1/ai/chat/completions", HttpReply::json(200, kChatReply));
    // The same foreign endpoint that was refused the saved token a moment ago works with a key
    // passed by the caller. The origin rule guards the saved token, not keys in general.
    EXPECT_EQ(signedIn.complete(u"s"_s, u"u"_s, typedElsewhere, u"own-key"_s), u"hi"_s);
    EXPECT_EQ(elsewhere.request(0).header("Authorization"), QByteArray("Bearer own-key"));
}

// Both halves use an endpoint on the manager's own gateway origin, so the outcome depends only on
// the scheme and on whether the host is this machine.
TEST_F(AIClient, SavedTokenTravelsOnlyOverHttpsOrThisMachinesLoopback)
{
    // The same gateway origin written as localhost is fine; a plain-http gateway elsewhere is
    // not given the token.
    server.setReply("POST", "/v1/ai/chat/completions", HttpReply::json(200, kChatReply));
    const QString local = u"http://localhost:"_s + QString::number(server.port());
    auto m = credits_test::managerFor(folder.path(), local);
    m->saveToken(u"cvt_saved"_s);
    EXPECT_EQ(client(m).complete(u"s"_s, u"u"_s,
                                 VexaAIConfig(VexaAIProvider::corvantOnCredits,
                                              local + u"/v1/ai/chat/completions"_s, u"m"_s)),
              u"hi"_s);
    EXPECT_EQ(server.request(0).header("Authorization"), QByteArray("Bearer cvt_saved"));

    // The token is saved for exactly this gateway, so neither a missing token nor a foreign origin
    // can explain the refusal; plain http to another host is what remains. Names under .invalid
    // never resolve, so no real host could be reached either.
    auto remote = credits_test::managerFor(folder.path(), u"http://gateway.example.invalid"_s);
    remote->saveToken(u"cvt_remote"_s);
    const auto error = thrown<VexaAIClientError>([&] {
        client(remote).complete(
            u"s"_s, u"u"_s,
            VexaAIConfig(VexaAIProvider::corvantOnCredits,
                         u"http://gateway.example.invalid/v1/ai/chat/completions"_s, u"m"_s));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), VexaAIClientError::Kind::missingAPIKey);
}

// Tries each unusable endpoint with every provider and expects invalidEndpoint rather than a
// network error or a complaint about the key.
TEST_F(AIClient, OnlyWebAddressesAreEndpoints)
{
    const VexaAIClient c = client(manager(u"cvt"_s));
    for (const QString& endpoint :
         {u""_s, u"   "_s, u" http://127.0.0.1/chat"_s, u"not a url"_s, u"file:///etc/passwd"_s,
          u"data:text/plain,hi"_s, u"qrc:/vexakit/ai/ai-models-default.json"_s, u"ftp://host/x"_s,
          u"http://"_s, u"localhost:11434/api/chat"_s}) {
        // The endpoint is checked before the key.
        for (VexaAIProvider provider : allCases<VexaAIProvider>()) {
            // No key is passed. For the OpenAI provider the key check would fail too, so getting
            // invalidEndpoint proves which check comes first.
            const auto error = thrown<VexaAIClientError>([&] {
                c.complete(u"s"_s, u"u"_s, VexaAIConfig(provider, endpoint, u"m"_s), std::nullopt);
            });
            ASSERT_TRUE(error) << endpoint.toStdString();
            EXPECT_EQ(error->kind(), VexaAIClientError::Kind::invalidEndpoint)
                << endpoint.toStdString();
        }
    }
    // A configuration built with empty strings keeps them and fails the same way.
    const VexaAIConfig empty(VexaAIProvider::openAI, u""_s, u""_s);
    // The constructor must not swap an empty address for the provider's default, or the error
    // below would never appear.
    EXPECT_EQ(empty.endpointURL, u""_s);
    EXPECT_EQ(thrown<VexaAIClientError>([&] { c.complete(u"s"_s, u"u"_s, empty, u"k"_s); })->kind(),
              VexaAIClientError::Kind::invalidEndpoint);
}

// Fixes the order in which a reply is searched for text: the content of the first choice, then the
// Ollama message, then "response". An empty string found in a choice is a valid answer, while
// finding no text at all is emptyResponse.
TEST_F(AIClient, ReplyTexts)
{
    struct Case {
        // Sent with status 200 in every row, so the outcome depends on the body alone, including
        // bodies that are no JSON object.
        QByteArray body;
        std::optional<QString> text; // none: emptyResponse
    } cases[] = {
        {kChatReply, u"hi"_s},
        {R"({"choices":[{"message":{"content":"\n  word  \n"}}]})", u"word"_s},
        {R"({"choices":[{"message":{"content":""}}]})", u""_s},
        // Parts: the texts joined by a line feed, parts without text skipped.
        {R"({"choices":[{"message":{"content":[{"text":"a"},{"type":"image"},{"text":"b"}]}}]})",
         u"a\nb"_s},
        // Parts without any text go on to the Ollama forms.
        {R"({"choices":[{"message":{"content":[{"type":"x"}]}}],"response":" r "})", u"r"_s},
        // Only the first choice counts.
        {R"({"choices":[{"message":{}},{"message":{"content":"second"}}]})", std::nullopt},
        // A "text" directly in the choice is a streaming form only.
        {R"({"choices":[{"text":"plain"}]})", std::nullopt},
        {R"({"message":{"role":"assistant","content":"  ollama  "}})", u"ollama"_s},
        {R"({"response":" generated "})", u"generated"_s},
        {R"({"choices":[],"message":{"content":"fallback"}})", u"fallback"_s},
        {R"({"choices":["x"],"response":"r"})", u"r"_s},
        {R"({"message":{"content":5}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    const VexaAIClient c = client();
    for (const Case& k : cases) {
        // Queued, not standing: each call uses up exactly the reply of its own row.
        server.enqueue("POST", "/chat", HttpReply::json(200, k.body));
        if (k.text) {
            EXPECT_EQ(c.complete(u"s"_s, u"u"_s, config(VexaAIProvider::openAI), u"k"_s), *k.text)
                << k.body.constData();
        } else {
            const auto error = thrown<VexaAIClientError>(
                [&] { c.complete(u"s"_s, u"u"_s, config(VexaAIProvider::openAI), u"k"_s); });
            ASSERT_TRUE(error) << k.body.constData();
            EXPECT_EQ(error->kind(), VexaAIClientError::Kind::emptyResponse) << k.body.constData();
        }
    }
}

// The table checks the parser directly, then one row is sent through a real reply. Status 402
// splits into the app's own limit, recognised by its code in either case and even in plain text,
// and a general lack of credits. Other statuses keep their number and a short message.
TEST_F(AIClient, FailedRepliesMapToTypedErrors)
{
    // Longer than the limit of 300 characters, so the expected message is its first 300.
    const QString longText(1000, u'x');
    // Three emoji and two joiners: 5 code points, 8 UTF-16 units, 18 UTF-8 bytes. Repeated 400
    // times and cut to 300 characters it keeps 2400 units; a cut at 300 units would leave only 37
    // whole families and part of another.
    const QString emoji =
        u"👩‍👩‍👧"_s; // one user-perceived character of several code points
    struct Case {
        int status;
        QByteArray body;
        // The rows show the order for the message: "message", then "code", then "type", skipping
        // empty strings and other types. With {"code":42,"type":"t"} the result is "t". When
        // nothing fits, as in {"error":{}}, the trimmed body itself is used.
        VexaAIClientError expected;
    } cases[] = {
        {402,
         R"({"error":{"code":"APP_BUDGET_EXCEEDED","message":"Daily cap hit","app":"Writer"}})",
         VexaAIClientError::appBudgetExceeded(u"Writer"_s, u"Daily cap hit"_s)},
        {402, R"({"error":"app_budget_exceeded","message":"m","app":"A"})",
         VexaAIClientError::appBudgetExceeded(u"A"_s, u"m"_s)},
        {402, "Error: APP_BUDGET_EXCEEDED for this app",
         VexaAIClientError::appBudgetExceeded(std::nullopt, std::nullopt)},
        {402, R"({"error":"insufficient_credits"})",
         VexaAIClientError::insufficientCredits(std::nullopt)},
        {402, R"({"message":"Top up please"})",
         VexaAIClientError::insufficientCredits(u"Top up please"_s)},
        // The root's message wins over the error object's; a message of another type is none.
        {402, R"({"message":"root","error":{"message":"inner"}})",
         VexaAIClientError::insufficientCredits(u"root"_s)},
        {402, R"({"message":7,"error":{"message":"inner"}})",
         VexaAIClientError::insufficientCredits(u"inner"_s)},
        {500, longText.toUtf8(), VexaAIClientError::httpError(500, longText.left(300))},
        {500, "", VexaAIClientError::httpError(500, u""_s)},
        {500, "  \n spaced \n ", VexaAIClientError::httpError(500, u"spaced"_s)},
        {429, R"({"error":{"message":"","type":"rate_limit"}})",
         VexaAIClientError::httpError(429, u"rate_limit"_s)},
        {400, R"({"error":{"code":"bad","type":"t"},"code":"root"})",
         VexaAIClientError::httpError(400, u"bad"_s)},
        {400, R"({"error":{"code":42,"type":"t"}})", VexaAIClientError::httpError(400, u"t"_s)},
        {401, R"({"code":"expired"})", VexaAIClientError::httpError(401, u"expired"_s)},
        {503, R"({"error":{}})", VexaAIClientError::httpError(503, u"{\"error\":{}}"_s)},
        // Characters, not bytes or code units.
        {500, emoji.repeated(400).toUtf8(), VexaAIClientError::httpError(500, emoji.repeated(300))},
        // A body that is not UTF-8 has no text.
        {500, QByteArray("\xff\xfe bad", 6), VexaAIClientError::httpError(500, u""_s)},
    };
    // A static function of status and body, so these rows need no server and no client.
    for (const Case& k : cases)
        EXPECT_EQ(VexaAIClient::parseHTTPError(k.status, k.body), k.expected) << k.body.constData();

    // Through a real reply: the typed error, and no balance forwarded.
    server.enqueue(
        "POST", "/v1/ai/chat/completions",
        HttpReply::json(402, cases[0].body).withHeader("X-Corvant-Available-Usd", "1.5"));
    const auto error = thrown<VexaAIClientError>(
        [&] { client(manager(u"cvt"_s)).complete(u"s"_s, u"u"_s, gateway()); });
    ASSERT_TRUE(error);
    // Compares the whole error, so the app name and the message have to survive the way through
    // the client, not just the kind.
    EXPECT_EQ(*error, cases[0].expected);
    // The reply carried a balance header of 1.5, which a failed request must not pass on.
    EXPECT_TRUE(balances.isEmpty());
}

// Compares whole sentences in two languages. Blank details count as absent: a blank app name
// becomes "This app" and a blank message adds nothing, while " Writer " is trimmed and a real
// message is appended in parentheses.
TEST_F(AIClient, ErrorTexts)
{
    using E = VexaAIClientError;
    // Shared by both languages; the path after it differs, so each text leads to the page in its
    // own language.
    const QString portal = u"account.corvanton.com"_s;
    struct Case {
        VexaAIClientError error;
        QString en;
        QString tr;
    } cases[] = {
        {E::invalidEndpoint(), u"Invalid AI endpoint URL."_s, u"Geçersiz AI uç noktası adresi."_s},
        {E::missingAPIKey(), u"API key or CorvantOn credit token is required for this provider."_s,
         u"Bu sağlayıcı için API anahtarı veya CorvantOn kredi jetonu gereklidir."_s},
        {E::emptyResponse(), u"Provider returned an empty response."_s,
         u"Sağlayıcı boş yanıt döndürdü."_s},
        {E::httpError(500, u""_s), u"HTTP 500: "_s, u"HTTP 500: "_s},
        {E::httpError(429, u"slow down"_s), u"HTTP 429: slow down"_s, u"HTTP 429: slow down"_s},
        {E::insufficientCredits(u"  "_s),
         u"Insufficient CorvantOn Credits. Top up at "_s + portal +
             u"/en/credits or switch to your own API key / local Ollama."_s,
         u"CorvantOn Krediniz yetersiz. "_s + portal +
             u"/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz."_s},
        {E::appBudgetExceeded(u" "_s, std::nullopt),
         u"This app reached its CorvantOn credit spending limit. Increase or remove the limit from the Credits menu or "_s +
             portal + u"/en/usage, or switch to your own API key / local Ollama."_s,
         u"Bu uygulama için belirlediğiniz CorvantOn kredi harcama limitine ulaşıldı. Üst çubuktaki Kredi menüsünden veya "_s +
             portal +
             u"/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz."_s},
        {E::appBudgetExceeded(u" Writer "_s, u" Daily cap hit \n"_s),
         u"Writer reached its CorvantOn credit spending limit. Increase or remove the limit from the Credits menu or "_s +
             portal + u"/en/usage, or switch to your own API key / local Ollama. (Daily cap hit)"_s,
         u"Writer için belirlediğiniz CorvantOn kredi harcama limitine ulaşıldı. Üst çubuktaki Kredi menüsünden veya "_s +
             portal +
             u"/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz. (Daily cap hit)"_s},
    };
    for (const Case& k : cases) {
        // An HTTP error with an empty message keeps the colon and the blank after it, so "HTTP
        // 500: " is the exact text expected.
        EXPECT_EQ(k.error.localizedDescription(VexaLanguage::en), k.en);
        EXPECT_EQ(k.error.localizedDescription(VexaLanguage::tr), k.tr);
        // Languages without a pack get the English text.
        EXPECT_EQ(k.error.localizedDescription(VexaLanguage::de), k.en);
    }
    // The current language (English in this sandbox) when none is named.
    EXPECT_EQ(E::emptyResponse().localizedDescription(), u"Provider returned an empty response."_s);
}

// First the extraction on its own, then its use by complete(): which replies forward a balance,
// how often, and that a reply without text still does.
TEST_F(AIClient, LiveBalanceOfAGatewayReply)
{
    struct Case {
        QByteArray body;
        vexa::test::HttpHeaderList headers;
        // Dollars first, credits second. 2500000 micros give 2.5 dollars, and "1e6" written as a
        // string gives 1.0. A dollar value in the body wins over micros, so 3.25 stays although
        // micros say 1. Values such as true, "NaN" or "inf" count as missing and leave the next
        // source to be tried.
        VexaAIBillingBalance expected;
    } cases[] = {
        {R"({"corvanton_billing":{"available_micros":2500000,"credits_available":"12.5"}})",
         {},
         {2.5, 12.5}},
        {R"({"corvanton_billing":{"available_usd":3.25,"available_micros":1}})",
         {},
         {3.25, std::nullopt}},
        // Each value falls back to its header on its own; a body value wins over its header.
        {R"({"corvanton_billing":{"credits_available":7}})",
         {{"X-Corvant-Available-Usd", " 4.5 "}, {"X-Corvant-Credits-Available", "99"}},
         {4.5, 7.0}},
        {R"({"corvanton_billing":{"available_usd":"NaN","credits_available":"inf"}})",
         {{"x-corvant-credits-available", "3"}},
         {std::nullopt, 3.0}},
        {R"({"corvanton_billing":"not an object","available_usd":1})",
         {{"X-Corvant-Available-Usd", "abc"}},
         {std::nullopt, std::nullopt}},
        {R"({"corvanton_billing":{"available_usd":true,"available_micros":"1e6"}})",
         {},
         {1.0, std::nullopt}},
    };
    for (const Case& k : cases) {
        // Built by hand so that header spelling and blanks reach the parser unchanged; the rows
        // use both upper and lower case names and a padded " 4.5 ".
        VexaHttpResponse response;
        response.statusCode = 200;
        response.headers = k.headers;
        const QJsonObject object = QJsonDocument::fromJson(k.body).object();
        EXPECT_EQ(VexaAIClient::extractBillingBalance(&response, &object), k.expected)
            << k.body.constData();
    }
    // Both arguments are optional, and without either the balance is empty rather than an error.
    EXPECT_TRUE(VexaAIClient::extractBillingBalance(nullptr, nullptr).isEmpty());

    // Through the client: forwarded once, before the text is returned.
    server.enqueue("POST", "/v1/ai/chat/completions",
                   HttpReply::json(200, R"({"choices":[{"message":{"content":"ok"}}],
                       "corvanton_billing":{"available_micros":2500000,"credits_available":"12.5"}})"));
    const VexaAIClient c = client(manager(u"cvt"_s));
    EXPECT_EQ(c.complete(u"s"_s, u"u"_s, gateway()), u"ok"_s);
    // Stops here on a wrong count, since the next line reads entry 0.
    ASSERT_EQ(balances.size(), 1);
    EXPECT_EQ(balances.at(0), (VexaAIBillingBalance{2.5, 12.5}));

    // A header balance is forwarded even when the reply then has no text.
    server.enqueue("POST", "/v1/ai/chat/completions",
                   HttpReply::json(200, "{}").withHeader("X-Corvant-Credits-Available", "8"));
    // The call still fails for lack of text; the balance is taken from the headers before that is
    // decided.
    EXPECT_TRUE(thrown<VexaAIClientError>([&] { c.complete(u"s"_s, u"u"_s, gateway()); }));
    ASSERT_EQ(balances.size(), 2);
    EXPECT_EQ(balances.at(1), (VexaAIBillingBalance{std::nullopt, 8.0}));

    // Other routes never forward a balance; nor does a gateway reply without one.
    server.enqueue(
        "POST", "/chat",
        HttpReply::json(200, R"({"response":"x","corvanton_billing":{"available_usd":1}})"));
    // This body does contain a balance, so the unchanged count below shows that the route, not the
    // content, decides about forwarding.
    c.complete(u"s"_s, u"u"_s, config(VexaAIProvider::ollamaLocal));
    server.enqueue("POST", "/v1/ai/chat/completions", HttpReply::json(200, kChatReply));
    c.complete(u"s"_s, u"u"_s, gateway());
    // Still the two entries from before: one reply came by another route, the other came from the
    // gateway but had no balance.
    EXPECT_EQ(balances.size(), 2);
}

// Without a callback the balance goes to the process-wide store. The call runs on a worker thread
// while this thread handles events, and the change must have been signalled before complete()
// returns.
TEST_F(AIClient, WithoutACallbackTheSharedStoreHasTheBalanceBeforeTheTextReturns)
{
    VexaCreditsAccountStore& store = VexaCreditsAccountStore::shared();
    // Raised by the signal handler and read on the worker, hence atomic.
    std::atomic<int> updates = 0;
    // Context object for the connection. The store outlives this test, and destroying the receiver
    // ends the connection before the counter it uses goes away.
    QObject receiver;
    QObject::connect(&store, &VexaCreditsAccountStore::profileChanged, &receiver,
                     [&updates] { ++updates; });
    // A balance the store has not seen yet in this process.
    static int runs = 0;
    // Changes with every repetition in one process, because the shared store keeps the last
    // balance and this test counts change signals. The first run uses 7.75, the second 8.75;
    // quarters are exact in binary, so the conversion to micros below has no rounding error.
    const double usd = 6.75 + ++runs;
    server.enqueue(
        "POST", "/v1/ai/chat/completions",
        HttpReply::json(
            200,
            R"({"choices":[{"message":{"content":"ok"}}],"corvanton_billing":{"available_usd":)" +
                QByteArray::number(usd) + "}}"));
    // The empty callback is what selects the shared store.
    const VexaAIClient c(VexaHttpTransport::standard(), manager(u"cvt"_s), {});
    const VexaAIConfig cfg = gateway();
    // On a worker thread: the store takes the balance on the GUI thread meanwhile.
    QFuture<int> seenWhenReturned = QtConcurrent::run([&] {
        // The counter is read straight after the call on the same thread. Reading it later on the
        // main thread would also count an update that arrived too late.
        c.complete(u"s"_s, u"u"_s, cfg);
        return updates.load();
    });
    // Events have to keep running here; a plain wait for the future would block the thread on
    // which the store takes the balance.
    ASSERT_TRUE(
        vexa::test::processEventsUntil([&] { return seenWhenReturned.isFinished(); }, 20000));
    EXPECT_GE(seenWhenReturned.result(), 1);
    ASSERT_TRUE(store.profile());
    // For the first run 7.75 dollars become 7750000 micros.
    EXPECT_EQ(store.profile()->availableMicros, qint64(usd * 1'000'000));
}

// Failures below HTTP must surface as VexaNetworkError and not be turned into one of the client's
// own errors: a refused connection, a cut reply, a time-out and a cancellation.
TEST_F(AIClient, TransportFailuresPassThrough)
{
    const VexaAIClient c = client();
    // Nothing listening.
    const VexaAIConfig closed(
        VexaAIProvider::ollamaLocal,
        u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort()) + u"/api/chat"_s, u"m"_s);
    // Local Ollama needs no key, so the call gets as far as connecting.
    EXPECT_TRUE(thrown<VexaNetworkError>([&] { c.complete(u"s"_s, u"u"_s, closed); }));

    // A reply cut off before its announced length.
    HttpReply cut = HttpReply::json(200, R"({"response":)");
    // Far more than the few bytes really sent, so the early close counts as a broken reply and the
    // fragment is not parsed as an answer.
    cut.withHeader("Content-Length", "500");
    cut.ending = HttpReply::Ending::closeEarly;
    server.enqueue("POST", "/chat", cut);
    EXPECT_TRUE(thrown<VexaNetworkError>(
        [&] { c.complete(u"s"_s, u"u"_s, config(VexaAIProvider::ollamaLocal)); }));

    // A stalled reply ends with the time-out (shortened here), reported as one.
    HttpReply stalled = HttpReply::json(200, "");
    stalled.withHeader("Content-Length", "100");
    stalled.ending = HttpReply::Ending::stall;
    server.enqueue("POST", "/chat", stalled);
    auto shortTimeouts = std::make_shared<ai_test::ShortTimeouts>(300);
    // Differs from the other client in its transport, which gives up early so that the stall does
    // not hold up the test.
    const VexaAIClient impatient(shortTimeouts, manager(), {});
    const auto error = thrown<VexaNetworkError>(
        [&] { impatient.complete(u"s"_s, u"u"_s, config(VexaAIProvider::ollamaLocal)); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->timedOut());
    // The transport keeps the limit the client asked for: a single request for 90000 ms, even
    // though the wait here was cut to 300.
    EXPECT_EQ(shortTimeouts->asked, QList<int>{90000});

    // Cancelled from another thread.
    HttpReply slow = HttpReply::json(200, kChatReply);
    // Leaves enough time for the cancellation to arrive while the answer is still pending.
    slow.delayMs = 5000;
    server.enqueue("POST", "/chat", slow);
    VexaCreditsCancellation cancellation;
    // Earlier calls in this test are already in the log, so the wait has to be for one more than
    // the present count; waiting for the first request would return at once.
    const int before = server.requestCount();
    QFuture<void> cancelSoon = QtConcurrent::run([&] {
        // Cancelling only after the request has arrived tests the interruption of a running call,
        // not a refusal to start.
        server.waitForRequests(before + 1);
        cancellation.cancel();
    });
    EXPECT_TRUE(thrown<VexaNetworkError>([&] {
        c.complete(u"s"_s, u"u"_s, config(VexaAIProvider::ollamaLocal), std::nullopt,
                   &cancellation);
    }));
    // The worker uses the server and the cancellation object by reference, so it must end before
    // they are destroyed.
    cancelSoon.waitForFinished();
}

// Three redirects with status 307, which repeats the POST with its body: to another origin with a
// key, within the same origin with a key, and to another origin without one.
TEST_F(AIClient, ACredentialNeverFollowsARedirectToAnotherOrigin)
{
    // Ready to answer properly, so a followed redirect would succeed and be noticed.
    TestHttpServer elsewhere;
    elsewhere.setReply("POST", "/chat", HttpReply::json(200, kChatReply));
    server.enqueue(
        "POST", "/chat",
        HttpReply::text(307, "").withHeader("Location", elsewhere.url(u"/chat"_s).toEncoded()));
    const VexaAIClient c = client();
    // The refusal appears as a network error instead of a normal result without the key.
    EXPECT_TRUE(thrown<VexaNetworkError>(
        [&] { c.complete(u"s"_s, u"u"_s, config(VexaAIProvider::openAI), u"sk-secret"_s); }));
    EXPECT_EQ(elsewhere.requestCount(), 0);

    // On the same origin the redirect is followed with the credential.
    server.enqueue("POST", "/chat", HttpReply::text(307, "").withHeader("Location", "/chat2"));
    server.enqueue("POST", "/chat2", HttpReply::json(200, kChatReply));
    EXPECT_EQ(c.complete(u"s"_s, u"u"_s, config(VexaAIProvider::openAI), u"sk-secret"_s), u"hi"_s);
    // The last request is the one to /chat2, so the header is checked after the redirect, not
    // before it.
    EXPECT_EQ(server.requests().last().header("Authorization"), QByteArray("Bearer sk-secret"));

    // A request without a credential (local Ollama) may be sent on.
    server.enqueue(
        "POST", "/chat",
        HttpReply::text(307, "").withHeader("Location", elsewhere.url(u"/chat"_s).toEncoded()));
    EXPECT_EQ(c.complete(u"s"_s, u"u"_s, config(VexaAIProvider::ollamaLocal)), u"hi"_s);
    // Exactly one request: this one. The refused redirect at the start never reached the other
    // server.
    EXPECT_EQ(elsewhere.requestCount(), 1);
    EXPECT_FALSE(elsewhere.request(0).hasHeader("Authorization"));
}

/*
 * Runs the registry's discovery of local models against two small HTTP servers that play Ollama
 * and LM Studio. A test sets their replies, calls discover() and compares the returned list, in
 * which Ollama's models come before LM Studio's and the ids start with "ollama/" or "lmstudio/".
 * The catalog that SetUp() writes to the cache decides which of the names get a display name and a
 * match. Replies and base addresses are fixture state that discover() reads when it is called, so
 * a test has to set them first.
 */
#include "AITestSupport.h"
#include "Cloud/VexaAIModelRegistry.h"

using namespace Qt::StringLiterals;
using ai_test::documentJson;
using ai_test::modelJson;
using vexa::test::HttpReply;
using vexa::test::TestHttpServer;

namespace {

// A fake Ollama server and a fake LM Studio server beside a registry whose cached catalog
// knows a few of their models.
class AILocalDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        vexa::test::coreApplication();
        // The entries differ in how a server's name reaches them: one id already carries the
        // "ollama/" prefix, one is a bare id, and one is tied through an alias. The "(catalog)" in
        // the display names shows in a result that the name came from here and not from the
        // server.
        QJsonObject qwen = modelJson(u"ollama/qwen"_s);
        qwen[u"displayName"_s] = u"Qwen (catalog)"_s;
        QJsonObject mistral = modelJson(u"mistral"_s);
        mistral[u"displayName"_s] = u"Mistral (catalog)"_s;
        QJsonObject phi = modelJson(u"phi-entry"_s);
        phi[u"aliases"_s] = QJsonArray{u"Phi-Mini"_s};
        phi[u"displayName"_s] = u"Phi (catalog)"_s;
        vexa::test::writeFile(cache.path() + u"/models.json"_s,
                              ai_test::compact(documentJson(QJsonArray{qwen, mistral, phi})));
    }

    QList<VexaAIDiscoveredLocalModel>
    discover(std::shared_ptr<VexaHttpTransport> transport = VexaHttpTransport::standard())
    {
        // A new registry for each call, so state held in memory does not pass from one call to the
        // next; only the cache directory is shared. The catalog address is a dead one because
        // these tests need nothing but the cached catalog.
        VexaAIModelRegistry registry(cache.path(), u"http://127.0.0.1:1/unused"_s, transport);
        return registry.discoverLocalModels(ollamaBase, lmStudioBase);
    }
    void ollamaReplies(const QByteArray& body)
    {
        ollama.setReply("GET", "/api/tags", HttpReply::json(200, body));
    }
    void lmStudioReplies(const QByteArray& body)
    {
        lmStudio.setReply("GET", "/v1/models", HttpReply::json(200, body));
    }
    static QStringList ids(const QList<VexaAIDiscoveredLocalModel>& models)
    {
        QStringList list;
        for (const VexaAIDiscoveredLocalModel& m : models)
            list.append(m.id);
        return list;
    }

    vexa::test::TempHome home;
    QTemporaryDir cache;
    TestHttpServer ollama;
    TestHttpServer lmStudio;
    // Members are initialised in the order they are declared, so both servers must stay above the
    // two addresses taken from them. The LM Studio base includes "/v1" and the Ollama base has no
    // path, which is why the expected requests are "/v1/models" and "/api/tags".
    QString ollamaBase = ollama.baseUrl();
    QString lmStudioBase = lmStudio.baseUrl() + u"/v1"_s;
};

} // namespace

TEST_F(AILocalDiscovery, ModelsOfBothServersTiedToTheCatalog)
{
    // Entries whose name is empty, a number or missing are left out, while the second "qwen" stays
    // as an entry of its own with its own size. Sizes count only as JSON numbers: 12.9 is cut to
    // 12, and the text "4.1 GB" gives no size though its model is still listed.
    ollamaReplies(R"({"models":[
        {"name":"qwen","size":4683087332},
        {"name":"MISTRAL","size":"4.1 GB"},
        {"name":"phi-mini","size":12.9},
        {"name":"unknown:7b"},
        {"name":""},
        {"name":42},
        {"size":1},
        {"name":"qwen","size":1}]})");
    lmStudioReplies(R"({"object":"list","data":[
        {"id":"qwen"},
        {"id":"Phi-Mini"},
        {"id":"lmstudio-only"},
        {"id":""}]})");
    const QList<VexaAIDiscoveredLocalModel> found = discover();
    // Has to be an ASSERT: the loop below uses the index into found for the expected array as
    // well, so a longer list would read past its end.
    ASSERT_EQ(ids(found), (QStringList{u"ollama/qwen"_s, u"ollama/MISTRAL"_s, u"ollama/phi-mini"_s,
                                       u"ollama/unknown:7b"_s, u"ollama/qwen"_s, u"lmstudio/qwen"_s,
                                       u"lmstudio/Phi-Mini"_s, u"lmstudio/lmstudio-only"_s}));

    struct Expected {
        QString providerId, apiModelId, displayName;
        std::optional<qint64> size;
        std::optional<QString> match;
    } expected[] = {
        {u"ollama"_s, u"qwen"_s, u"Qwen (catalog)"_s, 4683087332, u"ollama/qwen"_s},
        {u"ollama"_s, u"MISTRAL"_s, u"Mistral (catalog)"_s, std::nullopt, u"mistral"_s},
        {u"ollama"_s, u"phi-mini"_s, u"Phi (catalog)"_s, 12, u"phi-entry"_s},
        {u"ollama"_s, u"unknown:7b"_s, u"unknown:7b (Ollama)"_s, std::nullopt, std::nullopt},
        {u"ollama"_s, u"qwen"_s, u"Qwen (catalog)"_s, 1, u"ollama/qwen"_s},
        // The catalog knows qwen only under "ollama/".
        {u"lmstudio"_s, u"qwen"_s, u"qwen (LM Studio)"_s, std::nullopt, std::nullopt},
        {u"lmstudio"_s, u"Phi-Mini"_s, u"Phi (catalog)"_s, std::nullopt, u"phi-entry"_s},
        {u"lmstudio"_s, u"lmstudio-only"_s, u"lmstudio-only (LM Studio)"_s, std::nullopt,
         std::nullopt},
    };
    for (qsizetype i = 0; i < found.size(); ++i) {
        const VexaAIDiscoveredLocalModel& m = found.at(i);
        const Expected& e = expected[i];
        EXPECT_EQ(m.providerId, e.providerId) << i;
        EXPECT_EQ(m.apiModelId, e.apiModelId) << i;
        EXPECT_EQ(m.displayName, e.displayName) << i;
        EXPECT_EQ(m.sizeBytes, e.size) << i;
        // Only the id of the matched entry is compared. A missing match becomes nullopt, which
        // equals an expected row without one.
        EXPECT_EQ(m.catalogMatch ? std::optional<QString>(m.catalogMatch->id) : std::nullopt,
                  e.match)
            << i;
    }

    // Plain GET requests, no credentials.
    const auto request = ollama.request(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/tags");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(lmStudio.request(0).path, "/v1/models");
}

TEST_F(AILocalDiscovery, EachServerFailsOnItsOwn)
{
    const QByteArray twoModels = R"({"data":[{"id":"a"},{"id":"b"}]})";
    // A reply of nullopt stands for a server that is not running; an empty id list means that
    // neither server contributed a model.
    struct Case {
        const char* name;
        std::optional<HttpReply> ollama;
        std::optional<HttpReply> lmStudio;
        QStringList ids;
    } cases[] = {
        {"an empty Ollama list",
         HttpReply::json(200, R"({"models":[]})"),
         HttpReply::json(200, twoModels),
         {u"lmstudio/a"_s, u"lmstudio/b"_s}},
        {"Ollama not running",
         std::nullopt,
         HttpReply::json(200, twoModels),
         {u"lmstudio/a"_s, u"lmstudio/b"_s}},
        {"a non-object element spoils the whole list",
         HttpReply::json(200, R"({"models":[{"name":"x"},"y"]})"),
         HttpReply::json(200, R"({"data":[{"id":"a"},7]})"),
         {}},
        {"error statuses",
         HttpReply::json(500, R"({"models":[{"name":"x"}]})"),
         HttpReply::json(404, twoModels),
         {}},
        {"not JSON objects",
         HttpReply::text(200, "models: x"),
         HttpReply::json(200, "[{\"id\":\"a\"}]"),
         {}},
        {"lists under other keys",
         HttpReply::json(200, R"({"data":[{"name":"x"}]})"),
         HttpReply::json(200, R"({"models":[{"id":"a"}]})"),
         {}},
        {"LM Studio not running",
         HttpReply::json(200, R"({"models":[{"name":"x"}]})"),
         std::nullopt,
         {u"ollama/x"_s}},
    };
    for (const Case& c : cases) {
        // New servers for each case keep replies and request counts from carrying over; the
        // fixture's own pair is not used in this test.
        TestHttpServer o;
        TestHttpServer l;
        if (c.ollama)
            o.setReply("GET", "/api/tags", *c.ollama);
        if (c.lmStudio)
            l.setReply("GET", "/v1/models", *c.lmStudio);
        // A port with no listener makes the connection fail, unlike the error statuses above,
        // where a server does answer.
        ollamaBase = c.ollama ? o.baseUrl()
                              : u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort());
        lmStudioBase =
            (c.lmStudio ? l.baseUrl()
                        : u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort())) +
            u"/v1"_s;
        EXPECT_EQ(ids(discover()), c.ids) << c.name;
        // LM Studio is asked also when Ollama failed.
        if (c.lmStudio)
            EXPECT_EQ(l.requestCount(), 1) << c.name;
    }
}

TEST_F(AILocalDiscovery, BaseAddresses)
{
    ollamaReplies(R"({"models":[{"name":"x"}]})");
    lmStudioReplies(R"({"data":[{"id":"y"}]})");
    // Extra slashes at the end of a base must not reach the request path: "///" still leads to
    // "/api/tags", and "/v1/" to "/v1/models".
    ollamaBase = ollama.baseUrl() + u"///"_s;
    lmStudioBase = lmStudio.baseUrl() + u"/v1/"_s;
    EXPECT_EQ(ids(discover()), (QStringList{u"ollama/x"_s, u"lmstudio/y"_s}));
    EXPECT_EQ(ollama.request(0).path, "/api/tags");
    EXPECT_EQ(lmStudio.request(0).path, "/v1/models");

    // A base that does not form a web address is not asked.
    ollamaBase = u"file:///tmp"_s;
    lmStudioBase = u"not a url"_s;
    EXPECT_TRUE(discover().isEmpty());
    // The one request is left from the first discover(); a count of 2 would mean that the unusable
    // base had been asked after all.
    EXPECT_EQ(ollama.requestCount(), 1);
    EXPECT_EQ(lmStudio.requestCount(), 1);
}

TEST_F(AILocalDiscovery, AServerThatHangsIsGivenUp)
{
    // The header promises 50 bytes, the body has none and the connection is left hanging, so the
    // reply can end only through a timeout.
    HttpReply stalled = HttpReply::json(200, "");
    stalled.withHeader("Content-Length", "50");
    stalled.ending = HttpReply::Ending::stall;
    ollama.setReply("GET", "/api/tags", stalled);
    lmStudioReplies(R"({"data":[{"id":"y"}]})");
    auto transport = std::make_shared<ai_test::ShortTimeouts>(300);
    EXPECT_EQ(ids(discover(transport)), QStringList{u"lmstudio/y"_s});
    // The transport notes the timeout that each request asked for. Both servers are given the same
    // limit, and the one that hangs does not use up the other's.
    EXPECT_EQ(transport->asked, (QList<int>{1400, 1400}));
}

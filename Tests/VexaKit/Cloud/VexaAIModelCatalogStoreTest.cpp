/*
 * Tests the store that puts the model registry behind Qt signals: it shows a document, its sync
 * record, the discovered local models and the last failure, and refresh() updates them. The
 * fixture builds a store over a temporary cache and a local HTTP server and logs the name of each
 * of four signals in "published", so tests can check order as well as values. A refresh ends
 * through a callback, which is why refreshed() runs the event loop until it arrives. Tests that
 * look at one refresh alone clear the log or use a new store.
 */
#include "Cloud/VexaAIModelCatalogStore.h"
#include "AITestSupport.h"
#include "Suite/VexaSuiteJson.h"

#include <QDateTime>

using namespace Qt::StringLiterals;
using ai_test::documentJson;
using ai_test::modelJson;
using vexa::test::HttpReply;
using vexa::test::TestHttpServer;

namespace {

const QByteArray kCatalogPath = "/api/v1/ai/models.json";

QString closedAddress()
{
    // A refused connection fails quickly, so tests without a server need not wait for a timeout.
    return u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort());
}

class AIModelCatalogStore : public ::testing::Test {
protected:
    void SetUp() override { vexa::test::coreApplication(); }

    std::unique_ptr<VexaAIModelCatalogStore> store(const QString& catalogAddress,
                                                   const VexaAILocalModelServers& servers)
    {
        auto registry = std::make_shared<VexaAIModelRegistry>(cache.path(), catalogAddress);
        auto s = std::make_unique<VexaAIModelCatalogStore>(registry, servers);
        // The signals take no arguments and share one member function type, so one loop can
        // connect them all. The store is also the context object of the connections, which
        // therefore end with it.
        for (const auto& [signal, name] :
             std::initializer_list<std::pair<void (VexaAIModelCatalogStore::*)(), const char*>>{
                 {&VexaAIModelCatalogStore::isSyncingChanged, "isSyncing"},
                 {&VexaAIModelCatalogStore::documentChanged, "document"},
                 {&VexaAIModelCatalogStore::metaChanged, "meta"},
                 {&VexaAIModelCatalogStore::discoveredLocalModelsChanged, "discovered"}})
            QObject::connect(s.get(), signal, s.get(),
                             [this, name = QString::fromLatin1(name)] { published.append(name); });
        return s;
    }
    VexaAILocalModelServers nowhere() const
    {
        return {closedAddress(), closedAddress() + u"/v1"_s};
    }
    // Returns whether the callback came within the 20 second limit, so callers wrap it in
    // ASSERT_TRUE and do not go on to check a half-finished refresh.
    bool refreshed(VexaAIModelCatalogStore& s, bool force, bool discoverLocal)
    {
        bool done = false;
        s.refresh(force, discoverLocal, [&done] { done = true; });
        return vexa::test::processEventsUntil([&done] { return done; }, 20000);
    }
    static QByteArray catalog(const QString& version)
    {
        return ai_test::compact(documentJson(QJsonArray{modelJson()}, QJsonArray{}, version));
    }

    vexa::test::TempHome home;
    vexa::test::ScopedEnv catalogVariable{"CORVANTON_AI_MODELS_URL", std::nullopt};
    QTemporaryDir cache;
    TestHttpServer server;
    QStringList published;
};

} // namespace

TEST_F(AIModelCatalogStore, ANewStoreShowsTheKitsOwnCopy)
{
    // The cache holds a different catalog, "cached", to show that a new store does not read it
    // before the first refresh.
    vexa::test::writeFile(cache.path() + u"/models.json"_s, catalog(u"cached"_s));
    auto s = store(server.baseUrl() + QString::fromLatin1(kCatalogPath), nowhere());
    EXPECT_EQ(s->document(), VexaAIModelRegistry::loadBundledFallback());
    EXPECT_EQ(s->meta(), VexaAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt,
                                             VexaAIModelRegistry::defaultCatalogURL, std::nullopt,
                                             VexaAICatalogOrigin::bundled));
    EXPECT_TRUE(s->discoveredLocalModels().isEmpty());
    EXPECT_FALSE(s->isSyncing());
    // The condition is never true, so this runs the event loop for the full 100 ms and gives a
    // request or signal started by the constructor time to show up.
    vexa::test::processEventsUntil([] { return false; }, 100);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(published.isEmpty());
}

TEST_F(AIModelCatalogStore, ARefreshPublishesInOrder)
{
    server.setReply("GET", kCatalogPath, HttpReply::json(200, catalog(u"remote-1"_s)));
    TestHttpServer ollama;
    ollama.setReply("GET", "/api/tags", HttpReply::json(200, R"({"models":[{"name":"m1"}]})"));
    auto s = store(server.baseUrl() + QString::fromLatin1(kCatalogPath),
                   {ollama.baseUrl(), closedAddress() + u"/v1"_s});
    ASSERT_TRUE(refreshed(*s, false, true));
    // One refresh announces document and meta twice, the discovered models after the second pair,
    // and isSyncing at both ends. By the last signal the other values are in place.
    EXPECT_EQ(published, (QStringList{u"isSyncing"_s, u"document"_s, u"meta"_s, u"document"_s,
                                      u"meta"_s, u"discovered"_s, u"isSyncing"_s}));
    EXPECT_FALSE(s->isSyncing());
    EXPECT_EQ(s->document().catalogVersion, u"remote-1"_s);
    EXPECT_EQ(s->meta().origin, VexaAICatalogOrigin::remote);
    ASSERT_EQ(s->discoveredLocalModels().size(), 1);
    // "m1" is in the catalog under its id: the entry's display name.
    EXPECT_EQ(s->discoveredLocalModels().at(0).displayName, u"Model m1"_s);

    // Without discovery the list stays as it was.
    published.clear();
    // The catalog served is the same as before, yet document and meta are again announced twice:
    // listeners cannot take a signal as proof that the value differs.
    ASSERT_TRUE(refreshed(*s, false, false));
    EXPECT_EQ(published, (QStringList{u"isSyncing"_s, u"document"_s, u"meta"_s, u"document"_s,
                                      u"meta"_s, u"isSyncing"_s}));
    EXPECT_EQ(s->discoveredLocalModels().size(), 1);
}

TEST_F(AIModelCatalogStore, OneRefreshAtATime)
{
    HttpReply slow = HttpReply::json(200, catalog(u"slow"_s));
    // The delay keeps the first refresh running while the second one is requested.
    slow.delayMs = 400;
    server.setReply("GET", kCatalogPath, slow);
    auto s = store(server.baseUrl() + QString::fromLatin1(kCatalogPath), nowhere());
    bool firstDone = false;
    s->refresh(true, false, [&firstDone] { firstDone = true; });
    EXPECT_TRUE(s->isSyncing());
    // Asked for more, and still dropped at once.
    const QStringList before = published;
    bool secondDone = false;
    s->refresh(true, true, [&secondDone] { secondDone = true; });
    // No events have been processed since the call, so the callback of a dropped refresh runs
    // inside refresh() itself. Callers must be ready for it before the call returns.
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(published, before);
    ASSERT_TRUE(vexa::test::processEventsUntil([&] { return firstDone; }, 20000));
    EXPECT_FALSE(s->isSyncing());
    EXPECT_EQ(server.requestCount(), 1);
    // The sequence is that of a single refresh, and "discovered" is missing: the second call's
    // wish for discovery was not saved up for later.
    EXPECT_EQ(published, (QStringList{u"isSyncing"_s, u"document"_s, u"meta"_s, u"document"_s,
                                      u"meta"_s, u"isSyncing"_s}));
}

TEST_F(AIModelCatalogStore, DiscoveryWithNoServerRunningEmptiesTheList)
{
    auto ollama = std::make_unique<TestHttpServer>();
    ollama->setReply("GET", "/api/tags", HttpReply::json(200, R"({"models":[{"name":"m1"}]})"));
    // The catalog address is closed too, so this also shows that discovery still runs when the
    // catalog cannot be fetched.
    auto s = store(closedAddress(), {ollama->baseUrl(), closedAddress() + u"/v1"_s});
    ASSERT_TRUE(refreshed(*s, false, true));
    EXPECT_EQ(s->discoveredLocalModels().size(), 1);
    // Destroying the server frees its port while the store keeps the old address, so the next
    // discovery finds nobody there. The model found earlier must go rather than linger as if it
    // could still be used.
    ollama.reset();
    ASSERT_TRUE(refreshed(*s, false, true));
    EXPECT_TRUE(s->discoveredLocalModels().isEmpty());
}

TEST_F(AIModelCatalogStore, FreshCacheAndNoNetwork)
{
    // Both dates are the current time, which makes the cached catalog count as fresh.
    const VexaAIModelSyncMeta record(u"\"t\""_s,
                                     VexaSuiteJson::formatDate(QDateTime::currentDateTimeUtc()),
                                     VexaSuiteJson::formatDate(QDateTime::currentDateTimeUtc()),
                                     closedAddress(), u"cached"_s, VexaAICatalogOrigin::remote);
    vexa::test::writeFile(cache.path() + u"/models.json"_s, catalog(u"cached"_s));
    // The record belongs beside models.json in the cache directory; the store takes the document
    // from one file and its record from the other.
    vexa::test::writeFile(cache.path() + u"/sync-meta.json"_s,
                          QJsonDocument(record.toJson()).toJson());
    auto s = store(closedAddress(), nowhere());
    ASSERT_TRUE(refreshed(*s, false, false));
    EXPECT_EQ(published.count(u"document"_s), 2);
    EXPECT_EQ(published.count(u"meta"_s), 2);
    EXPECT_EQ(s->document().catalogVersion, u"cached"_s);
    EXPECT_EQ(s->meta(), record);
    EXPECT_FALSE(s->isSyncing());
    // The address is closed, so an attempt to sync would have left a failure here. Its absence
    // shows that a fresh cache is used without the network.
    EXPECT_FALSE(s->lastSyncFailure());

    // Forced, with the address unreachable: the same document and record, and why.
    ASSERT_TRUE(refreshed(*s, true, false));
    EXPECT_EQ(s->document().catalogVersion, u"cached"_s);
    // A failed sync leaves the record as it was, dates included, so it does not make the catalog
    // look newer than it is.
    EXPECT_EQ(s->meta(), record);
    ASSERT_TRUE(s->lastSyncFailure());
    EXPECT_EQ(s->lastSyncFailure()->kind, VexaAICatalogSyncFailure::Kind::network);
}

TEST_F(AIModelCatalogStore, AFailedSyncIsKeptUntilASyncSucceeds)
{
    // The queued replies are used in order: the first refresh gets the 503, the second the new
    // catalog. Both refreshes are forced so that each one goes to the server.
    server.enqueue("GET", kCatalogPath, HttpReply::json(503, "{}"));
    server.enqueue("GET", kCatalogPath, HttpReply::json(200, catalog(u"v2"_s)));
    auto s = store(server.baseUrl() + QString::fromLatin1(kCatalogPath), nowhere());
    int notices = 0;
    QObject::connect(s.get(), &VexaAIModelCatalogStore::lastSyncFailureChanged, s.get(),
                     [&notices] { ++notices; });
    ASSERT_TRUE(refreshed(*s, true, false));
    ASSERT_TRUE(s->lastSyncFailure());
    EXPECT_EQ(s->lastSyncFailure()->kind, VexaAICatalogSyncFailure::Kind::httpStatus);
    EXPECT_EQ(s->lastSyncFailure()->httpStatus, 503);
    EXPECT_EQ(notices, 1);
    ASSERT_TRUE(refreshed(*s, true, false));
    EXPECT_FALSE(s->lastSyncFailure());
    EXPECT_EQ(s->document().catalogVersion, u"v2"_s);
    // One notice when the failure is set and one when it is cleared; a listener that shows the
    // failure needs the second to take it down.
    EXPECT_EQ(notices, 2);
}

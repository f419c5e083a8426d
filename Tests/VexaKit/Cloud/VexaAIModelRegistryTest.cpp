/*
 * Checks how the AI model registry chooses a catalog, keeps it in a disk cache and refreshes it
 * over HTTP, with a test server in place of the real one. A fixture test lays out cache files and
 * queues replies, runs loadCurrent or syncIfNeeded, then compares the result, the requests that
 * arrived and the bytes on disk. Two registries share state through models.json and
 * sync-meta.json, while a single registry also holds its document and record in memory. A reply
 * has to be queued before the sync that is to receive it. The final test covers the JSON form of
 * the sync record alone.
 */
#include "Cloud/VexaAIModelRegistry.h"
#include "AITestSupport.h"
#include "Suite/VexaSuiteJson.h"
#include "Utilities/VexaUserDefaults.h"

#include <QDateTime>
#include <QDir>

using namespace Qt::StringLiterals;
using ai_test::documentJson;
using ai_test::modelJson;
using vexa::test::HttpReply;
using vexa::test::TestHttpServer;

namespace {

const QByteArray kCatalogPath = "/api/v1/ai/models.json";

// A negative argument gives a time ahead of now: timeAgo(-3600) is one hour in the future.
QString timeAgo(qint64 seconds)
{
    return VexaSuiteJson::formatDate(QDateTime::currentDateTimeUtc().addSecs(-seconds));
}

// GoogleTest builds a new fixture for each test, so cache folder, server and request count start
// afresh there. Loops inside one test share them and have to reset the cache or count requests
// relative to an earlier number.
class AIModelRegistry : public ::testing::Test {
protected:
    void SetUp() override { vexa::test::coreApplication(); }

    QString catalogURL() const { return server.baseUrl() + QString::fromLatin1(kCatalogPath); }
    // Every call builds a registry with nothing in memory yet, so a second call shows what a later
    // run would read from the disk. Tests that check the in-memory pair must hold on to one
    // instance instead.
    std::unique_ptr<VexaAIModelRegistry>
    registry(std::shared_ptr<VexaHttpTransport> transport = VexaHttpTransport::standard())
    {
        return std::make_unique<VexaAIModelRegistry>(cache(), catalogURL(), transport);
    }
    QString cache() const { return home.path() + u"/cache/AI"_s; }
    QString modelsFile() const { return cache() + u"/models.json"_s; }
    QString metaFile() const { return cache() + u"/sync-meta.json"_s; }

    // Cache files as another run of the kit left them.
    void writeCache(const QByteArray& models, const std::optional<VexaAIModelSyncMeta>& meta)
    {
        vexa::test::writeFile(modelsFile(), models);
        // Without a record an existing sync-meta.json stays as it is; it is not deleted.
        if (meta)
            vexa::test::writeFile(metaFile(), QJsonDocument(meta->toJson()).toJson());
    }
    // Holds one model because a document with an empty model list is refused, both from the cache
    // and from a reply. The default time-to-live of 21600 seconds is 6 hours.
    static QByteArray catalog(const QString& version, qint64 ttl = 21600)
    {
        return ai_test::compact(documentJson(QJsonArray{modelJson()}, QJsonArray{}, version, ttl));
    }
    // One time fills both time fields, and the version is fixed at v1 whatever document is stored
    // beside it.
    VexaAIModelSyncMeta checkedRecord(const QString& checkedAt,
                                      const std::optional<QString>& etag = u"\"e1\""_s)
    {
        return VexaAIModelSyncMeta(etag, checkedAt, checkedAt, catalogURL(), u"v1"_s,
                                   VexaAICatalogOrigin::remote);
    }
    QStringList temporaryFiles() const
    {
        // QDir leaves hidden files out unless asked, so a temporary file whose name starts with a
        // dot would go unnoticed without the Hidden flag.
        return QDir(cache()).entryList({u"*.tmp"_s}, QDir::Files | QDir::Hidden);
    }

    vexa::test::TempHome home;
    // Declared without a value so that a setting in the developer's own environment does not
    // decide the address under test.
    vexa::test::ScopedEnv catalogVariable{"CORVANTON_AI_MODELS_URL", std::nullopt};
    TestHttpServer server;
};

} // namespace

TEST_F(AIModelRegistry, WithoutACacheTheFallbackIsShownAndTheFirstSyncFillsTheCache)
{
    auto r = registry();
    const VexaAIModelRegistry::Current current = r->loadCurrent();
    const VexaAIModelCatalogDocument fallback = VexaAIModelRegistry::loadBundledFallback();
    EXPECT_EQ(current.document, fallback);
    EXPECT_EQ(current.meta,
              VexaAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt, catalogURL(),
                                  fallback.catalogVersion, VexaAICatalogOrigin::bundled));
    // Loading alone must not create the cache folder; the first sync does that.
    EXPECT_FALSE(QFileInfo::exists(cache()));

    // Dropping the opening brace of the compact document and putting a new start before it gives
    // valid JSON with an unknown key and uneven spacing. Parsing and writing it again would change
    // these bytes, so the later comparison with models.json proves that the body is stored as
    // received.
    const QByteArray body = "{\n  \"extra\": [1, 2],\n" + catalog(u"v7"_s).mid(1);
    server.enqueue("GET", kCatalogPath, HttpReply::json(200, body).withHeader("ETag", "W/\"abc\""));
    // Taken in the same format as the record's times, so the check time must lie between the two
    // texts. Comparing them as text relies on the format sorting in time order.
    const QString before = VexaSuiteJson::formatDate(QDateTime::currentDateTimeUtc());
    const VexaAIModelRegistry::SyncResult result = r->syncIfNeeded(false);
    const QString after = VexaSuiteJson::formatDate(QDateTime::currentDateTimeUtc());

    const auto request = server.request(0);
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(request.header("User-Agent"), QByteArray("VexaKit-AICatalog/1.0"));
    // There is no stored tag yet, so the request must be unconditional.
    EXPECT_FALSE(request.hasHeader("If-None-Match"));
    EXPECT_TRUE(result.updated);
    EXPECT_EQ(result.document.catalogVersion, u"v7"_s);
    EXPECT_EQ(result.meta.origin, VexaAICatalogOrigin::remote);
    // The tag is kept exactly as sent, with its weak prefix and quotes, because it goes back to
    // the server in that form.
    EXPECT_EQ(result.meta.etag, u"W/\"abc\""_s);
    EXPECT_EQ(result.meta.catalogVersion, u"v7"_s);
    EXPECT_EQ(result.meta.sourceUrl, catalogURL());
    ASSERT_TRUE(result.meta.lastCheckedAt);
    EXPECT_EQ(result.meta.lastSyncedAt, result.meta.lastCheckedAt);
    EXPECT_GE(*result.meta.lastCheckedAt, before);
    EXPECT_LE(*result.meta.lastCheckedAt, after);

    // The body byte for byte; the record pretty-printed with its keys in order.
    EXPECT_EQ(vexa::test::readFile(modelsFile()), body);
    const QByteArray meta = vexa::test::readFile(metaFile());
    const QStringList keys = {u"\"catalogVersion\""_s, u"\"etag\""_s,   u"\"lastCheckedAt\""_s,
                              u"\"lastSyncedAt\""_s,   u"\"origin\""_s, u"\"sourceUrl\""_s};
    // Starting at -1 also catches a missing key: indexOf then returns -1, which is not greater
    // than the last position.
    qsizetype at = -1;
    for (const QString& key : keys) {
        const qsizetype next = meta.indexOf(key.toUtf8());
        EXPECT_GT(next, at) << key.toStdString();
        at = next;
    }
    // Six keys on a line each plus the two brace lines make 8 line ends; a compact record would
    // have none.
    EXPECT_EQ(meta.count('\n'), 8) << meta.constData();
    EXPECT_TRUE(temporaryFiles().isEmpty());

    // The pair stays in memory: the cache is not read again.
    vexa::test::writeFile(modelsFile(), catalog(u"changed-on-disk"_s));
    EXPECT_EQ(r->loadCurrent().document.catalogVersion, u"v7"_s);
    // A new registry reads what the first one wrote.
    const auto again = registry()->loadCurrent();
    EXPECT_EQ(again.document.catalogVersion, u"changed-on-disk"_s);
    // The record still says v7 although the document beside it now says otherwise: a readable
    // record is taken whole and not matched against the document.
    EXPECT_EQ(again.meta, result.meta);
}

// The document decides first: if it is unreadable or has no models, the bundled one is used and
// even a good record is dropped. If only the record is missing or unreadable, the document stays
// in use under a new record with the localCache origin.
TEST_F(AIModelRegistry, WhatTheCacheFilesGive)
{
    struct Case {
        const char* name;
        // An empty optional means that the file is not written at all, which differs from a file
        // with bad content.
        std::optional<QByteArray> models;
        std::optional<QByteArray> meta;
        QString version;
        VexaAICatalogOrigin origin;
        bool keepsRecord;
    } cases[] = {
        {"good cache, good record", catalog(u"c1"_s),
         QJsonDocument(checkedRecord(timeAgo(10)).toJson()).toJson(), u"c1"_s,
         VexaAICatalogOrigin::remote, true},
        {"good cache, no record", catalog(u"c2"_s), std::nullopt, u"c2"_s,
         VexaAICatalogOrigin::localCache, false},
        {"good cache, record of an unknown origin", catalog(u"c3"_s),
         R"({"sourceUrl":"x","origin":"elsewhere"})", u"c3"_s, VexaAICatalogOrigin::localCache,
         false},
        {"good cache, record without its address", catalog(u"c4"_s), R"({"origin":"remote"})",
         u"c4"_s, VexaAICatalogOrigin::localCache, false},
        {"cache without models", ai_test::compact(documentJson(QJsonArray{})),
         QJsonDocument(checkedRecord(timeAgo(10)).toJson()).toJson(), u"bundled-1"_s,
         VexaAICatalogOrigin::bundled, false},
        {"cache that does not read", "{\"schemaVersion\":1}",
         QJsonDocument(checkedRecord(timeAgo(10)).toJson()).toJson(), u"bundled-1"_s,
         VexaAICatalogOrigin::bundled, false},
    };
    for (const Case& c : cases) {
        // Without this the case with no record would find the record left by the case before it.
        QDir(cache()).removeRecursively();
        if (c.models)
            vexa::test::writeFile(modelsFile(), *c.models);
        if (c.meta)
            vexa::test::writeFile(metaFile(), *c.meta);
        const auto current = registry()->loadCurrent();
        EXPECT_EQ(current.document.catalogVersion, c.version) << c.name;
        EXPECT_EQ(current.meta.origin, c.origin) << c.name;
        if (c.keepsRecord) {
            // fromJson returns an optional, so a record in the table that failed to read would
            // compare unequal here and the case could not pass by accident.
            EXPECT_EQ(current.meta,
                      VexaAIModelSyncMeta::fromJson(QJsonDocument::fromJson(*c.meta).object()))
                << c.name;
        } else {
            // A new record: no tag, no times, the resolved address, the document's version.
            EXPECT_EQ(current.meta, VexaAIModelSyncMeta(std::nullopt, std::nullopt, std::nullopt,
                                                        catalogURL(), c.version, c.origin))
                << c.name;
        }
    }
}

// A sync asks when the last check is older than the time-to-live, which is first raised to at
// least 300 seconds. With 60 given, a check 200 seconds ago is fresh and one 400 seconds ago is
// due. A forced sync skips this test, and a missing or unreadable check time counts as due.
TEST_F(AIModelRegistry, TimeToLive)
{
    struct Case {
        const char* name;
        qint64 ttl;
        // The unreadable time lies far in the future on purpose: if it did parse, it would count
        // as fresh and no request would be made, so the request shows that it was refused.
        std::optional<QString> checkedAt;
        bool force;
        bool asks;
    } cases[] = {
        {"60 s is raised to 5 minutes", 60, timeAgo(200), false, false},
        {"due after 5 minutes", 60, timeAgo(400), false, true},
        {"6 hours, checked an hour ago", 21600, timeAgo(3600), false, false},
        {"forced", 21600, timeAgo(3600), true, true},
        {"a check in the future counts as fresh", 600, timeAgo(-3600), false, false},
        {"fractional seconds do not read", 21600, u"2099-01-01T00:00:00.5Z"_s, false, true},
        {"no check time", 21600, std::nullopt, false, true},
        {"zero time-to-live", 0, timeAgo(100), false, false},
    };
    for (const Case& c : cases) {
        QDir(cache()).removeRecursively();
        // The placeholder time stays in lastSyncedAt, since the next line replaces lastCheckedAt
        // alone. Freshness therefore has to come from the check time.
        VexaAIModelSyncMeta record = checkedRecord(u"x"_s);
        record.lastCheckedAt = c.checkedAt;
        writeCache(catalog(u"v1"_s, c.ttl), record);
        // Cases that do not ask leave their reply in the queue. As all replies here are the same
        // 304, a leftover makes no difference to a later case.
        server.enqueue("GET", kCatalogPath, HttpReply::text(304, ""));
        const int before = server.requestCount();
        registry()->syncIfNeeded(c.force);
        const bool asked = server.requestCount() > before;
        EXPECT_EQ(asked, c.asks) << c.name;
        if (asked) {
            // A forced sync asks without the tag.
            EXPECT_EQ(server.requests().last().header("If-None-Match"),
                      c.force ? std::nullopt : std::optional<QByteArray>("\"e1\""))
                << c.name;
        }
    }
}

// The record was checked 86400 seconds ago against a time-to-live of 21600, so an unforced sync
// asks. A 304 is neither an update nor a failure: the check time and the address asked are
// written, while tag, sync time, version and origin stay.
TEST_F(AIModelRegistry, NotModifiedOnlyMovesTheCheckTime)
{
    const VexaAIModelSyncMeta stored(u"\"e1\""_s, timeAgo(90000), timeAgo(86400), u"old-address"_s,
                                     u"v1"_s, VexaAICatalogOrigin::localCache);
    const QByteArray models = catalog(u"v1"_s);
    writeCache(models, stored);
    server.enqueue("GET", kCatalogPath, HttpReply::text(304, ""));
    auto r = registry();
    const auto result = r->syncIfNeeded(false);
    EXPECT_EQ(server.request(0).header("If-None-Match"), QByteArray("\"e1\""));
    EXPECT_FALSE(result.updated);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.document.catalogVersion, u"v1"_s);
    VexaAIModelSyncMeta expected = stored;
    expected.lastCheckedAt = result.meta.lastCheckedAt;
    expected.sourceUrl = catalogURL();
    EXPECT_EQ(result.meta, expected);
    // The expected record borrows its check time from the result, so this line is what proves that
    // the time moved.
    EXPECT_NE(result.meta.lastCheckedAt, stored.lastCheckedAt);
    EXPECT_EQ(vexa::test::readFile(modelsFile()), models);
    EXPECT_EQ(VexaAIModelSyncMeta::fromJson(
                  QJsonDocument::fromJson(vexa::test::readFile(metaFile())).object()),
              expected);
    EXPECT_EQ(r->loadCurrent().meta, expected);
}

// A failed sync hands back the stored document and record, names the kind of failure and leaves
// both files byte for byte alone. Because the check time stays old, the catalog remains due.
TEST_F(AIModelRegistry, RepliesThatChangeNothing)
{
    const VexaAIModelSyncMeta stored = checkedRecord(timeAgo(86400));
    const QByteArray models = catalog(u"v1"_s);
    const QByteArray metaBytes = QJsonDocument(stored.toJson()).toJson();
    HttpReply stalled = HttpReply::json(200, "");
    // Promises 100 bytes that never arrive, so the transfer can end only through the time-out.
    stalled.withHeader("Content-Length", "100");
    stalled.ending = HttpReply::Ending::stall;
    using Kind = VexaAICatalogSyncFailure::Kind;
    struct Case {
        const char* name;
        HttpReply reply;
        // Why the sync says it brought nothing.
        Kind kind;
        // Set for the httpStatus kind only. A 200 reply with a body that cannot be used reports 0
        // here, as does a broken connection.
        int status = 0;
        bool timedOut = false;
    } cases[] = {
        {"server error", HttpReply::json(500, catalog(u"v2"_s)), Kind::httpStatus, 500},
        {"not found", HttpReply::json(404, ""), Kind::httpStatus, 404},
        {"no models", HttpReply::json(200, ai_test::compact(documentJson(QJsonArray{}))),
         Kind::unreadableDocument},
        {"not a catalog", HttpReply::json(200, R"({"models":[]})"), Kind::unreadableDocument},
        {"not JSON", HttpReply::text(200, "<html>"), Kind::unreadableDocument},
        {"cut off",
         [] {
             HttpReply cut = HttpReply::json(200, "{\"schema");
             // The body has 8 bytes of the 900 announced, so closing the connection is a network
             // failure and not a short document to be parsed.
             cut.withHeader("Content-Length", "900");
             cut.ending = HttpReply::Ending::closeEarly;
             return cut;
         }(),
         Kind::network},
        {"stalled past the time-out", stalled, Kind::network, 0, true},
    };
    // Uses 300 in place of the registry's own time-out so the stalled case ends soon, and notes
    // the value the registry asked for, which is checked after the loop.
    auto transport = std::make_shared<ai_test::ShortTimeouts>(300);
    for (const Case& c : cases) {
        writeCache(models, stored);
        server.enqueue("GET", kCatalogPath, c.reply);
        auto r = registry(transport);
        const auto result = r->syncIfNeeded(false);
        EXPECT_FALSE(result.updated) << c.name;
        ASSERT_TRUE(result.failure) << c.name;
        EXPECT_EQ(result.failure->kind, c.kind) << c.name;
        EXPECT_EQ(result.failure->httpStatus, c.status) << c.name;
        EXPECT_EQ(result.failure->timedOut, c.timedOut) << c.name;
        EXPECT_EQ(result.meta, stored) << c.name;
        EXPECT_EQ(result.document.catalogVersion, u"v1"_s) << c.name;
        EXPECT_EQ(vexa::test::readFile(modelsFile()), models) << c.name;
        EXPECT_EQ(vexa::test::readFile(metaFile()), metaBytes) << c.name;
        // Nothing moved, so the next sync asks again.
        const int before = server.requestCount();
        r->syncIfNeeded(false);
        EXPECT_EQ(server.requestCount(), before + 1) << c.name;
    }
    EXPECT_EQ(transport->asked.first(), 8000);

    // Nothing listening at all.
    writeCache(models, stored);
    // Built directly because the fixture's helper always points at the test server.
    VexaAIModelRegistry closed(cache(),
                               u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort()));
    const auto refused = closed.syncIfNeeded(true);
    EXPECT_FALSE(refused.updated);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->kind, Kind::network);
    EXPECT_FALSE(refused.failure->networkMessage.isEmpty());
    EXPECT_EQ(vexa::test::readFile(metaFile()), metaBytes);
}

TEST_F(AIModelRegistry, ATagThatCannotGoIntoAHeaderIsNotSent)
{
    // The sync record is a file: a tag edited into it must not add header lines of its own.
    const QString tags[] = {u"\"e1\"\r\nX-Injected: 1"_s, u"\"e1\"\nX-Injected: 1"_s,
                            u"\"e\u0001\""_s};
    int sent = 0;
    for (const QString& tag : tags) {
        writeCache(catalog(u"v1"_s), checkedRecord(timeAgo(86400), tag));
        server.enqueue("GET", kCatalogPath,
                       HttpReply::json(200, catalog(u"v2"_s)).withHeader("ETag", "\"e2\""));
        const auto result = registry()->syncIfNeeded(false);
        // Stops the test if no request came, since request(sent - 1) would then have nothing to
        // return. The count goes up first, so the first tag looks at request 0.
        ASSERT_EQ(server.requestCount(), ++sent);
        const auto request = server.request(sent - 1);
        EXPECT_FALSE(request.hasHeader("If-None-Match"));
        EXPECT_FALSE(request.hasHeader("X-Injected"));
        // The document is asked for whole and replaces the old one with its own tag.
        EXPECT_TRUE(result.updated);
        EXPECT_EQ(result.meta.etag, u"\"e2\""_s);
    }
}

// The version and origin come from the new reply, while the tag is carried over from the stored
// record when the reply has no ETag header.
TEST_F(AIModelRegistry, ANewDocumentWithoutATagKeepsTheOldTag)
{
    writeCache(catalog(u"v1"_s), checkedRecord(timeAgo(86400)));
    server.enqueue("GET", kCatalogPath, HttpReply::json(200, catalog(u"v2"_s)));
    const auto result = registry()->syncIfNeeded(false);
    EXPECT_TRUE(result.updated);
    EXPECT_EQ(result.meta.etag, u"\"e1\""_s);
    EXPECT_EQ(result.meta.catalogVersion, u"v2"_s);
    EXPECT_EQ(result.meta.origin, VexaAICatalogOrigin::remote);
}

// The order is argument, environment variable, user defaults, built-in address. Each given value
// is trimmed, and one that is blank after trimming counts as not given, so the search moves on to
// the next source.
TEST_F(AIModelRegistry, CatalogAddress)
{
    vexa::test::ScopedEnv variable("CORVANTON_AI_MODELS_URL");
    VexaUserDefaults& defaults = VexaUserDefaults::standard();
    const QString key = VexaAIModelRegistry::catalogURLDefaultsKey;
    // Spells the key out because settings already stored under it would no longer be found if the
    // constant changed.
    EXPECT_EQ(key, u"com.corvanton.aiModelsURL"_s);
    EXPECT_EQ(VexaAIModelRegistry::resolvedCatalogURL(),
              u"https://catalog.corvanton.com/api/v1/ai/models.json"_s);
    defaults.setValue(key, u"  https://defaults.example/c.json \n"_s);
    EXPECT_EQ(VexaAIModelRegistry::resolvedCatalogURL(), u"https://defaults.example/c.json"_s);
    qputenv("CORVANTON_AI_MODELS_URL", "https://env.example/c.json");
    EXPECT_EQ(VexaAIModelRegistry::resolvedCatalogURL(), u"https://env.example/c.json"_s);
    EXPECT_EQ(VexaAIModelRegistry::resolvedCatalogURL(u" https://arg.example/c.json "_s),
              u"https://arg.example/c.json"_s);
    EXPECT_EQ(VexaAIModelRegistry::resolvedCatalogURL(u"   "_s), u"https://env.example/c.json"_s);
    qputenv("CORVANTON_AI_MODELS_URL", " ");
    EXPECT_EQ(VexaAIModelRegistry::resolvedCatalogURL(), u"https://defaults.example/c.json"_s);
    // The defaults object is shared by the whole process, so a value left here would reach later
    // tests.
    defaults.removeValue(key);

    // An address that is not a web address is never asked.
    for (const QString& address : {u"not a url"_s, u"file:///etc/hosts"_s, u"qrc:/x.json"_s}) {
        VexaAIModelRegistry r(cache(), address);
        const auto result = r.syncIfNeeded(true);
        EXPECT_FALSE(result.updated);
        EXPECT_EQ(result.meta.origin, VexaAICatalogOrigin::bundled);
        EXPECT_EQ(result.meta.sourceUrl, address);
        ASSERT_TRUE(result.failure) << address.toStdString();
        EXPECT_EQ(result.failure->kind, VexaAICatalogSyncFailure::Kind::invalidAddress);
    }
}

// A missing file and one that is JSON but not a full catalog lead to the same minimal document, so
// callers get a usable value either way. Here an empty model list is accepted, unlike in a cache
// file or a reply.
TEST_F(AIModelRegistry, FallbackWhenTheKitsCopyIsMissingOrBroken)
{
    vexa::test::writeFile(home.path() + u"/broken.json"_s, "{\"schemaVersion\":1}");
    for (const QString& resource :
         {home.path() + u"/missing.json"_s, home.path() + u"/broken.json"_s}) {
        const VexaAIModelCatalogDocument minimal =
            VexaAIModelRegistry::loadBundledFallback(resource);
        EXPECT_EQ(minimal.schemaVersion, 1);
        EXPECT_EQ(minimal.catalogVersion, u"fallback"_s);
        EXPECT_EQ(minimal.ttlSeconds, 21600);
        EXPECT_EQ(minimal.source, VexaAIModelRegistry::defaultCatalogURL);
        // The exact time is left open; it only has to be one that the kit can read back.
        EXPECT_TRUE(VexaSuiteJson::parseDate(minimal.updatedAt));
        EXPECT_TRUE(minimal.providers.isEmpty());
        EXPECT_TRUE(minimal.models.isEmpty());
    }
}

TEST_F(AIModelRegistry, AFailedReplaceLeavesNoTemporaryFileBehind)
{
    // The models file cannot be replaced: a folder with something in it stands in its way.
    vexa::test::writeFile(modelsFile() + u"/blocker"_s, "x");
    server.enqueue("GET", kCatalogPath, HttpReply::json(200, catalog(u"v9"_s)));
    auto r = registry();
    const auto result = r->syncIfNeeded(true);
    // The new catalog is in use all the same; the record was written.
    EXPECT_TRUE(result.updated);
    // This must ask the same registry: v9 exists in its memory only, as the models file could not
    // be written.
    EXPECT_EQ(r->loadCurrent().document.catalogVersion, u"v9"_s);
    EXPECT_TRUE(QFileInfo(modelsFile()).isDir());
    EXPECT_TRUE(QFileInfo::exists(metaFile()));
    EXPECT_TRUE(temporaryFiles().isEmpty()) << temporaryFiles().join(u' ').toStdString();
}

// Absent values are left out of the JSON instead of being written as null, yet null is accepted
// when reading. The address and origin are required, the origin is case-sensitive, unknown keys
// are ignored, and one value of the wrong type, such as a number for the tag, makes the whole
// record unreadable.
TEST(AIModelSyncMeta, JsonForm)
{
    const VexaAIModelSyncMeta bare(std::nullopt, std::nullopt, std::nullopt, u"https://c/x.json"_s,
                                   std::nullopt, VexaAICatalogOrigin::localCache);
    EXPECT_EQ(bare.toJson(), QJsonObject({{u"sourceUrl"_s, u"https://c/x.json"_s},
                                          {u"origin"_s, u"localCache"_s}}));
    EXPECT_EQ(VexaAIModelSyncMeta::fromJson(bare.toJson()), bare);

    struct Case {
        QByteArray json;
        bool reads;
    } cases[] = {
        {R"({"sourceUrl":"a","origin":"remote","etag":null,"catalogVersion":"v"})", true},
        {R"({"sourceUrl":"a","origin":"bundled","unknown":1})", true},
        {R"({"origin":"remote"})", false},
        {R"({"sourceUrl":"a"})", false},
        {R"({"sourceUrl":"a","origin":"Remote"})", false},
        {R"({"sourceUrl":"a","origin":"remote","etag":5})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            VexaAIModelSyncMeta::fromJson(QJsonDocument::fromJson(c.json).object()).has_value(),
            c.reads)
            << c.json.constData();
}

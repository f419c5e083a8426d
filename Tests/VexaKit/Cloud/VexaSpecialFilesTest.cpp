// What the kit's readers make of a token or cache path that holds something other than a
// regular file: a folder named by the environment (such as /tmp) lets any local user plant one.
#include "Cloud/VexaAIModelRegistry.h"
#include "Cloud/VexaAgentBrowserBridge.h"
#include "Cloud/VexaCreditsAccountManager.h"
#include "CreditsTestSupport.h"
#include "Utilities/VexaRegularFile.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The kinds of thing found at a path.
enum class Planted { fifo, linkToDevZero, linkToGoodFile, folder, oversized };

const char* nameOf(Planted kind)
{
    switch (kind) {
    case Planted::fifo:
        return "FIFO";
    case Planted::linkToDevZero:
        return "link to /dev/zero";
    case Planted::linkToGoodFile:
        return "link to a good file";
    case Planted::folder:
        return "folder";
    case Planted::oversized:
        return "oversized file";
    }
    return "";
}

// Puts `kind` at `path`; `good` is what a regular file there would hold to be read.
void plant(Planted kind, const QString& path, const QByteArray& good, qint64 limit)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case Planted::fifo:
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        return;
    case Planted::linkToDevZero:
        ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0);
        return;
    case Planted::linkToGoodFile: {
        const QString target = path + u".target"_s;
        vexa::test::writeFile(target, good);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), native.constData()), 0);
        return;
    }
    case Planted::folder:
        ASSERT_TRUE(QDir().mkpath(path));
        return;
    case Planted::oversized:
        // Still good JSON: only its size is against it.
        vexa::test::writeFile(path,
                              good.left(good.size() - 1) + QByteArray(limit, ' ') + good.right(1));
        return;
    }
}

// Runs the read on a thread of its own; a read that hangs on a FIFO fails the test and is then
// released by a writer that opens the FIFO and closes it at once.
template <typename T> T readWithin(const QString& path, const std::function<T()>& read)
{
    std::future<T> result = std::async(std::launch::async, read);
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the read hangs";
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    return result.get();
}

constexpr Planted kAllKinds[] = {Planted::fifo, Planted::linkToDevZero, Planted::linkToGoodFile,
                                 Planted::folder, Planted::oversized};

} // namespace

TEST(VexaRegularFile, ReadsRegularFilesUpToTheLimitOnly)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"f"_s);
    vexa::test::writeFile(path, "12345");
    EXPECT_EQ(VexaRegularFile::read(path, 5), QByteArray("12345"));
    EXPECT_EQ(VexaRegularFile::read(path, 4), std::nullopt);
    vexa::test::writeFile(path, {});
    EXPECT_EQ(VexaRegularFile::read(path, 0), QByteArray());
    EXPECT_EQ(VexaRegularFile::read(folder.filePath(u"missing"_s)), std::nullopt);
    EXPECT_EQ(VexaRegularFile::read(QString()), std::nullopt);
    EXPECT_EQ(VexaRegularFile::read(u"/dev/null"_s), std::nullopt);
    for (const Planted kind : kAllKinds) {
        const QString planted = folder.filePath(QString::fromLatin1(nameOf(kind)));
        plant(kind, planted, "{}", VexaRegularFile::recordLimit);
        EXPECT_EQ(readWithin<std::optional<QByteArray>>(
                      planted, [&] { return VexaRegularFile::read(planted); }),
                  std::nullopt)
            << nameOf(kind);
    }
}

TEST(VexaSpecialFiles, EveryReaderTakesThemAsAbsent)
{
    credits_test::Sandbox sandbox;
    vexa::test::coreApplication();
    const QString gateway = u"https://gateway.example"_s;
    const QByteArray tokenFile =
        QJsonDocument(QJsonObject{{credits_test::tokenKeyFor(gateway), u"cvt_planted"_s}}).toJson();
    const QByteArray agentToken = "0123456789abcdef";
    const QByteArray catalog = vexa::test::readFile(
        vexa::test::sourceDir() + u"/Sources/VexaKit/Cloud/Resources/ai-models-default.json"_s);
    const auto nothing = [](const QString&) {};

    // Each reader: the file it reads, what a good file holds, what else the folder needs, and
    // whether it found anything.
    struct Reader {
        const char* name;
        std::function<QString(const QString& folder)> path;
        QByteArray good;
        qint64 limit;
        std::function<void(const QString& folder)> prepare;
        std::function<bool(const QString& folder)> found;
    } readers[] = {
        {"account token",
         [](const QString& folder) { return QDir(folder).filePath(u"account.json"_s); }, tokenFile,
         VexaRegularFile::recordLimit, nothing,
         [gateway](const QString& folder) {
             return credits_test::managerFor(folder, gateway)->savedToken().has_value();
         }},
        {"catalog cache",
         [](const QString& folder) { return QDir(folder).filePath(u"models.json"_s); }, catalog,
         VexaAIModelRegistry::catalogSizeLimit, nothing,
         [](const QString& folder) {
             VexaAIModelRegistry registry(folder, u"http://127.0.0.1:9/models.json"_s);
             return registry.loadCurrent().meta.origin != VexaAICatalogOrigin::bundled;
         }},
        {"catalog sync record",
         [](const QString& folder) { return QDir(folder).filePath(u"sync-meta.json"_s); },
         R"({"etag":"\"e1\"","sourceUrl":"x","origin":"remote"})", VexaRegularFile::recordLimit,
         [catalog](const QString& folder) {
             vexa::test::writeFile(QDir(folder).filePath(u"models.json"_s), catalog);
         },
         [](const QString& folder) {
             VexaAIModelRegistry registry(folder, u"http://127.0.0.1:9/models.json"_s);
             return registry.loadCurrent().meta.etag.has_value();
         }},
        {"agent browser token",
         [](const QString& folder) { return QDir(folder).filePath(u"token"_s); }, agentToken,
         VexaRegularFile::recordLimit, nothing,
         [](const QString& folder) {
             return VexaAgentBrowserBridge(9, folder).readToken().has_value();
         }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        {
            // The good file itself is found: the cases below fail for their kind only.
            QTemporaryDir folder;
            reader.prepare(folder.path());
            vexa::test::writeFile(reader.path(folder.path()), reader.good);
            EXPECT_TRUE(reader.found(folder.path()));
        }
        for (const Planted kind : kAllKinds) {
            QTemporaryDir folder;
            const QString path = reader.path(folder.path());
            reader.prepare(folder.path());
            plant(kind, path, reader.good, reader.limit);
            EXPECT_FALSE(readWithin<bool>(path, [&] { return reader.found(folder.path()); }))
                << nameOf(kind);
        }
    }
}

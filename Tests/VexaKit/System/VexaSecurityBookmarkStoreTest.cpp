/*
 * Checks a stored record of file bookmarks through its whole life: saving, resolving, starting and
 * stopping access, and removal. Each test gets a fresh directory that is also HOME, so "~/Folder"
 * and root + "/Folder" name the same place. Store and tests share one defaults entry, a map from
 * path to bookmark bytes, so a test can read or spoil the stored data behind the store's back.
 */
#include "System/VexaSecurityBookmarkStore.h"

#include "Utilities/VexaUserDefaults.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

class BookmarkStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(root + u"/Folder/Sub"_s));
        write(root + u"/Folder/file.txt"_s, "one");
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        vexa::test::writeFile(path, bytes);
    }
    QByteArray dataOf(const QString& path) const
    {
        // Reads past the store. A missing entry or path gives an empty array, because each
        // QVariant conversion falls back to an empty value.
        return defaults.value(key).toMap().value(path).toByteArray();
    }

    // Members are built in this order: the directory first, then the variables that point into it,
    // then the defaults object and the store. Destruction runs in reverse, so the directory
    // outlives its users.
    QTemporaryDir dir;
    QString root = dir.path();
    vexa::test::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() + u"/config"_s).toLocal8Bit()};
    vexa::test::ScopedEnv home{"HOME", dir.path().toLocal8Bit()};
    VexaUserDefaults defaults{u"com.corvanton.test.bookmarks"_s};
    const QString key = u"bookmarks"_s;
    VexaSecurityBookmarkStore store{key, defaults};
};

} // namespace

TEST_F(BookmarkStoreTest, PathsAreComparedInTheirNormalizedForm)
{
    EXPECT_TRUE(store.savedPaths().isEmpty());
    store.saveBookmark(root + u"/Folder/"_s);
    EXPECT_TRUE(store.hasBookmark(u"~/Folder"_s));
    EXPECT_TRUE(store.hasBookmark(root + u"/Folder/"_s));
    EXPECT_TRUE(store.hasBookmark(root + u"/Folder/Sub/.."_s));
    EXPECT_FALSE(store.hasBookmark(root + u"/Folder/Sub"_s));

    store.saveBookmark(u"~/Folder/file.txt"_s);
    store.saveBookmark(root + u"/Folder/file.txt"_s); // the same file again: one entry
    EXPECT_EQ(store.savedPaths(), (QStringList{root + u"/Folder"_s, root + u"/Folder/file.txt"_s}));
    EXPECT_EQ(store.resolveBookmark(u"~/Folder/file.txt"_s), root + u"/Folder/file.txt"_s);

    // Nothing can be bookmarked where nothing exists; nothing is stored then.
    EXPECT_THROW(store.saveBookmark(root + u"/missing"_s), VexaBookmarkError);
    EXPECT_EQ(store.savedPaths().size(), 2);
}

TEST_F(BookmarkStoreTest, ReplacedFilesAreRenewedAndMissingOnesDoNotResolve)
{
    const QString file = root + u"/Folder/file.txt"_s;
    store.saveBookmark(file);
    store.saveBookmark(root + u"/Folder/Sub"_s);
    const QByteArray before = dataOf(file);

    // Replaced by a new file (a new inode at the same path): stale, renewed on resolution.
    write(root + u"/new.txt"_s, "two");
    // The replacement was written while the old file still existed, so the two cannot share an
    // inode. Deleting first could let the file system hand out the same number again.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(root + u"/new.txt"_s, file));
    EXPECT_EQ(store.resolveBookmark(file), file);
    // Resolving is not a pure read: it rewrote the stored bytes for the replaced file.
    EXPECT_NE(dataOf(file), before);
    const QByteArray renewed = dataOf(file);
    EXPECT_EQ(store.resolveBookmark(file), file);
    EXPECT_EQ(dataOf(file), renewed); // fresh data is not rewritten

    // Moved away: no longer resolves, and stays in the record until removed.
    ASSERT_TRUE(QDir().rename(root + u"/Folder/Sub"_s, root + u"/Moved"_s));
    EXPECT_EQ(store.resolveBookmark(root + u"/Folder/Sub"_s), std::nullopt);
    EXPECT_EQ(store.resolveAllBookmarks(), QStringList{file});
    EXPECT_EQ(store.savedPaths().size(), 2);
    EXPECT_EQ(store.startAccessing(root + u"/Folder/Sub"_s), std::nullopt);
    EXPECT_EQ(store.resolveBookmark(root + u"/never-saved"_s), std::nullopt);
}

TEST_F(BookmarkStoreTest, AccessIsStartedOnceAndStoppedByRemoval)
{
    const QString folder = root + u"/Folder"_s;
    store.saveBookmark(folder);
    store.saveBookmark(folder + u"/file.txt"_s);
    EXPECT_EQ(store.startAccessing(u"~/Folder/"_s), folder);
    EXPECT_EQ(store.startAccessing(folder), folder);
    EXPECT_EQ(store.activePaths(), QStringList{folder});

    EXPECT_EQ(store.startAccessingAllSavedBookmarks(),
              (QStringList{folder, folder + u"/file.txt"_s}));
    EXPECT_EQ(store.activePaths().size(), 2);
    // Stopping ends access but keeps the bookmark; the file is still listed among the saved paths
    // further down.
    store.stopAccessing(folder + u"/file.txt"_s);
    EXPECT_EQ(store.activePaths(), QStringList{folder});

    // A literal, non-normalized key written by someone else goes too.
    QVariantMap raw = defaults.value(key).toMap();
    // Two keys now stand for one folder, the normalized path and "~/Folder/". One removal has to
    // drop both and end the active access as well.
    raw.insert(u"~/Folder/"_s, raw.value(folder));
    ASSERT_TRUE(defaults.setValue(key, raw));
    store.removeBookmark(u"~/Folder/"_s);
    EXPECT_TRUE(store.activePaths().isEmpty());
    EXPECT_EQ(store.savedPaths(), QStringList{folder + u"/file.txt"_s});

    store.startAccessingAllSavedBookmarks();
    store.stopAccessingAll();
    EXPECT_TRUE(store.activePaths().isEmpty());
    store.removeBookmark(u"/nothing/there"_s); // nothing to remove: fine
}

TEST_F(BookmarkStoreTest, ScopedAccessReturnsTheBodysValueOrPassesItsError)
{
    // Nothing was bookmarked here, so the body runs without a bookmark for its path too.
    EXPECT_EQ(store.withScopedAccess(root, [] { return 42; }), 42);
    EXPECT_THROW(store.withScopedAccess(root, []() -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_TRUE(store.activePaths().isEmpty());
}

TEST_F(BookmarkStoreTest, RecordOfTheWrongTypeReadsAsEmpty)
{
    // The first value is no map; the second is a map whose entry holds text, not bytes. The next
    // save replaces either one, so "/a" is gone from the list afterwards.
    const QVariant wrong[] = {QVariant(u"text"_s), QVariant(QVariantMap{{u"/a"_s, u"text"_s}})};
    for (const QVariant& value : wrong) {
        ASSERT_TRUE(defaults.setValue(key, value));
        EXPECT_TRUE(store.savedPaths().isEmpty());
        store.saveBookmark(root);
        EXPECT_EQ(store.savedPaths(), QStringList{root});
    }
    // Data that is not a bookmark of ours does not resolve.
    ASSERT_TRUE(defaults.setValue(key, QVariantMap{{u"/tmp"_s, QByteArray("garbage")}}));
    EXPECT_EQ(store.resolveBookmark(u"/tmp"_s), std::nullopt);
}

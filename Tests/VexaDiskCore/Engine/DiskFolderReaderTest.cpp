// The chooser's folder reads beside a file system of the test's own that takes requests and
// never answers: run alone.
#include "Engine/DiskFolderReader.h"
#include "Engine/VolumeLockResolver.h"
#include "FileSystemAnswers.h"
#include "System/VexaProcessError.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// What is still being asked is marked in the user's runtime folder: this program's own.
const QTemporaryDir kRuntime;
[[maybe_unused]] const bool kRuntimeSet = qputenv("XDG_RUNTIME_DIR", kRuntime.path().toUtf8());

} // namespace

// A folder that is a link into a file system that does not answer (and a name that is one) is
// told as that file system not answering, and the wait is marked there, where the kernel's
// lookup waits: the folder the link lies in is listed, and its file system is told as
// answering, after as before, in this program and in any other of the user's.
TEST(DiskFolderReaderBesideAHungFileSystem, ALinkIntoItMarksItNotTheFolderTheLinkLiesIn)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::TestFuse fuse;
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    ASSERT_TRUE(QDir(fuse.mountPoint()).mkdir(QStringLiteral("inner")));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString link = home.filePath(QStringLiteral("into"));
    ASSERT_TRUE(QFile::link(fuse.mountPoint() + QStringLiteral("/inner"), link));
    const QString homeFileSystem =
        detail::fileSystemMountPoint(QDir(home.path()).canonicalPath(), detail::mountPoints());
    ASSERT_FALSE(homeFileSystem.isEmpty());

    fuse.setMode(vexa::test::TestFuse::Mode::hang);
    try {
        DiskFolderReader::read(link);
        ADD_FAILURE() << "a folder of a file system that does not answer was read";
    } catch (const VexaProcessError& error) {
        EXPECT_EQ(error.kind(), VexaProcessError::Kind::timedOut);
        EXPECT_EQ(error.message(), fuse.mountPoint());
    }
    ASSERT_GE(fuse.pendingRequests(), 1);
    const QList<DiskFolderReader::Resolved> into =
        DiskFolderReader::resolve(home.path(), {QStringLiteral("into")});
    ASSERT_EQ(into.size(), 1);
    EXPECT_EQ(into.front().silentFileSystem, std::optional<QString>(fuse.mountPoint()));

    const DiskFolderReader::Listing listing = DiskFolderReader::read(home.path());
    EXPECT_EQ(listing.error, 0);
    ASSERT_EQ(listing.entries.size(), 1);
    EXPECT_EQ(listing.entries.front().name, QStringLiteral("into"));
    EXPECT_EQ(vexa::bounded::fileSystemsAnswer({QFile::encodeName(homeFileSystem).toStdString()}),
              std::vector<bool>({true}))
        << homeFileSystem.toStdString() << " is marked as not answering";
    fuse.setMode(vexa::test::TestFuse::Mode::prompt);
}

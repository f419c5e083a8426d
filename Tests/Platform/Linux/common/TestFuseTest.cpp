// The test suite's own FUSE file system (Tests/Support/VexaTestFuse.h): what it serves, how
// each mode answers, and that nothing of it is left afterwards.
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/statfs.h>

using namespace vexa::test;

namespace {

// The line of /proc/self/mounts for `point`; empty when nothing is mounted there.
QByteArray mountLine(const QString& point)
{
    for (const QByteArray& line : readFile(QStringLiteral("/proc/self/mounts")).split('\n'))
        if (line.split(' ').value(1) == QFile::encodeName(point))
            return line;
    return {};
}

} // namespace

TEST(TestFuse, ServesFilesAndFoldersAndLeavesNothingBehind)
{
    VEXA_REQUIRE_ROOT();
    QString point;
    {
        TestFuse fuse(QStringLiteral("vexatestfs"));
        ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
        point = fuse.mountPoint();
        EXPECT_TRUE(mountLine(point).startsWith("vexatestfs " + QFile::encodeName(point) +
                                                " fuse.vexatestfs "))
            << mountLine(point).toStdString();

        const QString folder = point + QStringLiteral("/folder");
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
        const QByteArray content = bytePattern(3 * 1024 * 1024 + 17);
        writeFile(folder + QStringLiteral("/file"), content);
        EXPECT_EQ(readFile(folder + QStringLiteral("/file")), content);

        ASSERT_TRUE(
            QFile::rename(folder + QStringLiteral("/file"), point + QStringLiteral("/moved")));
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("inner")});
        EXPECT_EQ(QDir(point).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("folder"), QStringLiteral("moved")}));
        ASSERT_TRUE(QFile::resize(point + QStringLiteral("/moved"), 1000));
        EXPECT_EQ(readFile(point + QStringLiteral("/moved")), content.left(1000));

        struct statfs counts {};
        ASSERT_EQ(::statfs(QFile::encodeName(point).constData(), &counts), 0);
        EXPECT_GT(counts.f_bavail, 0u);

        EXPECT_FALSE(QDir().rmdir(folder)) << "a folder with entries was removed";
        EXPECT_TRUE(QFile::remove(point + QStringLiteral("/moved")));
        EXPECT_TRUE(QDir(folder).removeRecursively());
        EXPECT_TRUE(QDir(point).isEmpty());
    }
    EXPECT_TRUE(mountLine(point).isEmpty());
    EXPECT_FALSE(QFile::exists(point));
}

// hang takes the request, so the caller waits in the kernel for its answer, until the mode
// changes; ending the file system answers what is still held.
TEST(TestFuse, HangHoldsCallersUntilItIsSwitchedBack)
{
    VEXA_REQUIRE_ROOT();
    std::optional<TestFuse> fuse(std::in_place);
    ASSERT_TRUE(fuse->isValid()) << fuse->error().toStdString();
    const QString point = fuse->mountPoint();

    fuse->setMode(TestFuse::Mode::hang);
    QProcess first;
    first.start(QStringLiteral("/usr/bin/stat"), {QStringLiteral("-f"), point});
    ASSERT_TRUE(first.waitForStarted(30000));
    ASSERT_TRUE(waitUntil([&] { return fuse->pendingRequests() > 0; }, 30000));
    // Held, its call cannot end however long it is given.
    EXPECT_FALSE(first.waitForFinished(200));

    fuse->setMode(TestFuse::Mode::prompt);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(fuse->pendingRequests(), 0);

    fuse->setMode(TestFuse::Mode::hang);
    QProcess second;
    second.start(QStringLiteral("/usr/bin/stat"), {QStringLiteral("-f"), point});
    ASSERT_TRUE(waitUntil([&] { return fuse->pendingRequests() > 0; }, 30000));
    fuse.reset();
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_TRUE(mountLine(point).isEmpty());
    EXPECT_FALSE(QFile::exists(point));
}

// The test suite's own FUSE file system (Tests/Support/VexaTestFuse.h): what it serves, how
// each mode answers, and that nothing of it is left afterwards.
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // Its request is told as the stat's and this process's, not as another program's.
    QProcess beside;
    beside.start(QStringLiteral("/usr/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(beside.waitForStarted(30000));
    const int held = fuse->pendingRequests();
    EXPECT_EQ(fuse->pendingRequestsFrom(first.processId()), held);
    EXPECT_EQ(fuse->pendingRequestsFrom(QCoreApplication::applicationPid()), held);
    EXPECT_EQ(fuse->pendingRequestsFrom(beside.processId()), 0);
    EXPECT_TRUE(fuse->pendingAskers().contains(QStringLiteral("(stat)")))
        << fuse->pendingAskers().toStdString();
    beside.kill();
    beside.waitForFinished(30000);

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

// A test process that dies while its file system holds a caller takes the connection with it:
// the caller gets an error instead of waiting, and so does whoever reaches the mount after.
TEST(TestFuse, ADyingTestProcessLeavesNothingThatWaits)
{
    VEXA_REQUIRE_ROOT();
    int channel[2];
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
    const pid_t dying = ::fork();
    ASSERT_GE(dying, 0);
    if (dying == 0) {
        // The test process standing for one that crashes: it never returns to the test.
        TestFuse fuse;
        if (!fuse.isValid())
            ::_exit(1);
        fuse.setMode(TestFuse::Mode::hang);
        const QByteArray point = QFile::encodeName(fuse.mountPoint());
        if (::write(channel[1], point.constData(), size_t(point.size())) != point.size())
            ::_exit(1);
        ::close(channel[1]);
        waitUntil([&] { return fuse.pendingRequests() > 0; }, 30000);
        ::kill(::getpid(), SIGKILL);
    }
    ::close(channel[1]);
    QByteArray point(4096, '\0');
    const ssize_t size = ::read(channel[0], point.data(), size_t(point.size()));
    ::close(channel[0]);
    point.resize(std::max<ssize_t>(size, 0));
    QProcess caller;
    if (!point.isEmpty())
        caller.start(QStringLiteral("/usr/bin/stat"),
                     {QStringLiteral("-f"), QFile::decodeName(point)});
    int status = 0;
    ::waitpid(dying, &status, 0);
    ASSERT_FALSE(point.isEmpty()) << "the dying process made no file system";
    EXPECT_TRUE(WIFSIGNALED(status));

    ASSERT_TRUE(caller.waitForFinished(30000));
    EXPECT_NE(caller.exitCode(), 0);
    // The caller above has ended: a call now cannot wait either.
    struct statfs counts {};
    EXPECT_NE(::statfs(point.constData(), &counts), 0);
    EXPECT_EQ(errno, ENOTCONN);

    // What the dead process left is this test's own to remove.
    EXPECT_EQ(::umount2(point.constData(), MNT_DETACH), 0);
    EXPECT_EQ(::rmdir(point.constData()), 0);
    EXPECT_TRUE(QDir().rmdir(QFileInfo(QFile::decodeName(point)).path()));
}

namespace {

// One call a process of the test makes on the file system, and whether a mode delays it.
struct ModeCase {
    const char* name;
    TestFuse::Mode mode;
    bool statLate;
    bool statfsLate;
    bool writeLate;
};

} // namespace

// A late request is answered no sooner than its delay; one the mode does not delay is answered
// even while the delay is far longer than the guard on the call.
TEST(TestFuse, EachModeDelaysOnlyItsRequests)
{
    VEXA_REQUIRE_ROOT();
    const ModeCase cases[] = {
        {"prompt", TestFuse::Mode::prompt, false, false, false},
        {"late", TestFuse::Mode::late, true, true, true},
        {"statfsLate", TestFuse::Mode::statfsLate, false, true, false},
        {"writesLate", TestFuse::Mode::writesLate, false, false, true},
    };
    TestFuse fuse;
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const QString file = fuse.mountPoint() + QStringLiteral("/probe");
    writeFile(file, "probe");
    const QString dd = QStringLiteral("/bin/dd");
    const QStringList writeArgs = {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + file,
                                   QStringLiteral("bs=4096"), QStringLiteral("count=1"),
                                   QStringLiteral("conv=notrunc")};
    const QString stat = QStringLiteral("/usr/bin/stat");
    for (const ModeCase& each : cases) {
        SCOPED_TRACE(each.name);
        const struct {
            const char* what;
            QString program;
            QStringList args;
            bool late;
        } calls[] = {
            {"stat", stat, {file}, each.statLate},
            {"statfs", stat, {QStringLiteral("-f"), fuse.mountPoint()}, each.statfsLate},
            {"write", dd, writeArgs, each.writeLate},
        };
        for (const auto& call : calls) {
            SCOPED_TRACE(call.what);
            // Late: takes at least the delay. Not late: done although the delay is ten minutes.
            fuse.setMode(each.mode, call.late ? 300 : 600000);
            QElapsedTimer timer;
            timer.start();
            const CommandResult result = run(call.program, call.args, {}, 60000);
            const qint64 elapsed = timer.elapsed();
            fuse.setMode(TestFuse::Mode::prompt);
            EXPECT_TRUE(result.ok()) << result.err.toStdString();
            if (call.late)
                EXPECT_GE(elapsed, 300);
        }
    }
}

// Files of the file system back a loop device: an ext4 made on it is written, synced,
// unmounted and found whole again.
TEST(TestFuse, CarriesALoopDeviceWithExt4)
{
    VEXA_REQUIRE_ROOT();
    TestFuse fuse;
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const QString image = fuse.mountPoint() + QStringLiteral("/disk.img");
    writeFile(image, {});
    ASSERT_TRUE(QFile::resize(image, 64 << 20));
    {
        FileLoopDevice loop(image);
        ASSERT_TRUE(loop.isValid()) << loop.error().toStdString();
        const CommandResult made =
            run(QStringLiteral("/sbin/mkfs.ext4"), {QStringLiteral("-q"), loop.device()});
        ASSERT_TRUE(made.ok()) << made.err.toStdString();
        const QTemporaryDir folder;
        const CommandResult used = runInOwnMountNamespace(
            QStringLiteral("set -e\n"
                           "mount \"$0\" \"$1\"\n"
                           "head -c 24M /dev/urandom > \"$1/data\"\n"
                           "sync -f \"$1/data\"\n"
                           "sum=$(sha256sum < \"$1/data\")\n"
                           "umount \"$1\"\n"
                           "e2fsck -fn \"$0\"\n"
                           "mount -o ro \"$0\" \"$1\"\n"
                           "test \"$(sha256sum < \"$1/data\")\" = \"$sum\"\n"),
            {loop.device(), folder.path()});
        EXPECT_TRUE(used.ok()) << used.out.toStdString() << used.err.toStdString();
    }
    EXPECT_TRUE(QFile::remove(image));
}

#include "App/DiskMountTableWatcher.h"

#include "VexaTestSupport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Mode = DiskMountTableWatcher::Mode;
using vexa::test::processEventsUntil;

namespace {

// A shell in a mount namespace of its own, so the mount table watched is changed by this test
// alone. A new namespace starts as a copy of the machine's, with the mounts other programs have
// made at that moment; when one of them later removes the folder it had mounted on, the kernel
// detaches the copy here too, which changes this table. So the shell moves into a root of its
// own first: the root file system (and /usr) bound without their submounts, its own /proc, and
// private /tmp and /run, where the test's mount points are. Its mounts go with it.
class MountNamespaceShell {
public:
    MountNamespaceShell()
    {
        shell_.start(u"/usr/bin/unshare"_s,
                     {u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-s"_s});
        const QString root = root_.path();
        started_ =
            root_.isValid() && shell_.waitForStarted(10000) &&
            run(u"/usr/bin/mount --bind / '%1' && /usr/bin/mount -t proc proc '%1/proc' && "
                "/usr/bin/mount -t tmpfs vexa-watch-work '%1/tmp' && "
                "/usr/bin/mount -t tmpfs vexa-watch-run '%1/run' && "
                "{ ! /usr/bin/mountpoint -q /usr || /usr/bin/mount --bind /usr '%1/usr'; } && "
                "cd '%1' && /usr/sbin/pivot_root . . && /usr/bin/umount -l . && cd /"_s.arg(root));
    }
    ~MountNamespaceShell()
    {
        shell_.closeWriteChannel();
        if (!shell_.waitForFinished(5000)) {
            shell_.kill();
            shell_.waitForFinished(5000);
        }
    }
    bool isValid() const { return started_; }
    // The mount table of the shell's namespace.
    QString mountTable() const { return u"/proc/%1/mountinfo"_s.arg(shell_.processId()); }

    // Runs `command` in the shell and waits for it, without running this thread's events.
    bool run(const QString& command)
    {
        shell_.write((u"{ "_s + command + u"; } >/dev/null 2>&1; echo \"status $?\"\n"_s).toUtf8());
        QByteArray out;
        const QDeadlineTimer deadline(30000);
        while (!out.contains('\n') && !deadline.hasExpired() &&
               shell_.state() == QProcess::Running) {
            shell_.waitForReadyRead(100);
            out += shell_.readAllStandardOutput();
        }
        return out.trimmed() == "status 0";
    }

private:
    QTemporaryDir root_;
    QProcess shell_;
    bool started_ = false;
};

// Mounts a small tmpfs on a new folder of the shell's private /tmp.
QString mountTmpfs(const QString& where)
{
    return u"/bin/mkdir -p '%1' && /usr/bin/mount -t tmpfs -o size=1m vexa-watch-test '%1'"_s.arg(
        where);
}

} // namespace

TEST(DiskMountTableWatcher, MountAndUnmountEachGiveOneSignal)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::coreApplication();
    for (const Mode mode : {Mode::automatic, Mode::polling}) {
        SCOPED_TRACE(mode == Mode::automatic ? "priority events" : "polling");
        MountNamespaceShell shell;
        VEXA_REQUIRE(shell.isValid(), "cannot make a mount namespace (unshare)");
        ASSERT_TRUE(shell.run(u"/bin/mkdir /tmp/moved"_s));
        DiskMountTableWatcher watcher(shell.mountTable(), mode, 100);
        EXPECT_EQ(watcher.usesPriorityEvents(), mode == Mode::automatic)
            << "the kernel's mount table takes priority events";
        QSignalSpy changes(&watcher, &DiskMountTableWatcher::volumesChanged);
        QTest::qWait(300);
        EXPECT_EQ(changes.count(), 0) << "nothing changed yet";

        ASSERT_TRUE(shell.run(mountTmpfs(u"/tmp/point"_s)));
        ASSERT_TRUE(processEventsUntil([&] { return changes.count() == 1; }));
        // Renaming a mounted volume moves its mount point.
        ASSERT_TRUE(shell.run(u"/usr/bin/mount --move /tmp/point /tmp/moved"_s));
        ASSERT_TRUE(processEventsUntil([&] { return changes.count() == 2; }));
        ASSERT_TRUE(shell.run(u"/usr/bin/umount /tmp/moved"_s));
        ASSERT_TRUE(processEventsUntil([&] { return changes.count() == 3; }));
        QTest::qWait(400);
        EXPECT_EQ(changes.count(), 3) << "one signal per change";
    }
}

TEST(DiskMountTableWatcher, ChangesCloseTogetherComeOutAsOneSignal)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::coreApplication();
    MountNamespaceShell shell;
    VEXA_REQUIRE(shell.isValid(), "cannot make a mount namespace (unshare)");
    DiskMountTableWatcher watcher(shell.mountTable(), Mode::automatic, 2000);
    ASSERT_TRUE(watcher.usesPriorityEvents());
    QSignalSpy changes(&watcher, &DiskMountTableWatcher::volumesChanged);
    // Both mounts are done before this thread sees the first change.
    ASSERT_TRUE(shell.run(mountTmpfs(u"/tmp/first"_s) + u" && "_s + mountTmpfs(u"/tmp/second"_s)));
    ASSERT_TRUE(processEventsUntil([&] { return changes.count() >= 1; }));
    QTest::qWait(400);
    EXPECT_EQ(changes.count(), 1);
}

TEST(DiskMountTableWatcher, PollingComparesTheWholeTable)
{
    vexa::test::coreApplication();
    QTemporaryDir dir;
    const QString table = dir.filePath(u"mountinfo"_s);
    vexa::test::writeFile(table, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    // A plain file is no kernel table: it is polled.
    DiskMountTableWatcher watcher(table, Mode::automatic, 50);
    EXPECT_FALSE(watcher.usesPriorityEvents());
    QSignalSpy changes(&watcher, &DiskMountTableWatcher::volumesChanged);

    vexa::test::writeFile(table, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "40 22 8:17 / /media/u/USB rw - vfat /dev/sdb1 rw\n");
    ASSERT_TRUE(processEventsUntil([&] { return changes.count() == 1; }));
    // Same length, other text.
    vexa::test::writeFile(table, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "40 22 8:17 / /media/u/USB rw - vfat /dev/sdb1 ro\n");
    ASSERT_TRUE(processEventsUntil([&] { return changes.count() == 2; }));
    QTest::qWait(300);
    EXPECT_EQ(changes.count(), 2) << "an unchanged table gives no signal";

    // A table that cannot be read counts as empty: its loss is a change.
    QFile::remove(table);
    ASSERT_TRUE(processEventsUntil([&] { return changes.count() == 3; }));
}

TEST(DiskMountTableWatcher, WatchesThisProcessesMountTableByDefault)
{
    vexa::test::coreApplication();
    DiskMountTableWatcher watcher;
    EXPECT_TRUE(watcher.usesPriorityEvents());
}

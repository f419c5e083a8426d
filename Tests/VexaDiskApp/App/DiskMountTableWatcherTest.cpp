#include "App/DiskMountTableWatcher.h"

#include "Models/PhysicalDiskInfo.h"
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
// own first: the root file system (and /usr) bound without their submounts, its own /proc, the
// machine's device nodes (for the test's loop disks), and private /tmp and /run, where the
// test's mount points are. Its mounts go with it.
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
                "/usr/bin/mount --bind /dev '%1/dev' && "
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

// Mounts a node on a new folder of the shell's private /tmp.
QString mountOn(const QString& node, const QString& where)
{
    return u"/bin/mkdir -p '%1' && /usr/bin/mount '%2' '%1'"_s.arg(where, node);
}

// Two ext4 volumes on a loop disk of the test's own, and a shell in a mount namespace to mount
// them in. The shell ends first, and its mounts with it.
class VolumesAndANamespace {
public:
    VolumesAndANamespace()
    {
        volumesMade_ = disk.isValid() && disk.makeFileSystem(disk.partition(1), u"ext4"_s) &&
                       disk.makeFileSystem(disk.partition(2), u"ext4"_s);
    }
    // Empty when both are ready; else what is missing.
    QString problem() const
    {
        if (!volumesMade_)
            return u"no loop volumes: "_s + disk.error();
        return shell.isValid() ? QString() : u"cannot make a mount namespace (unshare)"_s;
    }

    vexa::test::LoopDisk disk{32, u"label: dos\nsize=8MiB\nsize=8MiB\n"_s};
    MountNamespaceShell shell;

private:
    bool volumesMade_ = false;
};

// Skips or fails the test unless it may mount loop volumes in a namespace of its own.
#define REQUIRE_VOLUMES_AND_A_NAMESPACE(place)                                                     \
    VEXA_REQUIRE_ROOT();                                                                           \
    vexa::test::coreApplication();                                                                 \
    VolumesAndANamespace place;                                                                    \
    ASSERT_TRUE(place.problem().isEmpty()) << place.problem().toStdString()

} // namespace

TEST(DiskMountTableWatcher, OnlyChangesThatCanChangeAScanConcernADisk)
{
    const QByteArray stick = "40 22 8:17 / /media/u/My\\040Stick rw,nosuid shared:30 - vfat "
                             "/dev/sdb1 rw,fmask=0022\n";
    const QByteArray machine =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "23 22 0:21 / /proc rw,nosuid,nodev,noexec shared:12 - proc proc rw\n"
        "24 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8000k,mode=755\n"
        "25 22 0:22 / /run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,size=800k,mode=755\n" +
        stick;
    const auto with = [&](const QByteArray& line) { return machine + line + '\n'; };
    const auto replacingStick = [&](const QByteArray& line) {
        QByteArray table = machine;
        return table.replace(stick, line + '\n');
    };
    const QByteArray bindOfStick =
        "70 22 8:17 /photos /srv/photos rw shared:40 - vfat /dev/sdb1 rw";
    const struct Case {
        const char* what;
        QByteArray before;
        QByteArray after;
        bool concernsDisks;
    } cases[] = {
        {"nothing changed", machine, machine, false},
        {"a tmpfs mounted", machine,
         with("60 25 0:50 / /run/user/1000 rw shared:31 - tmpfs tmpfs rw,size=800k"), false},
        {"a tmpfs unmounted",
         with("60 25 0:50 / /run/user/1000 rw shared:31 - tmpfs tmpfs rw,size=800k"), machine,
         false},
        {"a cgroup hierarchy mounted", machine,
         with("61 22 0:30 / /sys/fs/cgroup rw shared:9 - cgroup2 cgroup2 rw"), false},
        {"a container's overlay mounted", machine,
         with("62 22 0:51 / /var/lib/ctr/merged rw - overlay overlay rw,lowerdir=/a,upperdir=/b"),
         false},
        {"a network share mounted over FUSE", machine,
         with("63 22 0:52 / /home/u/remote rw - fuse.sshfs u@host:/ rw,user_id=0"), false},
        {"a folder of the root volume bound elsewhere", machine,
         with("64 22 8:1 /home/u/data /srv/data rw shared:1 - ext4 /dev/sda1 rw"), false},
        {"a folder of a mounted stick bound elsewhere", machine, with(bindOfStick), false},
        {"a mounted stick mounted a second time", machine,
         with("65 22 8:17 / /mnt/stick rw shared:41 - vfat /dev/sdb1 rw"), false},
        {"a mount option other than read-only changed", machine,
         replacingStick("40 22 8:17 / /media/u/My\\040Stick rw,nosuid,noexec shared:30 - vfat "
                        "/dev/sdb1 rw,fmask=0022"),
         false},
        {"a line the table never has", machine, with("garbage"), false},

        {"a disk's volume mounted", machine,
         with("66 22 8:33 / /media/u/Disk rw shared:42 - ext4 /dev/sdc1 rw"), true},
        {"a loop volume mounted", machine,
         with("67 22 7:3 / /media/u/Image rw shared:43 - iso9660 /dev/loop3 ro"), true},
        {"an NTFS volume mounted through FUSE", machine,
         with("68 22 0:53 / /media/u/Win rw shared:44 - fuseblk /dev/sdd1 rw,user_id=0"), true},
        {"a btrfs subvolume mounted", machine,
         with("69 22 0:54 /@home /home rw shared:45 - btrfs /dev/sde2 rw,subvol=/@home"), true},
        {"a volume unmounted", machine, replacingStick({}), true},
        {"a volume moved", machine,
         replacingStick("40 22 8:17 / /media/u/Renamed rw,nosuid shared:30 - vfat /dev/sdb1 "
                        "rw,fmask=0022"),
         true},
        {"a volume remounted read-only", machine,
         replacingStick("40 22 8:17 / /media/u/My\\040Stick ro,nosuid shared:30 - vfat /dev/sdb1 "
                        "rw,fmask=0022"),
         true},
        {"a volume's file system turned read-only", machine,
         replacingStick("40 22 8:17 / /media/u/My\\040Stick rw,nosuid shared:30 - vfat /dev/sdb1 "
                        "ro,fmask=0022"),
         true},
        {"the whole volume unmounted while a bound folder of it stays", with(bindOfStick),
         replacingStick(bindOfStick), true},
        {"the table could not be read", machine, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DiskMountTableWatcher::concernsDisks(c.before, c.after), c.concernsDisks);
        EXPECT_EQ(DiskMountTableWatcher::concernsDisks(c.after, c.before), c.concernsDisks)
            << "the change undone";
    }
}

TEST(DiskMountTableWatcher, MountAndUnmountEachGiveOneSignal)
{
    for (const Mode mode : {Mode::automatic, Mode::polling}) {
        SCOPED_TRACE(mode == Mode::automatic ? "priority events" : "polling");
        REQUIRE_VOLUMES_AND_A_NAMESPACE(place);
        MountNamespaceShell& shell = place.shell;
        ASSERT_TRUE(shell.run(u"/bin/mkdir /tmp/moved"_s));
        DiskMountTableWatcher watcher(shell.mountTable(), mode, 100);
        EXPECT_EQ(watcher.usesPriorityEvents(), mode == Mode::automatic)
            << "the kernel's mount table takes priority events";
        QSignalSpy changes(&watcher, &DiskMountTableWatcher::volumesChanged);
        QTest::qWait(300);
        EXPECT_EQ(changes.count(), 0) << "nothing changed yet";

        ASSERT_TRUE(shell.run(mountOn(place.disk.partition(1), u"/tmp/point"_s)));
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

// A volume mounted or unmounted in another mount namespace changes no table this process
// watches, and no device event comes of it: the life of its file system, as sysfs tells it, is
// looked at for each volume the last scan listed as not mounted here, and each change is told.
TEST(DiskMountTableWatcher, AVolumeMountedInAnotherNamespaceIsTold)
{
    REQUIRE_VOLUMES_AND_A_NAMESPACE(place);
    // A table that the shell's mounts leave as it is, as they leave this process's own. It is a
    // copy that nothing else changes either: other programs mount and unmount in this process's
    // namespace at any time (tests beside this one too), and each of those changes is a signal
    // of its own, which would be counted here as the shell's.
    QTemporaryDir tables;
    ASSERT_TRUE(tables.isValid());
    const QString quietTable = tables.filePath(u"mountinfo"_s);
    vexa::test::writeFile(quietTable, vexa::test::readFile(u"/proc/self/mountinfo"_s));
    DiskMountTableWatcher watcher(quietTable, Mode::automatic, 100);
    QSignalSpy changes(&watcher, &DiskMountTableWatcher::volumesChanged);
    PhysicalDiskInfo disk;
    disk.id = u"disk90"_s;
    DiskVolumeInfo volume;
    volume.id = u"disk90s1"_s;
    volume.deviceNode = place.disk.partition(1);
    volume.fileSystemRaw = u"ext4"_s;
    disk.volumes = {volume};
    // As a scan lists it: not mounted anywhere.
    QList<DiskMountTableWatcher::ListedLife> listed = DiskMountTableWatcher::listedLives({disk});
    ASSERT_EQ(listed.size(), 1);
    EXPECT_FALSE(listed.front().alive);
    watcher.setListedLives(listed);

    ASSERT_TRUE(place.shell.run(mountOn(place.disk.partition(1), u"/tmp/point"_s)));
    ASSERT_TRUE(processEventsUntil([&] { return changes.count() == 1; }));
    // The next scan lists it as mounted in the shell's namespace; the unmount there is told too.
    disk.volumes.front().mountedElsewhereAt = u"/tmp/point"_s;
    listed = DiskMountTableWatcher::listedLives({disk});
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed.front().alive);
    watcher.setListedLives(listed);
    ASSERT_TRUE(place.shell.run(u"/usr/bin/umount /tmp/point"_s));
    ASSERT_TRUE(processEventsUntil([&] { return changes.count() == 2; }));
}

TEST(DiskMountTableWatcher, ChangesCloseTogetherComeOutAsOneSignal)
{
    REQUIRE_VOLUMES_AND_A_NAMESPACE(place);
    DiskMountTableWatcher watcher(place.shell.mountTable(), Mode::automatic, 2000);
    ASSERT_TRUE(watcher.usesPriorityEvents());
    QSignalSpy changes(&watcher, &DiskMountTableWatcher::volumesChanged);
    // Both mounts are done before this thread sees the first change.
    ASSERT_TRUE(place.shell.run(mountOn(place.disk.partition(1), u"/tmp/first"_s) + u" && "_s +
                                mountOn(place.disk.partition(2), u"/tmp/second"_s)));
    ASSERT_TRUE(processEventsUntil([&] { return changes.count() >= 1; }));
    QTest::qWait(400);
    EXPECT_EQ(changes.count(), 1);
}

// Real mounts in a namespace of the test's own: what desktops mount all day gives no signal
// (and so starts no disk scan); a change of a disk's volume does. The steps run in order.
TEST(DiskMountTableWatcher, MountsWithNoDiskBehindThemGiveNoSignal)
{
    REQUIRE_VOLUMES_AND_A_NAMESPACE(place);
    const QString volume = place.disk.partition(1);
    const struct Step {
        const char* what;
        QString command;
        bool concernsADisk;
    } steps[] = {
        {"a tmpfs mounted",
         u"/bin/mkdir -p /tmp/t && /usr/bin/mount -t tmpfs -o size=1m vexa-watch-test /tmp/t"_s,
         false},
        {"a folder of the tmpfs bound elsewhere",
         u"/bin/mkdir -p /tmp/t/sub /tmp/tb && /usr/bin/mount --bind /tmp/t/sub /tmp/tb"_s, false},
        {"proc mounted", u"/bin/mkdir -p /tmp/p && /usr/bin/mount -t proc proc /tmp/p"_s, false},
        {"a cgroup hierarchy mounted",
         u"/bin/mkdir -p /tmp/cg && /usr/bin/mount -t cgroup2 cgroup2 /tmp/cg"_s, false},
        {"an overlay mounted",
         u"/bin/mkdir -p /tmp/t/l /tmp/t/u /tmp/t/w /tmp/o && /usr/bin/mount -t overlay overlay "
         "-o lowerdir=/tmp/t/l,upperdir=/tmp/t/u,workdir=/tmp/t/w /tmp/o"_s,
         false},
        {"all of them unmounted", u"/usr/bin/umount /tmp/o /tmp/cg /tmp/p /tmp/tb /tmp/t"_s, false},
        {"a loop volume mounted", mountOn(volume, u"/tmp/disk"_s), true},
        {"a folder of the volume bound elsewhere",
         u"/bin/mkdir -p /tmp/disk/dir /tmp/diskbind && "
         "/usr/bin/mount --bind /tmp/disk/dir /tmp/diskbind"_s,
         false},
        {"the volume mounted a second time", mountOn(volume, u"/tmp/again"_s), false},
        {"the volume remounted read-only", u"/usr/bin/mount -o remount,ro /tmp/disk"_s, true},
        {"the second mount unmounted", u"/usr/bin/umount /tmp/again"_s, false},
        {"the volume unmounted while the bound folder stays", u"/usr/bin/umount /tmp/disk"_s, true},
        {"the bound folder unmounted", u"/usr/bin/umount /tmp/diskbind"_s, true},
    };
    DiskMountTableWatcher watcher(place.shell.mountTable(), Mode::automatic, 2000);
    QSignalSpy changes(&watcher, &DiskMountTableWatcher::volumesChanged);
    int expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(place.shell.run(step.command));
        if (step.concernsADisk) {
            ++expected;
            ASSERT_TRUE(processEventsUntil([&] { return changes.count() >= expected; }));
        }
        QTest::qWait(400); // past the settling of the change
        ASSERT_EQ(changes.count(), expected);
    }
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

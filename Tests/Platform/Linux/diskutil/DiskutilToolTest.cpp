// The Linux disk tool against real loop devices (root only). Every test makes its own loop
// disks and touches nothing else; the disk that holds "/" is only asked about and refused.

#include "System/VexaProcessRunner.h"
#include "Utilities/VexaBundle.h"

#include "DiskutilToolSupport.h"
#include "VexaSlowLoopDisk.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string_view>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::run;

namespace {

QVariantMap listEntry(const QString& id)
{
    for (const QVariant& entry : listPlist().value(u"AllDisksAndPartitions"_s).toList())
        if (entry.toMap().value(u"DeviceIdentifier"_s).toString() == id)
            return entry.toMap();
    return {};
}

// The keys on which two dictionaries differ, with both values, for a failure message.
std::string differences(const QVariantMap& a, const QVariantMap& b)
{
    QStringList keys = a.keys() + b.keys();
    keys.removeDuplicates();
    QString out;
    for (const QString& key : keys)
        if (a.value(key) != b.value(key))
            out += key + u": "_s + a.value(key).toString() + u" / "_s + b.value(key).toString() +
                   u"\n"_s;
    return out.toStdString();
}

// A loop device made with losetup options of our own (offset, sector size), which LoopDisk
// does not offer. Detached on every path, and only while it still reads our image (also when
// the test has deleted the image meanwhile).
class OwnLoop {
public:
    OwnLoop(const QString& image, const QStringList& options)
        : image_(QFileInfo(image).canonicalFilePath())
    {
        const auto r =
            run(u"losetup"_s, QStringList{u"--find"_s, u"--show"_s} + options + QStringList{image});
        if (r.exitCode == 0)
            device_ = QString::fromUtf8(r.out).trimmed();
        if (!device_.isEmpty())
            vexa::test::dropLoopPartitions(device_);
    }
    ~OwnLoop() { vexa::test::detachLoopBackedBy(device_, image_); }
    OwnLoop(const OwnLoop&) = delete;
    OwnLoop& operator=(const OwnLoop&) = delete;
    QString device() const { return device_; }

private:
    QString image_;
    QString device_;
};

bool makeImage(const QString& path, qint64 sizeMiB)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(sizeMiB * 1024 * 1024);
}

} // namespace

TEST(DiskutilTool, ListsAPartitionedLoopDisk)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(64, kGptScript);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s, u"VexaData"_s))
        << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(3), u"exfat"_s, u"VEXAEX"_s))
        << disk.error().toStdString();
    const QString mounted = disk.mount(disk.partition(2));
    ASSERT_FALSE(mounted.isEmpty()) << disk.error().toStdString();

    const QString id = idForNode(disk.device());
    ASSERT_TRUE(id.startsWith(u"disk"_s)) << id.toStdString();
    ASSERT_NE(id, u"disk0"_s);

    const QVariantMap entry = listEntry(id);
    EXPECT_EQ(entry.value(u"Content"_s).toString(), u"GPT"_s);
    const QVariantList parts = entry.value(u"Partitions"_s).toList();
    ASSERT_EQ(parts.size(), 3);
    const QString contents[] = {u"EFI"_s, u"Linux Filesystem"_s, u"Microsoft Basic Data"_s};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap part = parts[i].toMap();
        EXPECT_EQ(part.value(u"DeviceIdentifier"_s).toString(),
                  id + u"s"_s + QString::number(i + 1));
        EXPECT_EQ(part.value(u"Content"_s).toString(), contents[i]);
    }
    EXPECT_EQ(parts[1].toMap().value(u"MountPoint"_s).toString(), mounted);
    EXPECT_FALSE(parts[2].toMap().contains(u"MountPoint"_s));

    const QVariantMap whole = info(id);
    EXPECT_EQ(whole.value(u"BusProtocol"_s).toString(), u"Disk Image"_s);
    EXPECT_EQ(whole.value(u"VirtualOrPhysical"_s).toString(), u"Virtual"_s);
    EXPECT_FALSE(whole.value(u"Internal"_s).toBool());
    EXPECT_TRUE(whole.value(u"Ejectable"_s).toBool());
    EXPECT_EQ(whole.value(u"TotalSize"_s).toLongLong(), 64LL * 1024 * 1024);
    EXPECT_EQ(whole.value(u"MediaName"_s).toString(), QFileInfo(disk.imagePath()).fileName());

    const QVariantMap data = info(id + u"s2"_s);
    EXPECT_EQ(data.value(u"DeviceNode"_s).toString(), disk.partition(2));
    EXPECT_EQ(data.value(u"ParentWholeDisk"_s).toString(), id);
    EXPECT_EQ(data.value(u"FilesystemType"_s).toString(), u"ext4"_s);
    EXPECT_EQ(data.value(u"FilesystemName"_s).toString(), u"ext4"_s);
    EXPECT_EQ(data.value(u"VolumeName"_s).toString(), u"VexaData"_s);
    EXPECT_EQ(data.value(u"MediaName"_s).toString(), u"Data Part"_s);
    EXPECT_EQ(data.value(u"MountPoint"_s).toString(), mounted);
    EXPECT_TRUE(data.value(u"WritableVolume"_s).toBool());
    EXPECT_EQ(data.value(u"TotalSize"_s).toLongLong(), 24LL * 1024 * 1024);
    const qint64 free = data.value(u"FreeSpace"_s).toLongLong();
    EXPECT_GT(free, 0);
    EXPECT_LT(free, 24LL * 1024 * 1024);
    EXPECT_FALSE(data.value(u"VolumeUUID"_s).toString().isEmpty());

    const QVariantMap exfat = info(id + u"s3"_s);
    EXPECT_EQ(exfat.value(u"FilesystemName"_s).toString(), u"ExFAT"_s);
    EXPECT_EQ(exfat.value(u"VolumeName"_s).toString(), u"VEXAEX"_s);
    EXPECT_FALSE(exfat.contains(u"MountPoint"_s));
    EXPECT_FALSE(exfat.contains(u"FreeSpace"_s));

    // /dev/ in front of an identifier reaches the same device.
    const auto viaDev = run(tool(), {u"info"_s, u"-plist"_s, u"/dev/"_s + id});
    EXPECT_EQ(plistDict(viaDev.out).value(u"DeviceNode"_s).toString(), disk.device());
}

TEST(DiskutilTool, WholeDiskFileSystemWithoutPartitionTable)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s, u"Whole"_s));
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const QVariantMap whole = info(id);
    EXPECT_EQ(whole.value(u"Content"_s).toString(), u"ext4"_s);
    EXPECT_EQ(whole.value(u"FilesystemName"_s).toString(), u"ext4"_s);
    EXPECT_EQ(whole.value(u"VolumeName"_s).toString(), u"Whole"_s);
    EXPECT_TRUE(listEntry(id).value(u"Partitions"_s).toList().isEmpty());

    // Mounting the whole disk puts it under /media; unmounting removes the folder again.
    const auto mounted = run(tool(), {u"mount"_s, id});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(mounted.out).trimmed(), u"Volume Whole on "_s + id + u" mounted"_s);
    const QString point = info(id).value(u"MountPoint"_s).toString();
    EXPECT_TRUE(point.startsWith(u"/media/Whole"_s)) << point.toStdString();
    const auto unmounted = run(tool(), {u"unmount"_s, id});
    EXPECT_EQ(unmounted.exitCode, 0) << unmounted.err.toStdString();
    EXPECT_FALSE(info(id).contains(u"MountPoint"_s));
    EXPECT_FALSE(QFileInfo::exists(point));
}

TEST(DiskutilTool, MountsUnmountsAndEjectsItsOwnLoopDisk)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(64, kGptScript);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s, u"VexaMount"_s));
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(3), u"exfat"_s, u"VEXAEJ"_s));
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());

    for (const QString part : {id + u"s2"_s, id + u"s3"_s}) {
        const auto r = run(tool(), {u"mount"_s, part});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(info(part).value(u"MountPoint"_s).toString().startsWith(u"/media/"_s));
    }
    // Nothing to mount on the EFI partition: a one-line reason and status 1.
    const auto efi = run(tool(), {u"mount"_s, id + u"s1"_s});
    EXPECT_EQ(efi.exitCode, 1);
    EXPECT_EQ(said(efi.err).words.count(u'\n'), 1) << efi.err.toStdString();
    EXPECT_EQ(said(efi.err).forms, QStringList{u"reason: no-file-system "_s + id + u"s1"_s});

    const QString point = info(id + u"s2"_s).value(u"MountPoint"_s).toString();
    const auto unmount = run(tool(), {u"unmount"_s, id + u"s2"_s});
    EXPECT_EQ(unmount.exitCode, 0) << unmount.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(point));
    const auto again = run(tool(), {u"unmount"_s, id + u"s2"_s});
    EXPECT_EQ(again.exitCode, 0); // not mounted: nothing to do

    // Eject unmounts what is left (the exFAT volume) and detaches the loop device.
    const auto eject = run(tool(), {u"eject"_s, id});
    ASSERT_EQ(eject.exitCode, 0) << eject.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(eject.out).trimmed(), u"Disk "_s + id + u" ejected"_s);
    EXPECT_FALSE(disk.isAttached());
    EXPECT_FALSE(QFileInfo::exists(disk.partition(2)));
    EXPECT_FALSE(listPlist().value(u"WholeDisks"_s).toList().contains(id));
    // Ejected again, it is a disk this eject does not see: not found, as an unknown one.
    const auto gone = run(tool(), {u"eject"_s, id});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(said(gone.err).words, u"Unable to find disk for "_s + id + u"\n"_s);
    EXPECT_EQ(said(gone.err).forms, QStringList{u"reason: not-found "_s + id});
    EXPECT_TRUE(gone.out.isEmpty());
}

// An eject refused because something uses the volume ends with status 4 and names what does,
// whatever language the caller speaks (a umount that speaks another language is tried by the
// command-line tool's tests): a program with a file open on it (also when the way to it passes a
// file system that answers each request late: the kernel's answer whether it is in use is waited
// for), a loop device over an image on it that was attached through a bind mount and deleted
// since, the volume still mounted in another mount namespace (there an unmount here does not
// reach). The disk stays.
TEST(DiskutilTool, AnEjectRefusedAsBusyNamesWhatUsesTheVolume)
{
    VEXA_REQUIRE_ROOT();
    const QString self = QString::number(::getpid());
    // This program holds a file open on the volume.
    const auto openFile = [&](const QString& point, std::vector<std::shared_ptr<void>>& keep) {
        auto file = std::make_shared<QFile>(point + u"/held"_s);
        EXPECT_TRUE(file->open(QIODevice::WriteOnly));
        keep.push_back(file);
        return u"(PID "_s + self + u")"_s;
    };
    const struct {
        const char* what;
        QStringList environment;
        // Makes the volume at `point` busy; returns what the reason ends with, after "; in use
        // by ". `keep` holds what must last until the eject has run.
        std::function<QString(const QString& point, std::vector<std::shared_ptr<void>>& keep)> hold;
        QString reasonStart; // empty: the tool's own words for the volume's mount in use
        QString fileSystem = u"ext4"_s;
        // Mounted on a folder of a file system that answers each request this late (ms), set
        // once the volume is busy; 0: on a folder of its own.
        int slowAboveMs = 0;
    } cases[] = {
        {"a file open on it", {u"LC_ALL=C"_s}, openFile, {}},
        // Each walk to the mount waits for two of its answers; the kernel's question walks
        // there three times.
        {"a file open on it, mounted below a file system that answers 0.6 s late",
         {u"LC_ALL=C"_s},
         openFile,
         {},
         u"ext4"_s,
         600},
        // Its files carry a device number of their own, not the one of its mount.
        {"a file open on a btrfs volume", {u"LC_ALL=C"_s}, openFile, {}, u"btrfs"_s},
        {"a file open on it, the caller speaking Turkish and German",
         {u"LANG=tr_TR.UTF-8"_s, u"LC_ALL=tr_TR.UTF-8"_s, u"LANGUAGE=tr:de"_s},
         openFile,
         {}},
        {"an image on it attached through a bind mount, deleted",
         {u"LC_ALL=C"_s},
         [](const QString& point, std::vector<std::shared_ptr<void>>& keep) {
             auto outside = std::make_shared<QTemporaryDir>();
             const QString bound = QFileInfo(outside->path()).canonicalFilePath();
             EXPECT_TRUE(QDir().mkpath(point + u"/images"_s));
             EXPECT_TRUE(run(u"/bin/mount"_s, {u"--bind"_s, point + u"/images"_s, bound}).ok());
             keep.push_back(std::shared_ptr<void>(
                 nullptr, [outside, bound](void*) { run(u"/bin/umount"_s, {bound}); }));
             const QString image = bound + u"/stick.img"_s;
             auto attached = std::make_shared<vexa::test::AttachedFile>(image, 4);
             keep.push_back(attached);
             EXPECT_FALSE(attached->device().isEmpty());
             EXPECT_TRUE(QFile::remove(image));
             return attached->device().mid(5);
         },
         // The bind mount stays, the deepest: it is the one named.
         u" is busy; in use by "_s},
        {"mounted in another mount namespace",
         {u"LC_ALL=C"_s},
         [](const QString& point, std::vector<std::shared_ptr<void>>& keep) {
             // The namespace keeps only this volume, mounted at a folder of the test's: its
             // copies of other programs' loop mounts go first (they would keep those busy).
             auto there = std::make_shared<QTemporaryDir>();
             keep.push_back(there);
             auto sleeper = std::make_shared<QProcess>();
             sleeper->start(u"/usr/bin/unshare"_s,
                            {u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                             u"/bin/sh \"$1\" && /bin/mount \"$2\" \"$3\" && exec /bin/sleep 600"_s,
                             u"sh"_s,
                             vexa::test::sourceDir() + u"/Tests/Support/drop-foreign-mounts.sh"_s,
                             QString::fromUtf8(QStorageInfo(point).device()), there->path()});
             EXPECT_TRUE(sleeper->waitForStarted());
             keep.push_back(std::shared_ptr<void>(nullptr, [sleeper](void*) {
                 sleeper->kill();
                 sleeper->waitForFinished();
             }));
             const QString pid = QString::number(sleeper->processId());
             EXPECT_TRUE(vexa::test::waitUntil(
                 [&] {
                     return QFile::symLinkTarget(u"/proc/"_s + pid + u"/exe"_s)
                                .endsWith(u"/sleep"_s) &&
                            QFile::symLinkTarget(u"/proc/"_s + pid + u"/ns/mnt"_s) !=
                                QFile::symLinkTarget(u"/proc/self/ns/mnt"_s);
                 },
                 10000));
             return u"sleep (PID "_s + pid + u")"_s;
         },
         u"is still mounted at "_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(c.fileSystem == u"btrfs"_s ? 128 : 32);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), c.fileSystem)) << disk.error().toStdString();
        // The kernel keeps the devices of a btrfs it was told of; told to forget it at the end.
        const auto forget = qScopeGuard([&] {
            if (c.fileSystem == u"btrfs"_s)
                run(u"/bin/btrfs"_s, {u"device"_s, u"scan"_s, u"--forget"_s, disk.device()});
        });
        std::unique_ptr<vexa::test::TestFuse> above;
        QString point;
        if (c.slowAboveMs) {
            above = std::make_unique<vexa::test::TestFuse>(u"slowabove"_s);
            ASSERT_TRUE(above->isValid()) << above->error().toStdString();
            point = above->mountPoint() + u"/volume"_s;
            ASSERT_TRUE(QDir().mkpath(point));
            ASSERT_TRUE(run(u"/bin/mount"_s, {disk.device(), point}).ok());
        } else {
            point = disk.mount(disk.device());
        }
        // Answered at once again, then unmounted, before the file system above it goes.
        const auto unmountBelow = qScopeGuard([&] {
            if (above) {
                above->setMode(vexa::test::TestFuse::Mode::prompt);
                run(u"/bin/umount"_s, {point});
            }
        });
        ASSERT_FALSE(point.isEmpty());
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        std::vector<std::shared_ptr<void>> keep;
        const QString holder = c.hold(point, keep);
        if (above)
            above->setMode(vexa::test::TestFuse::Mode::late, c.slowAboveMs);
        const auto eject =
            run(u"/usr/bin/env"_s, c.environment + QStringList{tool(), u"eject"_s, id});
        if (above)
            above->setMode(vexa::test::TestFuse::Mode::prompt);
        EXPECT_EQ(eject.exitCode, 4) << eject.err.toStdString();
        const QString reason = said(eject.err).words;
        // The holder the row made is named; a namespace another test is setting up at this
        // moment may be named beside it.
        EXPECT_TRUE(reason.contains(c.reasonStart.isEmpty() ? point + u" is busy; in use by "_s
                                                            : c.reasonStart) &&
                    reason.contains(holder))
            << eject.err.toStdString();
        EXPECT_EQ(reason.count(u'\n'), 1);
        // Before them, the forms of the reason: busy, or kept in another namespace, then the
        // holders.
        const QStringList forms = said(eject.err).forms;
        ASSERT_EQ(forms.size(), 2) << eject.err.toStdString();
        EXPECT_TRUE(forms[0].startsWith(c.reasonStart.isEmpty() ? u"reason: busy "_s + point
                                                                : u"reason: "_s))
            << forms[0].toStdString();
        EXPECT_TRUE(forms[1].startsWith(u"reason: in-use-by "_s)) << forms[1].toStdString();
        // Standard output names the mount here that stays busy, whole, for a program to go on
        // from (not read from the reason's words); none for a mount in another namespace.
        const QString named = QString::fromUtf8(eject.out);
        if (c.reasonStart == u"is still mounted at "_s)
            EXPECT_TRUE(named.isEmpty()) << named.toStdString();
        else
            EXPECT_TRUE(named.endsWith(u'\n') &&
                        reason.startsWith(named.chopped(1) + u" is busy; in use by "_s))
                << named.toStdString();
        if (c.reasonStart.isEmpty())
            EXPECT_EQ(named, point + u'\n');
        EXPECT_TRUE(disk.isAttached());
        while (!keep.empty()) // undone in reverse order, before the disk goes
            keep.pop_back();
    }
}

TEST(DiskutilTool, TheSystemDiskIsDisk0AndIsRefused)
{
    VEXA_REQUIRE_ROOT();
    const QVariantMap disk0 = info(u"disk0"_s);
    ASSERT_FALSE(disk0.isEmpty()) << "no disk holds / on this machine";
    EXPECT_TRUE(disk0.value(u"Internal"_s).toBool());
    EXPECT_FALSE(disk0.value(u"Ejectable"_s).toBool());
    EXPECT_EQ(listPlist().value(u"WholeDisks"_s).toList().value(0).toString(), u"disk0"_s);

    // "/" is on disk0 itself or on one of its partitions.
    bool holdsRoot = disk0.value(u"MountPoint"_s).toString() == u"/"_s;
    for (const QVariant& part : listEntry(u"disk0"_s).value(u"Partitions"_s).toList())
        holdsRoot = holdsRoot || part.toMap().value(u"MountPoint"_s).toString() == u"/"_s;
    EXPECT_TRUE(holdsRoot);

    for (const QString verb : {u"eject"_s, u"unmountDisk"_s, u"unmount"_s}) {
        const auto r = run(tool(), {verb, u"disk0"_s});
        EXPECT_EQ(r.exitCode, 1) << verb.toStdString();
        EXPECT_TRUE(r.err.contains("running system")) << r.err.toStdString();
    }
    EXPECT_TRUE(QDir(u"/"_s).exists(u"proc"_s)); // still there
}

TEST(DiskutilTool, AnotherUserGoesThroughUDisksAndGetsAReason)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo(u"/usr/bin/setpriv"_s).isExecutable(), "needs setpriv");
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    // No UDisks2 daemon answers here (or polkit says no): either way a one-line reason,
    // status 1, and the disk stays as it was.
    for (const QString verb : {u"mount"_s, u"eject"_s}) {
        const auto r = run(u"/usr/bin/setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s,
                                                   u"--clear-groups"_s, tool(), verb, id});
        EXPECT_EQ(r.exitCode, 1) << verb.toStdString() << ": " << r.out.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
    EXPECT_TRUE(disk.isAttached());
    EXPECT_FALSE(info(id).contains(u"MountPoint"_s));
}

TEST(DiskutilTool, MountedReadOnlySystemImagesCountAsInternal)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo(u"/usr/bin/mksquashfs"_s).isExecutable(), "needs mksquashfs");
    QTemporaryDir source;
    QFile file(source.filePath(u"app.txt"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("packaged application");
    file.close();
    LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const auto made =
        run(u"/usr/bin/mksquashfs"_s, {source.path(), disk.device(), u"-noappend"_s, u"-quiet"_s});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    EXPECT_FALSE(info(id).value(u"Internal"_s).toBool()); // not mounted: an ordinary image
    ASSERT_FALSE(disk.mount(disk.device()).isEmpty()) << disk.error().toStdString();
    const QVariantMap mounted = info(id);
    EXPECT_TRUE(mounted.value(u"Internal"_s).toBool());
    EXPECT_EQ(mounted.value(u"FilesystemName"_s).toString(), u"Squash FS"_s);
    EXPECT_FALSE(mounted.value(u"WritableVolume"_s).toBool());
}

TEST(DiskutilTool, UsageErrorsDoNothing)
{
    const struct {
        QStringList args;
        int status;
    } cases[] = {
        {{}, 2},
        {{u"frobnicate"_s, u"disk4"_s}, 2},
        {{u"list"_s}, 2},
        {{u"info"_s, u"disk4"_s}, 2},
        // Linux names stand for identifiers only when such a device is listed.
        {{u"info"_s, u"-plist"_s, u"sdzz9"_s}, 2},
        {{u"info"_s, u"-plist"_s, u"/dev/../dev/sdzz9"_s}, 2},
        {{u"eject"_s, u"/sys/block/loop0"_s}, 2},
        {{u"eject"_s, u"disk4x"_s}, 2},
        {{u"eject"_s, u"disk4s"_s}, 2},
        {{u"mount"_s, u"disk4;reboot"_s}, 2},
        {{u"unmount"_s}, 2},
        {{u"info"_s, u"-plist"_s, u"disk999999999"_s}, 1},
        {{u"eject"_s, u"disk999999999"_s}, 1},
    };
    for (const auto& c : cases) {
        const auto r = run(tool(), c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.args.join(u' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
    }
}

// Several identifiers in one info run: one array, in the order asked, holding for each what a
// run about it alone answers (its dictionary), or the reason where such a run fails.
TEST(DiskutilTool, InfoAboutSeveralIdentifiersAnswersEachAsItsOwnRunWould)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(64, kGptScript);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s, u"Batch"_s))
        << disk.error().toStdString();
    ASSERT_FALSE(disk.mount(disk.partition(2)).isEmpty()) << disk.error().toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const struct {
        QString identifier;
        bool answered;
    } cases[] = {
        {id + u"s2"_s, true}, {u"disk999999999"_s, false}, {id, true},
        {disk.name(), true},  {disk.partition(3), true},   {u"disk4x"_s, false},
        {u"sdzz9"_s, false},  {id + u"s9"_s, false},       {id + u"s1"_s, true},
        {id + u"s2"_s, true},
    };
    QStringList args{u"info"_s, u"-plist"_s};
    for (const auto& c : cases)
        args << c.identifier;
    const auto r = run(tool(), args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto root = detail::readPropertyList(r.out);
    ASSERT_TRUE(root && root->typeId() == QMetaType::QVariantList) << r.out.toStdString();
    const QVariantList items = root->toList();
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.identifier.toStdString());
        const auto alone = run(tool(), {u"info"_s, u"-plist"_s, c.identifier});
        EXPECT_EQ(alone.exitCode == 0, c.answered) << alone.err.toStdString();
        if (c.answered) {
            ASSERT_EQ(items[i].typeId(), QMetaType::QVariantMap);
            EXPECT_EQ(items[i].toMap(), plistDict(alone.out));
        } else {
            ASSERT_EQ(items[i].typeId(), QMetaType::QString);
            EXPECT_TRUE(items[i].toString().contains(c.identifier))
                << items[i].toString().toStdString();
        }
    }
}

// The list carries every listed disk's and partition's info dictionary, the one `info -plist`
// gives about it, so that a scan is one run of the tool. One look at each device serves both:
// whatever the disk holds, and whether its nodes are read through the image or the device (a
// mounted node), the carried answers are the ones `info` gives.
TEST(DiskutilTool, TheListCarriesWhatInfoAnswersAboutEachListedNode)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* shape;
        QString table;          // sfdisk script; empty: a file system on the whole disk
        int partitions;         // as the kernel counts them (an extended one too)
        QList<int> ext4, exfat; // nodes to format (0: the whole disk, else a partition)
        int mounted;            // the node to mount (0: the whole disk, -1: none)
    } cases[] = {
        {"GPT, one partition mounted", kGptScript, 3, {2}, {3}, 2},
        {"GPT, nothing mounted", kGptScript, 3, {2}, {3}, -1},
        {"a file system on the whole disk, mounted", {}, 0, {0}, {}, 0},
        {"MBR with a logical partition",
         u"label: dos\nsize=8MiB, type=83\nsize=8MiB, type=7\ntype=5\nsize=8MiB, type=83\n"_s,
         4,
         {1, 5},
         {2},
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        LoopDisk disk(c.table.isEmpty() ? 32 : 64, c.table);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        auto node = [&disk](int number) {
            return number == 0 ? disk.device() : disk.partition(number);
        };
        for (int number : c.ext4)
            ASSERT_TRUE(disk.makeFileSystem(node(number), u"ext4"_s, u"Carried"_s))
                << disk.error().toStdString();
        for (int number : c.exfat)
            ASSERT_TRUE(disk.makeFileSystem(node(number), u"exfat"_s, u"CARRIEDEX"_s))
                << disk.error().toStdString();
        if (c.mounted >= 0)
            ASSERT_FALSE(disk.mount(node(c.mounted)).isEmpty()) << disk.error().toStdString();
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());

        const QVariantMap list = listPlist();
        const QVariantMap carried = list.value(u"DiskInfo"_s).toMap();
        // Only nodes the list names (one that other tests detach meanwhile may be left out).
        QStringList named;
        for (const QVariant& each : list.value(u"AllDisks"_s).toList())
            named << each.toString();
        for (const QString& key : carried.keys())
            EXPECT_TRUE(named.contains(key)) << key.toStdString();
        QStringList own{id};
        for (const QVariant& part : listEntry(id).value(u"Partitions"_s).toList())
            own << part.toMap().value(u"DeviceIdentifier"_s).toString();
        EXPECT_EQ(own.size(), 1 + c.partitions) << own.join(u' ').toStdString();
        for (const QString& each : own) {
            SCOPED_TRACE(each.toStdString());
            ASSERT_TRUE(carried.contains(each));
            const QVariantMap alone = info(each);
            EXPECT_EQ(carried.value(each).toMap(), alone)
                << differences(carried.value(each).toMap(), alone);
        }
        const QString labelled =
            c.exfat.isEmpty() ? QString() : id + u"s"_s + QString::number(c.exfat.first());
        if (!labelled.isEmpty())
            EXPECT_EQ(carried.value(labelled).toMap().value(u"VolumeName"_s).toString(),
                      u"CARRIEDEX"_s);
    }
}

// The states of a volume no mount of this namespace shows, each told from what the kernel shows
// without a claim on anything. One whose file system lives on with no mount in any table (its
// unmount still writes back; here, unmounted lazily while a file on it is open) is listed as being
// unmounted, whatever the file system, until its file system is gone; one mounted only in another
// mount namespace (a process's, or one an nsfs file keeps) is listed as mounted there; one with a
// loop device bound to its node as in use by that device, as is a partition of a loop disk whose
// bytes another loop device of the same image has mounted (one attached at the partition's
// offset, or the image attached a second time), and a device of a btrfs of two mounted through the
// other as in use by that one. Neither is a btrfs volume whose clone (the same
// UUID) is mounted from another disk, nor a volume on a disk another program has claimed whole (a
// flash writer). A mount of a volume in use is refused, saying why. Each row in a
// mount namespace of its own, so that no namespace another test makes meanwhile holds a copy of
// its mount.
TEST(DiskutilTool, AVolumesStateIsToldFromWhatTheKernelShows)
{
    VEXA_REQUIRE_ROOT();
    enum class How { lazily, elsewhere, kept, clone, claimed, stacked, offset, twice, member };
    const struct {
        const char* what;
        QString type;
        int sizeMiB;
        How how;
        bool unmounting;
        QString elsewhere; // where it is listed as mounted, below the row's folder
        // The reason forms of a mount of it (first the code, then the arguments, with <node>,
        // <out>, <loop> and <holder> for the volume's node, the row's folder, the bound loop
        // device and the process of the other namespace); none: not asked.
        QStringList mount;
    } rows[] = {
        {"ext4 unmounted lazily",
         u"ext4"_s,
         32,
         How::lazily,
         true,
         {},
         {u"reason: being-unmounted <node>"_s}},
        {"btrfs unmounted lazily", u"btrfs"_s, 128, How::lazily, true, {}, {}},
        {"squashfs unmounted lazily",
         u"squashfs"_s,
         32,
         How::lazily,
         true,
         {},
         {u"reason: being-unmounted <node>"_s}},
        {"ext4 mounted in another namespace only",
         u"ext4"_s,
         32,
         How::elsewhere,
         false,
         u"/there"_s,
         {u"reason: kept-in-namespace <node> <out>/there"_s, u"reason: in-use-by <holder>"_s}},
        {"ext4 mounted in a namespace an nsfs file keeps",
         u"ext4"_s,
         32,
         How::kept,
         false,
         u"/there"_s,
         {u"reason: kept-in-namespace-by <node> <out>/there <out>/keep/ns"_s}},
        {"btrfs whose clone is mounted from another disk",
         u"btrfs"_s,
         128,
         How::clone,
         false,
         {},
         {}},
        {"ext4 on a disk another program claims whole", u"ext4"_s, 32, How::claimed, false, {}, {}},
        {"ext4 with a loop device bound to it, mounted",
         u"ext4"_s,
         32,
         How::stacked,
         false,
         {},
         {u"reason: busy <node>"_s, u"reason: in-use-by <loop>"_s}},
        {"ext4 partition whose bytes a loop device at its offset has mounted",
         u"ext4"_s,
         32,
         How::offset,
         false,
         {},
         {u"reason: busy <node>"_s, u"reason: in-use-by <loop>"_s}},
        {"ext4 partition whose image, attached again, has it mounted",
         u"ext4"_s,
         32,
         How::twice,
         false,
         {},
         {u"reason: busy <node>"_s, u"reason: in-use-by <loop>"_s}},
        {"device of a btrfs of two mounted through the other",
         u"btrfs"_s,
         128,
         How::member,
         false,
         {},
         {u"reason: busy <node>"_s, u"reason: in-use-by <loop>"_s}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A partition 1 MiB into a DOS table, for the rows of another loop device of the image.
        const bool partitioned = row.how == How::offset || row.how == How::twice;
        LoopDisk disk(row.sizeMiB,
                      partitioned ? u"label: dos\nstart=2048, type=83\n"_s : QString());
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        const QString node = partitioned ? disk.partition(1) : disk.device();
        std::unique_ptr<LoopDisk> clone;
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        if (row.type == u"squashfs"_s) {
            QTemporaryDir content;
            ASSERT_TRUE(QFile(content.filePath(u"held"_s)).open(QIODevice::WriteOnly));
            const auto made = run(u"/usr/bin/mksquashfs"_s,
                                  {content.path(), disk.device(), u"-noappend"_s, u"-quiet"_s});
            ASSERT_TRUE(made.ok()) << made.err.toStdString();
        } else if (row.how == How::member) {
            // Data and metadata mirrored on this disk and on a second one.
            clone = std::make_unique<LoopDisk>(row.sizeMiB);
            ASSERT_TRUE(clone->isValid()) << clone->error().toStdString();
            const auto made =
                run(u"/usr/sbin/mkfs.btrfs"_s, {u"-q"_s, u"-f"_s, u"-d"_s, u"raid1"_s, u"-m"_s,
                                                u"raid1"_s, clone->device(), disk.device()});
            ASSERT_TRUE(made.ok()) << made.err.toStdString();
        } else {
            ASSERT_TRUE(disk.makeFileSystem(node, row.type)) << disk.error().toStdString();
        }
        // The image attached once more: at the partition's offset, or whole with its table.
        std::unique_ptr<vexa::test::FileLoopDevice> other;
        QString otherNode;
        if (partitioned) {
            other = std::make_unique<vexa::test::FileLoopDevice>(
                disk.imagePath(), row.how == How::offset ? QStringList{u"--offset"_s, u"1048576"_s}
                                                         : QStringList{u"--partscan"_s});
            ASSERT_TRUE(other->isValid()) << other->error().toStdString();
            otherNode = other->device();
            if (row.how == How::twice) {
                otherNode += u"p1"_s;
                ASSERT_TRUE(vexa::test::addLoopPartitions(other->device(), otherNode));
            }
        }
        if (row.how == How::clone) {
            clone = std::make_unique<LoopDisk>(row.sizeMiB);
            ASSERT_TRUE(clone->isValid()) << clone->error().toStdString();
            ASSERT_TRUE(run(u"/bin/dd"_s, {u"if="_s + disk.device(), u"of="_s + clone->device(),
                                           u"bs=1M"_s, u"status=none"_s})
                            .ok());
        }
        // The kernel keeps the devices of a btrfs it was told of; told to forget them at the end.
        const auto forget = qScopeGuard([&] {
            if (row.type == u"btrfs"_s)
                for (const QString& device : {disk.device(), clone ? clone->device() : QString()})
                    if (!device.isEmpty())
                        run(u"/bin/btrfs"_s, {u"device"_s, u"scan"_s, u"--forget"_s, device});
        });
        // A flash writer's claim on the whole disk, held by this test for the row.
        int claim = -1;
        if (row.how == How::claimed) {
            claim =
                ::open(QFile::encodeName(disk.device()).constData(), O_RDONLY | O_EXCL | O_CLOEXEC);
            ASSERT_GE(claim, 0);
        }
        const auto release = qScopeGuard([&] {
            if (claim >= 0)
                ::close(claim);
        });
        const QString id = idForNode(disk.device()) + (partitioned ? u"s1"_s : QString());
        ASSERT_FALSE(id.isEmpty());
        static const char* const kHow[] = {"lazily",  "elsewhere", "kept",  "clone", "claimed",
                                           "stacked", "offset",    "twice", "member"};
        const auto ran = vexa::test::runInOwnMountNamespace(
            uR"sh(
out=$1 tool=$2 dev=$3 id=$4 how=$5 clone=$6 keeper=$7 mount=$8 other=$9
mkdir -p "$out/here" "$out/there" "$out/keep" || exit 2
case $how in
elsewhere)
  unshare --mount --propagation private /bin/sh -c     'mount "$0" "$1" && : > "$2/mounted" && exec sleep 600' "$dev" "$out/there" "$out" &
  holder=$!
  echo "sleep (PID $holder)" > "$out/holder"
  i=0
  while [ ! -e "$out/mounted" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done ;;
kept)
  mount -t tmpfs vexa-keep "$out/keep" && mount --make-private "$out/keep" && : > "$out/keep/ns" || exit 3
  /bin/sh "$keeper" "$out/keep/ns" 'mount "$0" "$1"' "$dev" "$out/there" || exit 4 ;;
clone|member)
  echo "${clone#/dev/}" > "$out/loop"
  mount "$clone" "$out/there" || exit 3 ;;
claimed) ;;
stacked)
  loop=$(losetup --find --show "$dev") || exit 3
  echo "${loop#/dev/}" > "$out/loop"
  mount "$loop" "$out/there" || exit 4 ;;
offset|twice)
  echo "${other#/dev/}" > "$out/loop"
  mount "$other" "$out/there" || exit 3 ;;
*)
  mount "$dev" "$out/here" || exit 3
  [ -e "$out/here/held" ] || : > "$out/here/held"
  exec 3< "$out/here/held" || exit 4
  umount -l "$out/here" || exit 5 ;;
esac
"$tool" info -plist "$id" > "$out/living.plist"
if [ "$mount" = 1 ]; then
  "$tool" mount "$id" > "$out/mount.out" 2> "$out/mount.err"
  echo $? > "$out/mount.status"
fi
case $how in
elsewhere) kill $holder; wait $holder ;;
kept) umount "$out/keep/ns" ;;
clone|member) umount "$out/there" ;;
stacked) umount "$out/there"; losetup -d "$loop" ;;
offset|twice) umount "$out/there" ;;
claimed) ;;
*) exec 3<&- ;;
esac
i=0
while [ $i -lt 100 ]; do
  "$tool" info -plist "$id" > "$out/gone.plist"
  grep -q "<key>Unmounting</key>\|<key>MountedElsewhereAt</key>\|<key>StackedBy</key>" "$out/gone.plist" || break
  sleep 0.2; i=$((i + 1))
done
)sh"_s,
            {u"sh"_s, out.path(), tool(), node, id, QString::fromLatin1(kHow[int(row.how)]),
             clone ? clone->device() : QString(),
             vexa::test::sourceDir() + u"/Tests/Support/keep-mount-namespace.sh"_s,
             row.mount.isEmpty() ? u"0"_s : u"1"_s, otherNode});
        ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
        const QVariantMap living = plistDict(vexa::test::readFile(out.path() + u"/living.plist"_s));
        EXPECT_FALSE(living.contains(u"MountPoint"_s));
        EXPECT_EQ(living.value(u"Unmounting"_s).toBool(), row.unmounting)
            << differences(living, {});
        EXPECT_EQ(living.value(u"MountedElsewhereAt"_s).toString(),
                  row.elsewhere.isEmpty() ? QString() : out.path() + row.elsewhere);
        const QString loop =
            QString::fromUtf8(vexa::test::readFile(out.path() + u"/loop"_s)).trimmed();
        const QString holder =
            QString::fromUtf8(vexa::test::readFile(out.path() + u"/holder"_s)).trimmed();
        EXPECT_EQ(living.value(u"StackedBy"_s).toStringList(),
                  row.how == How::stacked || row.how == How::member || partitioned
                      ? QStringList{loop}
                      : QStringList());
        if (!row.mount.isEmpty()) {
            // Refused (in use: as busy), nothing mounted.
            EXPECT_EQ(vexa::test::readFile(out.path() + u"/mount.status"_s).trimmed(),
                      row.mount.front().contains(u"being-unmounted"_s) ? "1" : "4");
            QStringList forms;
            for (QString form : row.mount)
                forms << form.replace(u"<node>"_s, node)
                             .replace(u"<out>"_s, asListed(out.path()))
                             .replace(u"<loop>"_s, loop)
                             .replace(u"<holder>"_s, asListed(holder));
            EXPECT_EQ(said(vexa::test::readFile(out.path() + u"/mount.err"_s)).forms, forms);
        }
        // Once the file system is gone, the volume is only not mounted.
        const QVariantMap gone = plistDict(vexa::test::readFile(out.path() + u"/gone.plist"_s));
        EXPECT_EQ(gone.value(u"DeviceIdentifier"_s).toString(), id);
        for (const QString& key : {u"Unmounting"_s, u"MountedElsewhereAt"_s, u"StackedBy"_s})
            EXPECT_FALSE(gone.contains(key)) << key.toStdString();
    }
}

// A listing reads several disks side by side: with more disks than it reads at once, each with
// its partitions at other places, every node still gets its own facts, the ones `info` gives.
TEST(DiskutilTool, SeveralDisksListedAtOnceKeepTheirOwnFacts)
{
    VEXA_REQUIRE_ROOT();
    constexpr int kDisks = 6;
    std::vector<std::unique_ptr<LoopDisk>> disks;
    for (int i = 0; i < kDisks; ++i) {
        const QString script = u"label: gpt\nsize=%1MiB, type=L\ntype=L\n"_s.arg(4 + 2 * i);
        disks.push_back(std::make_unique<LoopDisk>(32, script));
        LoopDisk& disk = *disks.back();
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.partition(1), u"ext4"_s, u"Own%1"_s.arg(i)))
            << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"exfat"_s, u"OWNX%1"_s.arg(i)))
            << disk.error().toStdString();
    }
    const QVariantMap list = listPlist();
    const QVariantMap carried = list.value(u"DiskInfo"_s).toMap();
    for (int i = 0; i < kDisks; ++i) {
        SCOPED_TRACE(i);
        QString id;
        for (auto it = carried.begin(); it != carried.end(); ++it)
            if (it.value().toMap().value(u"DeviceNode"_s).toString() == disks[i]->device())
                id = it.key();
        ASSERT_FALSE(id.isEmpty());
        const QStringList labels{u"Own%1"_s.arg(i), u"OWNX%1"_s.arg(i)};
        for (int number : {1, 2}) {
            const QString part = id + u"s"_s + QString::number(number);
            EXPECT_EQ(carried.value(part).toMap().value(u"VolumeName"_s).toString(),
                      labels[number - 1]);
            const QVariantMap alone = info(part);
            EXPECT_EQ(carried.value(part).toMap(), alone)
                << differences(carried.value(part).toMap(), alone);
        }
        EXPECT_EQ(carried.value(id).toMap(), info(id))
            << differences(carried.value(id).toMap(), info(id));
    }
}

TEST(DiskutilTool, ReadsWhatIsOnTheDeviceNow)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(64, kGptScript);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s, u"Before"_s))
        << disk.error().toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(info(id + u"s2"_s).value(u"VolumeName"_s).toString(), u"Before"_s);

    // Relabelled while nothing holds it open.
    ASSERT_EQ(run(u"e2label"_s, {disk.partition(2), u"After"_s}).exitCode, 0);
    EXPECT_EQ(info(id + u"s2"_s).value(u"VolumeName"_s).toString(), u"After"_s);

    // Relabelled while mounted: the new label may sit in the mounted device's cache only, and
    // is still what the tool reports.
    ASSERT_FALSE(disk.mount(disk.partition(2)).isEmpty()) << disk.error().toStdString();
    const auto relabel = run(u"e2label"_s, {disk.partition(2), u"Mounted"_s});
    ASSERT_EQ(relabel.exitCode, 0) << relabel.err.toStdString();
    EXPECT_EQ(info(id + u"s2"_s).value(u"VolumeName"_s).toString(), u"Mounted"_s);
}

TEST(DiskutilTool, LoopDiskAtAnOffsetWithLargeSectors)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(u"shifted.img"_s);
    ASSERT_TRUE(makeImage(image, 41));
    // The disk starts 1 MiB into the image and has 4 KiB sectors, so its partition table and
    // file systems lie elsewhere in the image than on the device.
    OwnLoop loop(image, {u"-o"_s, u"1048576"_s, u"-b"_s, u"4096"_s});
    ASSERT_FALSE(loop.device().isEmpty());
    const auto table = run(u"sfdisk"_s, {u"-q"_s, loop.device()},
                           "label: gpt\nsize=16MiB, type=L, name=\"Shifted Part\"\ntype=L\n");
    ASSERT_EQ(table.exitCode, 0) << table.err.toStdString();
    const QString part = loop.device() + u"p1"_s;
    ASSERT_TRUE(vexa::test::addLoopPartitions(loop.device(), part)) << part.toStdString();
    const auto mkfs = run(u"mkfs.ext4"_s, {u"-q"_s, u"-F"_s, u"-L"_s, u"Shifted"_s, part});
    ASSERT_EQ(mkfs.exitCode, 0) << mkfs.err.toStdString();

    const QString id = idForNode(loop.device());
    ASSERT_FALSE(id.isEmpty());
    const QVariantMap whole = info(id);
    EXPECT_EQ(whole.value(u"Content"_s).toString(), u"GPT"_s);
    EXPECT_EQ(whole.value(u"TotalSize"_s).toLongLong(), 40LL * 1024 * 1024);
    const QVariantMap volume = info(id + u"s1"_s);
    EXPECT_EQ(volume.value(u"Content"_s).toString(), u"Linux Filesystem"_s);
    EXPECT_EQ(volume.value(u"MediaName"_s).toString(), u"Shifted Part"_s);
    EXPECT_EQ(volume.value(u"FilesystemType"_s).toString(), u"ext4"_s);
    EXPECT_EQ(volume.value(u"VolumeName"_s).toString(), u"Shifted"_s);
    EXPECT_EQ(volume.value(u"TotalSize"_s).toLongLong(), 16LL * 1024 * 1024);
    const QVariantList parts = listEntry(id).value(u"Partitions"_s).toList();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toMap().value(u"Content"_s).toString(), u"Linux Filesystem"_s);
    // The second partition has no file system: its table entry still names its type.
    EXPECT_EQ(info(id + u"s2"_s).value(u"Content"_s).toString(), u"Linux Filesystem"_s);
    EXPECT_FALSE(info(id + u"s2"_s).contains(u"FilesystemType"_s));
}

TEST(DiskutilTool, TheUdevDatabaseGoesBeforeProbing)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo::exists(u"/usr/bin/unshare"_s), "unshare is missing");
    LoopDisk disk(64, kGptScript);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s, u"Probed"_s))
        << disk.error().toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    QFile devFile(u"/sys/class/block/"_s + disk.partition(2).mid(5) + u"/dev"_s);
    ASSERT_TRUE(devFile.open(QIODevice::ReadOnly));
    const QString devno = QString::fromUtf8(devFile.readAll()).trimmed();

    // A udev database of our own, seen only by this run of the tool: a private mount namespace
    // with its own /run.
    const QString script =
        u"mount -t tmpfs tmpfs /run && mkdir -p /run/udev/data && "
        "printf 'I:1\\nE:ID_FS_TYPE=ext4\\nE:ID_FS_LABEL_ENC=From\\\\x20udev\\nE:ID_FS_UUID=1234\\n"
        "E:ID_PART_ENTRY_TYPE=0fc63daf-8483-4772-8e79-3d69d8477de4\\n' > /run/udev/data/b"_s +
        devno + u" && exec \"$0\" info -plist \"$1\""_s;
    const auto r = vexa::test::runInOwnMountNamespace(script, {tool(), id + u"s2"_s});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QVariantMap fromUdev = plistDict(r.out);
    EXPECT_EQ(fromUdev.value(u"VolumeName"_s).toString(), u"From udev"_s);
    EXPECT_EQ(fromUdev.value(u"VolumeUUID"_s).toString(), u"1234"_s);
    EXPECT_EQ(fromUdev.value(u"Content"_s).toString(), u"Linux Filesystem"_s);
    // Without the entry, the probe reads the device.
    EXPECT_EQ(info(id + u"s2"_s).value(u"VolumeName"_s).toString(), u"Probed"_s);
}

// udev's database spares the tool a probe, but must not change an answer: with entries as
// udev's own probe writes them (blkid's udev output), for all, some or none of a disk's nodes,
// every listing and info answer is the one a probe of the device gives.
TEST(DiskutilTool, AnswersFromTheUdevDatabaseAreTheProbedOnes)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo::exists(u"/usr/bin/unshare"_s), "unshare is missing");
    LoopDisk disk(64, kGptScript);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s, u"VexaData"_s))
        << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(3), u"exfat"_s, u"Ex Data"_s))
        << disk.error().toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const QString whole = disk.name();
    const QString parts = whole + u"p1 "_s + whole + u"p2 "_s + whole + u"p3"_s;
    const QStringList ids{id, id + u"s1"_s, id + u"s2"_s, id + u"s3"_s};

    // In a private mount namespace with its own /run: a udev database holding entries for the
    // nodes named in $2, then the tool's list and info answers as files in $1.
    const QString script =
        u"mount -t tmpfs tmpfs /run && mkdir -p /run/udev/data || exit 1\n"
        "tool=$0 out=$1\n"
        "for n in $2; do\n"
        "  { echo I:1; echo S:disk/by-id/vexa-$n; blkid -p -o udev /dev/$n | sed 's/^/E:/'; } "
        "> /run/udev/data/b$(cat /sys/class/block/$n/dev)\n"
        "done\n"
        "\"$tool\" list -plist > \"$out/list\" || exit 1\n"
        "for id in $3; do \"$tool\" info -plist $id > \"$out/$id\" || exit 1; done\n"_s;
    auto answers = [&](const QString& known) {
        QTemporaryDir out;
        const auto r =
            vexa::test::runInOwnMountNamespace(script, {tool(), out.path(), known, ids.join(u' ')});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QVariantMap all;
        for (const QVariant& entry : plistDict(vexa::test::readFile(out.filePath(u"list"_s)))
                                         .value(u"AllDisksAndPartitions"_s)
                                         .toList()) {
            QVariantMap disk = entry.toMap();
            if (disk.value(u"DeviceIdentifier"_s).toString() != id)
                continue;
            // A listing reads only partition tables, not the partitions' file systems: it
            // names a partition's volume only when udev has probed it already.
            QVariantList partitions;
            for (const QVariant& part : disk.value(u"Partitions"_s).toList()) {
                QVariantMap p = part.toMap();
                p.remove(u"VolumeName"_s);
                partitions.append(p);
            }
            disk.insert(u"Partitions"_s, partitions);
            all.insert(u"list"_s, disk);
        }
        for (const QString& each : ids)
            all.insert(each, plistDict(vexa::test::readFile(out.filePath(each))));
        return all;
    };

    const QVariantMap probed = answers({});
    ASSERT_EQ(probed.size(), 5);
    EXPECT_EQ(probed.value(id + u"s3"_s).toMap().value(u"VolumeName"_s).toString(), u"Ex Data"_s);
    EXPECT_EQ(probed.value(id + u"s2"_s).toMap().value(u"MediaName"_s).toString(), u"Data Part"_s);
    const struct {
        const char* known;
        QString nodes;
    } cases[] = {{"every node", whole + u' ' + parts},
                 {"the partitions, not the disk", parts},
                 {"the disk, not its partitions", whole},
                 {"one partition", whole + u"p3"_s}};
    for (const auto& c : cases) {
        const QVariantMap fromUdev = answers(c.nodes);
        for (auto it = probed.constBegin(); it != probed.constEnd(); ++it)
            EXPECT_EQ(fromUdev.value(it.key()), it.value())
                << c.known << ": " << it.key().toStdString();
    }
}

TEST(DiskutilTool, ALoopDiskWhoseImageWasReplacedIsReadThroughTheDevice)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo::exists(u"/usr/bin/unshare"_s), "unshare is missing");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(u"gone.img"_s);
    ASSERT_TRUE(makeImage(image, 32));
    OwnLoop loop(image, {});
    ASSERT_FALSE(loop.device().isEmpty());
    const auto mkfs = run(u"mkfs.ext4"_s, {u"-q"_s, u"-F"_s, u"-L"_s, u"Gone"_s, loop.device()});
    ASSERT_EQ(mkfs.exitCode, 0) << mkfs.err.toStdString();
    const QString id = idForNode(loop.device());
    ASSERT_FALSE(id.isEmpty());

    // The image is deleted (the loop device keeps it) and a FIFO now has the name the kernel
    // gives for it: the tool must neither open that nor wait on it. The FIFO lives in a private
    // mount namespace, so that no other program on the machine meets it.
    const QString folder = QFileInfo(image).canonicalPath();
    ASSERT_TRUE(QFile::remove(image));
    const auto r = vexa::test::runInOwnMountNamespace(
        u"mount -t tmpfs tmpfs \"$1\" && mkfifo \"$1/gone.img (deleted)\" && "
        "exec \"$0\" info -plist \"$2\""_s,
        {tool(), folder, id}, 20000);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(plistDict(r.out).value(u"VolumeName"_s).toString(), u"Gone"_s);
    EXPECT_EQ(plistDict(r.out).value(u"DiskImagePath"_s).toString(),
              folder + u"/gone.img (deleted)"_s);
}

TEST(DiskutilTool, LinuxNamesStandForTheIdentifiers)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(64, kGptScript);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const struct {
        QString name;
        QString id;
    } cases[] = {
        {disk.name(), id},
        {disk.device(), id},
        {disk.partition(2), id + u"s2"_s},
        {disk.partition(3).mid(5), id + u"s3"_s},
    };
    for (const auto& c : cases) {
        const QVariantMap facts = info(c.name);
        EXPECT_EQ(facts.value(u"DeviceIdentifier"_s).toString(), c.id) << c.name.toStdString();
    }
}

// A stick formatted without a partition table: the file system starts at the disk's first
// sector, and its boot sector carries the signature of a DOS partition table. The disk is then
// one volume, the disk itself; exFAT mounts through FUSE where the kernel has no driver. Space
// figures are those statvfs gives for the mounted file system, as df shows them.
TEST(DiskutilTool, WholeDiskFileSystemsBehindABootSector)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        QString type;
        QString name;
    } cases[] = {{u"exfat"_s, u"ExFAT"_s}, {u"ext4"_s, u"ext4"_s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        LoopDisk disk(64);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), c.type, u"STICK"_s))
            << disk.error().toStdString();
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        const QVariantMap entry = listEntry(id);
        EXPECT_EQ(entry.value(u"Content"_s).toString(), c.name);
        EXPECT_EQ(entry.value(u"VolumeName"_s).toString(), u"STICK"_s);
        EXPECT_TRUE(entry.value(u"Partitions"_s).toList().isEmpty());
        const QVariantMap whole = info(id);
        EXPECT_EQ(whole.value(u"Content"_s).toString(), c.name);
        EXPECT_EQ(whole.value(u"FilesystemType"_s).toString(), c.type);
        EXPECT_FALSE(whole.contains(u"FreeSpace"_s)) << "not mounted: no space figures";

        const auto mounted = run(tool(), {u"mount"_s, id});
        ASSERT_EQ(mounted.exitCode, 0) << mounted.err.toStdString();
        const QVariantMap now = info(id);
        const QString point = now.value(u"MountPoint"_s).toString();
        ASSERT_TRUE(point.startsWith(u"/media/STICK"_s)) << point.toStdString();
        EXPECT_TRUE(listPlist().value(u"VolumesFromDisks"_s).toList().contains(id));
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(QFile::encodeName(point).constData(), &fs), 0);
        EXPECT_EQ(now.value(u"VolumeTotalSpace"_s).toULongLong(),
                  quint64(fs.f_blocks) * fs.f_frsize);
        EXPECT_EQ(now.value(u"VolumeUsedSpace"_s).toULongLong(),
                  quint64(fs.f_blocks - fs.f_bfree) * fs.f_frsize);
        EXPECT_EQ(now.value(u"FreeSpace"_s).toULongLong(), quint64(fs.f_bavail) * fs.f_frsize);

        const auto eject = run(tool(), {u"eject"_s, id});
        EXPECT_EQ(eject.exitCode, 0) << eject.err.toStdString();
        EXPECT_FALSE(disk.isAttached());
        EXPECT_FALSE(QFileInfo::exists(point));
    }
}

// A partition without a label has a media name a person knows: its own name in the table, else
// its size and file system in words (FAT by its width), else its size alone.
TEST(DiskutilTool, APartitionWithoutALabelIsNamedByItsEntryElseItsSizeAndFileSystem)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(64, u"label: gpt\n"
                      "size=8MiB, type=L, name=\"Vexa Part\"\n"
                      "size=24MiB, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                      "size=16MiB, type=L\n"_s);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(1), u"ext4"_s)) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"vfat"_s)) << disk.error().toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const QString names[] = {u"Vexa Part"_s, u"25 MB FAT16 Volume"_s, u"17 MB Volume"_s};
    const QVariantMap carried = listPlist().value(u"DiskInfo"_s).toMap();
    for (int i = 0; i < 3; ++i) {
        const QString part = id + u"s"_s + QString::number(i + 1);
        SCOPED_TRACE(part.toStdString());
        const QVariantMap answer = info(part);
        EXPECT_FALSE(answer.contains(u"VolumeName"_s));
        EXPECT_EQ(answer.value(u"MediaName"_s).toString(), names[i]);
        EXPECT_EQ(carried.value(part).toMap().value(u"MediaName"_s).toString(), names[i]);
    }
}

// Root mounts a volume on a folder under /media named by its label, else by its file system's
// UUID (never by the identifier, which changes with every attach). The name stays one visible
// folder: '/' and control characters become '_', a leading '.' too, and a label of blanks counts
// as none.
TEST(DiskutilTool, RootMountsAVolumeOnAFolderNamedByItsLabelElseItsUUID)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        QString label;
        QString folder; // empty: the UUID
    } cases[] = {
        {u"   "_s, {}},
        {u".vxdot"_s, u"_vxdot"_s},
        {u"vx/sl"_s, u"vx_sl"_s},
        {u"vx\tta"_s, u"vx_ta"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        LoopDisk disk(32, u"label: dos\nsize=16MiB, type=83\n"_s);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.partition(1), u"ext4"_s, c.label))
            << disk.error().toStdString();
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        const QString part = id + u"s1"_s;
        const QString uuid = info(part).value(u"VolumeUUID"_s).toString();
        ASSERT_FALSE(uuid.isEmpty());
        const auto mounted = run(tool(), {u"mount"_s, part});
        ASSERT_EQ(mounted.exitCode, 0) << mounted.err.toStdString();
        const QString point = info(part).value(u"MountPoint"_s).toString();
        run(tool(), {u"unmount"_s, part});
        // A folder left behind by an earlier run gets a number after the name.
        const QString folder = u"/media/"_s + (c.folder.isEmpty() ? uuid : c.folder);
        EXPECT_TRUE(point == folder || point.startsWith(folder + u" "_s)) << point.toStdString();
    }
}

// The hook names a test's disks by their backing files: once a test's loop device is detached,
// the next disk on that node (another program's) is a disk image again, and a kernel name in
// the setting names nothing.
TEST(DiskutilTool, TheRemovableLoopHookNamesDisksByTheirBackingFiles)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const auto bus = [](const LoopDisk& disk) {
        const QString id = idForNode(disk.device());
        EXPECT_FALSE(id.isEmpty()) << disk.device().toStdString();
        return info(id).value(u"BusProtocol"_s).toString();
    };
    LoopDisk first(16);
    ASSERT_TRUE(first.isValid()) << first.error().toStdString();
    vexa::test::RemovableLoopSetting setting({first.imagePath()});
    EXPECT_EQ(bus(first), u"USB"_s);
    first.detach();
    // Often on the same node as the first.
    LoopDisk second(16);
    ASSERT_TRUE(second.isValid()) << second.error().toStdString();
    EXPECT_EQ(bus(second), u"Disk Image"_s);
    {
        vexa::test::RemovableLoopSetting byName({second.name(), second.device()});
        EXPECT_EQ(bus(second), u"Disk Image"_s);
    }
}

// The test hook that reports loop disks as USB media is part of test builds only: the tool as
// a release build makes it reads no file the environment names.
TEST(DiskutilTool, OnlyTestBuildsHonourTheRemovableLoopHook)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    vexa::test::RemovableLoopSetting setting({disk.imagePath()});
#ifdef VEXA_TEST_RELEASE_DISKUTIL
    const QString release = QString::fromUtf8(VEXA_TEST_RELEASE_DISKUTIL);
#else
    const QString release = vexa::test::testHooksBuilt() ? QString() : tool();
#endif
    ASSERT_FALSE(release.isEmpty()) << "a hook build has a release build of the tool beside it";
    const struct {
        QString program;
        bool honours;
    } cases[] = {{tool(), vexa::test::testHooksBuilt()}, {release, false}};
    for (const auto& c : cases) {
        const auto r = run(c.program, {u"info"_s, u"-plist"_s, id});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QVariantMap facts = plistDict(r.out);
        EXPECT_EQ(facts.value(u"BusProtocol"_s).toString(), c.honours ? u"USB"_s : u"Disk Image"_s)
            << c.program.toStdString();
        EXPECT_EQ(facts.value(u"VirtualOrPhysical"_s).toString(),
                  c.honours ? u"Physical"_s : u"Virtual"_s);
    }
}

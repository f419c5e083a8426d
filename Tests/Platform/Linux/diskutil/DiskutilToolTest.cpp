// The Linux disk tool against real loop devices (root only). Every test makes its own loop
// disks and touches nothing else; the disk that holds "/" is only asked about and refused.

#include "System/VexaProcessRunner.h"
#include "Utilities/VexaBundle.h"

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

QString tool()
{
    return vexa::test::bundleHelper(u"diskutil"_s);
}

// The mount point as the mount table writes it.
QString asListed(const QString& path)
{
    QString listed;
    for (const QChar ch : path)
        listed += ch == u' '    ? u"\\040"_s
                  : ch == u'\t' ? u"\\011"_s
                  : ch == u'\n' ? u"\\012"_s
                  : ch == u'\\' ? u"\\134"_s
                                : QString(ch);
    return listed;
}

// The tool's standard error as it gives a reason: first the lines that give the reason's forms
// to a program ("reason: <code> <arguments>"), then the words a person reads.
struct Said {
    QStringList forms;
    QString words;
};
Said said(const QByteArray& err)
{
    Said out;
    QByteArray rest = err;
    while (rest.startsWith("reason: ")) {
        const qsizetype end = rest.indexOf('\n');
        out.forms << QString::fromUtf8(rest.left(end));
        rest = end < 0 ? QByteArray() : rest.mid(end + 1);
    }
    out.words = QString::fromUtf8(rest);
    return out;
}

QVariantMap plistDict(const QByteArray& bytes)
{
    const auto value = detail::readPropertyList(bytes);
    return value ? value->toMap() : QVariantMap{};
}

// `mustExist` false: other tests attach and detach loop disks meanwhile, so a disk that was
// just listed may be gone.
QVariantMap info(const QString& id, bool mustExist = true)
{
    const auto r = run(tool(), {u"info"_s, u"-plist"_s, id});
    if (mustExist)
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return plistDict(r.out);
}

QVariantMap listPlist()
{
    const auto r = run(tool(), {u"list"_s, u"-plist"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return plistDict(r.out);
}

// The tool's identifier of a whole disk, found through its device node.
QString idForNode(const QString& node)
{
    for (const QVariant& id : listPlist().value(u"WholeDisks"_s).toList()) {
        if (info(id.toString(), false).value(u"DeviceNode"_s).toString() == node)
            return id.toString();
    }
    return {};
}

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

const QString kGptScript = u"label: gpt\n"
                           "size=8MiB, type=U\n"
                           "size=24MiB, type=L, name=\"Data Part\"\n"
                           "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"_s;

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
// loop device bound to its node as in use by that device. Neither is a btrfs volume whose clone
// (the same UUID) is mounted from another disk, nor a volume on a disk another program has
// claimed whole (a flash writer). A mount of a volume in use is refused, saying why. Each row in a
// mount namespace of its own, so that no namespace another test makes meanwhile holds a copy of
// its mount.
TEST(DiskutilTool, AVolumesStateIsToldFromWhatTheKernelShows)
{
    VEXA_REQUIRE_ROOT();
    enum class How { lazily, elsewhere, kept, clone, claimed, stacked };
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
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LoopDisk disk(row.sizeMiB);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        std::unique_ptr<LoopDisk> clone;
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        if (row.type == u"squashfs"_s) {
            QTemporaryDir content;
            ASSERT_TRUE(QFile(content.filePath(u"held"_s)).open(QIODevice::WriteOnly));
            const auto made = run(u"/usr/bin/mksquashfs"_s,
                                  {content.path(), disk.device(), u"-noappend"_s, u"-quiet"_s});
            ASSERT_TRUE(made.ok()) << made.err.toStdString();
        } else {
            ASSERT_TRUE(disk.makeFileSystem(disk.device(), row.type)) << disk.error().toStdString();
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
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        static const char* const kHow[] = {"lazily", "elsewhere", "kept",
                                           "clone",  "claimed",   "stacked"};
        const auto ran = vexa::test::runInOwnMountNamespace(
            uR"sh(
out=$1 tool=$2 dev=$3 id=$4 how=$5 clone=$6 keeper=$7 mount=$8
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
clone)
  mount "$clone" "$out/there" || exit 3 ;;
claimed) ;;
stacked)
  loop=$(losetup --find --show "$dev") || exit 3
  echo "${loop#/dev/}" > "$out/loop"
  mount "$loop" "$out/there" || exit 4 ;;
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
clone) umount "$out/there" ;;
stacked) umount "$out/there"; losetup -d "$loop" ;;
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
            {u"sh"_s, out.path(), tool(), disk.device(), id,
             QString::fromLatin1(kHow[int(row.how)]), clone ? clone->device() : QString(),
             vexa::test::sourceDir() + u"/Tests/Support/keep-mount-namespace.sh"_s,
             row.mount.isEmpty() ? u"0"_s : u"1"_s});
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
                  row.how == How::stacked ? QStringList{loop} : QStringList());
        if (!row.mount.isEmpty()) {
            // Refused (in use: as busy), nothing mounted.
            EXPECT_EQ(vexa::test::readFile(out.path() + u"/mount.status"_s).trimmed(),
                      row.mount.front().contains(u"being-unmounted"_s) ? "1" : "4");
            QStringList forms;
            for (QString form : row.mount)
                forms << form.replace(u"<node>"_s, disk.device())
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

namespace {

// A stand-in for umount(8) of the test's own, bound over it in the test's mount namespace (the
// real one is bound at <folder>/umount.real beside it): `body` is its script, REAL the real
// umount, OUT the folder.
QString writeStandIn(const QString& folder, const QByteArray& body)
{
    return vexa::test::writeScript(folder + u"/umount"_s,
                                   QByteArray("#!/bin/sh\nREAL=\"") + QFile::encodeName(folder) +
                                       "/umount.real\"\nOUT=\"" + QFile::encodeName(folder) +
                                       "\"\n" + body);
}

// Shell lines that bind the stand-in at $out/umount over umount(8), then define `mounted P`
// (whether P, as the mount table writes it, is mounted here).
const QString kBindStandIn = uR"sh(
: > "$out/umount.real" && mount --bind /usr/bin/umount "$out/umount.real" &&
  mount --bind "$out/umount" /usr/bin/umount || exit 2
mounted() { LISTED=$1 awk '$5 == ENVIRON["LISTED"] { found = 1 } END { exit !found }' /proc/self/mountinfo; }
)sh"_s;

// Starts `reader` reading `node` (sleep with the node as its standard input); once it does, its
// name as a reason names it, "sleep (PID n)"; empty when it does not.
QString startReading(QProcess& reader, const QString& node)
{
    reader.start(u"/bin/sh"_s, {u"-c"_s, u"exec sleep 600 < \"$0\""_s, node});
    if (!reader.waitForStarted())
        return {};
    const QString pid = QString::number(reader.processId());
    const bool reading = vexa::test::waitUntil(
        [&] {
            return QFileInfo(u"/proc/"_s + pid + u"/fd/0"_s).symLinkTarget() == node &&
                   vexa::test::readFile(u"/proc/"_s + pid + u"/comm"_s) == "sleep\n";
        },
        10000);
    return reading ? u"sleep (PID "_s + pid + u')' : QString();
}

} // namespace

// A node of the disk that something holds is refused before anything is unmounted or removed,
// naming the node and what holds it: a program reading a partition's node, a loop device bound
// to a partition (the loop driver takes no exclusive claim of its file, so an exclusive open of
// the partition does not see it) with a file system on it mounted and written. Once that lets
// go, the eject succeeds.
TEST(DiskutilTool, AHeldPartitionNodeRefusesTheEjectBeforeAnythingGoes)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        // Makes partition 3 of the disk held; returns its holder as the reason names it. `keep`
        // holds what must last until the eject has run.
        std::function<QString(const LoopDisk& disk, std::vector<std::shared_ptr<void>>& keep)> hold;
    } cases[] = {
        {"a program reading its node",
         [](const LoopDisk& disk, std::vector<std::shared_ptr<void>>& keep) {
             auto reader = std::make_shared<QProcess>();
             keep.push_back(std::shared_ptr<void>(nullptr, [reader](void*) {
                 reader->kill();
                 reader->waitForFinished();
             }));
             const QString holder = startReading(*reader, disk.partition(3));
             EXPECT_FALSE(holder.isEmpty());
             return holder;
         }},
        {"a loop device bound to it, with a file system mounted and written",
         [](const LoopDisk& disk, std::vector<std::shared_ptr<void>>& keep) {
             auto bound = std::make_shared<vexa::test::FileLoopDevice>(disk.partition(3));
             keep.push_back(bound);
             EXPECT_TRUE(bound->isValid()) << bound->error().toStdString();
             EXPECT_TRUE(run(u"/sbin/mkfs.ext4"_s, {u"-q"_s, bound->device()}).ok());
             auto there = std::make_shared<QTemporaryDir>();
             keep.push_back(there);
             EXPECT_TRUE(run(u"/bin/mount"_s, {bound->device(), there->path()}).ok());
             keep.push_back(std::shared_ptr<void>(
                 nullptr, [there](void*) { run(u"/bin/umount"_s, {there->path()}); }));
             QFile written(there->path() + u"/written"_s);
             EXPECT_TRUE(written.open(QIODevice::WriteOnly) && written.write("data") == 4);
             return bound->device().mid(5);
         }},
        {"a program holding its node exclusively (mkfs, a flash writer)",
         [](const LoopDisk& disk, std::vector<std::shared_ptr<void>>& keep) {
             int ready[2];
             EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
             const QByteArray node = QFile::encodeName(disk.partition(3));
             const pid_t child = ::fork();
             if (child == 0) {
                 const int fd = ::open(node.constData(), O_RDONLY | O_EXCL);
                 const char told = fd >= 0 ? '1' : '0';
                 (void)!::write(ready[1], &told, 1);
                 for (;;)
                     ::pause();
             }
             ::close(ready[1]);
             char told = 0;
             EXPECT_EQ(::read(ready[0], &told, 1), 1);
             ::close(ready[0]);
             EXPECT_EQ(told, '1');
             keep.push_back(std::shared_ptr<void>(nullptr, [child](void*) {
                 ::kill(child, SIGKILL);
                 ::waitpid(child, nullptr, 0);
             }));
             const QString pid = QString::number(child);
             return QString::fromUtf8(vexa::test::readFile(u"/proc/"_s + pid + u"/comm"_s))
                        .trimmed() +
                    u" (PID "_s + pid + u')';
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(64, kGptScript);
        QString point, id;
        ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.partition(2), &point, &id));
        std::vector<std::shared_ptr<void>> keep;
        const QString holder = c.hold(disk, keep);

        const auto eject = run(tool(), {u"eject"_s, id});
        EXPECT_EQ(eject.exitCode, 4) << eject.err.toStdString();
        EXPECT_EQ(said(eject.err).words.toStdString(),
                  (disk.partition(3) + u" is busy; in use by "_s + holder + u'\n').toStdString());
        EXPECT_EQ(said(eject.err).forms, (QStringList{u"reason: busy "_s + disk.partition(3),
                                                      u"reason: in-use-by "_s + asListed(holder)}));
        // A mount of it would put a second file system beside what holds it: refused, naming
        // the holder as the eject does. (The reader's partition holds no file system: a plain
        // reader keeps nothing from being mounted.)
        if (c.what != std::string_view("a program reading its node")) {
            const auto mount = run(tool(), {u"mount"_s, id + u"s3"_s});
            EXPECT_EQ(mount.exitCode, 4) << mount.err.toStdString();
            EXPECT_EQ(
                said(mount.err).words.toStdString(),
                (disk.partition(3) + u" is busy; in use by "_s + holder + u'\n').toStdString());
            EXPECT_TRUE(QString::fromUtf8(vexa::test::readFile(u"/proc/self/mountinfo"_s))
                            .split(u'\n')
                            .filter(u' ' + disk.partition(3) + u' ')
                            .isEmpty());
        }
        // Nothing went: the volume is still mounted, every partition is there.
        EXPECT_TRUE(QStorageInfo(point).rootPath() == point);
        for (int part : {1, 2, 3})
            EXPECT_TRUE(QFileInfo::exists(disk.partition(part))) << part;
        EXPECT_TRUE(disk.isAttached());

        while (!keep.empty()) // undone in reverse order
            keep.pop_back();
        const auto again = run(tool(), {u"eject"_s, id});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_FALSE(disk.isAttached());
    }
}

namespace {

// A python3 program that holds the node $1 as `body` does, in a way no process's descriptors
// show, says "ready" on its standard output once it does, then sleeps.
QString holdingOutOfSight(const char* body)
{
    return u"import ctypes, os, socket, sys, time\n"
           "libc = ctypes.CDLL(None, use_errno=True)\n"
           "def failed(what):\n"
           "    sys.exit(what + ': ' + os.strerror(ctypes.get_errno()))\n"_s +
           QString::fromUtf8(body) +
           u"sys.stdout.write('ready\\n')\n"
           "sys.stdout.flush()\n"
           "time.sleep(600)\n"_s;
}
const char* const kMapsNode = R"py(
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                      ctypes.c_long]
fd = os.open(sys.argv[1], os.O_RDWR)
if libc.mmap(None, 4096, 3, 1, fd, 0) == ctypes.c_void_p(-1).value:  # PROT_READ|WRITE, SHARED
    failed("mmap")
os.close(fd)
)py";
const char* const kRegistersNodeWithIoUring = R"py(
params = ctypes.create_string_buffer(120)
ring = libc.syscall(425, 4, params)  # io_uring_setup
if ring < 0:
    failed("io_uring_setup")
fd = os.open(sys.argv[1], os.O_RDONLY)
files = (ctypes.c_int * 1)(fd)
if libc.syscall(427, ring, 2, files, 1) != 0:  # io_uring_register, IORING_REGISTER_FILES
    failed("io_uring_register")
os.close(fd)
)py";
const char* const kSendsNodeNobodyReceives = R"py(
sender, receiver = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
fd = os.open(sys.argv[1], os.O_RDONLY)
socket.send_fds(sender, [b"x"], [fd])
os.close(fd)
)py";

// The state letter of process `pid` (R, S, T...); empty once it has ended.
QByteArray processState(qint64 pid)
{
    const QByteArray stat = vexa::test::readFile(u"/proc/%1/stat"_s.arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QByteArray() : stat.mid(close + 2, 1);
}

// The start and size in sysfs of the partitions of a loop disk.
QStringList partitionPlaces(const LoopDisk& disk)
{
    QStringList places;
    const QString sys = u"/sys/class/block/"_s;
    for (int part : {1, 2, 3}) {
        const QString name = QFileInfo(disk.partition(part)).fileName();
        places << QString::fromUtf8(vexa::test::readFile(sys + name + u"/start"_s).trimmed() + ' ' +
                                    vexa::test::readFile(sys + name + u"/size"_s).trimmed());
    }
    return places;
}

} // namespace

// A partition that something keeps open where no check can see it (a shared mapping of its node,
// a file registered with io_uring, a descriptor in flight on a socket, all with the descriptor
// they came from closed), or that a program opens once the checks have looked, keeps the disk:
// the kernel refuses to remove it. The eject then leaves the disk as it was, the partitions it
// had removed put back at the same places and the volume it had unmounted mounted again, and
// says so, naming the holder where it can see one (status 4). Once that lets go, the eject goes.
TEST(DiskutilTool, APartitionHeldOutOfSightKeepsTheDiskAsItWas)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    VEXA_REQUIRE(!python.isEmpty(), "python3 is needed to hold a node out of sight");
    const struct {
        const char* what;
        const char* program; // holds partition 3 out of sight from the start; none: opened later
    } cases[] = {
        {"a shared mapping", kMapsNode},
        {"a file registered with io_uring", kRegistersNodeWithIoUring},
        {"a descriptor in flight", kSendsNodeNobodyReceives},
        {"an open made once the checks have looked", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(64, kGptScript);
        QString point, id;
        ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.partition(2), &point, &id));
        const QStringList places = partitionPlaces(disk);

        QProcess holder;
        const auto endHolder = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        QProcess eject;
        const auto endEject = qScopeGuard([&] {
            if (eject.state() != QProcess::NotRunning) {
                ::kill(pid_t(eject.processId()), SIGCONT);
                eject.waitForFinished(60000);
            }
        });
        QString holderWords;
        if (c.program) {
            holder.start(python, {u"-c"_s, holdingOutOfSight(c.program), disk.partition(3)});
            QByteArray said;
            while (!said.endsWith('\n') && holder.waitForReadyRead(10000))
                said += holder.readAllStandardOutput();
            ASSERT_EQ(said, "ready\n") << holder.readAllStandardError().toStdString();
            eject.start(tool(), {u"eject"_s, id});
        } else {
            // The eject stops once it has claimed the disk and looked at it for the last time
            // (the disk tool's test hook); the program opens the partition then.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"VEXA_TEST_STOP_EJECT_CLAIMED"_s, disk.imagePath());
            eject.setProcessEnvironment(environment);
            eject.start(tool(), {u"eject"_s, id});
            ASSERT_TRUE(eject.waitForStarted());
            ASSERT_TRUE(vexa::test::waitUntil(
                [&] { return processState(eject.processId()) == "T"; }, 30000))
                << eject.readAllStandardError().toStdString();
            holderWords = startReading(holder, disk.partition(3));
            ASSERT_FALSE(holderWords.isEmpty());
            ::kill(pid_t(eject.processId()), SIGCONT);
        }
        ASSERT_TRUE(eject.waitForFinished(60000));
        const QByteArray err = eject.readAllStandardError();
        EXPECT_EQ(eject.exitCode(), 4) << err.toStdString();
        const QString name = QFileInfo(disk.device()).fileName();
        const QString putBack = name + u"p1, "_s + name + u"p2"_s;
        const QString done = u"; "_s + disk.partition(3) +
                             u" is kept open; partitions removed and put back: "_s + putBack;
        const QStringList doneForms{u"reason: kept-open "_s + disk.partition(3),
                                    u"reason: partitions-back "_s + asListed(putBack)};
        if (holderWords.isEmpty()) {
            EXPECT_EQ(said(err).words.toStdString(),
                      (u"Disk "_s + id +
                       u" is still in use by something the checks cannot name; left mounted at "_s +
                       point + done + u'\n')
                          .toStdString());
            EXPECT_EQ(said(err).forms,
                      QStringList{u"reason: still-held-unnamed "_s + id + u' ' + asListed(point)} +
                          doneForms);
        } else {
            EXPECT_EQ(said(err).words.toStdString(),
                      (u"Disk "_s + id + u" is still in use; it was not ejected; in use by "_s +
                       holderWords + done + u"; left mounted at "_s + point + u'\n')
                          .toStdString());
            EXPECT_EQ(said(err).forms,
                      QStringList({u"reason: still-held "_s + id,
                                   u"reason: in-use-by "_s + asListed(holderWords)}) +
                          doneForms + QStringList{u"reason: left-mounted "_s + asListed(point)});
        }
        EXPECT_EQ(QString::fromUtf8(eject.readAllStandardOutput()), point + u'\n');
        // As it was: every partition where it was, the volume mounted where it was, the disk
        // attached and not marked to go when its last user lets go.
        EXPECT_EQ(partitionPlaces(disk), places);
        EXPECT_EQ(QStorageInfo(point).rootPath(), point);
        EXPECT_EQ(QStorageInfo(point).device(), QFile::encodeName(disk.partition(2)));
        EXPECT_TRUE(disk.isAttached());
        EXPECT_EQ(vexa::test::readFile(u"/sys/block/"_s + name + u"/loop/autoclear"_s).trimmed(),
                  "0");

        holder.kill();
        holder.waitForFinished();
        const auto again = run(tool(), {u"eject"_s, id});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_FALSE(disk.isAttached());
    }
}

// Keeps the file system mounted at `point` alive once its mount is gone, where no check can name
// it: an overlay with its upper folder on it, detached lazily while a program keeps a file of it
// open (no mount table lists the overlay, and no process holds a file of the volume's). What
// must last until the eject has run goes to `keep`.
void keepAliveOutOfSight(const QString& point, std::vector<std::shared_ptr<void>>& keep)
{
    auto there = std::make_shared<QTemporaryDir>();
    keep.push_back(there);
    const QString merged = there->path() + u"/merged"_s;
    for (const QString& folder :
         {there->path() + u"/lower"_s, merged, point + u"/up"_s, point + u"/work"_s})
        ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray options = QFile::encodeName(
        u"lowerdir=%1/lower,upperdir=%2/up,workdir=%2/work"_s.arg(there->path(), point));
    ASSERT_EQ(::mount("overlay", QFile::encodeName(merged).constData(), "overlay", 0,
                      options.constData()),
              0);
    auto writer = std::make_shared<QProcess>();
    keep.push_back(std::shared_ptr<void>(nullptr, [writer, merged](void*) {
        writer->kill();
        writer->waitForFinished();
        ::umount2(QFile::encodeName(merged).constData(), MNT_DETACH);
    }));
    writer->start(u"/bin/sh"_s, {u"-c"_s, u"exec 3>>\"$0/log\" && exec sleep 600"_s, merged});
    ASSERT_TRUE(writer->waitForStarted());
    const QString pid = QString::number(writer->processId());
    ASSERT_TRUE(vexa::test::waitUntil(
        [&] { return vexa::test::readFile(u"/proc/"_s + pid + u"/comm"_s) == "sleep\n"; }, 10000));
    ASSERT_EQ(::umount2(QFile::encodeName(merged).constData(), MNT_DETACH), 0);
}

// A disk whose file system something keeps after its last mount is gone (keepAliveOutOfSight)
// is never detached nor called ejected once its volume is unmounted, and the volume does not
// vanish from view while its file system lives on: it is mounted again, with the same per-mount
// options, onto the very folder it left (held from before its unmount), the eject says where,
// and no detach is left armed. Its folder renamed and a link to another folder put in its place
// while the eject runs (the folder's owner may do that), the volume goes back onto the renamed
// folder, never where the link leads; a program that only reads the whole disk (a backup) keeps
// no volume from going back, and is named.
TEST(DiskutilTool, ADiskStillHeldAfterItsUnmountIsMountedBackNeitherDetachedNorCalledEjected)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        bool partitioned; // the volume is partition 2 of three, else the whole disk
        bool swapped;     // mounted on a folder of the test's own, swapped for a link meanwhile
        bool reader;      // a program reads the whole disk
    } cases[] = {
        {"its folder as it was", false, false, false},
        {"its folder renamed and a link put in its place", false, true, false},
        {"a program reading the whole disk", true, false, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.swapped && !vexa::test::testHooksBuilt()) {
            VEXA_REQUIRE_TEST_HOOKS();
            continue;
        }
        LoopDisk disk(64, c.partitioned ? kGptScript : QString());
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        const QString node = c.partitioned ? disk.partition(2) : disk.device();
        const QString label =
            u"VexaBack"_s + QString::number(::getpid()) + u'x' + QString::number(row++);
        ASSERT_TRUE(disk.makeFileSystem(node, u"ext4"_s, label));
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        QString point = u"/media/"_s + label;
        QTemporaryDir elsewhere;
        ASSERT_TRUE(elsewhere.isValid());
        const QString moved = elsewhere.path() + u"/moved"_s;
        const QString target = elsewhere.path() + u"/target"_s;
        if (c.swapped) {
            point = elsewhere.path() + u"/usb"_s;
            ASSERT_TRUE(QDir().mkpath(point) && QDir().mkpath(target));
            vexa::test::writeFile(target + u"/own"_s, "the test's own");
            ASSERT_TRUE(run(u"/bin/mount"_s, {node, point}).ok());
        } else {
            const auto mounted = run(tool(), {u"mount"_s, c.partitioned ? id + u"s2"_s : id});
            ASSERT_EQ(mounted.exitCode, 0) << mounted.err.toStdString();
        }
        const auto removeFolders = qScopeGuard([&] {
            for (const QString& folder : {point, moved}) {
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
                if (folder.startsWith(u"/media/"_s))
                    QDir().rmdir(folder);
            }
        });
        ASSERT_EQ(::mount(nullptr, QFile::encodeName(point).constData(), nullptr,
                          MS_REMOUNT | MS_BIND | MS_NOEXEC | MS_NOSUID, nullptr),
                  0);
        std::vector<std::shared_ptr<void>> keep;
        keepAliveOutOfSight(point, keep);
        QProcess reader;
        const auto endReader = qScopeGuard([&] {
            reader.kill();
            reader.waitForFinished();
        });
        QString readerWords;
        if (c.reader) {
            readerWords = startReading(reader, disk.device());
            ASSERT_FALSE(readerWords.isEmpty());
        }

        // The eject; with the folder swapped once the eject has unmounted the volume (it stops
        // there through the disk tool's test hook) and before it mounts it again.
        bool swappedYet = false;
        const auto eject = [&] {
            QProcess ejecting;
            if (c.swapped && !swappedYet) {
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(u"VEXA_TEST_STOP_EJECT_UNMOUNTED"_s, disk.imagePath());
                ejecting.setProcessEnvironment(environment);
            }
            ejecting.start(tool(), {u"eject"_s, id});
            EXPECT_TRUE(ejecting.waitForStarted());
            if (c.swapped && !swappedYet) {
                EXPECT_TRUE(vexa::test::waitUntil(
                    [&] {
                        return processState(ejecting.processId()) == "T" ||
                               ejecting.state() == QProcess::NotRunning ||
                               ejecting.waitForFinished(0);
                    },
                    60000));
                if (processState(ejecting.processId()) == "T") {
                    swappedYet = true;
                    EXPECT_EQ(::rename(QFile::encodeName(point).constData(),
                                       QFile::encodeName(moved).constData()),
                              0);
                    EXPECT_EQ(::symlink(QFile::encodeName(target).constData(),
                                        QFile::encodeName(point).constData()),
                              0);
                    ::kill(pid_t(ejecting.processId()), SIGCONT);
                }
            }
            EXPECT_TRUE(ejecting.waitForFinished(60000));
            return vexa::test::CommandResult{ejecting.exitCode(), ejecting.readAllStandardOutput(),
                                             ejecting.readAllStandardError()};
        };
        // A mount namespace another program makes starts as a copy of the machine's mounts, this
        // volume's too, until it drops what is not its own: an eject in that moment is refused
        // naming that program, the volume left mounted. Asked again a moment later, only then: a
        // holder of any other kind named is what the eject says.
        const auto ejected =
            vexa::test::ejectPastNamespacesBeingMade(eject, vexa::test::mountNamespacesNow());
        const QString back = c.swapped ? moved : point;
        EXPECT_EQ(ejected.exitCode, 4) << ejected.err.toStdString();
        if (readerWords.isEmpty()) {
            EXPECT_EQ(said(ejected.err).forms,
                      QStringList{u"reason: still-held-unnamed "_s + id + u' ' + asListed(back)});
            EXPECT_EQ(said(ejected.err).words,
                      u"Disk "_s + id +
                          u" is still in use by something the checks cannot name; left "
                          u"mounted at "_s +
                          back + u'\n')
                << ejected.err.toStdString();
        } else {
            EXPECT_EQ(said(ejected.err).words,
                      u"Disk "_s + id + u" is still in use; it was not ejected; in use by "_s +
                          readerWords + u"; left mounted at "_s + back + u'\n');
        }
        EXPECT_EQ(QString::fromUtf8(ejected.out), back + u'\n');
        // Back on its folder, the same file system (the overlay's file on it), with its options.
        struct statvfs options {};
        ASSERT_EQ(::statvfs(QFile::encodeName(back).constData(), &options), 0);
        EXPECT_EQ(options.f_flag & (ST_NOEXEC | ST_NOSUID), ST_NOEXEC | ST_NOSUID);
        EXPECT_EQ(QStorageInfo(back).rootPath(), back);
        EXPECT_TRUE(QFileInfo::exists(back + u"/up/log"_s));
        if (c.swapped) {
            // Where the link leads nothing was mounted: its own file is still seen there.
            EXPECT_NE(QStorageInfo(target).rootPath(), target);
            EXPECT_EQ(vexa::test::readFile(target + u"/own"_s), "the test's own");
            EXPECT_TRUE(swappedYet);
        }
        EXPECT_TRUE(disk.isAttached());
        const QString autoclear =
            u"/sys/block/"_s + QFileInfo(disk.device()).fileName() + u"/loop/autoclear"_s;
        EXPECT_EQ(vexa::test::readFile(autoclear).trimmed(), "0");
        while (!keep.empty())
            keep.pop_back();
    }
}

// Under a low limit of open descriptors the eject of a free disk says why it cannot go on (it
// cannot look at the disks, or cannot start umount), never that umount failed; with a few more
// descriptors it ejects the disk.
TEST(DiskutilTool, AnEjectShortOfDescriptorsSaysWhy)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo::exists(u"/usr/bin/prlimit"_s), "prlimit is missing");
    LoopDisk disk(32);
    QString point, id;
    ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.device(), &point, &id));
    bool ejected = false;
    int told = 0; // limits under which the tool ran and said why it could not go on
    for (int limit = 4; limit <= 64 && !ejected; ++limit) {
        SCOPED_TRACE(limit);
        const QString descriptors = QString::number(limit);
        const auto eject =
            run(u"/usr/bin/prlimit"_s,
                {u"--nofile="_s + descriptors + u':' + descriptors, tool(), u"eject"_s, id});
        ejected = eject.exitCode == 0;
        if (ejected)
            break;
        // Descriptors the test runner leaves open count against the limit: below some limit the
        // program's libraries cannot even be loaded, and the tool never ran.
        if (eject.exitCode == 127 && eject.err.contains("error while loading shared libraries")) {
            EXPECT_EQ(told, 0) << eject.err.toStdString();
            continue;
        }
        ++told;
        EXPECT_EQ(eject.exitCode, 1) << eject.err.toStdString();
        const QStringList forms = said(eject.err).forms;
        EXPECT_TRUE(forms.size() == 1 &&
                    (forms[0].startsWith(u"reason: cannot-ask "_s) ||
                     forms[0].startsWith(u"reason: cannot-run /bin/umount "_s)))
            << eject.err.toStdString();
        EXPECT_TRUE(said(eject.err).words.contains(u"Too many open files"_s))
            << eject.err.toStdString();
        EXPECT_TRUE(disk.isAttached());
    }
    EXPECT_GT(told, 0);
    EXPECT_TRUE(ejected);
    EXPECT_FALSE(disk.isAttached());
}

// Root in a pid namespace of its own (a privileged container, `unshare -pf --mount-proc`) does
// not see the processes and mount namespaces outside it. Its eject unmounts its own copy of the
// volume, but never removes the folder under /media the volume is mounted on: the machine's
// mount on that folder, which it cannot see, would go with it. The volume stays mounted there and
// the disk is not called ejected.
TEST(DiskutilTool, AnEjectFromAPidNamespaceOfItsOwnLeavesTheFolderOfAMountItCannotSee)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo::exists(u"/usr/bin/unshare"_s), "unshare is missing");
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s, u"vxpidns"_s));
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const auto mounted = run(tool(), {u"mount"_s, id});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err.toStdString();
    const QString point = info(id).value(u"MountPoint"_s).toString();
    ASSERT_TRUE(point.startsWith(u"/media/vxpidns"_s)) << point.toStdString();
    const auto unmount = qScopeGuard([&] { run(tool(), {u"unmount"_s, id}); });

    const auto eject =
        run(u"/usr/bin/unshare"_s, {u"--pid"_s, u"--fork"_s, u"--mount-proc"_s, u"--propagation"_s,
                                    u"private"_s, tool(), u"eject"_s, id});
    EXPECT_NE(eject.exitCode, 0) << eject.out.toStdString();
    EXPECT_EQ(QStorageInfo(point).rootPath(), point);
    EXPECT_EQ(info(id).value(u"MountPoint"_s).toString(), point);
    EXPECT_TRUE(disk.isAttached());
}

// An eject stopped (SIGTERM to its process group, as the app's Stop does) while the second of
// three volumes unmounts says what is true: the volumes that were unmounted, their folders gone;
// the unmount that goes on by itself; the rest still mounted, their folders kept. The disk stays.
TEST(DiskutilTool, AStoppedEjectSaysWhatIsTrue)
{
    VEXA_REQUIRE_ROOT();
    const QString tag = QString::number(::getpid());
    const QString labels[] = {u"VexaStopA"_s + tag, u"VexaStopB"_s + tag, u"VexaStopC"_s + tag};
    QString points[3];
    for (int i = 0; i < 3; ++i)
        points[i] = u"/media/"_s + labels[i];
    const struct {
        const char* what;
        QByteArray second; // what the stand-in does for the second volume
        bool secondUnmounted;
        bool goesOn;
    } cases[] = {
        {"stopped before the second volume's unmount", "sleep 60 & wait; exit 1\n", false, false},
        {"stopped once the second volume was unmounted",
         "\"$REAL\" \"$@\"; : > \"$OUT/second.unmounted\"; sleep 60 & wait\n", true, false},
        {"stopped while the second volume's umount will not end",
         "trap '' TERM; \"$REAL\" \"$@\"; : > \"$OUT/second.unmounted\"; sleep 4; "
         ": > \"$OUT/second.done\"\n",
         false, true},
    };
    const QString script = kBindStandIn + uR"sh(
for part in 1 2 3; do "$tool" mount "${id}s$part" > /dev/null || exit 3; done
# The eject leads a session and process group of its own, as the process runner starts it.
setsid -w sh -c 'echo $$ > "$0/tool.pid"; exec "$1" eject "$2" > "$0/eject.out" 2> "$0/eject.err"' \
  "$out" "$tool" "$id" &
waiter=$!
waited=0
until [ -e "$out/second.started" ] && { [ "$wait_unmounted" = 0 ] || [ -e "$out/second.unmounted" ]; }; do
  waited=$((waited + 1)); [ $waited -lt 3000 ] || { kill -KILL -"$(cat "$out/tool.pid")"; exit 4; }
  sleep 0.01
done
kill -TERM -"$(cat "$out/tool.pid")"
wait $waiter
echo $? > "$out/status"
shift 6
for point in "$@"; do mounted "$point" && : > "$out/mounted.${point##*/}"; done
# The umount that would not end ends by itself; the test waits for it.
if [ "$goes_on" = 1 ]; then
  waited=0
  until [ -e "$out/second.done" ]; do waited=$((waited + 1)); [ $waited -lt 3000 ] || exit 5; sleep 0.01; done
fi
)sh"_s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto removeFolders = qScopeGuard([&] {
            for (const QString& point : points)
                QDir().rmdir(point);
        });
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        writeStandIn(out.path(), "if [ \"$1\" = \"" + QFile::encodeName(points[1]) +
                                     "\" ]; then\n: > \"$OUT/second.started\"\n" + c.second +
                                     "exit $?\nfi\nexec \"$REAL\" \"$@\"\n");
        LoopDisk disk(64, u"label: gpt\nsize=16MiB\nsize=16MiB\nsize=16MiB\n"_s);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(disk.makeFileSystem(disk.partition(i + 1), u"ext4"_s, labels[i]));
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        const auto ran = vexa::test::runInOwnMountNamespace(
            u"out=$1 tool=$2 id=$3 wait_unmounted=$4 goes_on=$5 x=$6\n"_s + script,
            {u"sh"_s, out.path(), tool(), id, c.secondUnmounted || c.goesOn ? u"1"_s : u"0"_s,
             c.goesOn ? u"1"_s : u"0"_s, u"-"_s, asListed(points[0]), asListed(points[1]),
             asListed(points[2])});
        ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
        const auto file = [&](const QString& name) {
            return vexa::test::readFile(out.path() + u'/' + name);
        };
        const auto mounted = [&](int i) {
            return QFileInfo::exists(out.path() + u"/mounted."_s + labels[i]);
        };
        EXPECT_EQ(file(u"status"_s).trimmed(), "1");
        QString words = u"stopped part way; unmounted: "_s + points[0];
        QString form = u"reason: stopped-unmounted "_s + asListed(points[0]);
        if (c.secondUnmounted) {
            words += u", "_s + points[1];
            form += asListed(u", "_s + points[1]);
        }
        if (c.goesOn) {
            words += u"; the unmount of "_s + points[1] + u" goes on"_s;
            form.replace(u"stopped-unmounted "_s, u"stopped-unmounted-going-on "_s);
            form += u' ' + asListed(points[1]);
        }
        const Said stderrSaid = said(file(u"eject.err"_s));
        EXPECT_EQ(stderrSaid.forms, QStringList{form});
        EXPECT_EQ(stderrSaid.words.toStdString(), (words + u'\n').toStdString());
        // The first volume went, with its folder; the third stays, with its folder.
        EXPECT_FALSE(mounted(0));
        EXPECT_FALSE(QFileInfo::exists(points[0]));
        EXPECT_TRUE(mounted(2));
        EXPECT_TRUE(QFileInfo::exists(points[2]));
        // The second: gone with its folder once unmounted; kept while still mounted or while
        // its unmount goes on.
        EXPECT_EQ(mounted(1), !c.secondUnmounted && !c.goesOn);
        EXPECT_EQ(QFileInfo::exists(points[1]), !c.secondUnmounted);
        EXPECT_TRUE(disk.isAttached());
    }
}

// An eject stopped while it waits, as the app's Stop stops it (run by the process runner, whose
// token is cancelled: SIGTERM, and SIGKILL 2 seconds later to what still runs), says what is
// true before its caller's patience ends: the wait for a young mount namespace to let go of the
// volume (nothing was unmounted), and the wait after the unmount for the disk to be let go (the
// volume was unmounted, and stays so). Its words are what the runner heard of it; killed, it
// would have said none.
TEST(DiskutilTool, AStopDuringAWaitEndsItAndSaysWhatIsTrue)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        // Makes the eject of the disk wait; `keep` holds what must last until it has run.
        std::function<void(const LoopDisk& disk, const QString& point,
                           std::vector<std::shared_ptr<void>>& keep)>
            hold;
        bool unmounts; // the eject unmounts the volume before it waits
    } cases[] = {
        {"waiting for a young mount namespace to let go of the volume",
         [](const LoopDisk& disk, const QString&, std::vector<std::shared_ptr<void>>& keep) {
             // A namespace that keeps only this volume (its copies of other programs' loop
             // mounts go first), young: its first process goes once a second one, started just
             // now, is in it.
             auto sleeper = std::make_shared<QProcess>();
             sleeper->start(u"/usr/bin/unshare"_s,
                            {u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                             u"/bin/sh \"$1\" \"$2\" && exec /bin/sleep 600"_s, u"sh"_s,
                             vexa::test::sourceDir() + u"/Tests/Support/drop-foreign-mounts.sh"_s,
                             disk.device()});
             ASSERT_TRUE(sleeper->waitForStarted());
             keep.push_back(std::shared_ptr<void>(nullptr, [sleeper](void*) {
                 sleeper->kill();
                 sleeper->waitForFinished();
             }));
             const QString pid = QString::number(sleeper->processId());
             ASSERT_TRUE(vexa::test::waitUntil(
                 [&] {
                     return QFile::symLinkTarget(u"/proc/"_s + pid + u"/exe"_s)
                         .endsWith(u"/sleep"_s);
                 },
                 10000));
             auto young = std::make_shared<QProcess>();
             young->start(u"/usr/bin/nsenter"_s,
                          {u"--mount=/proc/"_s + pid + u"/ns/mnt"_s, u"/bin/sleep"_s, u"600"_s});
             ASSERT_TRUE(young->waitForStarted());
             keep.push_back(std::shared_ptr<void>(nullptr, [young](void*) {
                 young->kill();
                 young->waitForFinished();
             }));
             const QString youngPid = QString::number(young->processId());
             const auto namespaceOf = [](const QString& process) {
                 char link[64] = {};
                 const QByteArray path = QFile::encodeName(u"/proc/"_s + process + u"/ns/mnt"_s);
                 return ::readlink(path.constData(), link, sizeof link - 1) > 0 ? QByteArray(link)
                                                                                : QByteArray();
             };
             ASSERT_TRUE(vexa::test::waitUntil(
                 [&] {
                     return QFile::symLinkTarget(u"/proc/"_s + youngPid + u"/exe"_s)
                                .endsWith(u"/sleep"_s) &&
                            !namespaceOf(pid).isEmpty() &&
                            namespaceOf(youngPid) == namespaceOf(pid);
                 },
                 10000));
             sleeper->kill();
             sleeper->waitForFinished();
         },
         false},
        {"waiting after the unmount for the disk to be let go",
         [](const LoopDisk&, const QString& point, std::vector<std::shared_ptr<void>>& keep) {
             keepAliveOutOfSight(point, keep);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(32);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
        const QString point = disk.mount(disk.device());
        ASSERT_FALSE(point.isEmpty()) << disk.error().toStdString();
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        std::vector<std::shared_ptr<void>> keep;
        c.hold(disk, point, keep);
        const auto mounted = [&] {
            return vexa::test::readFile(u"/proc/self/mountinfo"_s)
                .contains(' ' + QFile::encodeName(asListed(point)) + ' ');
        };

        VexaProcessCancellation stop;
        QMutex heardLock;
        QByteArray heard; // standard error, line by line
        std::atomic<bool> cancelled = false;
        std::thread eject([&] {
            try {
                VexaProcessRunner::run(tool(), {u"eject"_s, id}, {}, {}, true, &stop, {},
                                       [&](const QByteArray& line) {
                                           const QMutexLocker hold(&heardLock);
                                           heard += line + '\n';
                                       });
            } catch (const VexaProcessError& error) {
                cancelled = error.kind() == VexaProcessError::Kind::cancelled;
            }
        });
        auto joinEject = qScopeGuard([&] {
            stop.cancel();
            eject.join();
        });
        // The runner's child: the disk tool.
        QString pid;
        ASSERT_TRUE(vexa::test::waitUntil(
            [&] {
                for (const auto& [child, state] : vexa::test::childProcesses())
                    if (QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(child)) ==
                        QFileInfo(tool()).canonicalFilePath())
                        pid = QString::number(child);
                return !pid.isEmpty();
            },
            10000));
        // Stopped once it waits: it heeds a stop, and sleeps (and, past the unmount when the row's
        // wait comes after it, stays asleep a while). One that ended first is looked at at once.
        const auto waits = [&] {
            const QByteArray status = vexa::test::readFile(u"/proc/"_s + pid + u"/status"_s);
            if (status.isEmpty() || status.contains("State:\tZ"))
                return true;
            const qsizetype caught = status.indexOf("SigCgt:\t");
            if (caught < 0 ||
                !(status.mid(caught + 8, 16).toULongLong(nullptr, 16) & (1ULL << (SIGTERM - 1))))
                return false;
            for (int look = 0; look < (c.unmounts ? 3 : 1); ++look) {
                if (look > 0)
                    QThread::msleep(15);
                if (vexa::test::readFile(u"/proc/"_s + pid + u"/wchan"_s) != "hrtimer_nanosleep")
                    return false;
            }
            return !c.unmounts || !mounted();
        };
        ASSERT_TRUE(vexa::test::waitUntil(waits, 20000, 5));
        joinEject.dismiss();
        stop.cancel();
        eject.join();
        EXPECT_TRUE(cancelled);
        const Said stopped = said([&] {
            const QMutexLocker hold(&heardLock);
            return heard;
        }());
        EXPECT_EQ(stopped.forms,
                  QStringList{c.unmounts ? u"reason: stopped-unmounted "_s + asListed(point)
                                         : u"reason: stopped-before-unmount"_s});
        EXPECT_EQ(stopped.words.toStdString(),
                  ((c.unmounts ? u"stopped part way; unmounted: "_s + point
                               : u"stopped before anything was unmounted"_s) +
                   u'\n')
                      .toStdString());
        EXPECT_EQ(mounted(), !c.unmounts);
        EXPECT_TRUE(disk.isAttached());
        while (!keep.empty())
            keep.pop_back();
    }
}

// An unmount that goes on writing to the disk after the mount left the table is waited for, and
// told as it goes ("progress: writing <bytes> <mount point>" on standard error): the disk is
// detached only once it has ended, and the eject then succeeds.
TEST(DiskutilTool, AnUnmountThatStillWritesIsWaitedForAndTold)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    // After the real unmount, it writes a block every half second for a few seconds, as a slow
    // stick takes in what is written back, and notes whether the disk is still attached then.
    writeStandIn(out.path(),
                 "\"$REAL\" \"$@\" || exit $?\ni=0\nwhile [ $i -lt 8 ]; do\n"
                 "  dd if=/dev/zero of=\"" +
                     QFile::encodeName(disk.device()) +
                     "\" bs=4k count=1 seek=$((4000 + i)) oflag=direct conv=notrunc status=none\n"
                     "  sleep 0.5; i=$((i + 1))\ndone\n"
                     "[ -e /sys/block/" +
                     disk.name().toUtf8() +
                     "/loop/backing_file ] && : > \"$OUT/attached.at.end\"\nexit 0\n");
    const QString point = out.path() + u"/in\nvolume"_s;
    const auto ran = vexa::test::runInOwnMountNamespace(
        u"out=$1 tool=$2 id=$3 dev=$4 point=$5\n"_s + kBindStandIn + uR"sh(
mkdir -p "$point" && mount "$dev" "$point" || exit 3
"$tool" eject "$id" > "$out/eject.out" 2> "$out/eject.err"
echo $? > "$out/status"
)sh"_s,
        {u"sh"_s, out.path(), tool(), id, disk.device(), point});
    ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
    const auto file = [&](const char* name) {
        return vexa::test::readFile(out.path() + u'/' + QLatin1String(name));
    };
    EXPECT_EQ(file("status").trimmed(), "0") << file("eject.err").toStdString();
    EXPECT_EQ(file("eject.out").trimmed(), ("Disk " + id + u" ejected"_s).toUtf8());
    EXPECT_TRUE(QFileInfo::exists(out.path() + u"/attached.at.end"_s))
        << "the disk went while its unmount still wrote";
    const QList<QByteArray> lines = file("eject.err").split('\n');
    const QByteArray told = "progress: writing ";
    const QByteArray where = ' ' + QFile::encodeName(out.path()) + "/in\\012volume";
    int progress = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.startsWith(told) && line.endsWith(where)) << line.toStdString();
        progress += line.startsWith(told) ? 1 : 0;
    }
    EXPECT_GE(progress, 1);
    EXPECT_FALSE(disk.isAttached());
}

// An unmount is given up only once its disk has taken in no write for the silence limit
// (shortened here through the test hook), not after a fixed time: one that goes on writing well
// past the limit, a write every quarter second, is waited for and the eject goes on once it ends;
// one that writes nothing is told as not answering, left to run, and the disk is neither
// detached nor marked to be detached.
TEST(DiskutilTool, AnUnmountIsGivenUpOnlyWhenItWritesNothingForTheSilenceLimit)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const int silenceMs = 3000;
    const struct {
        const char* what;
        // What the stand-in does after the real unmount; DEV is the disk's node.
        QByteArray afterUnmount;
        bool writes;
    } cases[] = {
        {"writing past the limit",
         "i=0\nwhile [ $i -lt 40 ]; do\n"
         "  dd if=/dev/zero of=\"$DEV\" bs=4k count=1 seek=$((4000 + i)) oflag=direct "
         "conv=notrunc status=none\n"
         "  sleep 0.25; i=$((i + 1))\ndone\n"
         "[ -e \"/sys/class/block/${DEV#/dev/}/loop/backing_file\" ] && : > "
         "\"$OUT/attached.at.end\"\n"
         "exit 0\n",
         true},
        {"writing nothing", "echo $$ > \"$OUT/stand-in.pid\"\nexec sleep 600\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        LoopDisk disk(32);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        writeStandIn(out.path(), "DEV=\"" + QFile::encodeName(disk.device()) +
                                     "\"\n\"$REAL\" \"$@\" || exit $?\n" + c.afterUnmount);
        const QString point = out.path() + u"/volume"_s;
        // Well below the real limit of a minute: a tool that does not take the shortened one
        // is not waited for.
        const auto ran = vexa::test::runInOwnMountNamespace(
            u"out=$1 tool=$2 id=$3 dev=$4 point=$5 silence=$6\n"_s + kBindStandIn + uR"sh(
mkdir -p "$point" && mount "$dev" "$point" || exit 3
VEXA_TEST_UMOUNT_SILENCE_MS=$silence "$tool" eject "$id" > "$out/eject.out" 2> "$out/eject.err"
echo $? > "$out/status"
if [ -e "$out/stand-in.pid" ]; then
  kill -0 "$(cat "$out/stand-in.pid")" && : > "$out/left.running"
  kill "$(cat "$out/stand-in.pid")"
fi
)sh"_s,
            {u"sh"_s, out.path(), tool(), id, disk.device(), point, QString::number(silenceMs)},
            40000);
        ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
        const auto file = [&](const char* name) {
            return vexa::test::readFile(out.path() + u'/' + QLatin1String(name));
        };
        const QString autoclear = u"/sys/block/"_s + disk.name() + u"/loop/autoclear"_s;
        if (c.writes) {
            EXPECT_EQ(file("status").trimmed(), "0") << file("eject.err").toStdString();
            EXPECT_EQ(file("eject.out").trimmed(), ("Disk " + id + u" ejected"_s).toUtf8());
            EXPECT_TRUE(QFileInfo::exists(out.path() + u"/attached.at.end"_s))
                << "the disk went while its unmount still wrote";
            EXPECT_FALSE(disk.isAttached());
        } else {
            EXPECT_EQ(file("status").trimmed(), "1");
            // After what the real unmount wrote, if it was told, the reason.
            QByteArray err = file("eject.err");
            while (err.startsWith("progress: writing "))
                err = err.mid(err.indexOf('\n') + 1);
            const Said stderrSaid = said(err);
            EXPECT_EQ(stderrSaid.forms,
                      QStringList{u"reason: umount-no-answer "_s + asListed(point)});
            EXPECT_EQ(stderrSaid.words,
                      u"umount does not answer for "_s + point + u"; the disk stays attached\n"_s);
            EXPECT_TRUE(QFileInfo::exists(out.path() + u"/left.running"_s));
            EXPECT_TRUE(disk.isAttached());
            EXPECT_EQ(vexa::test::readFile(autoclear).trimmed(), "0");
        }
    }
}

// The question whether a mount is in use marks an idle mount expired, and a second expire, by
// anyone, would unmount it. A question killed at its deadline between the two touches that
// clear the mark leaves none behind: another program's expire afterwards finds the mount used.
// The refusal says that the kernel did not tell, not that the file system (which answered)
// does not answer.
TEST(DiskutilTool, AnExpiryQuestionKilledAtItsDeadlineLeavesNoMark)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    VEXA_REQUIRE(!python.isEmpty(), "python3 is needed to expire a mount");
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const QString point = out.path() + u"/volume"_s;
    const auto ran = vexa::test::runInOwnMountNamespace(
        uR"sh(
out=$1 tool=$2 id=$3 dev=$4 point=$5 python=$6 listed=$7
mounted() { LISTED=$listed awk '$5 == ENVIRON["LISTED"] { found = 1 } END { exit !found }' /proc/self/mountinfo; }
mkdir -p "$point" && mount "$dev" "$point" || exit 3
VEXA_TEST_HOLD_EXPIRE=$point "$tool" eject "$id" > "$out/eject.out" 2> "$out/eject.err"
echo $? > "$out/status"
"$python" -c 'import ctypes, sys; ctypes.CDLL(None).umount2(sys.argv[1].encode(), 4)' "$point"
if mounted; then : > "$out/still.mounted"; fi
)sh"_s,
        {u"sh"_s, out.path(), tool(), id, disk.device(), point, python, asListed(point)});
    ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
    EXPECT_EQ(vexa::test::readFile(out.path() + u"/status"_s).trimmed(), "1");
    const Said stderrSaid = said(vexa::test::readFile(out.path() + u"/eject.err"_s));
    EXPECT_EQ(stderrSaid.words,
              u"the kernel did not tell in time whether "_s + point + u" is in use\n"_s);
    EXPECT_EQ(stderrSaid.forms, QStringList{u"reason: use-unknown "_s + asListed(point)});
    EXPECT_TRUE(QFileInfo::exists(out.path() + u"/still.mounted"_s))
        << "another program's expire unmounted the volume";
    EXPECT_TRUE(disk.isAttached());
}

// A disk that takes in writes slowly (ext4 on a loop device whose image lies on a file system
// that answers each write late), 64 MB still to be written when it is ejected: the eject waits
// for the unmount's write-back however long it takes and tells it as it goes; the detach is not
// armed while the file system is still there, and the data is whole afterwards.
TEST(DiskutilTool, AnEjectWaitsForASlowWriteBack)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::SlowLoopDisk disk;
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    disk.setSlow(true);
    const auto ran =
        vexa::test::runInOwnMountNamespace(uR"sh(
out=$1 tool=$2 id=$3 dev=$4 image=$5 watch=$6
mkdir -p "$out/volume" && mount "$dev" "$out/volume" || exit 3
head -c 64M /dev/urandom > "$out/volume/data" || exit 4
sha256sum < "$out/volume/data" > "$out/sum"
/bin/sh "$watch" "$out" "$dev" "$image" "$tool" eject "$id"
)sh"_s,
                                           {u"sh"_s, out.path(), tool(), id, disk.device(),
                                            disk.image(), vexa::test::watchEjectScript()},
                                           1800000);
    disk.setSlow(false);
    ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
    const vexa::test::WatchedEject eject = vexa::test::watchedEject(out.path());
    EXPECT_EQ(eject.status, 0) << eject.err.toStdString();
    EXPECT_FALSE(eject.armedEarly);
    EXPECT_TRUE(eject.toldProgressIfLong()) << eject.tookMs << " ms\n" << eject.err.toStdString();
    // The image, attached again, holds the data whole.
    const auto checked = disk.sumOnImage(u"data"_s);
    EXPECT_EQ(checked.out, vexa::test::readFile(out.path() + u"/sum"_s))
        << checked.err.toStdString();
}

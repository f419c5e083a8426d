// The Linux disk tool against real loop devices (root only). Every test makes its own loop
// disks and touches nothing else; the disk that holds "/" is only asked about and refused.

#include "Utilities/VexaBundle.h"

#include "VexaTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::run;

namespace {

QString tool()
{
    return vexa::test::bundleHelper(u"diskutil"_s);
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

const QString kGptScript = u"label: gpt\n"
                           "size=8MiB, type=U\n"
                           "size=24MiB, type=L, name=\"Data Part\"\n"
                           "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"_s;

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
    EXPECT_EQ(efi.err.count('\n'), 1);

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
    const auto gone = run(tool(), {u"eject"_s, id});
    EXPECT_EQ(gone.exitCode, 1);
}

TEST(DiskutilTool, BusyVolumeFailsTheEjectWithAReason)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString point = disk.mount(disk.device());
    ASSERT_FALSE(point.isEmpty());
    QFile held(point + u"/held"_s);
    ASSERT_TRUE(held.open(QIODevice::WriteOnly)); // an open file keeps the volume busy
    const QString id = idForNode(disk.device());
    const auto eject = run(tool(), {u"eject"_s, id});
    EXPECT_EQ(eject.exitCode, 1);
    EXPECT_FALSE(eject.err.trimmed().isEmpty());
    EXPECT_EQ(eject.err.count('\n'), 1);
    EXPECT_TRUE(disk.isAttached());
    held.close();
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
        {{u"info"_s, u"-plist"_s, u"sda"_s}, 2},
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

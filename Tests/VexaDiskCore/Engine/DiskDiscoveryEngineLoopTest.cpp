// The discovery engine with the bundled Linux disk tool, on loop disks the test makes itself
// (root only).

#include "Engine/DiskDiscoveryEngine.h"
#include "Models/DiskOperationError.h"
#include "Utilities/VexaBundle.h"

#include "VexaTestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;

namespace {

QString tool()
{
    return vexa::test::bundleHelper(u"diskutil"_s);
}

const PhysicalDiskInfo* findDisk(const QList<PhysicalDiskInfo>& disks, const QString& id)
{
    for (const PhysicalDiskInfo& d : disks)
        if (d.id == id)
            return &d;
    return nullptr;
}

// An EFI partition, then room for two data volumes.
const QString kThreePartitions = u"label: gpt\nsize=8MiB, type=U\nsize=24MiB, type=L\n"
                                 "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"_s;

} // namespace

TEST(DiskDiscoveryEngineOnLoopDisks, ScansMountsAndEjects)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(64, kThreePartitions);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s, u"VexaData"_s));
    ASSERT_TRUE(disk.makeFileSystem(disk.partition(3), u"exfat"_s, u"VEXAEX"_s));
    const QString mounted = disk.mount(disk.partition(2));
    ASSERT_FALSE(mounted.isEmpty());
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());

    const DiskDiscoveryEngine engine(tool());
    const QList<PhysicalDiskInfo> disks = engine.scanAllDisks();
    const PhysicalDiskInfo* mine = findDisk(disks, id);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->isDiskImage);
    EXPECT_FALSE(mine->isInternal);
    EXPECT_TRUE(mine->isEjectable);
    EXPECT_FALSE(mine->isVirtualAPFSContainer);
    EXPECT_FALSE(mine->containsBootVolume);
    EXPECT_EQ(mine->busProtocol, DiskBusProtocol::diskImage);
    // The real node (/dev/loopN), not a path made of the identifier.
    EXPECT_EQ(mine->deviceNode, disk.device());
    EXPECT_TRUE(mine->blockDevicePath().startsWith(u"/dev/loop"_s))
        << mine->blockDevicePath().toStdString();
    EXPECT_EQ(mine->sizeBytes, 64LL * 1024 * 1024);
    EXPECT_EQ(mine->mediaName, QFileInfo(disk.imagePath()).fileName());
    EXPECT_EQ(mine->partitionScheme, u"GPT"_s);
    // The unmounted EFI partition is left out.
    ASSERT_EQ(mine->volumes.size(), 2);
    const DiskVolumeInfo& data = mine->volumes[0];
    EXPECT_EQ(data.id, id + u"s2"_s);
    EXPECT_EQ(data.wholeDiskID, id);
    EXPECT_EQ(data.name, u"VexaData"_s);
    EXPECT_EQ(data.mountPoint, mounted);
    EXPECT_EQ(data.fileSystem, DiskFileSystemKind::linuxExt);
    // A mounted file system's figures are its own, as df shows them.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(mounted).constData(), &fs), 0);
    EXPECT_EQ(data.totalBytes, qint64(fs.f_blocks * fs.f_frsize));
    EXPECT_EQ(data.usedBytes(), qint64((fs.f_blocks - fs.f_bfree) * fs.f_frsize));
    EXPECT_EQ(data.freeBytes, qint64(fs.f_bavail * fs.f_frsize));
    EXPECT_EQ(data.deviceNode, disk.partition(2));
    EXPECT_FALSE(data.isReadOnly);
    EXPECT_TRUE(data.isDiskImage);
    EXPECT_TRUE(data.uuid.has_value());
    const DiskVolumeInfo& exfat = mine->volumes[1];
    EXPECT_EQ(exfat.fileSystem, DiskFileSystemKind::exFAT);
    EXPECT_FALSE(exfat.isMounted);

    // The system disk: internal, holds the boot volume, after the disk images.
    const PhysicalDiskInfo* system = findDisk(disks, u"disk0"_s);
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(system->isInternal);
    EXPECT_TRUE(system->containsBootVolume);
    EXPECT_LT(mine - disks.constData(), system - disks.constData());

    EXPECT_EQ(engine.mount(id + u"s3"_s), u"Volume VEXAEX on "_s + id + u"s3 mounted"_s);
    EXPECT_EQ(engine.unmount(id, true),
              u"Unmount of all volumes on "_s + id + u" was successful"_s);
    EXPECT_EQ(engine.eject(u"/dev/"_s + id), u"Disk "_s + id + u" ejected"_s);
    EXPECT_FALSE(disk.isAttached());
    EXPECT_EQ(findDisk(engine.scanAllDisks(), id), nullptr);
}

// A scan takes every disk's and volume's info from the tool's list, or asks the tool about them
// all in one run, or one at a time (here the bundled tool behind scripts that drop the info
// from its list, and refuse more than one identifier): the very same records each way,
// partitions mounted and not, and a disk that is one file system without a table.
TEST(DiskDiscoveryEngineOnLoopDisks, OneRunForAllGivesTheRecordsOfOneRunEach)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk parted(64, kThreePartitions);
    ASSERT_TRUE(parted.isValid()) << parted.error().toStdString();
    ASSERT_TRUE(parted.makeFileSystem(parted.partition(2), u"ext4"_s, u"Mounted"_s));
    ASSERT_TRUE(parted.makeFileSystem(parted.partition(3), u"exfat"_s, u"LEFT"_s));
    ASSERT_FALSE(parted.mount(parted.partition(2)).isEmpty()) << parted.error().toStdString();
    LoopDisk plain(32);
    ASSERT_TRUE(plain.isValid()) << plain.error().toStdString();
    ASSERT_TRUE(plain.makeFileSystem(plain.device(), u"ext4"_s, u"Plain"_s));
    const QStringList mine{vexa::test::bundledDiskIdForNode(parted.device()),
                           vexa::test::bundledDiskIdForNode(plain.device())};
    ASSERT_FALSE(mine[0].isEmpty());
    ASSERT_FALSE(mine[1].isEmpty());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString calls = dir.filePath(u"calls"_s);
    auto wrapper = [&](const QString& name, const QByteArray& refuse) {
        return vexa::test::writeScript(dir.filePath(name), "echo \"$*\" >> '" + calls.toUtf8() +
                                                               "'\n" + refuse + "exec '" +
                                                               tool().toUtf8() + "' \"$@\"");
    };
    const QByteArray listWithoutInfo =
        "[ \"$1\" = list ] && { '" + tool().toUtf8() +
        "' \"$@\" | sed '/^\\t<key>DiskInfo<\\/key>$/,/^\\t<\\/dict>$/d'; exit; }\n";
    const QString oneEach =
        wrapper(u"one-each/diskutil"_s,
                listWithoutInfo +
                    "[ \"$1\" = info ] && [ $# -gt 3 ] && { echo usage >&2; exit 2; }\n");
    const QString allAtOnce = wrapper(u"all-at-once/diskutil"_s, listWithoutInfo);
    const QString fromTheList = wrapper(u"from-the-list/diskutil"_s, "");

    // Other tests attach and detach loop disks and write to the system disk meanwhile: only
    // these disks are compared.
    auto records = [&](const QString& program) {
        QFile::remove(calls);
        QMap<QString, QJsonObject> out;
        for (const PhysicalDiskInfo& disk : DiskDiscoveryEngine(program).scanAllDisks())
            if (mine.contains(disk.id))
                out.insert(disk.id, disk.toJson());
        return out;
    };
    auto runs = [&] {
        return QString::fromUtf8(vexa::test::readFile(calls)).split(u'\n', Qt::SkipEmptyParts);
    };
    const QMap<QString, QJsonObject> each = records(oneEach);
    const QMap<QString, QJsonObject> atOnce = records(allAtOnce);
    // The scan of all at once: its list and one info run.
    const QStringList ran = runs();
    const QMap<QString, QJsonObject> listed = records(fromTheList);
    ASSERT_EQ(each.keys(), atOnce.keys());
    ASSERT_EQ(each.keys(), listed.keys());
    EXPECT_EQ(each.size(), 2);
    for (const QString& id : mine) {
        EXPECT_EQ(atOnce.value(id), each.value(id)) << id.toStdString();
        EXPECT_EQ(listed.value(id), each.value(id)) << id.toStdString();
    }
    EXPECT_EQ(each.value(mine[0]).value(u"volumes"_s).toArray().size(), 2);
    EXPECT_EQ(each.value(mine[1]).value(u"volumes"_s).toArray().size(), 1);
    ASSERT_EQ(ran.size(), 2) << ran.join(u" | "_s).toStdString();
    EXPECT_TRUE(ran[1].startsWith(u"info -plist "_s));
    EXPECT_TRUE(ran[1].contains(mine[0] + u"s2 "_s));
    // The scan from the list: that one run.
    EXPECT_EQ(runs(), QStringList{u"list -plist"_s});
}

TEST(DiskDiscoveryEngineOnLoopDisks, RefusesTheSystemDisk)
{
    VEXA_REQUIRE_ROOT();
    const DiskDiscoveryEngine engine(tool());
    try {
        engine.eject(u"disk0"_s);
        FAIL() << "the system disk was ejected";
    } catch (const DiskOperationError& error) {
        EXPECT_EQ(error.errorCase(), DiskOperationError::Case::ejectFailed);
        EXPECT_EQ(error.identifier(), u"disk0"_s);
        EXPECT_TRUE(error.reason().contains(u"running system"_s)) << error.reason().toStdString();
    }
}

// The walk from a block device down to the whole disks it stands on, which tells the disks the
// running system stands on to the flash writer, the app and the disk tool alike, on a fake
// sysfs tree laid out as the kernel does; the swap areas as the kernel lists them; and where a
// loop disk whose file does not answer is placed, by mount tables written here.
#include "DiskStorage.h"
#include "VexaFakeSysfs.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using vexa::test::FakeSysfs;

namespace {

// A machine with a plain disk (sda), an NVMe disk, an md mirror of sdb1 and sdc1 that is
// partitioned, LVM on the mirror's partition with dm-crypt on top, and a partitioned loop
// device: the folders under /sys/devices, the /sys/class/block links to them, the partitions'
// "partition" files and each stacked device's "slaves" links.
FakeSysfs stackedMachine()
{
    const QString ata = u"devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/"_s;
    const QString nvme = u"devices/pci0000:00/0000:00:1d.0/0000:3c:00.0/nvme/nvme0/"_s;
    const QString virt = u"devices/virtual/block/"_s;
    // Each device's kernel name and folder; a partition's folder lies in its disk's.
    const QMap<QString, QString> places{
        {u"sda"_s, ata + u"sda"_s},          {u"sda1"_s, ata + u"sda/sda1"_s},
        {u"sdb"_s, ata + u"sdb"_s},          {u"sdb1"_s, ata + u"sdb/sdb1"_s},
        {u"sdc"_s, ata + u"sdc"_s},          {u"sdc1"_s, ata + u"sdc/sdc1"_s},
        {u"nvme0n1"_s, nvme + u"nvme0n1"_s}, {u"nvme0n1p2"_s, nvme + u"nvme0n1/nvme0n1p2"_s},
        {u"md0"_s, virt + u"md0"_s},         {u"md0p1"_s, virt + u"md0/md0p1"_s},
        {u"dm-0"_s, virt + u"dm-0"_s},       {u"dm-1"_s, virt + u"dm-1"_s},
        {u"loop0"_s, virt + u"loop0"_s},     {u"loop0p1"_s, virt + u"loop0/loop0p1"_s},
    };
    const QStringList partitions{u"sda1"_s,      u"sdb1"_s,  u"sdc1"_s,
                                 u"nvme0n1p2"_s, u"md0p1"_s, u"loop0p1"_s};
    // Each stacked device and a device it is built on.
    const QList<QPair<QString, QString>> stacked{{u"md0"_s, u"sdb1"_s},
                                                 {u"md0"_s, u"sdc1"_s},
                                                 {u"dm-0"_s, u"md0p1"_s},
                                                 {u"dm-1"_s, u"dm-0"_s}};

    QList<QPair<QString, QString>> links;
    for (auto it = places.begin(); it != places.end(); ++it)
        links.append({u"class/block/"_s + it.key(), it.value()});
    for (const auto& [upper, lower] : stacked)
        links.append({places[upper] + u"/slaves/"_s + lower, places[lower]});
    QList<QPair<QString, QByteArray>> files;
    for (const QString& partition : partitions)
        files.append({places[partition] + u"/partition"_s, "1"});
    return FakeSysfs({}, files, links);
}

} // namespace

TEST(DiskStorage, WholeDisksUnderAPartitionOrAStackAreTheDisksAtItsBottom)
{
    const FakeSysfs sys = stackedMachine();
    const struct {
        const char* device;
        std::set<std::string> disks;
    } cases[] = {
        {"sda", {"sda"}},
        {"sda1", {"sda"}},
        {"nvme0n1p2", {"nvme0n1"}},
        {"md0", {"sdb", "sdc"}},
        // A partition of an md array stands on the array's members, not on the array alone.
        {"md0p1", {"sdb", "sdc"}},
        // dm-crypt on LVM on that partition.
        {"dm-1", {"sdb", "sdc"}},
        {"loop0p1", {"loop0"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> disks;
        vexa::storage::wholeDisksOf(c.device, disks, sys.root());
        EXPECT_EQ(disks, c.disks) << c.device;
    }
}

TEST(DiskStorage, SwapAreasAreEachLinesFirstFieldWithItsEscapesUndone)
{
    const std::string header = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    const struct {
        const char* what;
        std::string table;
        std::vector<std::string> areas;
    } cases[] = {
        {"no swap", header, {}},
        {"nothing to read", "", {}},
        {"a partition, a device-mapper device and a file with a blank in its name",
         header + "/dev/sda2                               partition\t8388604\t\t0\t\t-2\n"
                  "/dev/dm-1                               partition\t1048572\t\t0\t\t-3\n"
                  "/var/swap\\040file                       file\t\t524284\t\t0\t\t-4\n",
         {"/dev/sda2", "/dev/dm-1", "/var/swap file"}},
        {"no line break after the last line", header + "/swapfile file 4 0 -2", {"/swapfile"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vexa::storage::swapAreas(c.table), c.areas) << c.what;
}

// A held loop disk whose file does not answer is placed by the path the kernel names its file
// by, the path from the root of the namespace its mount is in, in each namespace's table: it may
// share a file a flash writes where the path lies on a file system that may hold one (the one
// of the disk written, a btrfs, an overlay) and names something there, or where no namespace
// seen may hold it; it shares none where the path names nothing but in a namespace that has a
// file system of its own there (a sandbox's or a test's own FUSE volume). The other namespaces
// are this process's root here, with tables of their own.
TEST(DiskStorage, AHeldLoopDiskThatDoesNotAnswerIsPlacedWhereItsPathLies)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = QFile::encodeName(dir.path()).toStdString();
    const std::string existing = folder + "/here/disk.img"; // names a file in every namespace
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"here"_s)));
    vexa::test::writeFile(QFile::decodeName(existing.c_str()), "img");
    const std::string missing = folder + "/fuse/disk.img"; // names nothing
    // The files a flash writes lie on the file system of 254:0 (the image of the disk written).
    vexa::storage::Storage written;
    written.files.insert({uint64_t(makedev(254, 0)), 12});
    const std::string root = "27 1 254:0 / / rw - ext4 /dev/vda rw\n";
    const auto with = [&](const std::string& device, const std::string& folderName,
                          const std::string& type) {
        return root + "40 27 " + device + " / " + vexa::mounts::escape(folder + folderName) +
               " rw - " + type + " src rw\n";
    };
    const struct {
        const char* what;
        std::string path;
        std::string here;                // this namespace's table
        std::vector<std::string> others; // the other namespaces' tables
        bool mayShare;
    } cases[] = {
        {"a file system of its own here", missing, with("0:99", "/fuse", "fuse.testfs"), {}, false},
        {"the written file system here, naming nothing, no other namespace",
         missing,
         root,
         {},
         true},
        {"the written file system here and in a copy of the table, naming nothing",
         missing,
         root,
         {root},
         true},
        {"naming nothing here, another namespace's own FUSE volume",
         missing,
         root,
         {root, with("0:99", "/fuse", "fuse.testfs")},
         false},
        {"naming a file here, another namespace's own FUSE volume",
         existing,
         root,
         {with("0:99", "/here", "fuse.testfs")},
         true},
        {"a FUSE volume here, another namespace's overlay naming a file",
         existing,
         with("0:99", "/here", "fuse.testfs"),
         {with("0:98", "/here", "overlay")},
         true},
        {"a FUSE volume here, another namespace's btrfs naming a file",
         existing,
         with("0:99", "/here", "fuse.testfs"),
         {with("0:98", "/here", "btrfs")},
         true},
        {"a FUSE volume here, another namespace's mount of the written file system naming a file",
         existing,
         with("0:99", "/here", "fuse.testfs"),
         {with("254:0", "/here", "ext4")},
         true},
        {"a FUSE volume here, another namespace's overlay naming nothing",
         missing,
         with("0:99", "/fuse", "fuse.testfs"),
         {with("0:98", "/fuse", "overlay")},
         false},
        {"a path no table places", "disk.img", root, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vexa::loops::LoopDevice loop;
        loop.name = "loop9";
        loop.backingFile = c.path;
        loop.noAnswer = true;
        std::vector<vexa::mounts::NamespaceTable> others;
        for (const std::string& table : c.others)
            others.push_back({vexa::mounts::Namespace{0, ::getpid()}, vexa::mounts::parse(table)});
        EXPECT_EQ(vexa::storage::mayShareFile(loop, written, vexa::mounts::parse(c.here), others),
                  c.mayShare);
    }
}

// A loop device whose file's file system does not answer is told by the mount that file lies on
// (placed from the mount table, nothing asked of it), never as if the file were a file system;
// by the file itself only when no mount holds it.
TEST(DiskStorage, AFileSystemThatDoesNotAnswerIsNamedByItsMountNotByTheFile)
{
    vexa::loops::LoopDevice loop;
    loop.backingFile = "/proc/images/hold.img";
    EXPECT_EQ(vexa::storage::notAnswering(loop), "the file system at /proc does not answer");
    loop.backingFile = "hold.img";
    EXPECT_EQ(vexa::storage::notAnswering(loop), "the file system at hold.img does not answer");
}

// The hot-plug watcher against real device events: loop disks this test attaches and detaches
// (root only). Other tests on the machine attach loop disks too, so the test asks only that
// its own changes are told, not that nothing else is.

#include "App/DiskHotplugWatcher.h"

#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <optional>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::processEventsUntil;

namespace {

using Concern = DiskHotplugWatcher::Concern;

struct ConcernCase {
    const char* what;
    DiskHotplugWatcher::Event event;
    std::optional<QSet<QByteArray>> listed;
    Concern expected;
};

const QSet<QByteArray> listed = {"vda", "sdb", "loop3"};

} // namespace

TEST(DiskHotplugWatcher, JudgesAnEventByTheDisksListed)
{
    const ConcernCase cases[] = {
        // Devices the disk tool never lists, and what is no add, remove or change.
        {"device mapper", {"add", "/devices/virtual/block/dm-0", "disk"}, listed, Concern::none},
        {"dm, list unknown", {"change", "/devices/virtual/block/dm-3", "disk"}, {}, Concern::none},
        {"zram", {"change", "/devices/virtual/block/zram0", "disk"}, {}, Concern::none},
        {"software RAID partition",
         {"add", "/devices/virtual/block/md0/md0p1", "partition"},
         listed,
         Concern::none},
        {"network block device",
         {"change", "/devices/virtual/block/nbd2", "disk"},
         listed,
         Concern::none},
        {"eMMC boot area",
         {"add", "/devices/platform/mmc/mmc0:0001/block/mmcblk0/mmcblk0boot0", "disk"},
         listed,
         Concern::none},
        {"driver bound",
         {"bind", "/devices/pci0000:00/0000:00:14.0/usb1/block/sdb", "disk"},
         listed,
         Concern::none},
        // A disk the list holds, or one it may come to hold.
        {"listed disk changed",
         {"change", "/devices/pci0000:00/virtio1/block/vda", "disk"},
         listed,
         Concern::list},
        {"partition of a listed disk re-read",
         {"remove", "/devices/pci0000:00/0000:00:14.0/usb1/block/sdb/sdb1", "partition"},
         listed,
         Concern::list},
        {"listed loop detached",
         {"change", "/devices/virtual/block/loop3", "disk"},
         listed,
         Concern::list},
        {"new drive",
         {"add", "/devices/pci0000:00/0000:00:14.0/usb2/block/sdc", "disk"},
         listed,
         Concern::list},
        {"medium in an empty reader",
         {"change", "/devices/pci0000:00/usb1/block/sdd", "disk"},
         listed,
         Concern::list},
        {"NVMe namespace",
         {"add", "/devices/pci0000:00/0000:01:00.0/nvme/nvme1/nvme1n1", "disk"},
         listed,
         Concern::list},
        // Loop devices the list lacks.
        {"loop made", {"add", "/devices/virtual/block/loop7", "disk"}, listed, Concern::none},
        {"loop removed", {"remove", "/devices/virtual/block/loop7", "disk"}, listed, Concern::none},
        {"loop made, list unknown",
         {"add", "/devices/virtual/block/loop7", "disk"},
         {},
         Concern::none},
        {"loop attached or detached",
         {"change", "/devices/virtual/block/loop7", "disk"},
         listed,
         Concern::loopAttached},
        {"partition of a loop the list lacks",
         {"add", "/devices/virtual/block/loop7/loop7p1", "partition"},
         listed,
         Concern::loopAttached},
        {"loop changed, list unknown",
         {"change", "/devices/virtual/block/loop7", "disk"},
         {},
         Concern::list},
        {"loop partition, list unknown",
         {"remove", "/devices/virtual/block/loop7/loop7p2", "partition"},
         {},
         Concern::list},
        {"loop made, list empty",
         {"add", "/devices/virtual/block/loop0", "disk"},
         QSet<QByteArray>{},
         Concern::none},
    };
    for (const ConcernCase& c : cases)
        EXPECT_EQ(DiskHotplugWatcher::concern(c.event, c.listed), c.expected) << c.what;
}

TEST(DiskHotplugWatcher, ALoopIsListableWithABackingFileAndASize)
{
    struct Case {
        const char* what;
        const char* backingFile; // nullptr: no loop folder at all
        const char* size;
        bool expected;
    };
    const Case cases[] = {
        {"attached", "/tmp/disk.img\n", "65536\n", true},
        {"detached", nullptr, "0\n", false},
        {"no backing file", "", "65536\n", false},
        {"empty image", "/tmp/empty.img\n", "0\n", false},
        {"gone", nullptr, nullptr, false},
    };
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    int number = 0;
    for (const Case& c : cases) {
        const QByteArray name = "loop" + QByteArray::number(number++);
        const QString folder = sys.path() + u'/' + QString::fromLatin1(name);
        if (c.size) {
            ASSERT_TRUE(QDir().mkpath(folder + u"/loop"_s));
            QFile size(folder + u"/size"_s);
            ASSERT_TRUE(size.open(QIODevice::WriteOnly));
            size.write(c.size);
        }
        if (c.backingFile) {
            QFile backing(folder + u"/loop/backing_file"_s);
            ASSERT_TRUE(backing.open(QIODevice::WriteOnly));
            backing.write(c.backingFile);
        }
        EXPECT_EQ(DiskHotplugWatcher::loopIsListable(sys.path(), name), c.expected) << c.what;
    }
}

TEST(DiskHotplugWatcher, AttachingAndDetachingALoopDiskIsToldWithinASecond)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::coreApplication();
    DiskHotplugWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    QSignalSpy spy(&watcher, &DiskHotplugWatcher::devicesChanged);

    // A partitioned disk: the disk and each partition send events, which come out together.
    std::optional<LoopDisk> disk;
    disk.emplace(32, u"label: gpt\nsize=8MiB\nsize=8MiB\n"_s);
    ASSERT_TRUE(disk->isValid()) << disk->error().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return spy.count() > 0; }, 3000)) << "attached";

    processEventsUntil([] { return false; }, 1500); // the burst is over
    spy.clear();
    disk.reset();
    EXPECT_TRUE(processEventsUntil([&] { return spy.count() > 0; }, 3000)) << "detached";
}

TEST(DiskHotplugWatcher, ABurstOfEventsGivesOneSignal)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::coreApplication();
    // A settle time longer than the whole burst: attaching a disk with four partitions sends
    // at least five events within a moment, and they end in one signal, a second after the
    // first event at the latest. Events of other tests may start or end the burst, but no
    // second signal can follow within a second of the first.
    DiskHotplugWatcher watcher(nullptr, 5000);
    QSignalSpy spy(&watcher, &DiskHotplugWatcher::devicesChanged);
    LoopDisk disk(32, u"label: gpt\nsize=4MiB\nsize=4MiB\nsize=4MiB\nsize=4MiB\n"_s);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() > 0; }, 3000));
    processEventsUntil([] { return false; }, 900);
    EXPECT_EQ(spy.count(), 1);
}

TEST(DiskHotplugWatcher, ARelabelIsTold)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::coreApplication();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s, u"Before"_s));
    DiskHotplugWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    watcher.setListedDisks(QSet<QByteArray>{disk.name().toLatin1()}); // as after a scan
    processEventsUntil([] { return false; }, 1500); // what making the disk sent is over
    QSignalSpy spy(&watcher, &DiskHotplugWatcher::devicesChanged);
    spy.clear();
    // The kernel sends nothing for a write to a device: the udev daemon, or the watcher itself
    // without one, notices the node closed after writing.
    ASSERT_TRUE(vexa::test::run(u"/sbin/e2label"_s, {disk.device(), u"After"_s}).ok());
    EXPECT_TRUE(processEventsUntil([&] { return spy.count() > 0; }, 3000));
}

TEST(DiskHotplugWatcher, ALoopDiskTheListLacksIsToldOnceAttachedAndAListedOneWhenDetached)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::coreApplication();
    DiskHotplugWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    // A known list without the disk: its events count because the loop is attached when the
    // burst is over.
    watcher.setListedDisks(QSet<QByteArray>{});
    QSignalSpy spy(&watcher, &DiskHotplugWatcher::devicesChanged);
    std::optional<LoopDisk> disk;
    disk.emplace(32, u"label: gpt\nsize=8MiB\n"_s);
    ASSERT_TRUE(disk->isValid()) << disk->error().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return spy.count() > 0; }, 3000)) << "attached";

    // Listed now: its detaching counts though the loop has no backing file left.
    watcher.setListedDisks(QSet<QByteArray>{disk->name().toLatin1()});
    processEventsUntil([] { return false; }, 1500); // the burst is over
    spy.clear();
    disk.reset();
    EXPECT_TRUE(processEventsUntil([&] { return spy.count() > 0; }, 3000)) << "detached";
}

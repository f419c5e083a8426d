// The hot-plug watcher against real device events: loop disks this test attaches and detaches
// (root only). Other tests on the machine attach loop disks too, so the test asks only that
// its own changes are told, not that nothing else is.

#include "App/DiskHotplugWatcher.h"

#include "VexaTestSupport.h"

#include <QSignalSpy>
#include <optional>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::processEventsUntil;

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
    processEventsUntil([] { return false; }, 1500); // what making the disk sent is over
    QSignalSpy spy(&watcher, &DiskHotplugWatcher::devicesChanged);
    spy.clear();
    // The kernel sends nothing for a write to a device: the udev daemon, or the watcher itself
    // without one, notices the node closed after writing.
    ASSERT_TRUE(vexa::test::run(u"/sbin/e2label"_s, {disk.device(), u"After"_s}).ok());
    EXPECT_TRUE(processEventsUntil([&] { return spy.count() > 0; }, 3000));
}

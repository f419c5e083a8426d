// Disk scan, eject and mount over fake engines.

#include "App/DiskMountTableWatcher.h"
#include "DiskStudioTestKit.h"
#include "Views/ScreenModels/DrivesOverviewModel.h"

#include <QSemaphore>
#include <atomic>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

// Both languages' toast for one case.
struct Toast {
    QString en;
    QString tr;
    bool error;
};

} // namespace

TEST(DiskStudioRefresh, RequestsDuringAScanShareOneMoreScanAfterIt)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    // The first two scans wait each at its own gate.
    Gate gates[2];
    std::atomic<int> scans = 0;
    s.fake().disks = {usbDisk(u"disk4"_s)};
    s.fake().onScan = [&] {
        if (const int n = scans++; n < 2)
            gates[n].wait();
        return s.fake().disks;
    };
    SignalCount flag(&vm, &DiskStudioViewModel::isScanningDisksChanged);
    const QFuture<void> first = vm.refreshAll();
    EXPECT_TRUE(vm.isScanningDisks());
    const QFuture<void> second = vm.refreshAll();
    const QFuture<void> third = vm.refreshAll();
    EXPECT_FALSE(second.isFinished()) << "waits for the scan that covers it";

    gates[0].open();
    ASSERT_TRUE(Studio::wait(first));
    ASSERT_TRUE(Studio::waitUntil([&] { return scans == 2; })) << "one more scan follows";
    EXPECT_FALSE(second.isFinished());
    EXPECT_FALSE(third.isFinished());
    EXPECT_TRUE(vm.isScanningDisks()) << "busy from the first scan to the last";
    gates[1].open();
    ASSERT_TRUE(Studio::wait(second));
    ASSERT_TRUE(Studio::wait(third));
    EXPECT_FALSE(vm.isScanningDisks()) << "no third scan";
    EXPECT_EQ(flag.size(), 2);
    EXPECT_EQ(s.fake().count(u"scan"_s), 2) << "one more scan for all requests made meanwhile";
    EXPECT_EQ(s.fake().count(u"smart"_s), 2);
    EXPECT_EQ(vm.physicalDisks().size(), 1);
    EXPECT_EQ(vm.lastScanAt(), s.clock.now);
    EXPECT_TRUE(s.tile());

    // With no scan running a request starts its own at once.
    const QFuture<void> later = vm.refreshAll();
    EXPECT_TRUE(vm.isScanningDisks());
    ASSERT_TRUE(Studio::wait(later));
    EXPECT_EQ(s.fake().count(u"scan"_s), 3);
}

// The mount table's events reach the view model as they do in the app; the scanner reads the
// machine (whether the stick's volume is mounted) and can be held before or after that read.
TEST(DiskStudioRefresh, AMountWhileARefreshRunsEndsShown)
{
    enum class Arrival { beforeTheRead, afterTheRead, afterTheScan };
    const struct Case {
        const char* what;
        Arrival arrival;
    } cases[] = {
        {"before the scan reads the disks", Arrival::beforeTheRead},
        {"after the scan read them, while it still runs", Arrival::afterTheRead},
        {"after the scan ended", Arrival::afterTheScan},
    };
    const QByteArray unmountedTable = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const QByteArray mountedTable =
        unmountedTable + "40 22 8:17 / /media/u/USB rw - vfat /dev/sdb1 rw\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        QTemporaryDir dir;
        const QString table = dir.filePath(u"mountinfo"_s);
        vexa::test::writeFile(table, unmountedTable);
        DiskMountTableWatcher watcher(table, DiskMountTableWatcher::Mode::polling, 20);
        int events = 0;
        QFuture<void> eventRefresh;
        QObject::connect(&watcher, &DiskMountTableWatcher::volumesChanged, &vm, [&] {
            ++events;
            eventRefresh = vm.refreshAll();
        });

        std::atomic<bool> mounted = false;
        std::atomic<int> scans = 0;
        Gate beforeRead, afterRead;
        s.fake().onScan = [&] {
            const bool held = scans++ == 0;
            if (held && c.arrival == Arrival::beforeTheRead)
                beforeRead.wait();
            const QList<PhysicalDiskInfo> disks = {
                usbDisk(u"disk4"_s, {mounted ? volume(u"disk4s1"_s, u"/media/u/USB"_s)
                                             : volume(u"disk4s1"_s, std::nullopt, false)})};
            if (held && c.arrival == Arrival::afterTheRead)
                afterRead.wait();
            return disks;
        };
        // The volume is mounted, and the mount table tells of it.
        const auto mount = [&] {
            mounted = true;
            vexa::test::writeFile(table, mountedTable);
            return Studio::waitUntil([&] { return events == 1; });
        };

        const QFuture<void> userRefresh = vm.refreshAll(); // Ctrl+R
        if (c.arrival == Arrival::afterTheScan) {
            ASSERT_TRUE(Studio::wait(userRefresh));
            ASSERT_TRUE(mount());
        } else {
            ASSERT_TRUE(Studio::waitUntil([&] { return scans == 1; }));
            ASSERT_TRUE(mount());
            EXPECT_FALSE(eventRefresh.isFinished()) << "it waits for a scan after this one";
            beforeRead.open();
            afterRead.open();
        }
        ASSERT_TRUE(Studio::wait(eventRefresh));
        ASSERT_EQ(vm.physicalDisks().size(), 1);
        ASSERT_EQ(vm.physicalDisks().first().volumes.size(), 1);
        EXPECT_TRUE(vm.physicalDisks().first().volumes.first().isMounted)
            << "shown when the refresh the event asked for ends";
        EXPECT_TRUE(Studio::wait(userRefresh));
        EXPECT_FALSE(vm.isScanningDisks());
        EXPECT_EQ(scans, 2);
        EXPECT_EQ(events, 1);
    }
}

TEST(DiskStudioRefresh, FillsTheLockTargetOnlyWhileItIsEmpty)
{
    struct Case {
        const char* what;
        QString before;
        QList<PhysicalDiskInfo> disks;
        QString after;
    } cases[] = {
        {"no external disk", {}, {internalDisk(u"disk0"_s, {volume(u"disk0s1"_s, u"/"_s)})}, {}},
        {"first external disk mounted",
         {},
         {internalDisk(u"disk0"_s, {volume(u"disk0s1"_s, u"/"_s)}),
          usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, {}, false), volume(u"disk4s2"_s, u"/media/B"_s),
                               volume(u"disk4s3"_s, u"/media/C"_s)})},
         u"/media/B"_s},
        {"only the first external disk counts",
         {},
         {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, {}, false)}),
          usbDisk(u"disk5"_s, {volume(u"disk5s1"_s, u"/media/USB"_s)})},
         {}},
        {"a mounted volume without a mount point",
         {},
         {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, {}), volume(u"disk4s2"_s, u"/media/B"_s)})},
         {}},
        {"spaces are a target",
         u"   "_s,
         {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/USB"_s)})},
         u"   "_s},
        {"the user's target stays",
         u"/home/me"_s,
         {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/USB"_s)})},
         u"/home/me"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Studio s;
        s.vm().setLockTargetPath(c.before);
        s.fake().disks = c.disks;
        ASSERT_TRUE(Studio::wait(s.vm().refreshAll()));
        EXPECT_EQ(s.vm().lockTargetPath(), c.after);
        EXPECT_EQ(s.fake().count(u"locks"_s), 0) << "a scan does not look for locks";
    }
}

TEST(DiskStudioRefresh, ChoosesTheFirstSafeFlashTargetOnlyWhileNoneWasChosen)
{
    const PhysicalDiskInfo system = internalDisk(u"disk0"_s);
    struct Case {
        const char* what;
        std::optional<QString> before;
        QList<PhysicalDiskInfo> disks;
        std::optional<QString> after;
        std::optional<QString> target; // the disk the flasher offers as target
    } cases[] = {
        {"nothing safe", std::nullopt, {system, imageDisk(u"disk3"_s)}, std::nullopt, std::nullopt},
        {"first safe disk",
         std::nullopt,
         {system, imageDisk(u"disk3"_s), usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)},
         u"disk4"_s,
         u"disk4"_s},
        {"a listed choice stays",
         u"disk5"_s,
         {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)},
         u"disk5"_s,
         u"disk5"_s},
        {"a choice the scan no longer lists stays chosen, with no target",
         u"disk9"_s,
         {system},
         u"disk9"_s,
         std::nullopt},
        {"and no other disk takes its place",
         u"disk9"_s,
         {system, usbDisk(u"disk6"_s)},
         u"disk9"_s,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Studio s;
        s.vm().setSelectedFlashDiskID(c.before);
        s.fake().disks = c.disks;
        ASSERT_TRUE(Studio::wait(s.vm().refreshAll()));
        EXPECT_EQ(s.vm().selectedFlashDiskID(), c.after);
        const auto target = s.vm().selectedFlashTargetDisk();
        EXPECT_EQ(target ? std::optional<QString>(target->id) : std::nullopt, c.target);
    }
}

TEST(DiskStudioRefresh, AChosenTargetThatLeftIsNoTargetUntilChosenAgain)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    PhysicalDiskInfo a = usbDisk(u"disk4"_s), b = usbDisk(u"disk5"_s);
    b.deviceNode = u"/dev/sdc"_s;
    s.fake().disks = {a, b};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    vm.setSelectedFlashDiskIDText(u"disk5"_s);
    ASSERT_EQ(vm.selectedFlashTargetDisk()->id, u"disk5"_s);
    EXPECT_FALSE(vm.departedFlashTarget());

    // B leaves: it stays chosen, but is no target; A is not put in its place.
    s.fake().disks = {a};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_EQ(vm.selectedFlashDiskIDText(), u"disk5"_s);
    EXPECT_FALSE(vm.selectedFlashTargetDisk());
    ASSERT_TRUE(vm.departedFlashTarget());
    EXPECT_EQ(vm.departedFlashTarget()->deviceNode, u"/dev/sdc"_s) << "as last listed";
    EXPECT_TRUE(vm.selectedFlashTargetDiskRecord().isEmpty());

    // Its identifier listed again (as a kernel without disk sequence numbers may give it to the
    // next disk at the node): still no target until the person chooses it.
    s.fake().disks = {a, b};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_FALSE(vm.selectedFlashTargetDisk());
    SignalCount targetChanges(&vm, &DiskStudioViewModel::selectedFlashTargetDiskChanged);
    vm.setSelectedFlashDiskIDText(u"disk5"_s);
    EXPECT_EQ(targetChanges.size(), 1);
    ASSERT_TRUE(vm.selectedFlashTargetDisk());
    EXPECT_FALSE(vm.departedFlashTarget());
}

TEST(DiskStudioRefresh, PointsTheSpeedTestAtAWritableExternalVolumeOnce)
{
    DiskVolumeInfo readOnly = volume(u"disk5s1"_s, u"/media/RO"_s);
    readOnly.isReadOnly = true;
    const QList<PhysicalDiskInfo> disks = {
        internalDisk(u"disk0"_s, {volume(u"disk0s1"_s, u"/"_s)}),
        imageDisk(u"disk3"_s, false, {volume(u"disk3s1"_s, u"/media/IMG"_s)}),
        usbDisk(u"disk5"_s, {readOnly, volume(u"disk5s2"_s, {})}),
        usbDisk(u"disk6"_s, {volume(u"disk6s1"_s, u"/media/FAST"_s)}),
    };
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().disks = disks;
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_EQ(vm.benchmarkTargetPath(), u"/media/FAST"_s)
        << "read-only volumes and volumes without a mount point are skipped";
    EXPECT_EQ(vm.benchmarkVolumeName(), u"Vol disk6s1"_s);

    // Once moved off the home folder, later scans leave the target alone while its volume stays.
    s.fake().disks = {usbDisk(u"disk7"_s, {volume(u"disk7s1"_s, u"/media/OTHER"_s)}), disks[3]};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_EQ(vm.benchmarkTargetPath(), u"/media/FAST"_s);
    EXPECT_EQ(vm.benchmarkVolumeName(), u"Vol disk6s1"_s);
}

// The speed test's target follows the drives list: once the volume it lies on is no longer
// mounted, there is no target (no other volume takes its place), and Start asks for a drive.
TEST(DiskStudioRefresh, TheSpeedTestKeepsNoTargetWhoseVolumeHasGone)
{
    const PhysicalDiskInfo fast = usbDisk(u"disk6"_s, {volume(u"disk6s1"_s, u"/media/FAST"_s)});
    const PhysicalDiskInfo other = usbDisk(u"disk7"_s, {volume(u"disk7s1"_s, u"/media/OTHER"_s)});
    for (const QString& target : {u"/media/FAST"_s, u"/media/FAST/bench"_s}) {
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(target.toStdString() + (language == VexaLanguage::tr ? " (tr)" : ""));
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            s.fake().disks = {fast, other};
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            vm.setBenchmarkTargetPath(target);
            vm.setBenchmarkVolumeName(u"FAST"_s);
            // Unmounted (still attached), then detached.
            s.fake().disks = {usbDisk(u"disk6"_s, {volume(u"disk6s1"_s, {}, false)}), other};
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            EXPECT_EQ(vm.benchmarkTargetPath(), QString());
            EXPECT_EQ(vm.benchmarkVolumeName(), QString());
            s.fake().disks = {other};
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            EXPECT_EQ(vm.benchmarkTargetPath(), QString());

            vm.startBenchmark();
            EXPECT_FALSE(vm.isBenchmarking());
            EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en
                                             ? u"Choose a drive for the speed test first."_s
                                             : u"Önce hız testi için bir disk seçin."_s);
            EXPECT_TRUE(vm.toastIsError());
            EXPECT_EQ(s.fake().count(u"benchmark"_s), 0);
        }
    }
}

TEST(DiskStudioRefresh, NamesTheHomeVolumeWhileTheSpeedTestStaysHome)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    const QString home = s.home.path();
    const QString parent = home.section(QLatin1Char('/'), 0, -2);
    DiskVolumeInfo root = volume(u"disk0s1"_s, u"/"_s);
    root.name = u"System"_s;
    DiskVolumeInfo holder = volume(u"disk0s2"_s, parent);
    holder.name = u"Scratch"_s;
    DiskVolumeInfo lookalike = volume(u"disk0s3"_s, home + u"x"_s);
    lookalike.name = u"Lookalike"_s;
    s.fake().disks = {internalDisk(u"disk0"_s, {root, lookalike, holder})};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_EQ(vm.benchmarkTargetPath(), home);
    EXPECT_EQ(vm.benchmarkVolumeName(), parent == u"/"_s ? u"System"_s : u"Scratch"_s);

    vm.setBenchmarkVolumeName(u"Mine"_s);
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_EQ(vm.benchmarkVolumeName(), u"Mine"_s) << "a name already there stays";
}

TEST(DiskStudioEject, OneDriveOutcomes)
{
    const PhysicalDiskInfo mounted = usbDisk(
        u"disk4"_s, {volume(u"disk4s1"_s, {}, false), volume(u"disk4s2"_s, u"/media/USB"_s)});
    const PhysicalDiskInfo unmounted = usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, {}, false)});
    // The refusal as the toast words it: the disk as the list names it (its node is not known
    // here), in the interface language of the moment.
    const auto refusal = [](const char* reason) {
        return DiskOperationError::ejectFailed(u"disk4"_s, QString::fromUtf8(reason))
            .errorDescription(u"Stick disk4"_s);
    };
    // Only a busy volume leads to the lock resolver; every other refusal is a toast alone.
    struct Case {
        const char* what;
        PhysicalDiskInfo disk;
        const char* reason; // why the eject fails; none: it succeeds
        VexaLanguage language;
        Toast toast; // a failure's text is its refusal, worded below in English
        QString lockTarget;
        bool busy = false; // the tool refused as busy (its status, not its words)
    } cases[] = {
        {"ejected",
         mounted,
         nullptr,
         VexaLanguage::en,
         {u"Safely ejected USB Stick."_s, {}, false},
         {}},
        {"ejected, Turkish",
         mounted,
         nullptr,
         VexaLanguage::tr,
         {{}, u"USB Stick güvenle çıkarıldı."_s, false},
         {}},
        {"busy with a mounted volume",
         mounted,
         "target is busy",
         VexaLanguage::en,
         {{}, {}, true},
         u"/media/USB"_s,
         true},
        {"busy without a mounted volume",
         unmounted,
         "target is busy",
         VexaLanguage::tr,
         {{}, {}, true},
         {},
         true},
        // A translated refusal is busy all the same; a path with the word in it is not.
        {"busy, told in another language",
         mounted,
         "umount: /media/USB: hedef meşgul.",
         VexaLanguage::en,
         {{}, {}, true},
         u"/media/USB"_s,
         true},
        {"another failure on a path named busy",
         mounted,
         "umount: /media/busy: not mounted.",
         VexaLanguage::en,
         {{}, {}, true},
         {}},
        {"not authorized",
         mounted,
         "Not authorized to eject disk4: no administrator approval was given.",
         VexaLanguage::en,
         {{}, {}, true},
         {}},
        {"disk gone", mounted, "Unable to find disk disk4", VexaLanguage::en, {{}, {}, true}, {}},
        {"tool error",
         mounted,
         "umount: /media/USB: not mounted.",
         VexaLanguage::en,
         {{}, {}, true},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        vm.setLanguage(c.language);
        // The errors word themselves in the current interface language: English here, whatever
        // the machine's.
        VexaLanguageInfo::setCurrent(VexaLanguage::en);
        s.fake().disks = {c.disk};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        vm.setLockTargetPath({});
        const bool fails = c.reason != nullptr;
        if (!fails)
            s.fake().disks.clear(); // gone from the rescan
        else
            s.fake().onEject = [reason = QString::fromUtf8(c.reason),
                                busy = c.busy](const QString& id) -> QString {
                throw DiskOperationError::ejectFailed(id, reason, busy);
            };
        ASSERT_TRUE(Studio::wait(vm.ejectDisk(u"disk4"_s, u"USB Stick"_s)));

        const QString toast = fails                            ? refusal(c.reason)
                              : c.language == VexaLanguage::en ? c.toast.en
                                                               : c.toast.tr;
        EXPECT_EQ(vm.toastMessage(), toast);
        EXPECT_EQ(vm.toastIsError(), c.toast.error);
        EXPECT_EQ(s.fake().count(u"scan"_s), 2) << "the list is read again after any outcome";
        EXPECT_EQ(s.logLines(), QStringList{fails ? u"warn eject Eject failed for disk4: "_s + toast
                                                  : u"info eject Ejected disk4 (USB Stick)"_s});
        // Not led to the resolver, the target is what the list read again fills in, as at the
        // start (the first mounted external volume, while none is set).
        EXPECT_EQ(vm.lockTargetPath(),
                  c.lockTarget.isEmpty() && fails && c.disk.volumes.back().isMounted
                      ? u"/media/USB"_s
                      : c.lockTarget);
        EXPECT_EQ(vm.activeTab(),
                  c.lockTarget.isEmpty() ? DiskWorkspaceTab::drives : DiskWorkspaceTab::locks);
        EXPECT_EQ(s.fake().count(u"locks"_s), c.lockTarget.isEmpty() ? 0 : 1);
        // The resolver knows the disk was reported busy: an empty scan cannot call it safe.
        EXPECT_EQ(vm.lockTargetReportedBusy(), !c.lockTarget.isEmpty());
        if (!c.lockTarget.isEmpty())
            EXPECT_TRUE(s.fake().calls().contains(u"locks /media/USB"_s));
    }
}

// Each drive that stays is named with why, in words, as a single eject tells it; one the tool
// did not refuse and nothing is known to hold is "not ejected", never "locked".
TEST(DiskStudioEject, AllExternalDrivesOutcomes)
{
    using Failures = QList<QPair<QString, QString>>;
    const DiskOperationError silent = DiskOperationError::ejectFailed(
        u"disk5"_s, u"the file system at /media/x does not answer"_s);
    const DiskOperationError gone =
        DiskOperationError::ejectFailed(u"disk5"_s, u"Unable to find disk disk5"_s);
    const DiskOperationError refused = DiskOperationError::ejectFailed(
        u"disk5"_s, u"Not authorized to eject disk5: no administrator approval was given."_s);
    const DiskOperationError deferred =
        DiskOperationError::ejectDeferred(u"disk5"_s, u"sleep (PID 7)"_s);
    struct Case {
        const char* what;
        QStringList ejected;
        Failures failed;
        std::vector<DiskOperationError> refusals;
        Toast toast;
        bool rescans;
    } cases[] = {
        {"nothing to eject",
         {},
         {},
         {},
         {u"No external drives mounted."_s, u"Bağlı harici disk yok."_s, false},
         false},
        {"one stayed for a reason of its own",
         {u"disk4"_s, u"disk6"_s},
         {{u"disk5"_s, u"cannot open /dev/sdc"_s}},
         {},
         // What stayed first: a notification cut at its end still says it.
         {u"1 drive not ejected: Stick disk5: cannot open /dev/sdc. Ejected 2: Stick disk4, "
          u"disk6."_s,
          u"1 disk çıkarılmadı: Stick disk5: cannot open /dev/sdc. 2 disk çıkarıldı: Stick disk4, "
          u"disk6."_s,
          true},
         true},
        {"a file system that does not answer",
         {u"disk4"_s},
         {{u"disk5"_s, silent.localizedDescription()}},
         {silent},
         // The tool's reason in the interface language, as the single eject words it.
         {u"1 drive not ejected: Stick disk5: %reason. Ejected 1: Stick disk4."_s,
          u"1 disk çıkarılmadı: Stick disk5: %reason. 1 disk çıkarıldı: Stick disk4."_s, true},
         true},
        {"not found",
         {},
         {{u"disk5"_s, gone.localizedDescription()}},
         {gone},
         {u"1 drive not ejected: Stick disk5: not found."_s,
          u"1 disk çıkarılmadı: Stick disk5: bulunamadı."_s, true},
         true},
        {"not authorized",
         {},
         {{u"disk5"_s, refused.localizedDescription()}},
         {refused},
         {u"1 drive not ejected: Stick disk5: no administrator approval was given."_s,
          u"1 disk çıkarılmadı: Stick disk5: yönetici onayı verilmedi."_s, true},
         true},
        {"left to the last user",
         {},
         {{u"disk5"_s, deferred.localizedDescription()}},
         {deferred},
         {u"1 drive not ejected: Stick disk5: still in use by sleep (PID 7); detached when the "
          u"last user closes it."_s,
          u"1 disk çıkarılmadı: Stick disk5: kullanan: sleep (PID 7); son kullanan kapattığında "
          u"ayrılacak."_s,
          true},
         true},
        {"nothing known to hold them",
         {},
         {{u"disk5"_s, {}}, {u"disk7"_s, {}}},
         {},
         // disk7 is not in the last scan: its identifier alone.
         {u"2 drives not ejected: Stick disk5: not ejected · disk7: not ejected."_s,
          u"2 disk çıkarılmadı: Stick disk5: çıkarılmadı · disk7: çıkarılmadı."_s, true},
         true},
        {"all ejected",
         {u"disk4"_s, u"disk6"_s},
         {},
         {},
         {u"Safely ejected 2 external drive(s)."_s, u"2 harici disk güvenle çıkarıldı."_s, false},
         true},
    };
    for (const Case& c : cases) {
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            VexaLanguageInfo::setCurrent(language);
            s.fake().disks = {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)};
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            s.fake().disks.clear(); // what a rescan would find
            s.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>&) {
                DiskDiscoveryEngine::EjectAllResult result{c.ejected, c.failed};
                result.refusals = c.refusals;
                return result;
            };
            ASSERT_TRUE(Studio::wait(vm.ejectAllExternalDrives()));
            EXPECT_EQ(vm.toastMessage(),
                      QString(language == VexaLanguage::en ? c.toast.en : c.toast.tr)
                          .replace(u"%reason"_s, silent.reasonDescription()));
            EXPECT_EQ(vm.toastIsError(), c.toast.error);
            EXPECT_EQ(s.fake().count(u"scan"_s), c.rescans ? 2 : 1);
            ASSERT_EQ(s.fake().ejectAllInputs.size(), 1);
            EXPECT_EQ(s.fake().ejectAllInputs[0].size(), 2) << "the last scan's disks";
            EXPECT_EQ(vm.physicalDisks().size(), c.rescans ? 0 : 2);
            EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::drives) << "nothing busy to look at";
        }
    }
}

// The unmounts change the mount table, whose watcher rescans while Eject All still runs: once it
// ends, the list no longer holds the drives that went, and its words name them all the same as
// the run saw them before it began, never by the tools' identifiers.
TEST(DiskStudioEject, AllNamesTheDrivesAsTheRunSawThemBeforeItBegan)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().disks = {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    s.fake().disks.clear();
    QSemaphore running;
    QSemaphore finish;
    s.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>&) {
        running.release();
        finish.acquire();
        return DiskDiscoveryEngine::EjectAllResult{{u"disk4"_s},
                                                   {{u"disk5"_s, u"cannot open /dev/sdc"_s}}};
    };
    const QFuture<void> ejectAll = vm.ejectAllExternalDrives();
    ASSERT_TRUE(Studio::waitUntil([&] { return running.tryAcquire(); }));
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    ASSERT_TRUE(vm.physicalDisks().isEmpty()) << "the rescan meanwhile lists neither drive";
    finish.release();
    ASSERT_TRUE(Studio::wait(ejectAll));
    EXPECT_EQ(vm.toastMessage(),
              u"1 drive not ejected: Stick disk5: cannot open /dev/sdc. Ejected 1: Stick disk4."_s);
}

// An eject the kernel leaves to the drive's last user (a program still holds it): the drive
// waits to be detached. Its card says so, for whom, and offers neither Eject nor Mount; the
// flasher, which had chosen it, chooses another drive and never that one. Once the list no
// longer shows it, nothing waits.
TEST(DiskStudioEject, ADriveLeftToItsLastUserWaitsToBeDetachedAndIsNoFlashTarget)
{
    const DiskOperationError deferred =
        DiskOperationError::ejectDeferred(u"disk4"_s, u"sleep (PID 7)"_s);
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "eject all" : "one drive");
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        s.fake().disks = {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/u/A"_s)}),
                          usbDisk(u"disk5"_s)};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        ASSERT_EQ(vm.selectedFlashDiskID(), u"disk4"_s);
        // What the rescan after the eject finds: the drive, its volume unmounted.
        s.fake().disks = {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, std::nullopt, false)}),
                          usbDisk(u"disk5"_s)};
        s.fake().onEject = [&](const QString&) -> QString { throw deferred; };
        s.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>&) {
            DiskDiscoveryEngine::EjectAllResult result{
                {u"disk5"_s}, {{u"disk4"_s, deferred.localizedDescription()}}};
            result.refusals.push_back(deferred);
            return result;
        };
        ASSERT_TRUE(Studio::wait(all ? vm.ejectAllExternalDrives()
                                     : vm.ejectDisk(u"disk4"_s, u"Stick disk4"_s)));
        EXPECT_EQ(vm.detachWait(u"disk4"_s), u"sleep (PID 7)"_s);
        EXPECT_EQ(vm.detachWait(u"disk5"_s), std::nullopt);
        EXPECT_EQ(vm.selectedFlashDiskID(), u"disk5"_s) << "the waiting drive is no target";

        DrivesOverviewModel drives;
        drives.setViewModelObject(&vm);
        const QAbstractListModel* cards = drives.externalCards();
        const QVariantMap card = cards->index(0).data(cards->roleNames().key("modelData")).toMap();
        ASSERT_EQ(card.value(u"id"_s).toString(), u"disk4"_s);
        EXPECT_EQ(card.value(u"smartText"_s).toString(),
                  u"Waiting to be detached: in use by sleep (PID 7); it goes when the last user "
                  u"closes it."_s);
        EXPECT_FALSE(card.value(u"showsEject"_s).toBool());
        const auto* volumes =
            qobject_cast<const QAbstractListModel*>(card.value(u"volumes"_s).value<QObject*>());
        ASSERT_TRUE(volumes && volumes->rowCount() == 1);
        EXPECT_FALSE(volumes->index(0)
                         .data(volumes->roleNames().key("modelData"))
                         .toMap()
                         .value(u"showsMount"_s)
                         .toBool());
        const QVariantMap other = cards->index(1).data(cards->roleNames().key("modelData")).toMap();
        EXPECT_TRUE(other.value(u"showsEject"_s).toBool()) << "the other drive as ever";

        // Its last user let go: the kernel detached it.
        s.fake().disks = {usbDisk(u"disk5"_s)};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        EXPECT_EQ(vm.detachWait(u"disk4"_s), std::nullopt);
    }
}

TEST(DiskStudioMount, ShowsTheOutcomeAndRescansOnlyAfterSuccess)
{
    for (const bool fails : {false, true}) {
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            const QString error = DiskOperationError::mountFailed(u"disk4s1"_s, u"no file system"_s)
                                      .localizedDescription();
            if (fails)
                s.fake().onMount = [](const QString& id) -> QString {
                    throw DiskOperationError::mountFailed(id, u"no file system"_s);
                };
            ASSERT_TRUE(Studio::wait(vm.mountVolume(u"disk4s1"_s, u"Data"_s)));
            const QString expected = fails                          ? error
                                     : language == VexaLanguage::en ? u"Mounted Data."_s
                                                                    : u"Data bağlandı."_s;
            EXPECT_EQ(vm.toastMessage(), expected);
            EXPECT_EQ(vm.toastIsError(), fails);
            EXPECT_EQ(s.fake().count(u"scan"_s), fails ? 0 : 1);
            EXPECT_TRUE(s.logLines().isEmpty());
        }
    }
}

// A mount that waits (behind an unmount of the volume that still writes back, a slow disk) is
// told on the volume's row as being mounted, without Mount, until it ends, and asked again
// meanwhile it is not run twice; whichever way it ends, the row is as the list shows it.
TEST(DiskStudioMount, AMountThatWaitsSaysSoUntilItEnds)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "fails" : "succeeds");
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        s.fake().disks = {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, {}, false)})};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        DrivesOverviewModel drives;
        drives.setViewModelObject(&vm);
        QSemaphore release;
        s.fake().onMount = [&](const QString& id) -> QString {
            release.acquire();
            if (fails)
                throw DiskOperationError::mountFailed(id, u"no file system"_s);
            return {};
        };
        const auto row = [&] {
            const QAbstractListModel* cards = drives.externalCards();
            const QVariantMap card =
                cards->index(0).data(cards->roleNames().key("modelData")).toMap();
            const auto* volumes =
                qobject_cast<const QAbstractListModel*>(card.value(u"volumes"_s).value<QObject*>());
            return volumes->index(0).data(volumes->roleNames().key("modelData")).toMap();
        };
        const QFuture<void> mount = vm.mountVolume(u"disk4s1"_s, u"Data"_s);
        const QFuture<void> again = vm.mountVolume(u"disk4s1"_s, u"Data"_s);
        EXPECT_EQ(vm.mountingVolumes(), QStringList{u"disk4s1"_s});
        EXPECT_TRUE(row().value(u"capacityText"_s).toString().endsWith(u" · Mounting…"_s))
            << row().value(u"capacityText"_s).toString().toStdString();
        EXPECT_FALSE(row().value(u"showsMount"_s).toBool());
        if (!fails)
            s.fake().disks = {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/Data"_s)})};
        release.release();
        ASSERT_TRUE(Studio::wait(mount));
        ASSERT_TRUE(Studio::wait(again));
        EXPECT_EQ(s.fake().count(u"mount"_s), 1);
        EXPECT_TRUE(vm.mountingVolumes().isEmpty());
        EXPECT_EQ(row().value(u"showsMount"_s).toBool(), fails);
        EXPECT_EQ(row().value(u"mountPoint"_s).toString(), fails ? QString() : u"/media/Data"_s);
    }
}

// An eject that waits for another program to let go: the disk is not ejected, the toast says so
// (the error's own words, checked in both languages with the error), names the drive and the
// holder, and
// the list is read again (the volumes are unmounted by now).
TEST(DiskStudioEject, AnEjectLeftToTheLastUserSaysItIsNotEjected)
{
    const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().disks = {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/USB"_s)})};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    const DiskOperationError deferred =
        DiskOperationError::ejectDeferred(u"disk4"_s, u"sleep (PID 7)"_s);
    s.fake().onEject = [&](const QString&) -> QString { throw deferred; };
    ASSERT_TRUE(Studio::wait(vm.ejectDisk(u"disk4"_s, u"USB Stick"_s)));
    // The drive named as every other failure names it, not by the tool's identifier.
    EXPECT_EQ(vm.toastMessage(), u"Stick disk4 is not ejected: it is still in use by sleep (PID "
                                 u"7) and will be detached when the last user closes it."_s);
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_EQ(s.fake().count(u"scan"_s), 2);
    EXPECT_EQ(s.fake().count(u"locks"_s), 0);
}

// Every toast of the scan, eject and mount actions, in both languages. A success names what the
// caller showed; a failure names the drive or volume as a person knows it (its label, else the
// drive's name, with the node), never by the tools' identifier, which changes from one attach to
// the next.
TEST(DiskStudioToasts, EveryDiskActionToastInBothLanguages)
{
    PhysicalDiskInfo sandisk = usbDisk(u"disk4"_s);
    sandisk.mediaName = u"SanDisk Ultra"_s;
    sandisk.deviceNode = u"/dev/sdb"_s;
    DiskVolumeInfo labelled = volume(u"disk4s1"_s, {}, false);
    labelled.name = u"WALKSTICK"_s;
    labelled.deviceNode = u"/dev/sdb1"_s;
    DiskVolumeInfo unlabelled = volume(u"disk4s2"_s, {}, false);
    unlabelled.name = unlabelled.id; // what the scan names a volume without a label
    unlabelled.deviceNode = u"/dev/sdb2"_s;
    sandisk.volumes = {labelled, unlabelled};
    PhysicalDiskInfo other = usbDisk(u"disk5"_s);
    other.deviceNode = u"/dev/sdc"_s;

    using Action = std::function<QFuture<void>(DiskStudioViewModel&, FakeEngines&)>;
    const auto ejectAll = [](QStringList ejected, QList<QPair<QString, QString>> failed) {
        return Action([=](DiskStudioViewModel& vm, FakeEngines& fake) {
            fake.onEjectAll = [=](const QList<PhysicalDiskInfo>&) {
                return DiskDiscoveryEngine::EjectAllResult{ejected, failed};
            };
            return vm.ejectAllExternalDrives();
        });
    };
    const auto eject = [](QString reason) {
        return Action([=](DiskStudioViewModel& vm, FakeEngines& fake) {
            if (!reason.isEmpty())
                fake.onEject = [=](const QString& id) -> QString {
                    throw DiskOperationError::ejectFailed(id, reason);
                };
            return vm.ejectDisk(u"disk4"_s, u"SanDisk Ultra"_s);
        });
    };
    // The disk tool's refusal that names the disk by its identifier.
    const auto stillHeld = [](const QString& id) {
        return DiskOperationError::ejectFailed(
            id, DiskToolReason({{u"still-held"_s, {id}}, {u"in-use-by"_s, {u"sleep (PID 7)"_s}}}));
    };
    const auto ejectRefused = [=] {
        return Action([=](DiskStudioViewModel& vm, FakeEngines& fake) {
            fake.onEject = [=](const QString& id) -> QString { throw stillHeld(id); };
            return vm.ejectDisk(u"disk4"_s, u"SanDisk Ultra"_s);
        });
    };
    const auto ejectAllRefused = [=] {
        return Action([=](DiskStudioViewModel& vm, FakeEngines& fake) {
            fake.onEjectAll = [=](const QList<PhysicalDiskInfo>&) {
                const DiskOperationError refusal = stillHeld(u"disk5"_s);
                return DiskDiscoveryEngine::EjectAllResult{
                    {u"disk4"_s}, {{u"disk5"_s, refusal.localizedDescription()}}, {refusal}};
            };
            return vm.ejectAllExternalDrives();
        });
    };
    const auto mount = [](QString volumeID, QString name, QString reason) {
        return Action([=](DiskStudioViewModel& vm, FakeEngines& fake) {
            if (!reason.isEmpty())
                fake.onMount = [=](const QString& id) -> QString {
                    throw DiskOperationError::mountFailed(id, reason);
                };
            return vm.mountVolume(volumeID, name);
        });
    };
    const struct {
        const char* what;
        Action action;
        Toast toast;
    } cases[] = {
        {"eject all, nothing there",
         ejectAll({}, {}),
         {u"No external drives mounted."_s, u"Bağlı harici disk yok."_s, false}},
        {"eject all, one stayed",
         ejectAll({u"disk4"_s}, {{u"disk5"_s, u"busy"_s}}),
         {u"1 drive not ejected: Stick disk5 (/dev/sdc): busy. Ejected 1: SanDisk Ultra "
          u"(/dev/sdb)."_s,
          u"1 disk çıkarılmadı: Stick disk5 (/dev/sdc): busy. 1 disk çıkarıldı: SanDisk Ultra "
          u"(/dev/sdb)."_s,
          true}},
        {"eject all, every drive",
         ejectAll({u"disk4"_s, u"disk5"_s}, {}),
         {u"Safely ejected 2 external drive(s)."_s, u"2 harici disk güvenle çıkarıldı."_s, false}},
        {"eject one",
         eject({}),
         {u"Safely ejected SanDisk Ultra."_s, u"SanDisk Ultra güvenle çıkarıldı."_s, false}},
        {"eject one fails",
         eject(u"umount: /media/WALKSTICK: not mounted."_s),
         {u"Could not eject SanDisk Ultra (/dev/sdb): umount: /media/WALKSTICK: not mounted."_s,
          u"SanDisk Ultra (/dev/sdb) çıkarılamadı: umount: /media/WALKSTICK: not mounted."_s,
          true}},
        {"eject one refused, the tool naming the disk by its identifier",
         ejectRefused(),
         {u"Could not eject SanDisk Ultra (/dev/sdb): Disk SanDisk Ultra (/dev/sdb) is still in "
          u"use; it was not ejected; in use by sleep (PID 7)"_s,
          u"SanDisk Ultra (/dev/sdb) çıkarılamadı: SanDisk Ultra (/dev/sdb) diski hâlâ "
          u"kullanımda; çıkarılmadı; kullanan: sleep (PID 7)"_s,
          true}},
        {"eject all, one refused, the tool naming it by its identifier: its holder first",
         ejectAllRefused(),
         {u"1 drive not ejected: Stick disk5 (/dev/sdc): in use by sleep (PID 7); Disk Stick "
          u"disk5 (/dev/sdc) is still in use; it was not ejected. Ejected 1: SanDisk Ultra "
          u"(/dev/sdb)."_s,
          u"1 disk çıkarılmadı: Stick disk5 (/dev/sdc): kullanan: sleep (PID 7); Stick disk5 "
          u"(/dev/sdc) diski hâlâ kullanımda; çıkarılmadı. 1 disk çıkarıldı: SanDisk Ultra "
          u"(/dev/sdb)."_s,
          true}},
        {"mount",
         mount(u"disk4s1"_s, u"WALKSTICK"_s, {}),
         {u"Mounted WALKSTICK."_s, u"WALKSTICK bağlandı."_s, false}},
        {"mount fails",
         mount(u"disk4s1"_s, u"WALKSTICK"_s, u"no file system"_s),
         {u"Could not mount WALKSTICK (/dev/sdb1): no file system"_s,
          u"WALKSTICK (/dev/sdb1) bağlanamadı: no file system"_s, true}},
        {"mount of a volume without a label fails",
         mount(u"disk4s2"_s, u"disk4s2"_s, u"no file system"_s),
         {u"Could not mount SanDisk Ultra (/dev/sdb2): no file system"_s,
          u"SanDisk Ultra (/dev/sdb2) bağlanamadı: no file system"_s, true}},
    };
    for (const auto& c : cases) {
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            // An error words itself in the current interface language.
            VexaLanguageInfo::setCurrent(language);
            s.fake().disks = {sandisk, other};
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            ASSERT_TRUE(Studio::wait(c.action(vm, s.fake())));
            EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? c.toast.en : c.toast.tr);
            EXPECT_EQ(vm.toastIsError(), c.toast.error);
        }
    }
}

// A busy eject may unmount the volumes before the busy one: the list is read again, the toast
// says which volumes the eject unmounted and which stay mounted, and the lock resolver opens on
// the mount the refusal names while it is still mounted (else on the disk's first volume still
// mounted; with none, not at all: the folder of an unmounted volume may be gone).
TEST(DiskStudioEject, ABusyEjectOpensTheResolverOnTheVolumeItNames)
{
    const PhysicalDiskInfo two = usbDisk(
        u"disk4"_s, {volume(u"disk4s1"_s, u"/media/A"_s), volume(u"disk4s2"_s, u"/media/B"_s)});
    const PhysicalDiskInfo one =
        usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, {}, false), volume(u"disk4s2"_s, u"/media/B"_s)});
    const PhysicalDiskInfo none =
        usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, {}, false), volume(u"disk4s2"_s, {}, false)});
    const QString refused = u"Could not eject Stick disk4: "_s;
    const struct {
        const char* what;
        PhysicalDiskInfo disk;
        PhysicalDiskInfo after; // what the list read after the refusal finds
        QString named;          // the mount the refusal names
        QString opened;         // none: the resolver is not opened
        QString left;           // what the toast says after the refusal's own words
    } cases[] = {
        {"the second volume busy", two, two, u"/media/B"_s, u"/media/B"_s, {}},
        {"the first volume busy", two, two, u"/media/A"_s, u"/media/A"_s, {}},
        {"only one volume mounted", one, one, u"/media/B"_s, u"/media/B"_s, {}},
        {"no mount named", two, two, {}, u"/media/A"_s, {}},
        {"the first volume unmounted before the refusal", two, one, u"/media/B"_s, u"/media/B"_s,
         u" Unmounted: Vol disk4s1. Still mounted: Vol disk4s2."_s},
        {"the named volume unmounted by now", two, one, u"/media/A"_s, u"/media/B"_s,
         u" Unmounted: Vol disk4s1. Still mounted: Vol disk4s2."_s},
        {"every volume unmounted",
         two,
         none,
         u"/media/B"_s,
         {},
         u" Unmounted: Vol disk4s1, Vol disk4s2."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const vexa::test::ScopedEnv english("LANGUAGE", QByteArray("en"));
        VexaLanguageInfo::setCurrent(VexaLanguage::en);
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        s.fake().disks = {c.disk};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        vm.setLockTargetPath({});
        const DiskOperationError refusal = DiskOperationError::ejectFailed(
            u"disk4"_s, c.named + u" is busy; in use by bash (PID 7)"_s, true, c.named);
        s.fake().onEject = [&](const QString&) -> QString {
            s.fake().disks = {c.after};
            throw refusal;
        };
        ASSERT_TRUE(Studio::wait(vm.ejectDisk(u"disk4"_s, u"USB"_s)));
        EXPECT_EQ(vm.toastMessage(), refused + refusal.reasonDescription() + c.left);
        EXPECT_EQ(s.fake().count(u"scan"_s), 2) << "the list is read again";
        EXPECT_EQ(vm.lockTargetPath(), c.opened);
        EXPECT_EQ(vm.activeTab(),
                  c.opened.isEmpty() ? DiskWorkspaceTab::drives : DiskWorkspaceTab::locks);
        EXPECT_EQ(s.fake().count(u"locks"_s), c.opened.isEmpty() ? 0 : 1);
        if (!c.opened.isEmpty())
            EXPECT_EQ(s.fake().calls().last(), u"locks "_s + c.opened);
        EXPECT_EQ(vm.lockTargetReportedBusy(), !c.opened.isEmpty());
    }
}

// A successful eject takes the lock target on its disk with it: no verdict of a gone path stays.
// A target elsewhere stays.
TEST(DiskStudioEject, AnEjectedVolumeLeavesNoLockTargetBehind)
{
    for (const bool all : {false, true}) {
        for (const QString& target : {u"/media/A/photos"_s, u"/srv/share"_s}) {
            SCOPED_TRACE((all ? "eject all, " : "eject one, ") + target.toStdString());
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            s.fake().disks = {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/A"_s)})};
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            s.fake().onScanLocks = [](const QString&) {
                return std::vector<VolumeLockProcess>{lockHolder(3999999, u"sleep"_s)};
            };
            ASSERT_TRUE(Studio::wait(vm.inspectLocks(target)));
            s.fake().disks.clear();
            s.fake().onEjectAll = [](const QList<PhysicalDiskInfo>&) {
                return DiskDiscoveryEngine::EjectAllResult{{u"disk4"_s}, {}};
            };
            ASSERT_TRUE(Studio::wait(all ? vm.ejectAllExternalDrives()
                                         : vm.ejectDisk(u"disk4"_s, u"USB"_s)));
            const bool gone = target.startsWith(u"/media/A"_s);
            EXPECT_EQ(vm.lockTargetPath(), gone ? QString() : target);
            EXPECT_EQ(vm.lockProcesses().empty(), gone);
        }
    }
}

// Eject All with a drive that stays busy names what holds it, as a single eject does, and opens
// the lock resolver on its busy volume.
TEST(DiskStudioEject, EjectAllNamesWhatHoldsABusyDriveAndLeadsToIt)
{
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        SCOPED_TRACE(language == VexaLanguage::en ? "en" : "tr");
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        vm.setLanguage(language);
        const PhysicalDiskInfo busyDisk = usbDisk(
            u"disk4"_s, {volume(u"disk4s1"_s, u"/media/A"_s), volume(u"disk4s2"_s, u"/media/B"_s)});
        s.fake().disks = {busyDisk, usbDisk(u"disk5"_s), usbDisk(u"disk6"_s)};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        s.fake().disks = {busyDisk}; // what a rescan finds
        const DiskOperationError busy = DiskOperationError::ejectFailed(
            u"disk4"_s, u"/media/B is busy; in use by bash (PID 7)"_s, true, u"/media/B"_s);
        s.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>&) {
            DiskDiscoveryEngine::EjectAllResult result{
                {u"disk5"_s}, {{u"disk4"_s, u"busy"_s}, {u"disk6"_s, u"gone"_s}}};
            result.refusals.push_back(busy);
            return result;
        };
        ASSERT_TRUE(Studio::wait(vm.ejectAllExternalDrives()));
        // The reason in the words a single eject's toast has for it.
        const QString held =
            u"Stick disk4: "_s + busy.reasonDescription() + u" · Stick disk6: gone"_s;
        EXPECT_TRUE(held.contains(u"bash (PID 7)"_s));
        EXPECT_EQ(vm.toastMessage(),
                  language == VexaLanguage::en
                      ? u"2 drives not ejected: "_s + held + u". Ejected 1: Stick disk5."_s
                      : u"2 disk çıkarılmadı: "_s + held + u". 1 disk çıkarıldı: Stick disk5."_s);
        EXPECT_TRUE(vm.toastIsError());
        EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::locks);
        EXPECT_EQ(vm.lockTargetPath(), u"/media/B"_s);
        EXPECT_TRUE(vm.lockTargetReportedBusy());
        EXPECT_EQ(s.fake().count(u"scan"_s), 2);
        EXPECT_EQ(s.fake().calls().last(), u"locks /media/B"_s);
    }
}

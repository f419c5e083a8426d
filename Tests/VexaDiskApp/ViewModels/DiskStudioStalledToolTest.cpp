// A lock scan and an eject whose tool never answers (one waiting on a file system whose daemon
// has hung): Stop ends either, and the action's deadline ends either without Stop. The tool is
// a real process the runner starts; neither says "safe" nor "ejected".

#include "DiskStudioTestKit.h"

#include "Views/ScreenModels/DrivesOverviewModel.h"
#include "Views/Studio/StudioScreensModel.h"

#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "System/VexaProcessRunner.h"
#include "Utilities/VexaByteFormatter.h"
#include "VexaSlowLoopDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

// A tool that answers nothing until it is ended.
class SilentTool {
public:
    SilentTool()
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho $$ >> \"$0.pids\"\nexec sleep 600\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return dir_.filePath(u"silent-tool"_s); }
    // The processes the tool ran as, oldest first.
    QList<pid_t> pids() const
    {
        QFile file(path() + u".pids"_s);
        QList<pid_t> pids;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    pids << pid_t(line.toInt());
        return pids;
    }
    // Runs the tool as an engine runs its helper; throws once the action's token ends it.
    void run() const { VexaProcessRunner::run(path()); }

private:
    QTemporaryDir dir_;
};

// Long enough that an action ends by it only when nothing else ends it.
constexpr qint64 kNeverMs = 600'000;
constexpr qint64 kShortMs = 300;

} // namespace

TEST(DiskStudioStalledTool, StopOrTheDeadlineEndsALockScanWithoutAVerdict)
{
    struct Case {
        const char* what;
        bool stop;
        QString en;
        QString tr;
    } cases[] = {
        {"stopped from the screen", true,
         u"The scan was stopped before it finished: what holds /media/USB is not known."_s,
         u"Tarama bitmeden durduruldu: /media/USB yolunu neyin tuttuğu bilinmiyor."_s},
        {"out of time", false,
         u"The scan did not finish in time: a file system it looks at does not answer. What "
         u"holds /media/USB is not known."_s,
         u"Tarama zamanında bitmedi: baktığı bir dosya sistemi yanıt vermiyor. /media/USB "
         u"yolunu neyin tuttuğu bilinmiyor."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SilentTool tool;
        DiskStudioServices::Deadlines deadlines;
        deadlines.lockScanMs = c.stop ? kNeverMs : kShortMs;
        Studio s(nullptr, true, deadlines);
        DiskStudioViewModel& vm = s.vm();
        const StudioScreensModel screens(&vm);
        s.fake().onLockTargetFacts = [](const QString&) { return LockTargetFacts(); };
        s.fake().onScanLocks = [&tool](const QString&) {
            tool.run();
            return std::vector<VolumeLockProcess>{};
        };
        vm.setLockTargetPath(u"/media/USB"_s);
        const QFuture<void> scan = vm.scanLocksForTarget();
        EXPECT_TRUE(vm.isScanningLocks());
        EXPECT_EQ(screens.lockResultState(), u"scanning"_s) << "the state that offers Stop";
        if (c.stop) {
            ASSERT_TRUE(Studio::waitUntil([&] { return s.fake().count(u"locks"_s) == 1; }));
            vm.stopLockScan();
            // At once: no wait for the tool to go.
            EXPECT_FALSE(vm.isScanningLocks());
            EXPECT_EQ(screens.lockEmptyText(), c.en);
        }
        // The tool is ended: the scan's work finishes well before the tool's own end.
        ASSERT_TRUE(Studio::wait(scan));
        EXPECT_FALSE(vm.isScanningLocks());
        EXPECT_TRUE(vm.lockProcesses().empty());
        EXPECT_EQ(screens.lockEmptySymbol(), u"exclamationmark.triangle.fill"_s);
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            vm.setLanguage(language);
            EXPECT_EQ(screens.lockEmptyText(), language == VexaLanguage::en ? c.en : c.tr);
        }
        vm.setLanguage(VexaLanguage::en);

        // The next scan that finishes tells its verdict again.
        s.fake().onScanLocks = [](const QString&) { return std::vector<VolumeLockProcess>{}; };
        ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget()));
        EXPECT_FALSE(vm.lockScanStopped());
        EXPECT_FALSE(vm.lockScanNoAnswer().has_value());
        EXPECT_NE(screens.lockEmptyText(), c.en);
    }
}

// The disk engine runs the silent tool as its disk tool; the drive list is a fake one.
TEST(DiskStudioStalledTool, AnEjectOutOfTimeSaysTheDriveWasNotEjected)
{
    const SilentTool tool;
    const DiskDiscoveryEngine discovery(tool.path());
    struct Case {
        const char* what;
        bool all;
        QString en;
        QString tr;
    } cases[] = {
        {"one drive", false,
         u"USB Stick was not ejected: the disk tool did not answer in time, as a file system it "
         u"looks at does not answer. The drive may still be in use."_s,
         u"USB Stick çıkarılmadı: disk aracı zamanında yanıt vermedi, çünkü baktığı bir dosya "
         u"sistemi yanıt vermiyor. Disk hâlâ kullanımda olabilir."_s},
        {"every external drive", true,
         u"1 drive not ejected: Stick disk4: the disk tool did not answer in time."_s,
         u"1 disk çıkarılmadı: Stick disk4: disk aracı zamanında yanıt vermedi."_s},
    };
    for (const Case& c : cases)
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            DiskStudioServices::Deadlines deadlines;
            deadlines.ejectMs = kShortMs;
            Studio s(nullptr, true, deadlines);
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            s.fake().disks = {usbDisk(u"disk4"_s)};
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            s.fake().onEject = [&](const QString& id) { return discovery.eject(id); };
            s.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>& disks) {
                return discovery.ejectAllExternal(disks);
            };
            ASSERT_TRUE(Studio::wait(c.all ? vm.ejectAllExternalDrives()
                                           : vm.ejectDisk(u"disk4"_s, u"USB Stick"_s)));
            EXPECT_TRUE(vm.toastIsError());
            EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? c.en : c.tr);
        }
}

namespace {

// The record of the drive `id` in a list model of the screens (its "modelData" role).
QVariantMap cardOf(const QAbstractListModel* cards, const QString& id)
{
    const int role = cards->roleNames().key("modelData");
    for (int row = 0; row < cards->rowCount(); ++row) {
        const QVariantMap card = cards->index(row).data(role).toMap();
        if (card.value(u"id"_s) == id)
            return card;
    }
    return {};
}

QVariantMap popoverRowOf(const StudioScreensModel& screens, const QString& id)
{
    for (const QVariant& row : screens.popoverDisks())
        if (row.toMap().value(u"id"_s) == id)
            return row.toMap();
    return {};
}

// The volume row of a card: its record as the view gets it.
QVariantMap volumeRowOf(const QVariantMap& card, int row = 0)
{
    const auto* volumes =
        qobject_cast<const QAbstractListModel*>(card.value(u"volumes"_s).value<QObject*>());
    if (!volumes)
        return {};
    return volumes->index(row).data(volumes->roleNames().key("modelData")).toMap();
}

} // namespace

// While the eject of a drive runs (alone, or within eject all) its card and its popover row say
// so and offer Stop, and it is not started twice; Stop ends the disk tool, the drive is told as
// not ejected, and the list is scanned again.
TEST(DiskStudioStalledTool, StopEndsARunningEjectAndTellsTheDriveWasNotEjected)
{
    struct Case {
        const char* what;
        bool all;
        bool stopFromDrive; // else from Eject All
        QString en;
        QString tr;
    } cases[] = {
        {"one drive", false, true,
         u"USB Stick was not ejected: the eject was stopped. The drive may still be in use."_s,
         u"USB Stick çıkarılmadı: çıkarma durduruldu. Disk hâlâ kullanımda olabilir."_s},
        {"every external drive, stopped from Eject All", true, false,
         u"2 drives not ejected: Stick disk4: the eject was stopped · Stick disk5: the eject "
         u"was stopped."_s,
         u"2 disk çıkarılmadı: Stick disk4: çıkarma durduruldu · Stick disk5: çıkarma "
         u"durduruldu."_s},
        {"every external drive, stopped from a drive", true, true,
         u"2 drives not ejected: Stick disk4: the eject was stopped · Stick disk5: the eject "
         u"was stopped."_s,
         u"2 disk çıkarılmadı: Stick disk4: çıkarma durduruldu · Stick disk5: çıkarma "
         u"durduruldu."_s},
    };
    for (const Case& c : cases)
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            const SilentTool tool;
            const DiskDiscoveryEngine discovery(tool.path());
            DiskStudioServices::Deadlines deadlines;
            deadlines.ejectMs = kNeverMs;
            Studio s(nullptr, true, deadlines);
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            s.fake().disks = {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)};
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            const StudioScreensModel screens(&vm);
            DrivesOverviewModel drives;
            drives.setViewModelObject(&vm);
            s.fake().onEject = [&](const QString& id) { return discovery.eject(id); };
            s.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>& disks) {
                return discovery.ejectAllExternal(disks);
            };
            const QFuture<void> eject =
                c.all ? vm.ejectAllExternalDrives() : vm.ejectDisk(u"disk4"_s, u"USB Stick"_s);
            ASSERT_TRUE(Studio::waitUntil([&] { return tool.pids().size() == 1; }));

            // Each drive it covers is ejecting, with Stop; the other one is not.
            const QString ejecting =
                language == VexaLanguage::en ? u"Ejecting…"_s : u"Çıkarılıyor…"_s;
            for (const QString& id : {u"disk4"_s, u"disk5"_s}) {
                SCOPED_TRACE(id.toStdString());
                const bool covered = c.all || id == u"disk4"_s;
                EXPECT_EQ(vm.ejectProgress(id),
                          covered ? DiskEjectProgress::ejecting : DiskEjectProgress::idle);
                for (const QVariantMap& record :
                     {popoverRowOf(screens, id), cardOf(drives.externalCards(), id)}) {
                    EXPECT_EQ(record.value(u"isEjecting"_s).toBool(), covered);
                    EXPECT_EQ(record.value(u"ejectStateText"_s).toString(),
                              covered ? ejecting : QString());
                    EXPECT_EQ(record.value(u"stopEnabled"_s).toBool(), covered);
                }
            }
            // Eject All stops the one it started; beside a single eject it can still eject the
            // other drive.
            const QVariantMap all = screens.ejectAllButton();
            EXPECT_EQ(all.value(u"stops"_s).toBool(), c.all);
            EXPECT_TRUE(all.value(u"isEnabled"_s).toBool());
            // Asked again meanwhile, the drive's eject is the one that runs.
            const QFuture<void> again = vm.ejectDisk(u"disk4"_s, u"USB Stick"_s);
            if (c.all)
                vm.ejectAllExternalDrives();

            if (c.stopFromDrive)
                drives.stopEject(u"disk4"_s);
            else
                vm.stopEjectAll();
            EXPECT_EQ(vm.ejectProgress(u"disk4"_s), DiskEjectProgress::stopping);
            EXPECT_FALSE(popoverRowOf(screens, u"disk4"_s).value(u"stopEnabled"_s).toBool());
            ASSERT_TRUE(Studio::wait(eject));
            ASSERT_TRUE(Studio::wait(again));

            EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? c.en : c.tr);
            EXPECT_TRUE(vm.toastIsError());
            for (const QString& line : s.logLines())
                EXPECT_FALSE(line.startsWith(u"info eject Ejected"_s)) << line.toStdString();
            EXPECT_EQ(s.fake().count(u"eject"_s), c.all ? 0 : 1);
            EXPECT_EQ(s.fake().count(u"ejectAll"_s), c.all ? 1 : 0);
            for (const QString& id : {u"disk4"_s, u"disk5"_s}) {
                EXPECT_EQ(vm.ejectProgress(id), DiskEjectProgress::idle);
                EXPECT_FALSE(popoverRowOf(screens, id).value(u"showsStop"_s).toBool());
            }
            EXPECT_FALSE(screens.ejectAllButton().value(u"stops"_s).toBool());
            // The stopped tool is gone (the runner has reaped it), and no other ran after it.
            ASSERT_EQ(tool.pids().size(), 1);
            errno = 0;
            EXPECT_EQ(::kill(tool.pids().front(), 0), -1);
            EXPECT_EQ(errno, ESRCH);
            // The list was scanned again: some volumes may have been unmounted meanwhile.
            EXPECT_EQ(s.fake().count(u"scan"_s), 2);
            EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::drives);
        }
}

// A drive list that failed (its tool out of time beside a disk that does not answer, or failing)
// is no machine without drives: the last list stays on the screens (cards, popover, Eject All,
// the speed test's target) with a line saying what did not answer; with no list read before,
// the empty state says so in place of "No Visible Disks". The next list read clears the line.
TEST(DiskStudioStalledTool, AListThatFailedKeepsTheLastOneAndSaysWhatDidNotAnswer)
{
    const QString shown = u" The drives are shown as last listed."_s;
    const QString shownTr = u" Diskler son listelendikleri gibi gösteriliyor."_s;
    const QString outOfTime = u"The drive list did not answer in time: a disk or file system it "
                              u"looks at does not answer."_s;
    const QString outOfTimeTr = u"Disk listesi zamanında yanıt vermedi: baktığı bir disk veya "
                                u"dosya sistemi yanıt vermiyor."_s;
    struct Case {
        const char* what;
        bool outOfTime;
        bool listedBefore;
        QString en;
        QString tr;
    } cases[] = {
        {"out of time", true, true, outOfTime + shown, outOfTimeTr + shownTr},
        {"the tool failed", false, true,
         u"The drive list could not be read: diskutil: /dev/loop3 does not answer."_s + shown,
         u"Disk listesi okunamadı: diskutil: /dev/loop3 does not answer."_s + shownTr},
        {"out of time at the first list", true, false, outOfTime + u" No drive is known yet."_s,
         outOfTimeTr + u" Henüz bilinen disk yok."_s},
    };
    for (const Case& c : cases)
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            DiskStudioServices::Deadlines deadlines;
            deadlines.listMs = c.outOfTime ? kShortMs : kNeverMs;
            Studio s(nullptr, true, deadlines);
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            const StudioScreensModel screens(&vm);
            DrivesOverviewModel drives;
            drives.setViewModelObject(&vm);
            s.fake().disks = {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/A"_s)}),
                              usbDisk(u"disk5"_s)};
            if (c.listedBefore)
                ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            const QString target = vm.benchmarkTargetPath();
            const qsizetype listed = c.listedBefore ? 2 : 0;

            if (c.outOfTime)
                s.fake().onScan = []() -> QList<PhysicalDiskInfo> {
                    // As the runner ends a tool once the action's token ends.
                    while (!VexaProcessCancellationScope::current()->isCancelled())
                        QThread::msleep(10);
                    throw VexaProcessError::cancelled();
                };
            else
                s.fake().onScan = []() -> QList<PhysicalDiskInfo> {
                    throw VexaProcessError::nonZeroExit(1,
                                                        u"diskutil: /dev/loop3 does not answer"_s);
                };
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            const QString line = language == VexaLanguage::en ? c.en : c.tr;
            EXPECT_EQ(vm.diskListProblem(), line);
            EXPECT_EQ(vm.physicalDisks().size(), listed);
            EXPECT_EQ(vm.externalDisks().size(), listed);
            EXPECT_EQ(screens.popoverDisks().size(), listed);
            EXPECT_EQ(screens.ejectAllButton().value(u"isEnabled"_s).toBool(), c.listedBefore);
            EXPECT_EQ(vm.benchmarkTargetPath(), target);
            if (c.listedBefore)
                EXPECT_EQ(target, u"/media/A"_s);
            EXPECT_EQ(drives.texts().value(u"listProblem"_s).toString(), line);
            EXPECT_EQ(drives.externalCards()->rowCount(), listed);
            EXPECT_FALSE(drives.isLoading());
            EXPECT_EQ(drives.isEmpty(), !c.listedBefore);
            if (!c.listedBefore)
                EXPECT_EQ(drives.texts().value(u"emptyTitle"_s).toString(), line);

            s.fake().onScan = [&s] { return s.fake().disks; };
            ASSERT_TRUE(Studio::wait(vm.refreshAll()));
            EXPECT_TRUE(vm.diskListProblem().isEmpty());
            EXPECT_EQ(drives.texts().value(u"listProblem"_s).toString(), QString());
            EXPECT_EQ(drives.externalCards()->rowCount(), 2);
        }
}

// A volume the eject unmounts leaves the mount table while the kernel still writes it back:
// from then on, while the eject runs, is being stopped, and after Stop while its unmount goes
// on, its row says it is being unmounted and offers no Mount, and its disk is never told as not
// answering, however long its reads wait behind the unmount, whether it has taken in writes yet
// or not (the eject's own line says how far it got). Throughout it keeps the size its file
// system had, where the list, out of the mount table, tells the larger one of its partition.
// Once its reads answer again the unmount is over: the volume is not mounted, with Mount. The
// disk tool is a real process that tells its progress and, stopped, that the unmount goes on.
TEST(DiskStudioStalledTool, AVolumeBeingUnmountedIsToldSoUntilItsUnmountIsOver)
{
    const vexa::test::ScopedEnv interfaceLanguage("LANGUAGE", "en");
    const struct {
        const char* what;
        qint64 written;
        QString said;
        QString health;
    } rows[] = {
        {"a slow disk that writes", 21000000,
         u"Still writing to /media/SLOWSTICK: "_s + VexaByteFormatter::format(21000000) +
             u" written so far…"_s,
         QString()},
        {"a disk that takes in nothing", 0,
         u"Waiting for the disk to take in what is still to be written to /media/SLOWSTICK: "
         "nothing written so far…"_s,
         QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        const DiskDiscoveryEngine discovery(vexa::test::writeScript(
            dir.filePath(u"diskutil"_s),
            "sleep 300 & sleeper=$!\n"
            // (The stop may have ended the sleep already: kill's complaint would be a line of
            // the tool's before its account, which a real disk tool never writes.)
            "trap 'kill $sleeper 2>/dev/null; "
            "echo \"reason: stopped-going-on /media/SLOWSTICK\" >&2; "
            "echo \"stopped part way; the unmount of /media/SLOWSTICK goes on\" >&2; exit 1' "
            "TERM\n"
            "echo \"progress: writing " +
                QByteArray::number(row.written) +
                " /media/SLOWSTICK\" >&2\n"
                "wait\n"));
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        const PhysicalDiskInfo mounted =
            usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/SLOWSTICK"_s)});
        // Out of the mount table the list tells the partition's size, no longer the file
        // system's.
        DiskVolumeInfo partition = volume(u"disk4s1"_s, {}, false);
        partition.totalBytes = 1100;
        PhysicalDiskInfo unmounting = usbDisk(u"disk4"_s, {partition});
        unmounting.isNotAnswering = true;
        s.fake().disks = {mounted};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        DrivesOverviewModel drives;
        drives.setViewModelObject(&vm);
        s.fake().onEjectTelling = [&](const QString& id,
                                      const DiskStudioEngines::EjectProgress& onProgress) {
            return discovery.eject(id, onProgress);
        };
        const auto shows = [&](const char* when, const QString& capacity, bool mount,
                               const QString& health) {
            SCOPED_TRACE(when);
            const QVariantMap card = cardOf(drives.externalCards(), u"disk4"_s);
            const QVariantMap volumeRow = volumeRowOf(card);
            EXPECT_EQ(volumeRow.value(u"capacityText"_s).toString(), capacity);
            EXPECT_EQ(volumeRow.value(u"showsMount"_s).toBool(), mount);
            EXPECT_EQ(card.value(u"smartText"_s).toString(), health);
        };
        const QString beingUnmounted = VexaByteFormatter::format(1000) + u" · Unmounting…"_s;

        const QFuture<void> eject = vm.ejectDisk(u"disk4"_s, u"SLOWSTICK"_s);
        ASSERT_TRUE(
            Studio::waitUntil([&] { return vm.ejectProgressText(u"disk4"_s) == row.said; }));
        // The list read now: the volume has left the mount table, the disk's reads wait.
        s.fake().disks = {unmounting};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        shows("while the eject runs", beingUnmounted, false, row.health);
        // What the eject said is the card's own line; its button says it ejects.
        const QVariantMap card = cardOf(drives.externalCards(), u"disk4"_s);
        EXPECT_EQ(card.value(u"ejectProgressLine"_s).toString(), row.said);
        EXPECT_EQ(card.value(u"ejectStateText"_s).toString(), u"Ejecting…"_s);
        drives.stopEject(u"disk4"_s);
        shows("while Stop runs", beingUnmounted, false, row.health);
        ASSERT_TRUE(Studio::wait(eject));
        EXPECT_TRUE(vm.toastMessage().contains(u"the unmount of /media/SLOWSTICK goes on"_s))
            << vm.toastMessage().toStdString();
        shows("after Stop, while the unmount goes on", beingUnmounted, false, row.health);
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        shows("listed again, still waiting", beingUnmounted, false, row.health);

        // Its reads answer again: the write-back is over.
        s.fake().disks = {usbDisk(u"disk4"_s, {partition})};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        shows("once its reads answer", VexaByteFormatter::format(1100) + u" · not mounted"_s, true,
              QString());
    }
}

// A real slow stick (ext4 on a loop disk whose image takes in writes slowly), ejected through the
// bundled disk tool and stopped once it tells it still writes: its mount left the table before
// its write-back, and while its unmount runs (before and after Stop, until the kernel lets go of
// its ext4, which outlasts the file system's folder in sysfs) every list read shows its volume
// row being unmounted, without Mount, and never the disk as one that does not answer, however
// long its reads wait; once the kernel is done the volume is not mounted, with Mount.
TEST(DiskStudioStalledTool, AfterStopARealSlowStickIsUnmountingWhileItsFileSystemLives)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const vexa::test::ScopedEnv interfaceLanguage("LANGUAGE", "en");
    vexa::test::SlowLoopDisk disk;
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const vexa::test::RemovableLoopSetting removable({disk.image()});
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString point = folder.filePath(u"SLOWSTICK"_s);
    ASSERT_TRUE(QDir().mkpath(point));
    ASSERT_TRUE(vexa::test::run(u"/bin/mount"_s, {disk.device(), point}).ok());
    // The kernel's own mark of the ext4 on the stick, there as long as the file system lives.
    const QString fileSystem = u"/sys/fs/ext4/"_s + disk.device().mid(5);
    // On every path: written out, the unmount over, the mount gone, before the disk goes.
    const auto cleanup = qScopeGuard([&] {
        disk.setSlow(false);
        vexa::test::waitUntil([&] { return !QFileInfo::exists(fileSystem); }, 300000);
        vexa::test::run(u"/bin/umount"_s, {point});
    });
    ASSERT_TRUE(vexa::test::run(u"/bin/sh"_s,
                                {u"-c"_s, u"head -c 128M /dev/urandom > \"$0/data\""_s, point})
                    .ok());
    disk.setSlow(true);
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());

    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    DiskStudioViewModel& vm = s.vm();
    ASSERT_TRUE(Studio::wait(vm.refreshAll(), 60000));
    DrivesOverviewModel drives;
    drives.setViewModelObject(&vm);
    ASSERT_EQ(volumeRowOf(cardOf(drives.externalCards(), id)).value(u"mountPoint"_s), point);
    const auto shows = [&](const char* when, bool unmounting) {
        SCOPED_TRACE(when);
        const QVariantMap card = cardOf(drives.externalCards(), id);
        EXPECT_EQ(card.value(u"smartText"_s).toString(), QString());
        const QVariantMap row = volumeRowOf(card);
        const QString capacity = row.value(u"capacityText"_s).toString();
        EXPECT_TRUE(capacity.endsWith(unmounting ? u" · Unmounting…"_s : u" · not mounted"_s))
            << capacity.toStdString();
        EXPECT_EQ(row.value(u"showsMount"_s).toBool(), !unmounting);
        EXPECT_FALSE(row.value(u"showsReveal"_s).toBool());
        EXPECT_FALSE(row.value(u"showsLocks"_s).toBool());
        EXPECT_FALSE(row.value(u"showsBenchmark"_s).toBool());
        // As the disk tool lists it, whether or not the disk's reads wait behind the writes.
        for (const PhysicalDiskInfo& listed : vm.physicalDisks())
            if (listed.id == id && !listed.volumes.isEmpty())
                EXPECT_EQ(listed.volumes.first().isUnmounting, unmounting);
    };

    const QFuture<void> eject = vm.ejectDisk(id, u"SLOWSTICK"_s);
    ASSERT_TRUE(Studio::waitUntil(
        [&] { return vm.ejectProgressText(id).startsWith(u"Still writing to "_s); }, 120000))
        << vm.toastMessage().toStdString();
    // Listed while the eject's unmount writes back, its reads waiting behind it.
    for (int again = 0; again < 3; ++again) {
        ASSERT_TRUE(Studio::wait(vm.refreshAll(), 60000));
        shows("listed while the eject runs", true);
    }
    drives.stopEject(id);
    ASSERT_TRUE(Studio::wait(eject, 120000));
    EXPECT_TRUE(vm.toastMessage().contains(u"the unmount of "_s + point + u" goes on"_s))
        << vm.toastMessage().toStdString();
    // The list the eject read at its end was read while the ext4 lived, as it still does.
    ASSERT_TRUE(QFileInfo::exists(fileSystem)) << "written out before it could be looked at";
    shows("after Stop", true);
    // Listed again, judged by what the kernel showed around the read: the ext4 there after it
    // was there all through it (being unmounted); gone before it, not mounted; gone during it,
    // either, as the list itself tells.
    const bool livedBefore = QFileInfo::exists(fileSystem);
    ASSERT_TRUE(Studio::wait(vm.refreshAll(), 60000));
    const bool livesAfter = QFileInfo::exists(fileSystem);
    bool listedUnmounting = livesAfter;
    if (livedBefore && !livesAfter)
        for (const PhysicalDiskInfo& listed : vm.physicalDisks())
            if (listed.id == id && !listed.volumes.isEmpty())
                listedUnmounting = listed.volumes.first().isUnmounting;
    shows("listed again after Stop", listedUnmounting);

    disk.setSlow(false);
    // The kernel is done once the unmount has written everything: listed so from then on.
    ASSERT_TRUE(vexa::test::waitUntil(
        [&] {
            if (!Studio::wait(vm.refreshAll(), 60000))
                return false;
            for (const PhysicalDiskInfo& listed : vm.physicalDisks())
                if (listed.id == id && !listed.volumes.isEmpty())
                    return !listed.volumes.first().isUnmounting;
            return false;
        },
        300000));
    EXPECT_FALSE(QFileInfo::exists(fileSystem));
    shows("once the kernel is done", false);
}

// An eject that waits for a drive still writing back tells so on the drive's card and popover
// row, beside Stop; within eject all, the drive being ejected tells it, and only until its eject
// ends. Its words of progress move the eject's deadline, so that a drive that keeps writing is
// waited for; Stop still ends it. The disk tool is a real process writing its progress lines.
TEST(DiskStudioStalledTool, AnEjectStillWritingShowsItsProgressWithStop)
{
    // The disk tool's progress is worded in the interface language.
    const vexa::test::ScopedEnv interfaceLanguage("LANGUAGE", "en");
    const auto writing = [](const QString& id) {
        return u"Still writing to /media/"_s + id + u": 12.5 MB written so far…"_s;
    };
    struct Case {
        const char* what;
        bool all;
        bool stop;
        QString toast;
    } cases[] = {
        {"one drive, written out", false, false, u"Safely ejected USB Stick."_s},
        {"one drive, stopped", false, true,
         u"USB Stick was not ejected: the eject was stopped. The drive may still be in use."_s},
        {"every external drive, written out", true, false,
         u"Safely ejected 2 external drive(s)."_s},
        {"every external drive, stopped", true, true,
         u"2 drives not ejected: Stick disk4: the eject was stopped · Stick disk5: the eject "
         u"was stopped."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each drive written out after about four deadlines, telling its progress every tenth of
        // one, so that a busy machine that holds the tool up for a few of its steps still has it
        // tell within each deadline; with Stop, writing on until it is ended.
        constexpr qint64 deadlineMs = 1000;
        QTemporaryDir dir;
        const DiskDiscoveryEngine discovery(vexa::test::writeScript(
            dir.filePath(u"diskutil"_s),
            QByteArray("#!/bin/sh\ni=0\nwhile [ $i -lt ") + (c.stop ? "100000" : "40") +
                " ]; do\n"
                "  echo \"progress: writing 12500000 /media/$2\" >&2\n"
                "  sleep " +
                QByteArray::number(deadlineMs / 10 / 1000.0) + "\n  i=$((i + 1))\ndone\n"));
        DiskStudioServices::Deadlines deadlines;
        deadlines.ejectMs = deadlineMs;
        Studio s(nullptr, true, deadlines);
        DiskStudioViewModel& vm = s.vm();
        vm.setLanguage(VexaLanguage::en);
        s.fake().disks = {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        const StudioScreensModel screens(&vm);
        DrivesOverviewModel drives;
        drives.setViewModelObject(&vm);
        s.fake().onEjectTelling = [&](const QString& id,
                                      const DiskStudioEngines::EjectProgress& onProgress) {
            return discovery.eject(id, onProgress);
        };
        s.fake().onEjectAllTelling = [&](const QList<PhysicalDiskInfo>& disks,
                                         const DiskStudioEngines::EjectAllProgress& onProgress) {
            return discovery.ejectAllExternal(disks, onProgress);
        };
        const auto showsWriting = [&](const QString& id, const QString& text) {
            SCOPED_TRACE(id.toStdString());
            EXPECT_EQ(vm.ejectProgressText(id), text);
            // The popover's row says it on its button; the card on a line of its own.
            const QVariantMap row = popoverRowOf(screens, id);
            const QVariantMap card = cardOf(drives.externalCards(), id);
            EXPECT_EQ(row.value(u"ejectStateText"_s).toString(),
                      text.isEmpty() ? u"Ejecting…"_s : text);
            EXPECT_EQ(card.value(u"ejectStateText"_s).toString(), u"Ejecting…"_s);
            EXPECT_EQ(card.value(u"ejectProgressLine"_s).toString(), text);
            for (const QVariantMap& record : {row, card})
                EXPECT_TRUE(record.value(u"stopEnabled"_s).toBool());
        };
        const QFuture<void> eject =
            c.all ? vm.ejectAllExternalDrives() : vm.ejectDisk(u"disk4"_s, u"USB Stick"_s);
        ASSERT_TRUE(Studio::waitUntil(
            [&] { return vm.ejectProgressText(u"disk4"_s) == writing(u"disk4"_s); }));
        showsWriting(u"disk4"_s, writing(u"disk4"_s));
        if (c.all)
            showsWriting(u"disk5"_s, {});
        if (c.stop) {
            drives.stopEject(u"disk4"_s);
            EXPECT_EQ(popoverRowOf(screens, u"disk4"_s).value(u"ejectStateText"_s).toString(),
                      u"Stopping…"_s);
        } else if (c.all) {
            // The next drive tells its own progress; the one written out tells nothing more.
            ASSERT_TRUE(Studio::waitUntil(
                [&] { return vm.ejectProgressText(u"disk5"_s) == writing(u"disk5"_s); }));
            showsWriting(u"disk5"_s, writing(u"disk5"_s));
            showsWriting(u"disk4"_s, {});
        }
        ASSERT_TRUE(Studio::wait(eject));
        EXPECT_EQ(vm.toastMessage(), c.toast);
        EXPECT_EQ(vm.toastIsError(), c.stop);
        for (const QString& id : {u"disk4"_s, u"disk5"_s}) {
            EXPECT_EQ(vm.ejectProgressText(id), QString());
            EXPECT_EQ(cardOf(drives.externalCards(), id).value(u"ejectStateText"_s).toString(),
                      QString());
            EXPECT_EQ(cardOf(drives.externalCards(), id).value(u"ejectProgressLine"_s).toString(),
                      QString());
        }
    }
}

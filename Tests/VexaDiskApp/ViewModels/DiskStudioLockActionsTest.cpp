// Lock resolver actions over fake engines.

#include "DiskStudioTestKit.h"

#include "Views/Studio/StudioScreensModel.h"

#include "Engine/VolumeLockResolver.h"
#include "System/VexaProcessError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <atomic>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

// A process number no process of this machine has.
constexpr qint32 kHolderPid = 3999999;

} // namespace

TEST(DiskStudioLocks, AScanTrimsTheTargetButKeepsIt)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().onScanLocks = [](const QString& path) {
        return std::vector<VolumeLockProcess>{lockHolder(kHolderPid, u"holder"_s)};
    };
    vm.setLockTargetPath(u"  /media/USB \n"_s);
    SignalCount flag(&vm, &DiskStudioViewModel::isScanningLocksChanged);
    ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget()));
    EXPECT_EQ(s.fake().calls(), QStringList{u"locks /media/USB"_s});
    EXPECT_EQ(vm.lockTargetPath(), u"  /media/USB \n"_s);
    ASSERT_EQ(vm.lockProcesses().size(), 1u);
    EXPECT_EQ(vm.lockProcessModel()->rowCount(), 1);
    EXPECT_EQ(flag.size(), 2);
    EXPECT_FALSE(vm.isScanningLocks());

    // Nothing but blanks: the list clears at once, no scan, the flag untouched.
    vm.setLockTargetPath(u" \t \n"_s);
    const QFuture<void> cleared = vm.scanLocksForTarget();
    EXPECT_TRUE(cleared.isFinished());
    EXPECT_TRUE(vm.lockProcesses().empty());
    EXPECT_EQ(vm.lockProcessModel()->rowCount(), 0);
    EXPECT_EQ(flag.size(), 2);
    EXPECT_EQ(vm.lockTargetPath(), u" \t \n"_s);
    EXPECT_EQ(s.fake().count(u"locks"_s), 1);
}

TEST(DiskStudioLocks, TheLastScanStartedDecidesTheList)
{
    for (const bool olderFinishesFirst : {true, false}) {
        SCOPED_TRACE(olderFinishesFirst ? "older finishes first" : "newer finishes first");
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        Gate olderGate, newerGate;
        s.fake().onScanLocks = [&](const QString& path) {
            const bool older = path == u"/media/OLD"_s;
            (older ? olderGate : newerGate).wait();
            return std::vector<VolumeLockProcess>{lockHolder(older ? 1001 : 2002, u"holder"_s)};
        };
        vm.setLockTargetPath(u"/media/OLD"_s);
        const QFuture<void> older = vm.scanLocksForTarget();
        vm.setLockTargetPath(u"/media/NEW"_s);
        const QFuture<void> newer = vm.scanLocksForTarget();
        EXPECT_TRUE(vm.isScanningLocks());

        (olderFinishesFirst ? olderGate : newerGate).open();
        ASSERT_TRUE(Studio::wait(olderFinishesFirst ? older : newer));
        EXPECT_EQ(vm.isScanningLocks(), olderFinishesFirst) << "only the newest scan ends the flag";
        (olderFinishesFirst ? newerGate : olderGate).open();
        ASSERT_TRUE(Studio::wait(olderFinishesFirst ? newer : older));
        EXPECT_FALSE(vm.isScanningLocks());
        ASSERT_EQ(vm.lockProcesses().size(), 1u);
        EXPECT_EQ(vm.lockProcesses()[0].pid, 2002);
    }
}

TEST(DiskStudioLocks, AnEmptyTargetOutdatesARunningScan)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    Gate gate;
    s.fake().onScanLocks = [&](const QString&) {
        gate.wait();
        return std::vector<VolumeLockProcess>{lockHolder(kHolderPid, u"holder"_s)};
    };
    vm.setLockTargetPath(u"/media/USB"_s);
    const QFuture<void> running = vm.scanLocksForTarget();
    vm.setLockTargetPath({});
    ASSERT_TRUE(vm.scanLocksForTarget().isFinished());
    EXPECT_FALSE(vm.isScanningLocks());
    gate.open();
    ASSERT_TRUE(Studio::wait(running));
    EXPECT_TRUE(vm.lockProcesses().empty()) << "the old scan's result is stale";
    EXPECT_FALSE(vm.isScanningLocks());
}

TEST(DiskStudioLocks, InspectingSwitchesToTheLocksButPickingAFolderDoesNot)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    ASSERT_TRUE(Studio::wait(vm.inspectLocks(u"/srv/share"_s)));
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::locks);
    EXPECT_EQ(vm.lockTargetPath(), u"/srv/share"_s);
    EXPECT_EQ(s.fake().calls(), QStringList{u"locks /srv/share"_s});

    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        vm.setLanguage(language);
        vm.setActiveTab(DiskWorkspaceTab::drives);
        s.answers = {std::nullopt, u"/home/me/file.txt"_s};
        s.requests.clear();
        vm.pickFolderForLockInspection(); // cancelled
        EXPECT_EQ(vm.lockTargetPath(), u"/srv/share"_s);
        vm.pickFolderForLockInspection();
        EXPECT_EQ(vm.lockTargetPath(), u"/home/me/file.txt"_s);
        EXPECT_TRUE(Studio::waitUntil([&] { return !vm.isScanningLocks(); }));
        EXPECT_EQ(s.fake().calls().last(), u"locks /home/me/file.txt"_s);
        EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::drives);
        ASSERT_EQ(s.requests.size(), 2u);
        EXPECT_EQ(s.requests[0].kind, DiskStudioFileRequest::Kind::fileOrFolder);
        EXPECT_EQ(s.requests[0].prompt,
                  language == VexaLanguage::en ? u"Inspect Locks"_s : u"Kilitleri Tara"_s);
        vm.setLockTargetPath(u"/srv/share"_s);
    }
}

TEST(DiskStudioLocks, ReleaseOutcomes)
{
    struct Case {
        const char* what;
        VolumeLockProcess process;
        bool force;
        bool delivered;
        QString en;
        QString tr;
        bool error;
        QString engineCall; // empty: the engine is not asked
        // The rescan after a delivered signal still lists the process; then the toast says it
        // lives on (the English and Turkish text; empty: the first toast stays).
        bool stillListed = false;
        QString enAfter;
        QString trAfter;
    } cases[] = {
        {"process 1",
         lockHolder(1, u"holder"_s),
         false,
         true,
         u"Core Linux process cannot be terminated."_s,
         u"Çekirdek Linux süreci sonlandırılamaz."_s,
         true,
         {}},
        {"this app",
         lockHolder(qint32(QCoreApplication::applicationPid()), u"holder"_s),
         true,
         true,
         u"Core Linux process cannot be terminated."_s,
         u"Çekirdek Linux süreci sonlandırılamaz."_s,
         true,
         {}},
        {"terminate", lockHolder(kHolderPid, u"holder"_s), false, true,
         u"Sent release signal to holder (PID 3999999)."_s,
         u"holder (PID 3999999) serbest bırakıldı."_s, false, u"release 3999999 TERM"_s},
        {"kill", lockHolder(kHolderPid, u"holder"_s), true, true, u"Killed holder (PID 3999999)."_s,
         u"holder (PID 3999999) zorla sonlandırıldı."_s, false, u"release 3999999 KILL"_s},
        {"refused", lockHolder(kHolderPid, u"holder"_s), true, false,
         u"Permission denied releasing holder."_s, u"holder sonlandırılırken yetki reddedildi."_s,
         true, u"release 3999999 KILL"_s},
        {"terminate, ignored", lockHolder(kHolderPid, u"python3"_s), false, true,
         u"Sent release signal to python3 (PID 3999999)."_s,
         u"python3 (PID 3999999) serbest bırakıldı."_s, false, u"release 3999999 TERM"_s, true,
         u"python3 (PID 3999999) has not ended — Force Kill ends it."_s,
         u"python3 (PID 3999999) sonlanmadı — Zorla Sonlandır onu sonlandırır."_s},
        // A killed process may linger a moment as it goes: nothing more to offer it.
        {"kill, not yet gone", lockHolder(kHolderPid, u"python3"_s), true, true,
         u"Killed python3 (PID 3999999)."_s, u"python3 (PID 3999999) zorla sonlandırıldı."_s, false,
         u"release 3999999 KILL"_s, true},
    };
    for (const Case& c : cases) {
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            vm.setLockTargetPath(u"/media/USB"_s);
            s.fake().onRelease = [&](const VolumeLockProcess&, bool) { return c.delivered; };
            // A process that is listed again after its signal has not ended; the others have. One
            // that refused the signal runs on.
            s.fake().lockHoldersRun = c.stillListed || !c.delivered;
            s.fake().onScanLocks = [&](const QString&) {
                return c.stillListed ? std::vector<VolumeLockProcess>{c.process}
                                     : std::vector<VolumeLockProcess>{};
            };
            const QFuture<void> done = vm.releaseLockProcess(c.process, c.force);
            EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? c.en : c.tr);
            EXPECT_EQ(vm.toastIsError(), c.error);
            EXPECT_EQ(s.fake().calls(),
                      c.engineCall.isEmpty() ? QStringList() : QStringList{c.engineCall});
            const bool rescans = !c.error;
            EXPECT_EQ(done.isFinished(), !rescans);
            // After a delivered signal the process is looked at every 0.1 s: the same target is
            // scanned again once it has ended, or when it still runs 3 s after the signal.
            const int rescanAt = c.stillListed ? 3000 : 100;
            s.clock.advance(rescanAt - 1);
            EXPECT_EQ(s.fake().count(u"locks"_s), 0);
            if (rescans)
                EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? c.en : c.tr)
                    << "the sent signal stays told while the process may still be saving";
            s.clock.advance(1);
            if (rescans) {
                ASSERT_TRUE(Studio::wait(done));
                EXPECT_EQ(s.fake().calls().last(), u"locks /media/USB"_s);
                const QString after = language == VexaLanguage::en ? c.enAfter : c.trAfter;
                EXPECT_EQ(vm.toastMessage(),
                          after.isEmpty() ? (language == VexaLanguage::en ? c.en : c.tr) : after);
                EXPECT_EQ(vm.toastIsError(), !after.isEmpty());
            }
            EXPECT_EQ(s.fake().count(u"locks"_s), rescans ? 1 : 0);
        }
    }
}

TEST(DiskStudioLocks, ViewsReleaseAProcessOfTheLastScanByItsId)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    const VolumeLockProcess holder = lockHolder(kHolderPid, u"holder"_s);
    s.fake().onScanLocks = [&](const QString&) { return std::vector<VolumeLockProcess>{holder}; };
    ASSERT_TRUE(Studio::wait(vm.inspectLocks(u"/media/USB"_s)));
    ASSERT_TRUE(vm.releaseLockProcess(u"unknown"_s, false).isFinished());
    EXPECT_EQ(s.fake().count(u"release"_s), 0);
    vm.releaseLockProcess(holder.id(), true);
    EXPECT_EQ(s.fake().calls().last(), u"release 3999999 KILL"_s);
}

TEST(DiskStudioLocks, AScanKeepsWhetherItSawEveryProcessAndABusyRefusalStaysWithItsTarget)
{
    for (const bool seesEveryProcess : {false, true}) {
        SCOPED_TRACE(seesEveryProcess ? "administrator" : "normal user");
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        s.fake().seesEveryProcess = seesEveryProcess;
        s.fake().disks = {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/USB"_s)})};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        s.fake().onEject = [](const QString& id) -> QString {
            throw DiskOperationError::ejectFailed(id, u"target is busy"_s, true);
        };
        ASSERT_TRUE(Studio::wait(vm.ejectDisk(u"disk4"_s, u"USB"_s)));
        EXPECT_EQ(vm.lockTargetPath(), u"/media/USB"_s);
        EXPECT_TRUE(vm.lockProcesses().empty());
        EXPECT_EQ(vm.lockScanSawEveryProcess(), seesEveryProcess);
        EXPECT_TRUE(vm.lockTargetReportedBusy());

        // A rescan shows what it found: after a release the next eject may well work.
        ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget()));
        EXPECT_FALSE(vm.lockTargetReportedBusy()) << "a rescan shows what the rescan found";
        ASSERT_TRUE(Studio::wait(vm.ejectDisk(u"disk4"_s, u"USB"_s)));
        EXPECT_TRUE(vm.lockTargetReportedBusy());
        vm.setLockTargetPath(u"/media/Other"_s);
        EXPECT_FALSE(vm.lockTargetReportedBusy()) << "another target was never reported busy";
    }
}

// A scan whose lsof could not run or failed has seen nothing: the screen says why, lists no
// process and never calls the volume safe; the next scan that works tells its verdict again.
TEST(DiskStudioLocks, AScanThatCouldNotLookEverywhereSaysWhy)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    const StudioScreensModel screens(&vm);
    s.fake().disks = {usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/USB"_s)})};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    s.fake().onLockTargetFacts = [](const QString&) {
        LockTargetFacts facts;
        facts.isMountPoint = true;
        facts.fileSystemMountPoint = u"/media/USB"_s;
        return facts;
    };
    vm.setLockTargetPath(u"/media/USB"_s);
    s.fake().onScanLocks = [](const QString&) -> std::vector<VolumeLockProcess> {
        throw VexaProcessError::nonZeroExit(11, u"lsof ended with status 11"_s);
    };
    ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget()));
    EXPECT_TRUE(vm.lockProcesses().empty());
    EXPECT_EQ(vm.lockScanFailure(), std::optional<QString>(u"lsof ended with status 11"_s));
    EXPECT_EQ(screens.lockEmptyText(), u"The scan could not look at everything (lsof ended with "
                                       u"status 11): what holds /media/USB is not known."_s);
    s.fake().onScanLocks = [](const QString&) { return std::vector<VolumeLockProcess>{}; };
    ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget()));
    EXPECT_FALSE(vm.lockScanFailure().has_value());
    EXPECT_EQ(screens.lockEmptyText(), u"No open locks found — safe to eject!"_s);
}

TEST(DiskStudioLocks, APathThatDoesNotExistIsSaidSoAndNotScanned)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().lockTargetsExist = false;
    ASSERT_TRUE(Studio::wait(vm.inspectLocks(u"/media/Gone"_s)));
    EXPECT_TRUE(vm.lockTargetMissing());
    EXPECT_EQ(s.fake().count(u"locks"_s), 0);
    s.fake().lockTargetsExist = true;
    ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget()));
    EXPECT_FALSE(vm.lockTargetMissing());
    EXPECT_EQ(s.fake().count(u"locks"_s), 1);
}

TEST(DiskStudioLocks, AHolderThatHasExitedIsSaidSoAndTheTargetRescanned)
{
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        vm.setLanguage(language);
        vm.setLockTargetPath(u"/media/USB"_s);
        s.fake().onRelease = [](const VolumeLockProcess&, bool) { return false; };
        s.fake().lockHoldersRun = false;
        const QFuture<void> done = vm.releaseLockProcess(lockHolder(kHolderPid, u"sleep"_s), false);
        EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en
                                         ? u"sleep (PID 3999999) has already exited."_s
                                         : u"sleep (PID 3999999) zaten sonlanmış."_s);
        EXPECT_FALSE(vm.toastIsError());
        ASSERT_TRUE(Studio::wait(done));
        EXPECT_EQ(s.fake().calls().last(), u"locks /media/USB"_s);
    }
}

TEST(DiskStudioLocks, AScanTellsWhetherItsVolumeHasGoneAndWhetherItCanBeEjected)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().disks = {internalDisk(u"disk0"_s, {volume(u"disk0s1"_s, u"/"_s)}),
                      usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/USB"_s)})};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    const LockTargetHolder image{LockTargetHolder::Kind::attachedImage, u"/media/USB/a.img"_s,
                                 u"/dev/loop9"_s};
    // The stick's volume, mounted while `mounted` holds; with an image of it attached.
    bool mounted = true;
    s.fake().onLockTargetFacts = [&](const QString& path) {
        LockTargetFacts facts;
        const bool onStick = mounted && path.startsWith(u"/media/USB"_s);
        facts.isMountPoint = onStick && path == u"/media/USB"_s;
        facts.fileSystemMountPoint = onStick ? u"/media/USB"_s : u"/"_s;
        if (facts.isMountPoint)
            facts.holders = {image};
        return facts;
    };
    struct Step {
        const char* what;
        QString target;
        bool mountedNow;
        bool gone;
        bool ejectable;
        std::vector<LockTargetHolder> holders;
    } steps[] = {
        {"the mounted volume", u"/media/USB"_s, true, false, true, {image}},
        {"a folder on it", u"/media/USB/Photos"_s, true, false, true, {}},
        {"the volume again, unmounted since", u"/media/USB"_s, false, true, false, {}},
        {"a rescan of it", u"/media/USB"_s, false, true, false, {}},
        {"a folder on the system disk", u"/home/me"_s, false, false, false, {}},
        {"the volume, mounted again", u"/media/USB"_s, true, false, true, {image}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        mounted = step.mountedNow;
        ASSERT_TRUE(Studio::wait(vm.inspectLocks(step.target)));
        EXPECT_EQ(vm.lockTargetVolumeGone(), step.gone);
        EXPECT_EQ(vm.lockTargetOnEjectableDisk(), step.ejectable);
        EXPECT_EQ(vm.lockTargetHolders(), step.holders);
    }
    // Whether it can be ejected follows the disk list as it is now: gone from it, it cannot.
    s.fake().disks.removeLast();
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_FALSE(vm.lockTargetOnEjectableDisk());
    EXPECT_EQ(vm.lockTargetHolders(), std::vector{image});
    // What a scan found belongs to its target: another path starts with nothing known.
    vm.setLockTargetPath(u"/media/Other"_s);
    EXPECT_FALSE(vm.lockTargetOnEjectableDisk());
    EXPECT_TRUE(vm.lockTargetHolders().empty());
}

// A release with real processes: one that ends at once, one that takes a second to save its
// work and go, and one that ignores the polite signal. Only the last is said not to have ended,
// and only after its grace of 3 s; the others are scanned again as soon as they have gone (the
// first look that finds one gone is the last: the scan follows it), the sent signal still told.
TEST(DiskStudioLocks, AReleasedProcessHasAGraceToEndBeforeItIsSaidToRunOn)
{
    const struct {
        const char* what;
        QString script;
        int endsAfterMs; // -1: never
    } cases[] = {
        {"ends at once", u"echo ready; exec sleep 60"_s, 0},
        {"saves for a second",
         u"trap 'sleep 1; exit 0' TERM; echo ready; while :; do sleep 0.05; done"_s, 1000},
        {"ignores the signal", u"trap '' TERM; echo ready; exec sleep 60"_s, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess holder;
        holder.start(u"/bin/sh"_s, {u"-c"_s, c.script});
        ASSERT_TRUE(holder.waitForStarted());
        const qint32 pid = qint32(holder.processId());
        // Ready once the shell has set its trap (it says so after) and is the program it
        // stays: the release checks that the program it signals is the one scanned.
        const QString exe = u"/proc/%1/exe"_s.arg(pid);
        const bool execs = c.script.contains(u"exec "_s);
        ASSERT_TRUE(vexa::test::waitUntil(
            [&] {
                return (holder.waitForReadyRead(0) || holder.bytesAvailable() > 0) &&
                       (!execs || QFile::symLinkTarget(exe).endsWith(u"/sleep"_s));
            },
            10000));
        const VolumeLockProcess process(pid, u"holder"_s,
                                        QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid)), u"cwd"_s,
                                        u"/media/USB"_s, u"root"_s);

        Studio s(nullptr, false);
        DiskStudioViewModel& vm = s.vm();
        vm.setLockTargetPath(u"/media/USB"_s);
        s.fake().onRelease = [](const VolumeLockProcess& p, bool force) {
            return VolumeLockResolver().releaseProcess(p, force);
        };
        // What the view model looked at, in order: 'r' the holder runs, 'g' it is gone, 's' a
        // scan.
        QMutex lookedLock;
        QByteArray looked;
        const auto look = [&](char what) {
            const QMutexLocker hold(&lookedLock);
            looked += what;
        };
        s.fake().onLockHolderRuns = [&](const VolumeLockProcess& p) {
            const bool runs = VolumeLockResolver::isRunning(p);
            look(runs ? 'r' : 'g');
            return runs;
        };
        s.fake().onScanLocks = [&](const QString&) {
            look('s');
            return VolumeLockResolver::isRunning(process) ? std::vector<VolumeLockProcess>{process}
                                                          : std::vector<VolumeLockProcess>{};
        };
        QElapsedTimer clock;
        clock.start();
        const QFuture<void> done = vm.releaseLockProcess(process, false);
        const QString sent =
            u"Sent release signal to holder (PID "_s + QString::number(pid) + u")."_s;
        EXPECT_EQ(vm.toastMessage(), sent);
        ASSERT_TRUE(Studio::wait(done, 10000));
        const qint64 took = clock.elapsed();
        if (c.endsAfterMs < 0) {
            EXPECT_GE(took, 3000);
            EXPECT_EQ(vm.toastMessage(), u"holder (PID "_s + QString::number(pid) +
                                             QString::fromUtf8(") has not ended — Force Kill "
                                                               "ends it."));
            EXPECT_TRUE(vm.toastIsError());
            holder.kill();
        } else {
            EXPECT_GE(took, c.endsAfterMs);
            const QMutexLocker hold(&lookedLock);
            const qsizetype gone = looked.indexOf('g');
            EXPECT_TRUE(gone >= 0 && looked.mid(gone) == "gs")
                << "not scanned again as soon as it had gone: " << looked.constData();
            EXPECT_EQ(vm.toastMessage(), sent);
            EXPECT_FALSE(vm.toastIsError());
            EXPECT_TRUE(vm.lockProcesses().empty());
        }
        holder.waitForFinished();
    }
}

// The verdict and the rows always belong to the path shown. A path typed (or set any other way)
// is not scanned until asked: the rows and verdict of the one before go at once, a path that
// names nothing says so without a scan, and a scan of an earlier path that ends later is not
// shown under the new one.
TEST(DiskStudioLocks, TheVerdictAndRowsBelongToThePathShown)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    const StudioScreensModel screens(&vm);
    // What holds a target besides processes is not asked of this machine ("/" has much).
    s.fake().onLockTargetFacts = [](const QString&) { return LockTargetFacts(); };
    Gate gate;
    std::atomic<bool> gated = false;
    s.fake().onScanLocks = [&](const QString&) {
        if (gated)
            gate.wait();
        return std::vector<VolumeLockProcess>{lockHolder(kHolderPid, u"holder"_s)};
    };
    ASSERT_TRUE(Studio::wait(vm.inspectLocks(u"/media/USB"_s)));
    ASSERT_EQ(vm.lockProcesses().size(), 1u);
    EXPECT_TRUE(vm.lockTargetScanned());

    struct Case {
        const char* what;
        QString typed;
        bool exists;
        QString en;
        QString tr;
    } cases[] = {
        {"a path that names nothing", u"/media/Nope"_s, false,
         u"The path does not exist: /media/Nope"_s, u"Böyle bir yol yok: /media/Nope"_s},
        {"a folder not scanned yet", u"/srv/share"_s, true,
         u"Not scanned yet: Scan Locks shows what holds /srv/share."_s,
         u"Henüz taranmadı: /srv/share yolunu neyin tuttuğunu Kilitleri Tara gösterir."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Studio::wait(vm.inspectLocks(u"/media/USB"_s)));
        const int scans = s.fake().count(u"locks"_s);
        s.fake().lockTargetsExist = c.exists;
        vm.setLockTargetPath(c.typed);
        EXPECT_TRUE(vm.lockProcesses().empty()) << "the rows of the path before go at once";
        EXPECT_FALSE(vm.lockTargetScanned());
        s.clock.advance(DiskStudioViewModel::kLockPathSettleMs); // looked at once it stands
        EXPECT_TRUE(Studio::waitUntil([&] { return vm.lockTargetMissing() == !c.exists; }));
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            vm.setLanguage(language);
            EXPECT_EQ(screens.lockEmptyText(), language == VexaLanguage::en ? c.en : c.tr);
        }
        vm.setLanguage(VexaLanguage::en);
        EXPECT_EQ(s.fake().count(u"locks"_s), scans) << "typing scans nothing";
        s.fake().lockTargetsExist = true;
    }

    // A scan of the path before that ends after the path changed.
    gated = true;
    vm.setLockTargetPath(u"/media/USB"_s);
    const QFuture<void> running = vm.scanLocksForTarget();
    vm.setLockTargetPath(u"/"_s);
    gate.open();
    ASSERT_TRUE(Studio::wait(running));
    EXPECT_FALSE(vm.isScanningLocks());
    EXPECT_TRUE(vm.lockProcesses().empty());
    EXPECT_FALSE(vm.lockTargetScanned());
    EXPECT_EQ(screens.lockEmptyText(), u"Not scanned yet: Scan Locks shows what holds /."_s);
    // Asked, "/" is scanned.
    gated = false;
    ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget()));
    EXPECT_EQ(s.fake().calls().last(), u"locks /"_s);
    EXPECT_EQ(vm.lockProcesses().size(), 1u);
}

// A listed process that ends on its own (a shell's child going with it after the shell was
// released) takes its row with it: the target is scanned again.
TEST(DiskStudioLocks, TheRowOfAProcessThatEndedGoes)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    bool ended = false;
    s.fake().onLockHolderRuns = [&](const VolumeLockProcess&) { return !ended; };
    s.fake().onScanLocks = [&](const QString&) {
        return ended ? std::vector<VolumeLockProcess>{}
                     : std::vector<VolumeLockProcess>{lockHolder(kHolderPid, u"sleep"_s)};
    };
    ASSERT_TRUE(Studio::wait(vm.inspectLocks(u"/media/USB"_s)));
    ASSERT_EQ(vm.lockProcesses().size(), 1u);
    s.clock.advance(DiskStudioViewModel::kLockRowCheckMs * 3);
    EXPECT_EQ(s.fake().count(u"locks"_s), 1) << "a process that runs keeps its row";
    ended = true;
    s.clock.advance(DiskStudioViewModel::kLockRowCheckMs);
    EXPECT_TRUE(Studio::waitUntil([&] { return vm.lockProcesses().empty(); }));
    EXPECT_EQ(s.fake().count(u"locks"_s), 2);
    s.clock.advance(DiskStudioViewModel::kLockRowCheckMs * 3);
    EXPECT_EQ(s.fake().count(u"locks"_s), 2) << "no rows, nothing to look after";
}

// The view model over the real engines and the bundled tools, on loop disks the test makes
// itself (root only). Every action here touches only those disks.

#include "DiskStudioTestKit.h"
#include "Models/DiskPersonName.h"
#include "Utilities/VexaBundle.h"
#include "VexaPlantedNamespaces.h"
#include "Views/Presenters/DrivesOverviewPresenter.h"
#include "Views/Presenters/LockResolverPresenter.h"
#include "Views/ScreenModels/BenchmarkScreenModel.h"
#include "Views/ScreenModels/DrivesOverviewModel.h"
#include "Views/Studio/StudioScreensModel.h"

#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;
using vexa::test::LoopDisk;

namespace {

// The lines for the mount namespaces on this machine that cannot be checked (another user's,
// kept by a file bound over its keeper), which the screen names for a volume mounted at
// `mountPoint` (none for any other path): those planted on purpose, and no other.
QStringList uncheckedOnThisMachine(const QString& mountPoint)
{
    return vexa::test::plantedUncheckedLines(mountPoint);
}

// The verdict a mounted volume that nothing holds gets here: never "no locks" while such a
// namespace exists.
QString onThisMachine(const QString& verdict, const QStringList& uncheckedLines)
{
    if (uncheckedLines.isEmpty() || !verdict.startsWith(u"No open locks found"_s))
        return verdict;
    return u"No process holds it open, but not every mount namespace could be checked — it may "
           u"still be in use:"_s;
}

} // namespace

namespace {

std::shared_ptr<DiskStudioEngines> bundledEngines()
{
    return std::make_shared<DiskStudioSystemEngines>(bundledTools());
}

const PhysicalDiskInfo* findDisk(const DiskStudioViewModel& vm, const QString& id)
{
    for (const PhysicalDiskInfo& disk : vm.physicalDisks())
        if (disk.id == id)
            return &disk;
    return nullptr;
}

// A process that keeps a folder busy (its working directory) until it is ended; one that
// ignores the terminate signal ends only when killed.
class FolderHolder {
public:
    explicit FolderHolder(const QString& folder, bool ignoresTerminate = false)
    {
        guiApplication(); // the process's end is noticed through the event loop
        process_.setWorkingDirectory(folder);
        if (ignoresTerminate) // an ignored signal stays ignored across exec
            process_.start(u"/bin/sh"_s, {u"-c"_s, u"trap '' TERM; exec /bin/sleep 600"_s});
        else
            process_.start(u"/bin/sleep"_s, {u"600"_s});
        process_.waitForStarted();
        pid_ = qint32(process_.processId());
    }
    ~FolderHolder()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    qint32 pid() const { return pid_; }
    bool hasEnded() { return process_.state() == QProcess::NotRunning; }

private:
    QProcess process_;
    qint32 pid_ = 0;
};

bool holds(const DiskStudioViewModel& vm, qint32 pid)
{
    for (const VolumeLockProcess& process : vm.lockProcesses())
        if (process.pid == pid)
            return true;
    return false;
}

// Refreshes until a scan lists a volume mounted at `mounted` that passes `check`. A fresh loop
// disk's udev entry (its label among it) can lag behind the mount on a busy machine.
bool refreshUntilListed(Studio& s, const QString& mounted,
                        const std::function<bool(const DiskVolumeInfo&)>& check = {})
{
    QDeadlineTimer deadline(30000);
    do {
        if (!Studio::wait(s.vm().refreshAll(), 60000))
            return false;
        const QList<DiskVolumeInfo> volumes = s.vm().allMountedVolumes();
        if (std::any_of(volumes.cbegin(), volumes.cend(), [&](const DiskVolumeInfo& v) {
                return v.mountPoint == mounted && (!check || check(v));
            }))
            return true;
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return false;
}

// Refreshes until a scan lists the volume on `node` and it passes `check`; none when no scan
// does within the bound (udev's entry of a fresh file system can lag behind it).
std::optional<DiskVolumeInfo>
refreshUntilVolume(Studio& s, const QString& node,
                   const std::function<bool(const DiskVolumeInfo&)>& check)
{
    QDeadlineTimer deadline(30000);
    do {
        if (!Studio::wait(s.vm().refreshAll(), 60000))
            return std::nullopt;
        for (const PhysicalDiskInfo& disk : s.vm().physicalDisks())
            for (const DiskVolumeInfo& volume : disk.volumes)
                if (volume.deviceNode == node && check(volume))
                    return volume;
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

} // namespace

// A volume goes by what a person knows of it, never by the tools' identifier, which changes
// with every attach: its label, else its partition's own name, else its size and file system (a
// file system on a whole disk by the disk's name, here the image's). Root mounts it on a folder
// named by its label, else by its file system's UUID. Checked where the studio names it: the
// drives list, the mount toast, the lock resolver's picks and the messages that name a volume.
TEST(DiskStudioOnLoopDisks, AVolumeGoesByANameAPersonKnows)
{
    VEXA_REQUIRE_ROOT();
    struct Case {
        const char* what;
        QString sfdiskScript; // empty: the file system lies on the whole disk
        QString label;
        QString name; // empty: the image's file name
    };
    const QString named = u"label: gpt\nsize=24MiB, type=L, name=\"Vexa Part\"\n"_s;
    const Case cases[] = {
        {"label", named, u"VXLABEL"_s, u"VXLABEL"_s},
        {"no label, a named partition", named, {}, u"Vexa Part"_s},
        {"no label", u"label: dos\nsize=24MiB, type=83\n"_s, {}, u"25 MB ext4 Volume"_s},
        {"no label, no partition table", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(32, c.sfdiskScript);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        const QString node = c.sfdiskScript.isEmpty() ? disk.device() : disk.partition(1);
        ASSERT_TRUE(disk.makeFileSystem(node, u"ext4"_s, c.label)) << disk.error().toStdString();
        const QString uuid =
            QString::fromUtf8(vexa::test::run(u"/sbin/blkid"_s, {u"-p"_s, u"-s"_s, u"UUID"_s,
                                                                 u"-o"_s, u"value"_s, node})
                                  .out)
                .trimmed();
        ASSERT_FALSE(uuid.isEmpty());
        const QString name = c.name.isEmpty() ? QFileInfo(disk.imagePath()).fileName() : c.name;
        const QString folder = u"/media/"_s + (c.label.isEmpty() ? uuid : c.label);

        Studio s(bundledEngines(), false);
        DiskStudioViewModel& vm = s.vm();
        const std::optional<DiskVolumeInfo> listed =
            refreshUntilVolume(s, node, [&](const DiskVolumeInfo& v) { return v.name == name; });
        ASSERT_TRUE(listed) << "the volume on " << node.toStdString() << " named "
                            << name.toStdString();
        const QString id = listed->id;
        const auto unmount = qScopeGuard([&] {
            vexa::test::run(vexa::test::bundleHelper(u"diskutil"_s), {u"unmount"_s, id});
        });
        EXPECT_EQ(DrivesOverviewPresenter::volumeRow(*listed, VexaLanguage::en).value(u"name"_s),
                  name);
        EXPECT_EQ(DiskPersonName::of(vm.physicalDisks(), id), name + u" ("_s + node + u")"_s);

        // The drives list's Mount button.
        DrivesOverviewModel drives;
        drives.setViewModelObject(&vm);
        drives.mount(id);
        ASSERT_TRUE(Studio::waitUntil([&] { return !vm.toastMessage().isEmpty(); }, 60000));
        EXPECT_EQ(vm.toastMessage(), u"Mounted "_s + name + u"."_s);
        EXPECT_FALSE(vm.toastIsError());
        const std::optional<DiskVolumeInfo> mounted =
            refreshUntilVolume(s, node, [](const DiskVolumeInfo& v) { return v.isMounted; });
        ASSERT_TRUE(mounted);
        // A folder left behind by an earlier run gets a number after the name.
        const QString point = mounted->mountPoint.value_or(QString());
        EXPECT_TRUE(point == folder || point.startsWith(folder + u" "_s)) << point.toStdString();
        const QList<LockResolverPresenter::QuickPick> picks =
            LockResolverPresenter::quickPicks(vm.allMountedVolumes(), {});
        const auto pick =
            std::find_if(picks.cbegin(), picks.cend(), [&](const auto& p) { return p.id == id; });
        ASSERT_NE(pick, picks.cend());
        EXPECT_EQ(pick->name, name);
    }
}

TEST(DiskStudioOnLoopDisks, RefreshFindsTheDiskAndEjectRemovesIt)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s, u"STUDIO"_s));
    const QString mounted = disk.mount(disk.device());
    ASSERT_FALSE(mounted.isEmpty());
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());

    Studio s(bundledEngines(), false);
    DiskStudioViewModel& vm = s.vm();
    ASSERT_TRUE(refreshUntilListed(s, mounted,
                                   [](const DiskVolumeInfo& v) { return v.name == u"STUDIO"_s; }));
    const PhysicalDiskInfo* found = findDisk(vm, id);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->isDiskImage);
    const QList<DiskVolumeInfo> volumes = vm.allMountedVolumes();
    EXPECT_TRUE(std::any_of(volumes.cbegin(), volumes.cend(), [&](const DiskVolumeInfo& v) {
        return v.mountPoint == mounted && v.name == u"STUDIO"_s;
    }));
    EXPECT_TRUE(vm.lastScanAt().isValid());
    EXPECT_FALSE(vm.benchmarkVolumeName().isEmpty()) << "the home folder's volume";

    // The eject's rescan replaces the list `found` points into.
    const PhysicalDiskInfo ejected = *found;
    const QString title = ejected.displayTitle();
    ASSERT_TRUE(Studio::wait(vm.ejectDisk(id, title), 60000));
    // Named as the caller named it.
    EXPECT_EQ(vm.toastMessage(), u"Safely ejected "_s + title + u"."_s);
    EXPECT_FALSE(vm.toastIsError());
    EXPECT_FALSE(disk.isAttached());
    EXPECT_EQ(findDisk(vm, id), nullptr) << "the rescan no longer lists it";
    EXPECT_EQ(s.logLines(), QStringList{u"info eject Ejected "_s + id + u" ("_s + title + u")"_s});
}

TEST(DiskStudioOnLoopDisks, ABusyDiskLeadsToTheProcessThatHoldsIt)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString mounted = disk.mount(disk.device());
    ASSERT_FALSE(mounted.isEmpty());
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    FolderHolder holder(mounted);
    ASSERT_GT(holder.pid(), 1);

    Studio s(bundledEngines(), false);
    DiskStudioViewModel& vm = s.vm();
    ASSERT_TRUE(refreshUntilListed(s, mounted));
    ASSERT_TRUE(Studio::wait(vm.ejectDisk(id, u"Loop"_s), 60000));
    EXPECT_TRUE(vm.toastIsError());
    // Named by its node, not by the tools' identifier.
    EXPECT_TRUE(vm.toastMessage().contains(disk.device())) << vm.toastMessage().toStdString();
    EXPECT_FALSE(vm.toastMessage().contains(id)) << vm.toastMessage().toStdString();
    EXPECT_TRUE(disk.isAttached());
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::locks);
    EXPECT_EQ(vm.lockTargetPath(), mounted);
    ASSERT_TRUE(holds(vm, holder.pid()));

    const auto record =
        std::find_if(vm.lockProcesses().cbegin(), vm.lockProcesses().cend(),
                     [&](const VolumeLockProcess& p) { return p.pid == holder.pid(); });
    ASSERT_TRUE(Studio::wait(vm.releaseLockProcess(record->id(), false), 60000));
    EXPECT_EQ(vm.toastMessage(), u"Sent release signal to sleep (PID %1)."_s.arg(holder.pid()));
    EXPECT_TRUE(Studio::waitUntil([&] { return holder.hasEnded(); }));
    if (holds(vm, holder.pid())) // the process may take longer than the pause to go
        ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget(), 60000));
    EXPECT_FALSE(holds(vm, holder.pid()));

    ASSERT_TRUE(Studio::wait(vm.ejectDisk(id, u"Loop"_s), 60000));
    EXPECT_FALSE(vm.toastIsError()) << vm.toastMessage().toStdString();
    EXPECT_FALSE(disk.isAttached());
}

TEST(DiskStudioOnLoopDisks, BenchmarksALoopVolume)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(64);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString mounted = disk.mount(disk.device());
    ASSERT_FALSE(mounted.isEmpty());

    Studio s(bundledEngines(), false);
    DiskStudioViewModel& vm = s.vm();
    vm.setBenchmarkTargetPath(mounted);
    vm.setBenchmarkVolumeName(u"LOOPVOL"_s);
    vm.setBenchmarkSizeMB(8);
    QList<DiskBenchmarkProgress> seen;
    QObject::connect(&vm, &DiskStudioViewModel::benchmarkProgressChanged, &vm,
                     [&] { seen << vm.benchmarkProgress(); });
    vm.startBenchmark();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }, 300000));

    ASSERT_EQ(vm.benchmarkHistory().size(), 1) << vm.toastMessage().toStdString();
    const DiskBenchmarkResult& result = vm.benchmarkHistory().first();
    EXPECT_EQ(result.volumeName, u"LOOPVOL"_s);
    EXPECT_EQ(result.targetPath, mounted);
    EXPECT_GT(result.sequentialReadMBps, 0);
    EXPECT_GT(result.sequentialWriteMBps, 0);
    EXPECT_FALSE(vm.toastIsError());
    EXPECT_TRUE(vm.toastMessage().startsWith(u"Read "_s)) << vm.toastMessage().toStdString();
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first().phaseEN, u"Preparing…"_s);
    for (int i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i - 1].fraction, seen[i].fraction) << "progress in order";
    EXPECT_EQ(seen.last().phaseEN, u"Benchmark complete"_s);
    // The test file is gone again.
    EXPECT_EQ(QDir(mounted).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"lost+found"_s});
}

// The speed test measures the volume chosen and nothing else: its chip runs on it; once it is
// unmounted from elsewhere, Start before the next scan writes nothing into the bare folder the
// volume left, keeps no result and says there is no target.
TEST(DiskStudioOnLoopDisks, TheSpeedTestNeverRunsInTheFolderItsVolumeLeft)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(64);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s, u"STICK"_s));
    const QString mounted = disk.mount(disk.device());
    ASSERT_FALSE(mounted.isEmpty());

    Studio s(bundledEngines(), false);
    DiskStudioViewModel& vm = s.vm();
    vm.setLanguage(VexaLanguage::tr);
    ASSERT_TRUE(refreshUntilListed(s, mounted));
    BenchmarkScreenModel screen;
    screen.setViewModelObject(&vm);
    QString chip;
    for (const QVariant& record : screen.chips())
        if (record.toMap().value(u"path"_s).toString() == mounted)
            chip = record.toMap().value(u"id"_s).toString();
    ASSERT_FALSE(chip.isEmpty());
    screen.chooseTarget(chip);
    vm.setBenchmarkSizeMB(8);
    screen.start();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }, 300000));
    ASSERT_EQ(vm.benchmarkHistory().size(), 1) << vm.toastMessage().toStdString();

    const QByteArray point = QFile::encodeName(mounted);
    ASSERT_EQ(::umount2(point.constData(), 0), 0) << std::strerror(errno);
    screen.start();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }, 300000));
    EXPECT_EQ(vm.toastMessage(),
              u"Hedef yok: seçilen birim artık "_s + mounted + u" konumunda bağlı değil."_s);
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_EQ(vm.benchmarkHistory().size(), 1) << "a result of the bare folder was kept";
    EXPECT_EQ(QDir(mounted).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(vm.benchmarkTargetPath(), QString());
    EXPECT_EQ(screen.targetPathText(), u"Hedef yok — yukarıdan bir disk seçin."_s);
}

// A normal user's lsof cannot see another user's processes: the resolver must not call a folder
// safe that a root process holds. The scan runs in a copy of this test program switched to the
// user nobody, through the view model, the real engines and the screen's text.
TEST(DiskStudioLocksAsAUser, AFolderHeldByAnotherUsersProcessIsNeverCalledSafe)
{
    if (const QString target = qEnvironmentVariable("VEXA_LOCK_PROBE_TARGET"); !target.isEmpty()) {
        Studio s(bundledEngines(), false);
        s.vm().setLockTargetPath(target);
        ASSERT_TRUE(Studio::wait(s.vm().scanLocksForTarget(), 60000));
        const StudioScreensModel screens(&s.vm());
        std::printf("PROBE %d|%s\n", int(s.vm().lockProcesses().size()),
                    screens.lockEmptyText().toUtf8().constData());
        return;
    }
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo(u"/usr/bin/setpriv"_s).isExecutable(), "needs setpriv");
    QTemporaryDir dir;
    const QString held = dir.filePath(u"held"_s);
    const QString home = dir.filePath(u"home"_s);
    ASSERT_TRUE(QDir().mkpath(held) && QDir().mkpath(home));
    for (const QString& path : {dir.path(), held})
        ASSERT_TRUE(QFile::setPermissions(
            path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    ASSERT_EQ(::chown(home.toLocal8Bit().constData(), 65534, 65534), 0);
    FolderHolder holder(held);
    ASSERT_GT(holder.pid(), 1);

    // As root the holder is seen.
    Studio root(bundledEngines(), false);
    root.vm().setLockTargetPath(held);
    ASSERT_TRUE(Studio::wait(root.vm().scanLocksForTarget(), 60000));
    EXPECT_TRUE(holds(root.vm(), holder.pid()));
    EXPECT_TRUE(root.vm().lockScanSawEveryProcess());

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto probe = vexa::test::run(
        u"/usr/bin/setpriv"_s,
        {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"/usr/bin/env"_s,
         u"VEXA_LOCK_PROBE_TARGET="_s + held, u"HOME="_s + home, u"XDG_RUNTIME_DIR="_s + home,
         u"QT_QPA_PLATFORM=offscreen"_s, QFileInfo(u"/proc/self/exe"_s).symLinkTarget(),
         u"--gtest_filter="_s + QString::fromUtf8(test->test_suite_name()) + u'.' +
             QString::fromUtf8(test->name())});
    const QString out = QString::fromUtf8(probe.out);
    ASSERT_TRUE(probe.ok()) << out.toStdString() << probe.err.toStdString();
    const qsizetype at = out.indexOf(u"PROBE "_s);
    ASSERT_GE(at, 0) << out.toStdString();
    EXPECT_EQ(out.mid(at + 6).section(u'\n', 0, 0),
              u"0|No open files visible to you — but other users' and system processes cannot be "
              u"seen without administrator rights, so the drive may still be in use."_s);
}

// What the lock resolver says of targets of every kind, each made by the test: a volume of its
// own (a file system on a loop disk, mounted under its temporary folder), an image stored on
// it and attached, a file system mounted inside it, a holder that ignores the terminate
// signal, and folders and paths on the system's own disk.
TEST(DiskStudioLockVerdictsOnLoopDisks, EachTargetGetsTheVerdictItsStateCallsFor)
{
    VEXA_REQUIRE_ROOT();
    // What one case made, undone in reverse order: holder, inner mount, image, folder, disk.
    struct Bed {
        std::unique_ptr<LoopDisk> disk;
        QString mounted;
        std::unique_ptr<QTemporaryDir> folder;
        std::unique_ptr<vexa::test::AttachedFile> image;
        std::unique_ptr<vexa::test::TmpfsMount> inner;
        std::unique_ptr<FolderHolder> holder;
    };
    const QString stillInUse =
        u"No process holds it open, but it is still in use — not safe to eject:"_s;
    struct Case {
        const char* what;
        bool volume; // a mounted volume of the test's own
        bool listed; // the disk list shows it (what tells that it can be ejected)
        // Makes what the case needs and returns the target; the view model is then pointed at
        // it and scans it.
        std::function<QString(Bed&)> arrange;
        // What happens after that scan; a rescan follows.
        std::function<void(Bed&, Studio&)> then;
        std::function<QString(const Bed&)> text;
        std::function<QStringList(const Bed&)> lines;
    };
    const auto none = [](const Bed&) { return QStringList(); };
    const Case cases[] = {
        {"a former mount point, now a plain folder", true, false,
         [](Bed& bed) { return bed.mounted; },
         [](Bed& bed, Studio&) {
             bed.disk->detach();
             ASSERT_TRUE(QFileInfo(bed.mounted).isDir());
         },
         [](const Bed& bed) {
             return u"Nothing is mounted at "_s + bed.mounted +
                    u" any more — the volume was unmounted or its disk detached."_s;
         },
         none},
        {"a folder on the system disk",
         false,
         true,
         [](Bed& bed) {
             bed.folder = std::make_unique<QTemporaryDir>();
             return bed.folder->path();
         },
         {},
         [](const Bed&) { return u"No open locks found."_s; },
         none},
        {"a missing path",
         false,
         false,
         [](Bed& bed) {
             bed.folder = std::make_unique<QTemporaryDir>();
             return bed.folder->filePath(u"missing"_s);
         },
         {},
         [](const Bed& bed) {
             return u"The path does not exist: "_s + bed.folder->filePath(u"missing"_s);
         },
         none},
        {"a mounted volume that nothing holds",
         true,
         true,
         [](Bed& bed) { return bed.mounted; },
         {},
         [](const Bed&) { return u"No open locks found — safe to eject!"_s; },
         none},
        // A folder on a volume that can be ejected: the scan looked at the folder alone, and a
        // program working elsewhere on the volume still keeps the volume from going.
        {"a folder on a mounted volume, a program working elsewhere on it",
         true,
         true,
         [](Bed& bed) {
             EXPECT_TRUE(QDir(bed.mounted).mkpath(u"photos"_s) &&
                         QDir(bed.mounted).mkpath(u"work"_s));
             bed.holder = std::make_unique<FolderHolder>(bed.mounted + u"/work"_s);
             return bed.mounted + u"/photos"_s;
         },
         {},
         [](const Bed&) { return u"Nothing holds this item open."_s; },
         none},
        {"a volume held only by an image stored on it and attached",
         true,
         false,
         [](Bed& bed) {
             bed.image =
                 std::make_unique<vexa::test::AttachedFile>(bed.mounted + u"/inner.img"_s, 4);
             EXPECT_FALSE(bed.image->device().isEmpty());
             return bed.mounted;
         },
         {},
         [&](const Bed&) { return stillInUse; },
         [](const Bed& bed) {
             return QStringList{u"Disk image "_s + bed.mounted + u"/inner.img is attached as "_s +
                                bed.image->device()};
         }},
        {"a volume held only by a file system mounted inside it",
         true,
         false,
         [](Bed& bed) {
             bed.inner = std::make_unique<vexa::test::TmpfsMount>(bed.mounted + u"/inner"_s,
                                                                  u"vexa-inner"_s);
             EXPECT_TRUE(bed.inner->isMounted());
             return bed.mounted;
         },
         {},
         [&](const Bed&) { return stillInUse; },
         [](const Bed& bed) {
             return QStringList{u"vexa-inner is mounted inside it at "_s + bed.mounted +
                                u"/inner"_s};
         }},
        {"a holder that ignores the terminate signal, after Release", true, true,
         [](Bed& bed) {
             bed.holder = std::make_unique<FolderHolder>(bed.mounted, true);
             return bed.mounted;
         },
         [](Bed& bed, Studio& s) {
             DiskStudioViewModel& vm = s.vm();
             const auto record = std::find_if(
                 vm.lockProcesses().cbegin(), vm.lockProcesses().cend(),
                 [&](const VolumeLockProcess& p) { return p.pid == bed.holder->pid(); });
             ASSERT_NE(record, vm.lockProcesses().cend());
             const VolumeLockProcess holder = *record;
             ASSERT_TRUE(Studio::wait(vm.releaseLockProcess(holder.id(), false), 60000));
             EXPECT_FALSE(bed.holder->hasEnded());
             EXPECT_EQ(vm.toastMessage(), holder.processName + u" (PID "_s +
                                              QString::number(holder.pid) +
                                              u") has not ended — Force Kill ends it."_s);
             EXPECT_TRUE(vm.toastIsError());
             // As it says, Force Kill ends it.
             ASSERT_TRUE(Studio::wait(vm.releaseLockProcess(holder, true), 60000));
             EXPECT_TRUE(Studio::waitUntil([&] { return bed.holder->hasEnded(); }));
         },
         [](const Bed&) { return u"No open locks found — safe to eject!"_s; }, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        if (c.volume) {
            bed.disk = std::make_unique<LoopDisk>(32);
            ASSERT_TRUE(bed.disk->isValid()) << bed.disk->error().toStdString();
            ASSERT_TRUE(bed.disk->makeFileSystem(bed.disk->device(), u"ext4"_s));
            bed.mounted = bed.disk->mount(bed.disk->device());
            ASSERT_FALSE(bed.mounted.isEmpty()) << bed.disk->error().toStdString();
        }
        Studio s(bundledEngines(), false);
        DiskStudioViewModel& vm = s.vm();
        const QString target = c.arrange(bed);
        if (c.listed && c.volume)
            ASSERT_TRUE(refreshUntilListed(s, bed.mounted));
        else if (c.listed)
            ASSERT_TRUE(Studio::wait(vm.refreshAll(), 60000));
        ASSERT_TRUE(Studio::wait(vm.inspectLocks(target), 60000));
        if (c.then) {
            c.then(bed, s);
            if (::testing::Test::HasFatalFailure())
                return;
            // The last holder may take a moment longer than the release's pause to go.
            ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget(), 60000));
        }
        const QStringList machineLines = uncheckedOnThisMachine(target);
        const StudioScreensModel screens(&vm);
        EXPECT_EQ(screens.lockEmptyText(), onThisMachine(c.text(bed), machineLines));
        EXPECT_EQ(screens.lockHolderLines(), c.lines(bed) + machineLines);
        if (c.volume && !c.then)
            EXPECT_TRUE(vm.lockProcesses().empty()) << "nothing but the test's own holds it";
    }
}

// A busy eject of a disk with two volumes unmounts what it can, in order, and stops at the one in
// use: the lock resolver opens on that one, never on a volume the eject has just unmounted.
TEST(DiskStudioOnLoopDisks, ABusyEjectOpensTheResolverOnTheBusyVolume)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        QList<int> mounted; // the partitions mounted, in order
        int busy;           // the partition a program works in
    } cases[] = {
        {"the first volume busy", {1, 2}, 1},
        {"the second volume busy", {1, 2}, 2},
        {"only the second mounted, busy", {2}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(64, u"label: gpt\nsize=24MiB, type=L, name=\"One\"\n"
                          u"size=24MiB, type=L, name=\"Two\"\n"_s);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        QMap<int, QString> points;
        for (const int part : {1, 2})
            ASSERT_TRUE(disk.makeFileSystem(disk.partition(part), u"ext4"_s))
                << disk.error().toStdString();
        for (const int part : c.mounted) {
            points[part] = disk.mount(disk.partition(part));
            ASSERT_FALSE(points[part].isEmpty()) << disk.error().toStdString();
        }
        const QString id = vexa::test::bundledDiskIdForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        FolderHolder holder(points[c.busy]);
        ASSERT_GT(holder.pid(), 1);

        Studio s(bundledEngines(), false);
        DiskStudioViewModel& vm = s.vm();
        for (const int part : c.mounted)
            ASSERT_TRUE(refreshUntilListed(s, points[part]));
        ASSERT_TRUE(Studio::wait(vm.ejectDisk(id, u"Two Volumes"_s), 60000));
        EXPECT_TRUE(vm.toastIsError());
        EXPECT_TRUE(disk.isAttached());
        EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::locks);
        EXPECT_EQ(vm.lockTargetPath(), points[c.busy]);
        EXPECT_FALSE(vm.lockTargetMissing());
        EXPECT_TRUE(holds(vm, holder.pid()));
    }
}

// The speed test's target goes with its volume: after the eject the target line asks for a drive
// and Start says so; a folder gone before the list knew it is named with what happened.
TEST(DiskStudioOnLoopDisks, TheSpeedTestSaysWhenItsTargetHasGone)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s, u"FASTVOL"_s));
    const QString mounted = disk.mount(disk.device());
    ASSERT_FALSE(mounted.isEmpty());
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());

    Studio s(bundledEngines(), false);
    DiskStudioViewModel& vm = s.vm();
    vm.setLanguage(VexaLanguage::en);
    ASSERT_TRUE(refreshUntilListed(s, mounted));
    vm.setBenchmarkTargetPath(mounted);
    vm.setBenchmarkVolumeName(u"FASTVOL"_s);
    ASSERT_TRUE(Studio::wait(vm.ejectDisk(id, u"FASTVOL"_s), 60000));
    ASSERT_FALSE(vm.toastIsError()) << vm.toastMessage().toStdString();
    EXPECT_EQ(vm.benchmarkTargetPath(), QString());
    BenchmarkScreenModel screen;
    screen.setViewModelObject(&vm);
    EXPECT_EQ(screen.targetPathText(), u"No target — choose a drive above."_s);
    vm.startBenchmark();
    EXPECT_EQ(vm.toastMessage(), u"Choose a drive for the speed test first."_s);

    // A folder that went before any scan could tell.
    QTemporaryDir dir;
    const QString gone = dir.filePath(u"gone"_s);
    vm.setBenchmarkTargetPath(gone);
    vm.startBenchmark();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }, 60000));
    EXPECT_EQ(vm.toastMessage(),
              u"The speed test on "_s + gone + u" failed: the folder no longer exists"_s);
    EXPECT_TRUE(vm.toastIsError());
}

// The lock resolver's field on a real volume: a path typed that names nothing is said so without
// a scan, the verdict is always of the path shown, and the row of a process that has ended goes
// by itself.
TEST(DiskStudioOnLoopDisks, TheResolverFieldAndRowsTellWhatIsTrueNow)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString mounted = disk.mount(disk.device());
    ASSERT_FALSE(mounted.isEmpty());
    auto holder = std::make_unique<FolderHolder>(mounted);

    Studio s(bundledEngines(), false);
    DiskStudioViewModel& vm = s.vm();
    vm.setLanguage(VexaLanguage::en);
    const StudioScreensModel screens(&vm);
    ASSERT_TRUE(Studio::wait(vm.inspectLocks(mounted), 60000));
    ASSERT_TRUE(holds(vm, holder->pid()));

    // Typed: nothing there.
    vm.setLockTargetPath(mounted + u"/nothing-here"_s);
    EXPECT_TRUE(vm.lockProcesses().empty());
    EXPECT_FALSE(vm.isScanningLocks()) << "typing scans nothing";
    ASSERT_TRUE(Studio::waitUntil([&] { return vm.lockTargetMissing(); }));
    EXPECT_EQ(screens.lockEmptyText(),
              u"The path does not exist: "_s + mounted + u"/nothing-here"_s);

    // Back to the volume, scanned; its holder ends on its own: its row goes.
    vm.setLockTargetPath(mounted);
    ASSERT_TRUE(Studio::wait(vm.scanLocksForTarget(), 60000));
    ASSERT_TRUE(holds(vm, holder->pid()));
    const qint32 pid = holder->pid();
    holder.reset();
    EXPECT_TRUE(Studio::waitUntil([&] { return !holds(vm, pid) && !vm.isScanningLocks(); }, 30000));
    EXPECT_EQ(screens.lockEmptyText(),
              onThisMachine(u"No open locks found."_s, uncheckedOnThisMachine(mounted)))
        << "the drives list, never read here, offers no disk to eject";
}

// An app that cannot find its own bundle (the program's file cannot be read where /proc is not
// mounted, as in a container or a chroot; or the program lies outside any bundle) cannot find
// the disk tool in it either: the drive list fails saying why, never naming an empty tool. Asked
// from a thread of the test in a mount namespace of its own, with an empty file system in the
// place of /proc.
TEST(DiskStudioWithoutItsBundle, TheDriveListSaysWhatIsMissing)
{
    VEXA_REQUIRE_ROOT();
    const vexa::test::TempHome home;
    VexaLanguageInfo::setCurrent(VexaLanguage::en);
    const QString program = QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
    const struct {
        const char* what;
        bool withProc;
        QString said;
    } rows[] = {
        {"with /proc", true,
         u"The bundled tool 'diskutil' cannot be found: "_s + program +
             u" does not lie in an app bundle."_s},
        {"without /proc", false,
         u"The bundled tool 'diskutil' cannot be found: /proc is not mounted here, so this "
         "program cannot tell which folder it was started from."_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QString said = u"no failure"_s;
        bool placed = true;
        std::thread asker([&] {
            // This thread alone: the rest of the test program keeps the machine's /proc.
            if (!row.withProc)
                placed = ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         ::mount("vexa-no-proc", "/proc", "tmpfs", 0, nullptr) == 0;
            if (!placed)
                return;
            const DiskStudioSystemEngines engines(
                DiskStudioSystemEngines::ToolPaths::bundled(VexaBundle()));
            try {
                engines.scanAllDisks();
            } catch (const VexaError& error) {
                said = error.localizedDescription();
            }
        });
        asker.join();
        ASSERT_TRUE(placed) << "no mount namespace of its own: " << std::strerror(errno);
        EXPECT_EQ(said, row.said);
    }
}

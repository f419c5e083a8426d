// A file system whose daemon does not answer (a real exFAT volume through mount.exfat-fuse, its
// daemon stopped) holds up nothing but what is asked of that very file system. Exclusive: while
// the volume is stalled, anything on the machine that asks every mount (a statvfs of each) waits.

#include "Engine/VolumeLockResolver.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaBundle.h"

#include "VexaStalledFuse.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using vexa::test::HoldingProcess;
using vexa::test::LoopDisk;
using vexa::test::StalledFuseVolume;
using vexa::test::TestFuse;

namespace {

// What is still being asked is marked in the user's runtime folder: this program's own, and its
// tools' (they inherit it).
const QTemporaryDir kRuntime;
[[maybe_unused]] const bool kRuntimeSet = qputenv("XDG_RUNTIME_DIR", kRuntime.path().toUtf8());

// A watchdog, not a timing: an answer that has not come by then never comes.
constexpr int kWatchdogMs = 90000;

vexa::test::CommandResult cliInEnglish(const QStringList& args)
{
    return vexa::test::run(u"/usr/bin/env"_s,
                           QStringList{u"LC_ALL=C.UTF-8"_s, u"LANG=C.UTF-8"_s, u"LANGUAGE="_s,
                                       vexa::test::bundleProgram(u"vexadisk-cli"_s)} +
                               args,
                           {}, kWatchdogMs);
}

// What `question` answers, run on a thread of its own; none when it did not answer before the
// watchdog (it is left running).
template <typename Question>
auto answeredInTime(Question question) -> std::optional<decltype(question())>
{
    using Answer = decltype(question());
    auto result = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = result->get_future();
    std::thread([result, question] { result->set_value(question()); }).detach();
    if (answer.wait_for(std::chrono::milliseconds(kWatchdogMs)) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

// What a lock scan gave: the processes, or the words of its failure; none when it did not
// answer before the watchdog.
struct LockScan {
    std::vector<VolumeLockProcess> processes;
    QString failure;
};
std::optional<LockScan> scanLocksWatched(const QString& path)
{
    return answeredInTime([path] {
        LockScan scan;
        try {
            scan.processes = VolumeLockResolver().scanLocks(path);
        } catch (const VexaProcessError& error) {
            scan.failure = error.errorDescription();
        }
        return scan;
    });
}

// A mount namespace that no process is in, kept by its nsfs file bound at `keeper` (a file on a
// mount that is not shared), with `node` mounted at `folder` in it; unbound when this goes,
// once whatever the keeper lies on answers again (`beforeUnbinding`).
class KeptNamespace {
public:
    KeptNamespace(const QString& keeper, const QString& node, const QString& folder,
                  std::function<void()> beforeUnbinding)
        : keeper_(keeper), beforeUnbinding_(std::move(beforeUnbinding))
    {
        vexa::test::writeFile(keeper, {});
        const auto made = vexa::test::run(
            u"/bin/sh"_s, {vexa::test::sourceDir() + u"/Tests/Support/keep-mount-namespace.sh"_s,
                           keeper, u"mount \"$1\" \"$2\""_s, u"sh"_s, node, folder});
        made_ = made.ok();
        error_ = QString::fromUtf8(made.err);
    }
    ~KeptNamespace()
    {
        beforeUnbinding_();
        ::umount2(QFile::encodeName(keeper_).constData(), MNT_DETACH);
    }
    KeptNamespace(const KeptNamespace&) = delete;
    KeptNamespace& operator=(const KeptNamespace&) = delete;
    bool isMade() const { return made_; }
    QString error() const { return error_; }

private:
    QString keeper_;
    std::function<void()> beforeUnbinding_;
    bool made_ = false;
    QString error_;
};

// `node`'s file system mounted at `point` (a folder made here) until this goes; then unmounted
// (lazily when it must be) and the folder removed.
class MountedAt {
public:
    MountedAt(const QString& node, const QString& point, const char* type) : point_(point)
    {
        mounted_ = QDir().mkpath(point) &&
                   ::mount(QFile::encodeName(node).constData(),
                           QFile::encodeName(point).constData(), type, 0, nullptr) == 0;
    }
    ~MountedAt()
    {
        if (mounted_ && ::umount2(QFile::encodeName(point_).constData(), 0) != 0)
            ::umount2(QFile::encodeName(point_).constData(), MNT_DETACH);
        QDir().rmdir(point_);
    }
    MountedAt(const MountedAt&) = delete;
    MountedAt& operator=(const MountedAt&) = delete;
    bool isMounted() const { return mounted_; }
    QString point() const { return point_; }

private:
    QString point_;
    bool mounted_ = false;
};

// Whether `scan` lists the process `pid`.
bool lists(const LockScan& scan, pid_t pid)
{
    return std::any_of(scan.processes.begin(), scan.processes.end(),
                       [pid](const VolumeLockProcess& process) { return process.pid == pid; });
}

} // namespace

// A file system whose daemon does not answer, or answers late, beside a busy volume whose mount
// point begins with the same text ("L" and "L 1", as two sticks of one label are mounted), and
// beneath which another file system is mounted: the busy volume's scan never comes back empty
// (lsof's exemption of a silent file system goes by the path's text and would reach it); a
// file system slower than a moment but alive is scanned, and so is the one mounted below it,
// each judged by its own answer.
TEST(VexaDiskCLIBesideAStalledFileSystem, LockScansBesideASilentOrSlowFileSystem)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        TestFuse::Mode mode;
        int delayMs;
        bool silent; // the file system counts as one that does not answer
    } rows[] = {
        {"a daemon that answers nothing", TestFuse::Mode::hang, 0, true},
        {"statfs answered after a second", TestFuse::Mode::statfsLate, 1000, false},
        {"every request answered after 0.7 s", TestFuse::Mode::late, 700, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TestFuse fuse(u"sticks"_s);
        ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
        ASSERT_TRUE(QDir().mkpath(fuse.mountPoint() + u"/inner"_s));
        LoopDisk sameLabel(32), below(32);
        ASSERT_TRUE(sameLabel.isValid() && below.isValid());
        ASSERT_TRUE(sameLabel.makeFileSystem(sameLabel.device(), u"ext4"_s, u"L"_s));
        ASSERT_TRUE(below.makeFileSystem(below.device(), u"ext4"_s, u"Below"_s));
        const MountedAt second(sameLabel.device(), fuse.mountPoint() + u" 1"_s, "ext4");
        ASSERT_TRUE(second.isMounted());
        const MountedAt inner(below.device(), fuse.mountPoint() + u"/inner"_s, "ext4");
        ASSERT_TRUE(inner.isMounted());
        // The second stick in use: a working folder and a file open for writing there; the
        // file system below the first one in use as well.
        const HoldingProcess sitting(HoldingProcess::Kind::workingFolder, second.point());
        const HoldingProcess writing(HoldingProcess::Kind::openFile,
                                     second.point() + u"/notes.txt"_s);
        const HoldingProcess belowHolder(HoldingProcess::Kind::workingFolder, inner.point());
        ASSERT_TRUE(sitting.isHolding() && writing.isHolding() && belowHolder.isHolding());
        // Answered again before anything here is undone: the mount below it is reached
        // through it.
        const auto answerAgain = qScopeGuard([&fuse] { fuse.setMode(TestFuse::Mode::prompt); });
        fuse.setMode(row.mode, row.delayMs);
        if (row.mode == TestFuse::Mode::hang)
            QThread::msleep(1500); // what the kernel keeps of the daemon's answers runs out

        // The busy second stick: its holders, or a failure that names the silent first one;
        // never an empty list.
        const std::optional<LockScan> secondScan = scanLocksWatched(second.point());
        ASSERT_TRUE(secondScan.has_value()) << "the scan did not answer";
        if (row.silent && !secondScan->failure.isEmpty()) {
            EXPECT_TRUE(secondScan->failure.contains(fuse.mountPoint()))
                << secondScan->failure.toStdString();
        } else {
            EXPECT_TRUE(secondScan->failure.isEmpty()) << secondScan->failure.toStdString();
            EXPECT_TRUE(lists(*secondScan, sitting.pid()) && lists(*secondScan, writing.pid()))
                << secondScan->processes.size();
        }
        // The file system below the first one, and the first one itself: a slow one is scanned
        // (nothing said of not answering); a silent one is said so, and what lies below it is
        // never called free.
        const std::optional<LockScan> innerScan = scanLocksWatched(inner.point());
        ASSERT_TRUE(innerScan.has_value()) << "the scan did not answer";
        const std::optional<LockScan> firstScan = scanLocksWatched(fuse.mountPoint());
        ASSERT_TRUE(firstScan.has_value()) << "the scan did not answer";
        // What lies below a silent file system may not be asked of (whether its mount could go
        // waits on the way there): the file system that does not answer is named.
        const std::optional<std::pair<LockTargetFacts, QString>> asked =
            answeredInTime([path = inner.point()] {
                try {
                    return std::pair(VolumeLockResolver::targetFacts(path), QString());
                } catch (const VexaProcessError& error) {
                    return std::pair(LockTargetFacts{}, error.errorDescription());
                }
            });
        ASSERT_TRUE(asked.has_value());
        const std::optional<LockTargetFacts> innerFacts = asked->first;
        if (row.silent) {
            EXPECT_TRUE(asked->second.isEmpty() || asked->second.contains(fuse.mountPoint()))
                << asked->second.toStdString();
            EXPECT_TRUE(innerScan->failure.contains(fuse.mountPoint()) ||
                        lists(*innerScan, belowHolder.pid()))
                << innerScan->failure.toStdString();
            EXPECT_TRUE(firstScan->failure.contains(fuse.mountPoint()))
                << firstScan->failure.toStdString();
        } else {
            EXPECT_TRUE(asked->second.isEmpty()) << asked->second.toStdString();
            EXPECT_TRUE(innerScan->failure.isEmpty()) << innerScan->failure.toStdString();
            EXPECT_TRUE(lists(*innerScan, belowHolder.pid())) << innerScan->processes.size();
            EXPECT_TRUE(firstScan->failure.isEmpty()) << firstScan->failure.toStdString();
            EXPECT_EQ(innerFacts->fileSystemMountPoint.toStdString(), inner.point().toStdString());
            EXPECT_TRUE(innerFacts->isMountPoint);
        }
    }
}

// A file system whose daemon answers statfs and holds everything else (half hung), beside one
// that answers nothing, mounted before it: both are found silent before lsof runs (the look
// asks what lsof asks first, a statfs and a stat of the mount point) and left out of its way,
// so the scan of a folder elsewhere lists its holder rather than running out of time. A scan
// again asks neither again: the children held there from the first are their marks.
TEST(VexaDiskCLIBesideAStalledFileSystem, AHalfHungFileSystemIsLeftOutOfTheScansWayAndAskedOnce)
{
    VEXA_REQUIRE_ROOT();
    TestFuse hung(u"hung"_s);
    TestFuse fuse(u"halfhung"_s);
    ASSERT_TRUE(hung.isValid()) << hung.error().toStdString();
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    const HoldingProcess holder(HoldingProcess::Kind::workingFolder, target.path());
    ASSERT_TRUE(holder.isHolding());
    const auto answerAgain = qScopeGuard([&] {
        fuse.setMode(TestFuse::Mode::prompt);
        hung.setMode(TestFuse::Mode::prompt);
    });
    hung.setMode(TestFuse::Mode::hang);
    fuse.setMode(TestFuse::Mode::onlyStatfs);
    QThread::msleep(1500); // what the kernel keeps of the daemons' answers runs out

    int heldBefore = 0;
    for (int scanNumber = 0; scanNumber < 2; ++scanNumber) {
        SCOPED_TRACE(scanNumber);
        const std::optional<LockScan> scan = scanLocksWatched(target.path());
        ASSERT_TRUE(scan.has_value()) << "the scan did not answer";
        EXPECT_TRUE(scan->failure.isEmpty()) << scan->failure.toStdString();
        EXPECT_TRUE(lists(*scan, holder.pid()));
        QThread::msleep(
            300); // the kernel's word of a killed asker (an interrupt) reaches the daemons
        // Only what this test and the programs it starts ask counts: another program on the
        // machine may look into the silent ones too.
        const qint64 self = QCoreApplication::applicationPid();
        const int held = hung.pendingRequestsFrom(self) + fuse.pendingRequestsFrom(self);
        if (scanNumber == 0)
            heldBefore = held;
        else
            EXPECT_EQ(held, heldBefore)
                << "a silent file system was asked again: " << hung.pendingAskers().toStdString()
                << " / " << fuse.pendingAskers().toStdString();
    }
}

// Surroundings (a holder's working folder or open file on the stalled volume; the stalled
// volume alone; a loop disk whose image lies on the stalled volume; a namespace kept by an nsfs
// file on the stalled volume, with a disk mounted there) × what is asked (the list, the eject of
// an idle disk, of a busy disk, of the stalled volume's own disk, of the disk mounted in the kept
// namespace, a lock scan of the busy disk's volume and of the stalled one, the lock resolver's
// look at the stalled volume and at the kept disk's): each answers, with the verdict it has
// without the stalled volume or a clear "does not answer"; never "ejected" for a disk still in
// use, never "safe".
TEST(VexaDiskCLIBesideAStalledFileSystem, EveryAnswerComesAndNoneIsFalse)
{
    VEXA_REQUIRE_ROOT();
    enum class Beside { nothing, holder, imageOnVolume, keeperOnVolume };
    const struct {
        const char* what;
        Beside beside;
        HoldingProcess::Kind hold;
    } rows[] = {
        {"a holder's working folder on the stalled volume", Beside::holder,
         HoldingProcess::Kind::workingFolder},
        {"a holder's open file on the stalled volume", Beside::holder,
         HoldingProcess::Kind::openFile},
        {"the stalled volume alone", Beside::nothing, HoldingProcess::Kind::workingFolder},
        {"a loop disk whose image lies on the stalled volume", Beside::imageOnVolume,
         HoldingProcess::Kind::workingFolder},
        {"a namespace kept on the stalled volume", Beside::keeperOnVolume,
         HoldingProcess::Kind::workingFolder},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        StalledFuseVolume stalled(u"STALLED"_s);
        ASSERT_TRUE(stalled.isValid()) << stalled.error().toStdString();
        LoopDisk idle(32), busy(32), kept(32);
        ASSERT_TRUE(idle.isValid() && busy.isValid() && kept.isValid());
        ASSERT_TRUE(busy.makeFileSystem(busy.device(), u"ext4"_s, u"BusyDisk"_s));
        const QString busyPoint = busy.mount(busy.device());
        ASSERT_FALSE(busyPoint.isEmpty()) << busy.error().toStdString();
        const HoldingProcess busyHolder(HoldingProcess::Kind::workingFolder, busyPoint);
        ASSERT_TRUE(busyHolder.isHolding());
        const QString idleId = vexa::test::bundledDiskIdForNode(idle.device());
        const QString busyId = vexa::test::bundledDiskIdForNode(busy.device());
        const QString stalledId = vexa::test::bundledDiskIdForNode(stalled.disk().device());
        ASSERT_FALSE(idleId.isEmpty() || busyId.isEmpty() || stalledId.isEmpty());
        if (row.beside == Beside::holder) {
            const pid_t holder = row.hold == HoldingProcess::Kind::openFile
                                     ? stalled.holdOpenFile()
                                     : stalled.holdWorkingFolder();
            ASSERT_GT(holder, 0);
        }
        // Attached before the volume stalls, as an image in use would be.
        QString imageNode, imageId;
        if (row.beside == Beside::imageOnVolume) {
            imageNode = stalled.attachImage(16);
            ASSERT_FALSE(imageNode.isEmpty());
            imageId = vexa::test::bundledDiskIdForNode(imageNode);
            ASSERT_FALSE(imageId.isEmpty());
        }
        // The kept disk is mounted here and in a namespace whose keeper lies on the volume.
        QString keeper, keptId, keptPoint;
        QTemporaryDir there;
        std::unique_ptr<KeptNamespace> keptNamespace;
        if (row.beside == Beside::keeperOnVolume) {
            const QString point = QFileInfo(stalled.mountPoint()).canonicalFilePath();
            ASSERT_EQ(::mount(nullptr, QFile::encodeName(point).constData(), nullptr, MS_PRIVATE,
                              nullptr),
                      0);
            ASSERT_TRUE(kept.makeFileSystem(kept.device(), u"ext4"_s, u"KeptDisk"_s));
            keptPoint = kept.mount(kept.device());
            ASSERT_FALSE(keptPoint.isEmpty()) << kept.error().toStdString();
            keptId = vexa::test::bundledDiskIdForNode(kept.device());
            ASSERT_FALSE(keptId.isEmpty());
            keeper = point + u"/keep"_s;
            keptNamespace = std::make_unique<KeptNamespace>(keeper, kept.device(), there.path(),
                                                            [&stalled] { stalled.resume(); });
            ASSERT_TRUE(keptNamespace->isMade()) << keptNamespace->error().toStdString();
        }
        stalled.stall();
        // What the daemon last said of a name or a file's attributes holds for a second (the
        // FUSE library's timeouts); after it, reaching the keeper or the image asks the daemon.
        if (row.beside == Beside::imageOnVolume || row.beside == Beside::keeperOnVolume)
            QThread::msleep(1500);

        // The list: every disk, the stalled volume's without figures it cannot have.
        const auto list = cliInEnglish({u"list"_s, u"--json"_s});
        EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
        QStringList listed;
        // Mount point -> whether its volume's free space is known.
        QHash<QString, bool> freeKnown;
        for (const QJsonValue& disk :
             QJsonDocument::fromJson(list.out).object().value(u"disks"_s).toArray()) {
            listed << disk.toObject().value(u"id"_s).toString();
            for (const QJsonValue& volume : disk.toObject().value(u"volumes"_s).toArray())
                freeKnown.insert(volume.toObject().value(u"mountPoint"_s).toString(),
                                 volume.toObject().value(u"isFreeSpaceKnown"_s).toBool(true));
        }
        QStringList expected{idleId, busyId, stalledId};
        if (!imageId.isEmpty())
            expected << imageId;
        for (const QString& id : expected)
            EXPECT_TRUE(listed.contains(id)) << id.toStdString() << " " << list.out.toStdString();
        // The stalled volume's free space is unknown (not 0, which reads as full); the busy
        // volume beside it has its own.
        EXPECT_EQ(freeKnown.value(stalled.mountPoint(), true), false) << list.out.toStdString();
        EXPECT_EQ(freeKnown.value(busyPoint, false), true) << list.out.toStdString();
        // The disk tool's own list names the disk whose I/O does not answer (the loop disk whose
        // image lies on the stalled volume), and only that one.
        const auto toolList = vexa::test::run(vexa::test::bundleHelper(u"diskutil"_s),
                                              {u"list"_s, u"-plist"_s}, {}, kWatchdogMs);
        EXPECT_EQ(toolList.exitCode, 0) << toolList.err.toStdString();
        const QVariantMap toolDisks = detail::readPropertyList(toolList.out)
                                          .value_or(QVariant())
                                          .toMap()
                                          .value(u"DiskInfo"_s)
                                          .toMap();
        for (const QString& id : expected)
            EXPECT_EQ(toolDisks.value(id).toMap().value(u"NotAnswering"_s).toBool(), id == imageId)
                << id.toStdString();

        // The lock scan of the busy disk's volume: its holder, whatever the stalled volume's
        // holders do (the stalled file system is left unasked). A keeper's mount on the stalled
        // volume is a mount lsof looks at, and reaching it waits on the daemon: there the scan
        // may instead say that the stalled file system does not answer, never that none holds
        // the volume.
        const std::optional<LockScan> scan = scanLocksWatched(busyPoint);
        ASSERT_TRUE(scan.has_value());
        if (row.beside == Beside::keeperOnVolume && !scan->failure.isEmpty()) {
            EXPECT_TRUE(scan->failure.contains(stalled.mountPoint()))
                << scan->failure.toStdString();
        } else {
            EXPECT_TRUE(scan->failure.isEmpty()) << scan->failure.toStdString();
            bool found = false;
            for (const VolumeLockProcess& process : scan->processes)
                found = found || process.pid == busyHolder.pid();
            EXPECT_TRUE(found) << scan->processes.size();
        }
        // The stalled volume's own scan, and what is known of it as a target: they answer, and
        // the scan names the file system that does not answer (never an empty, "safe" list).
        const std::optional<LockScan> stalledScan = scanLocksWatched(stalled.mountPoint());
        ASSERT_TRUE(stalledScan.has_value());
        EXPECT_TRUE(stalledScan->failure.contains(stalled.mountPoint()))
            << stalledScan->failure.toStdString();
        const std::optional<LockTargetFacts> facts =
            answeredInTime([path = stalled.mountPoint() + u"/folder"_s] {
                return VolumeLockResolver::targetFacts(path);
            });
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->fileSystemMountPoint, stalled.mountPoint());

        // The eject of a busy disk: refused, its holder named.
        const auto busyEject = cliInEnglish({u"eject"_s, busyId});
        EXPECT_EQ(busyEject.exitCode, 3) << busyEject.err.toStdString();
        EXPECT_TRUE(busyEject.err.contains(" is busy; in use by ") &&
                    busyEject.err.contains("(PID " + QByteArray::number(busyHolder.pid()) + ")"))
            << busyEject.err.toStdString();
        EXPECT_TRUE(busy.isAttached());

        if (row.beside == Beside::imageOnVolume) {
            // The flash writer cannot tell what writing the loop disk whose file does not answer
            // changes, nor whether the user may change that file: refused, nothing written.
            QTemporaryDir images;
            const QString image = images.filePath(u"a.img"_s);
            vexa::test::writeFile(image, vexa::test::bytePattern(4096));
            const auto flash = vexa::test::run(vexa::test::bundleHelper(u"vexadisk-flash"_s),
                                               {u"if="_s + image, u"of="_s + imageNode, u"bs=4M"_s},
                                               {}, kWatchdogMs);
            EXPECT_EQ(flash.exitCode, 5) << flash.err.toStdString();
            EXPECT_TRUE(flash.err.contains((imageNode + u" is a loop device over "_s).toUtf8()) &&
                        flash.err.contains(", whose file system does not answer"))
                << flash.err.toStdString();
        }

        if (row.beside == Beside::keeperOnVolume) {
            // The lock resolver's look at the kept disk's volume: the namespace it could not
            // check is named, with the reason; nothing reads as "safe".
            const std::optional<LockTargetFacts> facts =
                answeredInTime([keptPoint] { return VolumeLockResolver::targetFacts(keptPoint); });
            ASSERT_TRUE(facts) << "the lock resolver did not answer";
            EXPECT_TRUE(std::any_of(facts->holders.begin(), facts->holders.end(),
                                    [&](const LockTargetHolder& holder) {
                                        return holder.kind ==
                                                   LockTargetHolder::Kind::uncheckedNamespace &&
                                               holder.keeper == keeper && holder.noAnswer;
                                    }))
                << facts->holders.size();
            // The eject of the kept disk: refused, naming the keeper and why; the disk stays.
            const auto keptEject = cliInEnglish({u"eject"_s, keptId});
            EXPECT_EQ(keptEject.exitCode, 3) << keptEject.err.toStdString();
            const QString why = u"could not check the mount namespace kept at "_s + keeper +
                                u": the file system there does not answer"_s;
            EXPECT_TRUE(keptEject.err.contains(why.toUtf8())) << keptEject.err.toStdString();
            EXPECT_FALSE(keptEject.out.contains("ejected")) << keptEject.out.toStdString();
            EXPECT_TRUE(kept.isAttached());
        }

        // The eject of the stalled volume's own disk: nothing unmounted, and it is said why.
        const auto stalledEject = cliInEnglish({u"eject"_s, stalledId});
        EXPECT_EQ(stalledEject.exitCode, 1) << stalledEject.err.toStdString();
        EXPECT_EQ(stalledEject.err.toStdString(),
                  (u"Error: Could not eject "_s + stalledId + u": the file system at "_s +
                   stalled.mountPoint() + u" does not answer\n"_s)
                      .toStdString());
        EXPECT_TRUE(stalled.disk().isAttached());

        // The eject of an idle disk: done at once.
        const auto idleEject = cliInEnglish({u"eject"_s, idleId});
        EXPECT_EQ(idleEject.exitCode, 0) << idleEject.err.toStdString();
        EXPECT_FALSE(idle.isAttached());
    }
}

// Many things that do not answer are waited for side by side: beside twenty stalled volumes, and
// loop disks whose images lie on one of them, the disk tool's list comes after about one
// deadline, not one per stalled thing, names each of those disks as not answering and lists the
// others. (The bound is a guard against one wait after another; figures are in the benchmarks.)
TEST(VexaDiskCLIBesideAStalledFileSystem, ManyStalledThingsHoldUpTheListOnce)
{
    VEXA_REQUIRE_ROOT();
    std::vector<std::unique_ptr<StalledFuseVolume>> volumes;
    for (int i = 0; i < 20; ++i) {
        volumes.push_back(std::make_unique<StalledFuseVolume>(u"STALL%1"_s.arg(i)));
        ASSERT_TRUE(volumes.back()->isValid()) << volumes.back()->error().toStdString();
    }
    LoopDisk idle(32);
    ASSERT_TRUE(idle.isValid());
    QStringList images;
    for (int i = 0; i < 4; ++i) {
        images << volumes.front()->attachImage(8);
        ASSERT_FALSE(images.back().isEmpty());
    }
    QStringList imageIds;
    for (const QString& node : images)
        imageIds << vexa::test::bundledDiskIdForNode(node);
    const QString idleId = vexa::test::bundledDiskIdForNode(idle.device());
    QStringList volumeIds;
    for (const auto& volume : volumes)
        volumeIds << vexa::test::bundledDiskIdForNode(volume->disk().device());
    ASSERT_FALSE(idleId.isEmpty() || imageIds.contains(QString()) || volumeIds.contains(QString()));
    for (const auto& volume : volumes)
        volume->stall();
    // What the daemons last said of a file's attributes holds for a second.
    QThread::msleep(1500);

    QElapsedTimer took;
    took.start();
    const auto list = vexa::test::run(vexa::test::bundleHelper(u"diskutil"_s),
                                      {u"list"_s, u"-plist"_s}, {}, kWatchdogMs);
    EXPECT_LT(took.elapsed(), 20000);
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QVariantMap disks = detail::readPropertyList(list.out)
                                  .value_or(QVariant())
                                  .toMap()
                                  .value(u"DiskInfo"_s)
                                  .toMap();
    for (const QString& id : imageIds)
        EXPECT_TRUE(disks.value(id).toMap().value(u"NotAnswering"_s).toBool()) << id.toStdString();
    ASSERT_TRUE(disks.contains(idleId));
    EXPECT_FALSE(disks.value(idleId).toMap().contains(u"NotAnswering"_s));
    for (const QString& id : volumeIds)
        EXPECT_TRUE(disks.contains(id)) << id.toStdString();
}

// A loop disk whose image lies on a file system whose daemon takes every request and answers
// none: the first list leaves the child that asked the loop device's status held in the kernel
// (nothing can end it before the daemon answers), and every list after it, each a program of its
// own, tells the disk as not answering from that child's mark without asking again: however many
// lists, one process is left there, not one per list.
TEST(VexaDiskCLIBesideAStalledFileSystem, ListsAgainAndAgainLeaveOneAskerBehind)
{
    VEXA_REQUIRE_ROOT();
    TestFuse fuse(u"images"_s);
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const QString image = fuse.mountPoint() + u"/disk.img"_s;
    vexa::test::writeFile(image, QByteArray(4 << 20, '\0'));
    const auto attached = vexa::test::run(u"/sbin/losetup"_s, {u"--find"_s, u"--show"_s, image});
    ASSERT_TRUE(attached.ok()) << attached.err.toStdString();
    const QString node = QString::fromUtf8(attached.out).trimmed();
    const auto detach = qScopeGuard([&] {
        fuse.setMode(TestFuse::Mode::prompt);
        vexa::test::detachLoopIf(node, [&](const QString& backing) { return backing == image; });
    });
    const QString id = vexa::test::bundledDiskIdForNode(node);
    ASSERT_FALSE(id.isEmpty());
    const QString tool = vexa::test::bundleHelper(u"diskutil"_s);
    // The lists this test runs carry a mark of its own in their environment, which the children
    // they fork keep: another program's lists beside this test are not counted.
    const QByteArray mark = "VEXA_TEST_LISTS=" + QByteArray::number(::getpid()) + '-' +
                            QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    // The tool's processes that this test's lists started, the ones they left behind included.
    const auto toolProcesses = [&] {
        int count = 0;
        for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            if (QFileInfo(u"/proc/"_s + pid + u"/exe"_s).symLinkTarget() != tool)
                continue;
            const QByteArray environment = vexa::test::readFile(u"/proc/"_s + pid + u"/environ"_s);
            count += environment.split('\0').contains(mark);
        }
        return count;
    };
    ASSERT_EQ(toolProcesses(), 0);

    fuse.setMode(TestFuse::Mode::hang);
    // What the daemon last said of the file's attributes holds for a second.
    QThread::msleep(1500);
    for (int list = 0; list < 4; ++list) {
        SCOPED_TRACE(list);
        const auto listed = vexa::test::run(
            u"/usr/bin/env"_s, {QString::fromLatin1(mark), tool, u"list"_s, u"-plist"_s}, {},
            kWatchdogMs);
        ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        const QVariantMap disk = detail::readPropertyList(listed.out)
                                     .value_or(QVariant())
                                     .toMap()
                                     .value(u"DiskInfo"_s)
                                     .toMap()
                                     .value(id)
                                     .toMap();
        EXPECT_TRUE(disk.value(u"NotAnswering"_s).toBool());
        EXPECT_EQ(toolProcesses(), 1);
    }
}

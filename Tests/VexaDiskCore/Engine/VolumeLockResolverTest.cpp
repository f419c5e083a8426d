#include "Engine/VolumeLockResolver.h"

#include "System/VexaProcessRunner.h"
#include "Utilities/VexaPathBytes.h"
#include "VexaAnyNamesTemporaryDir.h"
#include "VexaHostileNames.h"
#include "VexaPlantedNamespaces.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr qint32 kNoSuchPid = 999999901;

// A real `sleep` that holds something busy, set up by a shell script: `$1` is `argument`.
// Killed and reaped when it goes out of scope.
class Holder {
public:
    Holder(const char* script, const QString& argument)
    {
        const QByteArray arg = detail::encodeUtf8Losslessly(argument);
        const char* argv[] = {"/bin/sh", "-c", script, "holder", arg.constData(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0)
            pid_ = -1;
    }
    ~Holder()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // Waits (at most 10 s) until the process is `sleep` and has `path` open as `fd`.
    bool waitUntilHolding(const QString& fd, const QString& path) const
    {
        QElapsedTimer timer;
        timer.start();
        const QString link = QStringLiteral("/proc/%1/%2").arg(pid_).arg(fd);
        while (timer.elapsed() < 10000) {
            if (vexaCanonicalPath(link) == path &&
                QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid_))
                    .endsWith(QLatin1String("/sleep")))
                return true;
            QThread::msleep(10);
        }
        return false;
    }
    bool isAlive() const { return ::kill(pid_, 0) == 0; }
    // The signal that ended the process, or 0 when it did not end by a signal within 10 s.
    int waitForSignal()
    {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
            QThread::msleep(10);
        }
        return 0;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

const char* const kHoldFileOpen = "exec /bin/sleep 600 3<\"$1\"";
const char* const kSitInFolder = "cd \"$1\" && exec /bin/sleep 600";

std::vector<VolumeLockProcess> forPid(const std::vector<VolumeLockProcess>& records, qint32 pid)
{
    std::vector<VolumeLockProcess> found;
    for (const auto& r : records)
        if (r.pid == pid)
            found.push_back(r);
    return found;
}

QStringList names(const std::vector<VolumeLockProcess>& records)
{
    QStringList list;
    for (const auto& r : records)
        list << r.processName;
    return list;
}

} // namespace

TEST(VolumeLockResolver, ParsesLsofLines)
{
    const QString output = QStringLiteral(
        "COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
        "vim   999999901  ann  4u   REG  7,0  12  13 /media/USB/My  File.txt\r\n"
        "vim   999999901  ann  4u   REG  7,0  12  13 /media/USB/My  File.txt\n" // duplicate
        "vim   999999901  ann  5r   REG  7,0  12  13 /media/USB/My File.txt\r"  // second fd
        "\t  bash 999999902 root cwd DIR 7,0 4096 2 /media/USB \t\n"
        "short 999999903 ann 3r REG 7,0 1 2\n"                // 8 columns
        "bad   12x3 ann 3r REG 7,0 1 2 /media/USB/a\n"        // no pid
        "big   99999999999 ann 3r REG 7,0 1 2 /media/USB/a\n" // not 32-bit
        "\n"
        "   \n"
        "COMMAND again ignored\n");
    const auto records = VolumeLockResolver::parseLsofOutput(output, QStringLiteral("/media/USB"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0],
              VolumeLockProcess(999999902, QStringLiteral("bash"), {}, QStringLiteral("cwd"),
                                QStringLiteral("/media/USB"), QStringLiteral("root")));
    EXPECT_EQ(records[1],
              VolumeLockProcess(999999901, QStringLiteral("vim"), {}, QStringLiteral("4u"),
                                QStringLiteral("/media/USB/My File.txt"), QStringLiteral("ann")));
    EXPECT_EQ(records[2].fileDescriptor, QStringLiteral("5r"));

    EXPECT_TRUE(VolumeLockResolver::parseLsofOutput(
                    QStringLiteral("COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n"), {})
                    .empty());
    EXPECT_TRUE(VolumeLockResolver::parseLsofOutput({}, {}).empty());
}

TEST(VolumeLockResolver, SortsUnprotectedFirstThenByNameStably)
{
    const QString output = QStringLiteral("zsh      999999901 ann cwd DIR 1,4 0 1 /Volumes/USB\n"
                                          "launchd          1 root 3r REG 1,4 0 1 /Volumes/USB/a\n"
                                          "Finder   999999902 ann 7r REG 1,4 0 1 /Volumes/USB/b\n"
                                          "finder   999999903 ann 8r REG 1,4 0 1 /Volumes/USB/c\n"
                                          "Xorg     999999904 root 9r REG 1,4 0 1 /Volumes/USB/d\n"
                                          "apple    999999905 ann 9r REG 1,4 0 1 /Volumes/USB/e\n");
    const auto records = VolumeLockResolver::parseLsofOutput(output, {});
    EXPECT_EQ(names(records), (QStringList{"apple", "Finder", "finder", "zsh", "launchd", "Xorg"}));
    EXPECT_EQ(records[1].pid, 999999902); // equal names keep lsof's order
}

TEST(VolumeLockResolver, ChoosesArgumentsByWhatThePathIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = QDir::cleanPath(dir.path());
    QFile file(folder + QStringLiteral("/a b.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("sub")));

    using detail::LockScanPlan;
    using detail::lockScanPlan;
    using detail::standardizedLockPath;
    const QString fields = QLatin1String(detail::kLsofFields);
    const LockScanPlan mountPlan{{"-nP", fields, "+f", "--", "/proc"}, {}};
    EXPECT_EQ(lockScanPlan(standardizedLockPath(QStringLiteral("/proc"))), mountPlan);
    EXPECT_EQ(lockScanPlan(standardizedLockPath(QStringLiteral("/proc/"))), mountPlan);
    EXPECT_EQ(lockScanPlan(QStringLiteral("/")),
              (LockScanPlan{{"-nP", fields, "+f", "--", "/"}, {}}));
    // A folder: the open files of its file system, cut to the folder's whole tree.
    const QString real = QFileInfo(folder).canonicalFilePath();
    const std::optional<LockScanPlan> sub =
        lockScanPlan(standardizedLockPath(folder + QStringLiteral("/sub/")));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->under, real + QStringLiteral("/sub"));
    ASSERT_EQ(sub->arguments.size(), 5);
    EXPECT_EQ(sub->arguments.mid(0, 4), (QStringList{"-nP", fields, "+f", "--"}));
    EXPECT_TRUE(detail::mountPoints().contains(sub->arguments.at(4)));
    EXPECT_TRUE(real.startsWith(sub->arguments.at(4)));
    EXPECT_EQ(lockScanPlan(standardizedLockPath(folder + QStringLiteral("/./sub/../a b.txt"))),
              (LockScanPlan{{"-nP", fields, "--", folder + QStringLiteral("/a b.txt")}, {}}));
    EXPECT_EQ(lockScanPlan(standardizedLockPath(folder + QStringLiteral("/missing"))),
              std::nullopt);
    EXPECT_TRUE(VolumeLockResolver::targetExists(folder + QStringLiteral("/sub")));
    EXPECT_FALSE(VolumeLockResolver::targetExists(folder + QStringLiteral("/missing")));

    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder));
    EXPECT_EQ(standardizedLockPath(QStringLiteral("sub/../a b.txt")),
              folder + QStringLiteral("/a b.txt"));
    QDir::setCurrent(before);

    EXPECT_TRUE(VolumeLockResolver().scanLocks(folder + QStringLiteral("/missing")).empty());
}

TEST(VolumeLockResolver, FindsAndReleasesAProcessHoldingAFile)
{
    VEXA_REQUIRE(QFileInfo(QStringLiteral("/usr/bin/lsof")).isExecutable(), "lsof is missing");
    QTemporaryDir dir;
    const QString folder = QDir::cleanPath(dir.path());
    const QString path = folder + QStringLiteral("/held.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    Holder holder(kHoldFileOpen, path);
    ASSERT_TRUE(holder.waitUntilHolding(QStringLiteral("fd/3"), path));
    const VolumeLockResolver resolver;

    for (const QString& target : {path, folder, folder + QStringLiteral("/./")}) {
        const auto found = forPid(resolver.scanLocks(target), holder.pid());
        ASSERT_EQ(found.size(), 1u) << target.toStdString();
        EXPECT_EQ(found[0].processName, QStringLiteral("sleep"));
        EXPECT_EQ(found[0].executablePath, QStringLiteral("/usr/bin/sleep"));
        EXPECT_EQ(found[0].fileDescriptor, QStringLiteral("3r"));
        EXPECT_EQ(found[0].lockedPath, path);
        EXPECT_FALSE(found[0].user.isEmpty());
        EXPECT_FALSE(found[0].isProtectedSystemProcess());
    }

    const VolumeLockProcess scanned = forPid(resolver.scanLocks(path), holder.pid()).at(0);
    // The same pid with another executable or another start time is not the scanned process.
    VolumeLockProcess otherExecutable = scanned;
    otherExecutable.executablePath = QStringLiteral("/usr/bin/other");
    VolumeLockProcess otherStart = scanned;
    otherStart.processStartTime += 1;
    VolumeLockProcess unknown = scanned;
    unknown.executablePath.clear();
    unknown.processStartTime = 0;
    for (const auto& stale : {otherExecutable, otherStart, unknown}) {
        EXPECT_FALSE(resolver.releaseProcess(stale, true));
        QThread::msleep(20);
        EXPECT_TRUE(holder.isAlive());
    }

    EXPECT_TRUE(resolver.releaseProcess(scanned, false));
    EXPECT_EQ(holder.waitForSignal(), SIGTERM);
    EXPECT_TRUE(forPid(resolver.scanLocks(path), holder.pid()).empty());
    // Gone now: nothing to deliver.
    EXPECT_FALSE(resolver.releaseProcess(scanned, true));
}

// A holder deep inside a folder, under a name with blanks longer than lsof's 9 and the kernel's
// 15 characters, holding a file whose name has two blanks in a row: found from the folder, the
// name whole and unescaped, the path byte for byte. Once it has exited, it no longer runs.
TEST(VolumeLockResolver, FindsADeepHolderByItsWholeNameAndPath)
{
    VEXA_REQUIRE(QFileInfo(QStringLiteral("/usr/bin/lsof")).isExecutable(), "lsof is missing");
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("sub/deeper/deepest")));
    const QString path = folder + QStringLiteral("/sub/deeper/deepest/two  blanks.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The program lives outside the scanned folder (its text would be an open file there).
    QTemporaryDir programDir;
    const QString program = programDir.path() + QStringLiteral("/my sleeper longer name");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

    const QByteArray script = "exec \"" + QFile::encodeName(program) + "\" 600 3<\"$1\"";
    Holder holder(script.constData(), path);
    ASSERT_GT(holder.pid(), 0);
    const QString fd3 = QStringLiteral("/proc/%1/fd/3").arg(holder.pid());
    const auto holding = [&] {
        return QFile::symLinkTarget(fd3) == path &&
               QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(holder.pid())) == program;
    };
    for (int i = 0; i < 1000 && !holding(); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(holding());

    const VolumeLockResolver resolver;
    for (const QString& target : {folder, folder + QStringLiteral("/sub"), path}) {
        SCOPED_TRACE(target.toStdString());
        const auto found = forPid(resolver.scanLocks(target), holder.pid());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].processName, QStringLiteral("my sleeper longer name"));
        EXPECT_EQ(found[0].lockedPath, path);
        EXPECT_EQ(found[0].fileDescriptor, QStringLiteral("3r"));
    }
    // Another folder of the same file system does not see it.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("sub2")));
    EXPECT_TRUE(forPid(resolver.scanLocks(folder + QStringLiteral("/sub2")), holder.pid()).empty());

    const VolumeLockProcess scanned = forPid(resolver.scanLocks(path), holder.pid()).at(0);
    EXPECT_TRUE(VolumeLockResolver::isRunning(scanned));
    ::kill(holder.pid(), SIGKILL);
    EXPECT_EQ(holder.waitForSignal(), SIGKILL);
    EXPECT_FALSE(VolumeLockResolver::isRunning(scanned));
    EXPECT_FALSE(resolver.releaseProcess(scanned, false));
}

TEST(VolumeLockResolver, ForceSendsKill)
{
    QTemporaryDir dir;
    const QString path = QDir::cleanPath(dir.path()) + QStringLiteral("/held");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Holder holder("trap '' TERM; exec /bin/sleep 600 3<\"$1\"", path);
    ASSERT_TRUE(holder.waitUntilHolding(QStringLiteral("fd/3"), path));
    const auto found = forPid(VolumeLockResolver().scanLocks(path), holder.pid());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(VolumeLockResolver().releaseProcess(found[0], true));
    EXPECT_EQ(holder.waitForSignal(), SIGKILL);
}

TEST(VolumeLockResolver, RefusesInitLowPidsAndItself)
{
    const VolumeLockResolver resolver;
    for (qint32 pid : {0, 1, -5})
        EXPECT_FALSE(resolver.releaseProcess(
            VolumeLockProcess(pid, QStringLiteral("x"), {}, QStringLiteral("cwd"), {}, {}), false))
            << pid;
    const qint32 self = static_cast<qint32>(::getpid());
    const VolumeLockProcess me(
        self, QStringLiteral("me"), detail::processExecutablePath(self).value_or(QString()),
        QStringLiteral("cwd"), {}, {},
        detail::readProcessStat(self).value_or(detail::ProcessStat{}).startTime);
    EXPECT_FALSE(resolver.releaseProcess(me, false));
    EXPECT_FALSE(resolver.releaseProcess(VolumeLockProcess(kNoSuchPid, QStringLiteral("x"),
                                                           QStringLiteral("/bin/x"),
                                                           QStringLiteral("cwd"), {}, {}, 5),
                                         true));
}

TEST(VolumeLockResolver, FindsAProcessWorkingInsideAMountedVolume)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), QStringLiteral("ext4")))
        << disk.error().toStdString();
    const QString mountPoint = QDir::cleanPath(disk.mount(disk.device()));
    ASSERT_FALSE(mountPoint.isEmpty()) << disk.error().toStdString();
    ASSERT_TRUE(QDir(mountPoint).mkpath(QStringLiteral("deep/er/most")));
    const QString inner = mountPoint + QStringLiteral("/deep/er/most");

    Holder sitter(kSitInFolder, inner);
    ASSERT_TRUE(sitter.waitUntilHolding(QStringLiteral("cwd"), inner));

    // The mount point asks for every open file on the file system, at any depth.
    const auto found =
        forPid(VolumeLockResolver().scanLocks(mountPoint + QStringLiteral("/")), sitter.pid());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].processName, QStringLiteral("sleep"));
    EXPECT_EQ(found[0].executablePath, QStringLiteral("/usr/bin/sleep"));
    EXPECT_EQ(found[0].fileDescriptor, QStringLiteral("cwd"));
    EXPECT_EQ(found[0].lockedPath, inner);
    EXPECT_EQ(found[0].user, QStringLiteral("root"));
    // A plain folder inside the volume covers its whole tree too; a folder beside it does not.
    const auto inFolder =
        forPid(VolumeLockResolver().scanLocks(mountPoint + QStringLiteral("/deep")), sitter.pid());
    ASSERT_EQ(inFolder.size(), 1u);
    EXPECT_EQ(inFolder[0].lockedPath, inner);
    ASSERT_TRUE(QDir(mountPoint).mkpath(QStringLiteral("deep2")));
    EXPECT_TRUE(
        forPid(VolumeLockResolver().scanLocks(mountPoint + QStringLiteral("/deep2")), sitter.pid())
            .empty());

    EXPECT_TRUE(VolumeLockResolver().releaseProcess(found[0], true));
    EXPECT_EQ(sitter.waitForSignal(), SIGKILL);
}

// A FUSE file system elsewhere whose daemon answers statfs and everything about its root at once
// but holds every request about what lies deeper (half hung), with a process working deep inside
// it: the scan of a volume beside it names that volume's writer, scan after scan, and asks the
// half-hung one nothing (no request of it is left held, so no asker is left stuck there). So
// also for a volume whose path begins with the half-hung one's ("…/fuse" beside "…/fuse 1", as
// two sticks of one label are mounted), which lsof's exemption of a path by its text would reach.
// So also for a volume mounted at the folder of a FUSE file system that stopped answering and
// was let go of lazily (as people do with a dead network mount), with a program still working
// in it and earlier scans of it still held there: it is in no mount table now, and no path's
// text reaches it, yet a stat of those processes' files would wait on it.
TEST(VolumeLockResolver, AScanBesideAHalfHungFileSystemNamesTheWriterAndAsksItNothing)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo(QStringLiteral("/usr/bin/lsof")).isExecutable(), "lsof is missing");
    QTemporaryDir base; // removed after everything below is unmounted
    ASSERT_TRUE(base.isValid());
    vexa::test::TestFuse fuse(QStringLiteral("halfhung"), base.path());
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const QString deep = fuse.mountPoint() + QStringLiteral("/deep/er");
    ASSERT_TRUE(QDir().mkpath(deep));
    Holder sitter(kSitInFolder, deep);
    ASSERT_TRUE(sitter.waitUntilHolding(QStringLiteral("cwd"), deep));
    vexa::test::LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid() && disk.makeFileSystem(disk.device(), QStringLiteral("ext4")))
        << disk.error().toStdString();
    const QString ownFolder = QDir::cleanPath(disk.mount(disk.device()));
    ASSERT_FALSE(ownFolder.isEmpty()) << disk.error().toStdString();
    const QString sameText = fuse.mountPoint() + QStringLiteral(" 1");
    const vexa::test::TmpfsMount sameTextVolume(sameText, QStringLiteral("vexa-same-text"));
    ASSERT_TRUE(sameTextVolume.isMounted());

    vexa::test::TestFuse gone(QStringLiteral("gone"), base.path());
    ASSERT_TRUE(gone.isValid()) << gone.error().toStdString();
    const QString samePlace = gone.mountPoint();
    Holder goneSitter(kSitInFolder, samePlace);
    ASSERT_TRUE(goneSitter.waitUntilHolding(QStringLiteral("cwd"), samePlace));
    gone.setMode(vexa::test::TestFuse::Mode::hang);
    for (int scan = 0; scan < 2; ++scan)
        EXPECT_THROW(VolumeLockResolver().scanLocks(samePlace), VexaProcessError);
    const QByteArray samePlaceBytes = detail::encodeUtf8Losslessly(samePlace);
    ASSERT_EQ(::umount2(samePlaceBytes.constData(), MNT_DETACH), 0);
    vexa::test::LoopDisk stick(32);
    ASSERT_TRUE(stick.isValid() && stick.makeFileSystem(stick.device(), QStringLiteral("ext4")))
        << stick.error().toStdString();
    ASSERT_TRUE(vexa::test::run(QStringLiteral("/bin/mount"), {stick.device(), samePlace}).ok());
    const auto unmountStick = qScopeGuard([&] { ::umount2(samePlaceBytes.constData(), 0); });
    const qint64 self = QCoreApplication::applicationPid();
    const int heldOnGone = gone.pendingRequestsFrom(self);
    ASSERT_GE(heldOnGone, 1) << "no scan was left held on the one let go of";

    const struct {
        const char* what;
        QString volume;
    } rows[] = {
        {"a volume on a folder of its own", ownFolder},
        {"a volume whose path's text begins with the half-hung one's", sameText},
        {"a volume where one that does not answer was let go of lazily", samePlace},
    };
    std::vector<std::unique_ptr<Holder>> writers;
    for (const auto& row : rows) {
        const QString notes = row.volume + QStringLiteral("/notes.txt");
        vexa::test::writeFile(notes, {});
        writers.push_back(std::make_unique<Holder>(kHoldFileOpen, notes));
        ASSERT_TRUE(writers.back()->waitUntilHolding(QStringLiteral("fd/3"), notes));
    }
    // Answered again before the sitter goes (its working folder lies deep in it).
    const auto answerAgain =
        qScopeGuard([&fuse] { fuse.setMode(vexa::test::TestFuse::Mode::prompt); });
    fuse.setMode(vexa::test::TestFuse::Mode::onlyRoot);
    QThread::msleep(1500); // what the kernel keeps of the daemon's answers runs out

    for (std::size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(rows[r].what);
        for (int scan = 0; scan < 3; ++scan) {
            SCOPED_TRACE(scan);
            std::vector<VolumeLockProcess> found;
            EXPECT_NO_THROW(
                found = forPid(VolumeLockResolver().scanLocks(rows[r].volume), writers[r]->pid()));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].lockedPath, rows[r].volume + QStringLiteral("/notes.txt"));
            // Only what this test's process and the programs it starts ask counts: another
            // program on the machine may look into the half-hung one too.
            EXPECT_EQ(fuse.pendingRequestsFrom(self), 0)
                << "the half-hung file system was asked: " << fuse.pendingAskers().toStdString();
            EXPECT_EQ(gone.pendingRequestsFrom(self), heldOnGone)
                << "the one let go of was asked: " << gone.pendingAskers().toStdString();
        }
        // What else holds the volume is told as promptly.
        EXPECT_NO_THROW(VolumeLockResolver::targetFacts(rows[r].volume));
        EXPECT_EQ(gone.pendingRequestsFrom(self), heldOnGone)
            << "the one let go of was asked: " << gone.pendingAskers().toStdString();
    }
}

// What holds a target besides processes: loop devices attached from images in its tree (also
// one deleted since) and file systems mounted inside it, all made by the test (root only).
TEST(VolumeLockResolver, TargetFactsNameTheImagesAttachedAndTheMountsInsideItsTree)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString tree = base + QStringLiteral("/tree");
    const QString beside = base + QStringLiteral("/beside");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/images")) && QDir().mkpath(beside));
    const QString kept = tree + QStringLiteral("/images/kept.img");
    const QString deleted = tree + QStringLiteral("/images/deleted.img");
    vexa::test::AttachedFile keptImage(kept, 4);
    vexa::test::AttachedFile deletedImage(deleted, 4);
    ASSERT_FALSE(keptImage.device().isEmpty());
    ASSERT_FALSE(deletedImage.device().isEmpty());
    ASSERT_TRUE(QFile::remove(deleted));
    vexa::test::TmpfsMount inner(tree + QStringLiteral("/inner"), QStringLiteral("vexa-facts"));
    ASSERT_TRUE(inner.isMounted());

    // The loop devices in the kernel's numbering order.
    const bool keptFirst = keptImage.device().mid(9).toInt() < deletedImage.device().mid(9).toInt();
    const LockTargetHolder keptHolder{LockTargetHolder::Kind::attachedImage, kept,
                                      keptImage.device()};
    const LockTargetHolder deletedHolder{LockTargetHolder::Kind::attachedImage, deleted,
                                         deletedImage.device()};
    const LockTargetHolder innerHolder{LockTargetHolder::Kind::innerMount,
                                       tree + QStringLiteral("/inner"),
                                       QStringLiteral("vexa-facts")};
    const std::vector<LockTargetHolder> images =
        keptFirst ? std::vector{keptHolder, deletedHolder} : std::vector{deletedHolder, keptHolder};
    std::vector<LockTargetHolder> all = images;
    all.push_back(innerHolder);
    // Where util-linux says a path's file system is mounted.
    const auto fileSystemOf = [](const QString& path) {
        return QString::fromUtf8(
                   vexa::test::run(QStringLiteral("/bin/findmnt"),
                                   {QStringLiteral("-n"), QStringLiteral("-o"),
                                    QStringLiteral("TARGET"), QStringLiteral("--target"), path})
                       .out)
            .trimmed();
    };
    struct Case {
        const char* what;
        QString target;
        bool isMountPoint;
        std::vector<LockTargetHolder> holders;
    } cases[] = {
        {"the folder", tree, false, all},
        {"the folder, by a detour and a trailing slash", tree + QStringLiteral("/images/../"),
         false, all},
        {"the images' folder", tree + QStringLiteral("/images"), false, images},
        {"the image kept", kept, false, {keptHolder}},
        {"a folder beside the tree", beside, false, {}},
        {"the mount inside it", tree + QStringLiteral("/inner"), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LockTargetFacts facts = VolumeLockResolver::targetFacts(c.target);
        EXPECT_EQ(facts.isMountPoint, c.isMountPoint);
        EXPECT_EQ(facts.fileSystemMountPoint, fileSystemOf(c.target));
        // Other programs on the machine may make mount namespaces meanwhile, each with a copy
        // of the test's mounts: those are not this test's. A namespace that cannot be checked
        // is named only when one was planted on purpose.
        QStringList unchecked;
        for (const LockTargetHolder& holder : facts.holders)
            if (holder.kind == LockTargetHolder::Kind::uncheckedNamespace)
                unchecked << holder.keeper;
        EXPECT_EQ(unchecked, vexa::test::plantedUncheckedKeepersFor(c.target));
        std::erase_if(facts.holders, [](const LockTargetHolder& holder) {
            return holder.kind == LockTargetHolder::Kind::otherNamespaceMount ||
                   holder.kind == LockTargetHolder::Kind::uncheckedNamespace;
        });
        EXPECT_EQ(facts.holders, c.holders);
    }
    EXPECT_EQ(VolumeLockResolver::targetFacts(tree + QStringLiteral("/missing")),
              LockTargetFacts());
}

// A folder named by any bytes (a line break, a terminal escape, U+202E, a byte that is no UTF-8)
// with a file system mounted on it, as a volume whose label holds them is mounted: found,
// scanned and released, its holder and the image attached from it named by their own bytes.
TEST(VolumeLockResolver, AMountPointNamedByAnyBytesIsScannedAndReleased)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo(QStringLiteral("/usr/bin/lsof")).isExecutable(), "lsof is missing");
    vexa::test::AnyNamesTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = vexaCanonicalPath(dir.path());
    const auto runTool = [](const QString& tool, const QStringList& arguments) {
        return VexaProcessRunner::run(tool, arguments);
    };
    for (const vexa::test::HostileName& n : vexa::test::hostileNames()) {
        SCOPED_TRACE(n.what);
        const QString name = detail::decodeUtf8Losslessly(n.bytes.constData(), n.bytes.size());
        const QString point = base + QLatin1Char('/') + name;
        ASSERT_EQ(::mkdir(detail::encodeUtf8Losslessly(point).constData(), 0700), 0);
        ASSERT_EQ(runTool(QStringLiteral("/bin/mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=8m"), QStringLiteral("vexa-bytes"), point})
                      .exitCode,
                  0);
        const auto unmount = qScopeGuard([&] {
            runTool(QStringLiteral("/bin/umount"), {QStringLiteral("-l"), point});
        });
        const QString image = point + QLatin1Char('/') + name + QStringLiteral(".img");
        const int fd = ::open(detail::encodeUtf8Losslessly(image).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1024 * 1024), 0);
        ::close(fd);
        const VexaProcessResult attached =
            runTool(QStringLiteral("/sbin/losetup"),
                    {QStringLiteral("-f"), QStringLiteral("--show"), image});
        const QString device = attached.stdoutString().trimmed();
        ASSERT_TRUE(attached.exitCode == 0 && device.startsWith(QStringLiteral("/dev/loop")))
            << attached.stderrString().toStdString();
        const auto detach = qScopeGuard([&] {
            vexa::test::detachLoopIf(device, [&](const QString& backing) {
                return backing.startsWith(base) && backing.endsWith(QStringLiteral(".img"));
            });
        });

        Holder sitter(kSitInFolder, point);
        ASSERT_TRUE(sitter.waitUntilHolding(QStringLiteral("cwd"), point));
        EXPECT_TRUE(VolumeLockResolver::targetExists(point));
        const LockTargetFacts facts = VolumeLockResolver::targetFacts(point);
        EXPECT_TRUE(facts.isMountPoint);
        EXPECT_EQ(facts.fileSystemMountPoint, point);
        EXPECT_TRUE(std::count(facts.holders.cbegin(), facts.holders.cend(),
                               LockTargetHolder{LockTargetHolder::Kind::attachedImage, image,
                                                device}) == 1);

        const auto found = forPid(VolumeLockResolver().scanLocks(point), sitter.pid());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].lockedPath, point);
        EXPECT_TRUE(VolumeLockResolver().releaseProcess(found[0], false));
        EXPECT_EQ(sitter.waitForSignal(), SIGTERM);
    }
}

// An lsof that fails (crashes, is killed, complains, ends with a status of its own, cannot be
// started or run at all) has looked at nothing: its scan is a failure, never an empty list,
// which reads as "nothing holds it". Each stand-in is bound over the real lsof in a mount
// namespace of a child's own, which scans there and tells what it got.
TEST(VolumeLockResolver, AnLsofThatFailsGivesNoList)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        QByteArray script;
        QFile::Permissions mode;
    } rows[] = {
        {"crashes", "#!/bin/sh\nkill -SEGV $$\n", QFile::ReadOwner | QFile::ExeOwner},
        {"is killed", "#!/bin/sh\nkill -KILL $$\n", QFile::ReadOwner | QFile::ExeOwner},
        // SIGHUP is signal 1, the number of lsof's own "found nothing".
        {"is hung up on", "#!/bin/sh\nkill -HUP $$\n", QFile::ReadOwner | QFile::ExeOwner},
        {"complains and ends with 1", "#!/bin/sh\necho 'lsof: cannot read /proc' >&2\nexit 1\n",
         QFile::ReadOwner | QFile::ExeOwner},
        {"ends with 2, saying nothing", "#!/bin/sh\nexit 2\n", QFile::ReadOwner | QFile::ExeOwner},
        {"cannot be started", "#!/nonexistent/interpreter\n", QFile::ReadOwner | QFile::ExeOwner},
        {"may not be run", "#!/bin/sh\nexit 0\n", QFile::ReadOwner},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.path();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QString stand = dir.filePath(QStringLiteral("lsof-stand-in"));
        QFile::remove(stand);
        vexa::test::writeFile(stand, row.script);
        ASSERT_TRUE(QFile::setPermissions(stand, row.mode));
        const QByteArray standBytes = QFile::encodeName(stand);
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(told[0]);
            char outcome = 'x'; // could not stand in
            if (::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(standBytes.constData(), detail::kLsofPath, nullptr, MS_BIND, nullptr) ==
                    0) {
                try {
                    const auto found = VolumeLockResolver().scanLocks(target);
                    outcome = found.empty() ? 'e' : 'l';
                } catch (...) {
                    outcome = 'f';
                }
            }
            (void)!::write(told[1], &outcome, 1);
            ::_exit(0);
        }
        ::close(told[1]);
        char outcome = 0;
        EXPECT_EQ(::read(told[0], &outcome, 1), 1);
        ::close(told[0]);
        ::waitpid(child, nullptr, 0);
        EXPECT_EQ(outcome, 'f') << "e: an empty list, l: a list, x: no stand-in";
    }
}

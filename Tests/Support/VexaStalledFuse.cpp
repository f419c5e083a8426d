#include "VexaStalledFuse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexa::test {

namespace {

// The arguments of process `pid` (its /proc cmdline split at NULs); empty when it is gone.
QList<QByteArray> commandLine(pid_t pid)
{
    QByteArray raw = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (raw.endsWith('\0'))
        raw.chop(1);
    return raw.isEmpty() ? QList<QByteArray>{} : raw.split('\0');
}

// The process running mount.exfat-fuse for `mountPoint` (it stays as the daemon after mount(8)
// returns); -1 when there is none.
pid_t exfatFuseDaemonFor(const QString& mountPoint)
{
    const QByteArray point = QFile::encodeName(mountPoint);
    const QByteArray canonical = QFile::encodeName(QFileInfo(mountPoint).canonicalFilePath());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        const QList<QByteArray> args = commandLine(pid);
        if (args.isEmpty() || !args.first().endsWith("mount.exfat-fuse"))
            continue;
        for (const QByteArray& arg : args)
            if (arg == point || arg == canonical)
                return pid;
    }
    return -1;
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

char processState(pid_t pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : '?';
}

} // namespace

StalledFuseVolume::StalledFuseVolume(const QString& label, const QString& sfdiskScript)
    : disk_(64, sfdiskScript)
{
    if (!disk_.isValid()) {
        error_ = disk_.error();
        return;
    }
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    node_ = sfdiskScript.isEmpty() ? disk_.device() : disk_.partition(1);
    if (!disk_.makeFileSystem(node_, QStringLiteral("exfat"), label)) {
        error_ = disk_.error();
        return;
    }
    mountPoint_ = dir_.filePath(QStringLiteral("volume"));
    QDir().mkpath(mountPoint_);
    const CommandResult mounted =
        run(QStringLiteral("/bin/mount"),
            {QStringLiteral("-t"), QStringLiteral("exfat-fuse"), node_, mountPoint_}, {}, 30000);
    if (!mounted.ok()) {
        error_ = QStringLiteral("mount: ") + QString::fromUtf8(mounted.err);
        return;
    }
    mounted_ = true;
    daemon_ = exfatFuseDaemonFor(mountPoint_);
    if (daemon_ <= 0)
        error_ = QStringLiteral("no mount.exfat-fuse process for ") + mountPoint_;
}

StalledFuseVolume::~StalledFuseVolume()
{
    cleanUp();
}

HoldingProcess::HoldingProcess(Kind kind, const QString& path)
{
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    const QByteArray held = QFile::encodeName(path);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int ready[2];
    if (devNull < 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
        if (devNull >= 0)
            ::close(devNull);
        return;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Dies with the test, and holds none of its output streams (a reader waiting for their
        // end would wait for this child).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        const bool holding = kind == Kind::openFile
                                 ? ::open(held.constData(), O_RDWR | O_CREAT, 0644) >= 0
                                 : ::chdir(held.constData()) == 0;
        const char byte = 1;
        if (!holding || ::write(ready[1], &byte, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(devNull);
    ::close(ready[1]);
    char byte = 0;
    const bool holding = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (pid > 0 && !holding)
        ::waitpid(pid, nullptr, 0);
    else
        pid_ = pid;
}

HoldingProcess::~HoldingProcess()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

pid_t StalledFuseVolume::holdWorkingFolder()
{
    return startHolder(HoldingProcess::Kind::workingFolder, mountPoint_);
}

pid_t StalledFuseVolume::holdOpenFile()
{
    return startHolder(HoldingProcess::Kind::openFile, mountPoint_ + QStringLiteral("/held.txt"));
}

QString StalledFuseVolume::attachImage(qint64 sizeMiB)
{
    if (!mounted_ || stalled_)
        return {};
    const QString image =
        QStringLiteral("%1/image-%2.img").arg(mountPoint_).arg(images_.size() + 1);
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(sizeMiB * 1024 * 1024))
        return {};
    file.close();
    const CommandResult attached = run(QStringLiteral("/sbin/losetup"),
                                       {QStringLiteral("--find"), QStringLiteral("--show"), image});
    const QString node = QString::fromUtf8(attached.out).trimmed();
    if (!attached.ok() || node.isEmpty())
        return {};
    images_.append({node, image});
    return node;
}

pid_t StalledFuseVolume::startHolder(HoldingProcess::Kind kind, const QString& path)
{
    if (!mounted_ || stalled_)
        return -1;
    holders_.push_back(std::make_unique<HoldingProcess>(kind, path));
    return holders_.back()->pid();
}

void StalledFuseVolume::stall()
{
    if (daemon_ <= 0 || stalled_)
        return;
    ::kill(daemon_, SIGSTOP);
    stalled_ = true;
    waitUntil([this] { return processState(daemon_) == 'T'; }, 10000, 10);
}

void StalledFuseVolume::resume()
{
    if (daemon_ > 0 && stalled_)
        ::kill(daemon_, SIGCONT);
    stalled_ = false;
}

void StalledFuseVolume::cleanUp()
{
    // The daemon answers again before the holders go: a process that ends with a file open on
    // the volume flushes it on its way out, and would wait for the stopped daemon.
    resume();
    holders_.clear();
    // A loop device keeps its image's file system busy: detached (each only while it is still
    // this image's) before the volume goes.
    for (const auto& [node, image] : images_)
        detachLoopBackedBy(node, image);
    images_.clear();
    if (mounted_) {
        // Forced, a FUSE unmount cuts the daemon off so that nothing waits on it any more;
        // lazy, the folder is let go of even while something still uses it.
        if (!run(QStringLiteral("/bin/umount"), {mountPoint_}, {}, 30000).ok() &&
            !run(QStringLiteral("/bin/umount"), {QStringLiteral("-f"), mountPoint_}, {}, 30000).ok())
            run(QStringLiteral("/bin/umount"), {QStringLiteral("-l"), mountPoint_}, {}, 30000);
        // The daemon ends once its file system is gone.
        if (daemon_ > 0 && !waitUntil([this] { return processGone(daemon_); }, 10000)) {
            ::kill(daemon_, SIGKILL);
            waitUntil([this] { return processGone(daemon_); }, 10000);
        }
        mounted_ = false;
    }
    daemon_ = -1;
    disk_.detach();
}

} // namespace vexa::test

/*
 * Runs the outside programs the tests need and looks after the loop devices, mounts, files and
 * settings they work on. Commands go through run(), which turns a failed start or a timeout into
 * an error text. Loop devices are shared by the whole machine, so the classes that attach images
 * give them back through detachLoopBackedBy, which acts only while the device, held open, still
 * carries the expected image. Other helpers read /proc to see children and mount namespaces, or
 * poll until a condition holds.
 */
#include "VexaTestSupport.h"

#include "Utilities/VexaBundle.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vexa::test {

QString missingRootPrivilege()
{
    // The text names the first need that is not met; an empty one means the test can run.
    if (geteuid() != 0)
        return QStringLiteral("needs root");
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
        return QStringLiteral("needs loop devices (/dev/loop-control)");
    return {};
}

bool privilegedRequired()
{
    // Only the exact value 1 counts: unset, 0 or true all give false.
    return qEnvironmentVariable("VEXA_REQUIRE_PRIVILEGED") == QLatin1String("1");
}

CommandResult run(const QString& program, const QStringList& args, const QByteArray& input,
                  int timeoutMs)
{
    CommandResult r;
    QProcess p;
    p.start(program, args);
    // Starting has its own limit of 10 seconds, which is not taken from timeoutMs.
    if (!p.waitForStarted(10000)) {
        r.err = QStringLiteral("cannot start %1").arg(program).toUtf8();
        return r;
    }
    // write() only queues the bytes. waitForFinished() passes them on while it also collects
    // output, so a large input and a large output do not block each other.
    if (!input.isEmpty())
        p.write(input);
    // The channel closes once the queued input is written. Without this, a program that reads to
    // the end of its input would wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        // The killed program is waited for as well, so that it is reaped before p goes. What it
        // had printed is dropped: err holds just the timeout message.
        p.kill();
        p.waitForFinished(5000);
        r.err = QStringLiteral("%1 timed out").arg(program).toUtf8();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // After a crash or a signal exitCode() means nothing, so -1 stands for it.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

CommandResult runInOwnMountNamespace(const QString& script, const QStringList& args, int timeoutMs)
{
    // The mounts to drop go first, and a failure there stops the script before it starts. Private
    // propagation keeps the script's mounts from reaching the caller's namespace. After sh -c the
    // first of args becomes $0, so a script finds its first real argument in $1 only when
    // something is passed ahead of it.
    const QString drop = sourceDir() + QStringLiteral("/Tests/Support/drop-foreign-mounts.sh");
    return run(QStringLiteral("/usr/bin/unshare"),
               QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"),
                           QStringLiteral("private"), QStringLiteral("/bin/sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("/bin/sh '%1' || exit 1\n").arg(drop) + script} +
                   args,
               {}, timeoutMs);
}

QCoreApplication& coreApplication()
{
    // Qt allows one application object at a time, so one that a test program made itself is used
    // as it is.
    if (auto* existing = QCoreApplication::instance())
        return *existing;
    // QCoreApplication keeps references to argc and argv, so these must live as long as it does.
    static int argc = 1;
    static char name[] = "vexa-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

std::vector<std::pair<pid_t, char>> childProcesses()
{
    // The kernel lists children under the thread that started them, so the list of each thread is
    // read. A child that is gone before its stat file is opened is left out.
    std::vector<std::pair<pid_t, char>> found;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks + u'/' + task + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : list.readAll().simplified().split(' ')) {
            if (pid.isEmpty())
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ...": the name may hold anything but ends at the last ')'.
            const QByteArray line = stat.readAll();
            // In "42 (sh) S 1" the last ')' is at 6, so the state letter is at 8. With no ')' the
            // sum is -1 + 2 = 1, which the test below turns away.
            const qsizetype state = line.lastIndexOf(')') + 2;
            if (state > 1 && state < line.size())
                found.emplace_back(pid.toInt(), line.at(state));
        }
    }
    return found;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs)
{
    // The condition is tried before the clock is looked at, so a timeout of 0 still checks once,
    // and the last sleep is followed by one more check. The thread's event loop stands still
    // meanwhile: a condition that needs events delivered belongs in processEventsUntil().
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(pollMs));
    }
    return true;
}

bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // This returns as soon as no events are pending; 50 ms is only its upper limit. The short
        // sleep after it keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

QString bundleDir()
{
    return QStringLiteral(VEXA_TEST_BUNDLE_DIR);
}
QString bundleHelper(const QString& name)
{
    return bundleDir() + "/Contents/Helpers/" + name;
}
QString bundleProgram(const QString& name)
{
    return bundleDir() + "/Contents/MacOS/" + name;
}
QString sourceDir()
{
    return QStringLiteral(VEXA_TEST_SOURCE_DIR);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT_TRUE leaves this function only: the test is marked as failed, but the caller carries
    // on without the file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty answer as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray readFileHead(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray();
}

QByteArray bytePattern(qint64 size)
{
    QByteArray bytes(size, '\0');
    // The product alone repeats every 256 bytes; the shifted part changes every 2048, so
    // neighbouring blocks differ. Byte 0 is 0, byte 1 is 131, and byte 2048 is 0 ^ 1 = 1. The
    // whole pattern repeats after 512 KiB.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131) ^ (i >> 11));
    return bytes;
}

std::vector<PackedHead> packingsNotUnpacked()
{
    // Takes ints because a value above 0x7F in a list of char would be a narrowing error where
    // char is signed.
    const auto b = [](std::initializer_list<int> values) {
        QByteArray out;
        for (const int v : values)
            out.append(char(v));
        return out;
    };
    return {
        {"lz4", b({0x04, 0x22, 0x4D, 0x18, 0x64, 0x40, 0xA7})},
        {"lz4", b({0x02, 0x21, 0x4C, 0x18, 0x00, 0x00, 0x80, 0x00})}, // legacy frame
        // lz4 writes zstd's skippable frames too.
        {"lz4", b({0x50, 0x2A, 0x4D, 0x18, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x04, 0x22, 0x4D,
                   0x18, 0x64, 0x40, 0xA7})},
        // lzma-alone: 8 MiB dictionary, unknown size; 24 MiB (2^24 + 2^23), 1 MiB unpacked.
        {"lzma",
         b({0x5D, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00})},
        {"lzma",
         b({0x5D, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"compress (.Z)", b({0x1F, 0x9D, 0x90, 0x41, 0x00})},
        {"zip", b({0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00})},
        {"7z", b({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04})},
        {"zstd of a version before 0.8", b({0x27, 0xB5, 0x2F, 0xFD, 0x00})},
        {"zstd of a version before 0.8", b({0x22, 0xB5, 0x2F, 0xFD, 0x00})},
        {"zstd of a version before 0.8", b({0x1E, 0xB5, 0x2F, 0xFD, 0x00})},
    };
}

QByteArray xmlPlist(const QString& body)
{
    // The body goes in unescaped, so it must already be well-formed plist XML.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">") +
            body + QStringLiteral("</plist>"))
        .toUtf8();
}

QString writeScript(const QString& path, const QByteArray& body)
{
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    // writeFile() has closed the file by now, which matters: Linux refuses to execute a file that
    // is still open for writing. The mode is replaced, not added to, so group and others get
    // nothing.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString copyBundleWithDiskTool(const QString& app, const QByteArray& diskToolBody)
{
    const QString contents = app + QStringLiteral("/Contents");
    // Only MacOS is made here; writeScript() makes Helpers through writeFile(). QFile::copy does
    // not overwrite, so app should name a folder without an earlier copy in it.
    QDir().mkpath(contents + QStringLiteral("/MacOS"));
    QFile::copy(bundleDir() + QStringLiteral("/Contents/Info.plist"),
                contents + QStringLiteral("/Info.plist"));
    const QString program = contents + QStringLiteral("/MacOS/vexadisk-cli");
    QFile::copy(bundleProgram(QStringLiteral("vexadisk-cli")), program);
    writeScript(contents + QStringLiteral("/Helpers/diskutil"), diskToolBody);
    return program;
}

QByteArray diskToolGuardedTo(const QStringList& identifiers)
{
    // The guarded verbs need a listed identifier as their second word. The spaces around both
    // sides make the match whole: with disk7 and disk8 listed, disk7 passes and disk70 is refused
    // with exit 1. Other verbs go straight to the bundle's real tool, with their arguments
    // unchanged.
    return QStringLiteral(
               "case \"$1\" in mount|unmount|unmountDisk|eject)\n"
               "  case \" %1 \" in *\" $2 \"*) ;; *) echo \"not made by this test\" >&2; exit 1;; "
               "esac;;\n"
               "esac\nexec '%2' \"$@\"")
        .arg(identifiers.join(QLatin1Char(' ')), bundleHelper(QStringLiteral("diskutil")))
        .toUtf8();
}

DescriptorLimitRuns
runUnderDescriptorLimits(const QStringList& command,
                         const std::function<bool(const CommandResult&)>& isDone,
                         const std::function<void(const CommandResult&)>& check)
{
    DescriptorLimitRuns runs;
    // Climbs one descriptor at a time and stops at the first limit where isDone() accepts the
    // result. If none up to 64 does, done stays false for the caller to judge.
    for (int limit = 4; limit <= 64 && !runs.done; ++limit) {
        SCOPED_TRACE(limit);
        const QString descriptors = QString::number(limit);
        // The limit bounds descriptor numbers, so 4 leaves just number 3 beside the standard
        // three. The shell first closes 3 to 9, so that descriptors inherited from the test
        // program do not take those places. prlimit then sets the soft and hard limit alike and
        // runs the command, which cannot raise the hard one without privilege.
        const CommandResult r =
            run(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"),
                            QStringLiteral("exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; exec \"$@\""),
                            QStringLiteral("sh"), QStringLiteral("/usr/bin/prlimit"),
                            QStringLiteral("--nofile=") + descriptors + QLatin1Char(':') +
                                descriptors} +
                    command);
        runs.done = isDone(r);
        if (runs.done)
            break;
        // Here the loader gave up before the program's own code ran, so there is nothing to check.
        // It may happen only below the first limit at which the program spoke for itself: with
        // more descriptors, loading should not start to fail again.
        if (r.exitCode == 127 && r.err.contains("error while loading shared libraries")) {
            EXPECT_EQ(runs.told, 0) << r.err.toStdString();
            continue;
        }
        ++runs.told;
        check(r);
    }
    return runs;
}

QByteArray withoutProgressLines(const QByteArray& toolErr)
{
    QByteArray rest = toolErr;
    while (rest.startsWith("progress: ")) {
        const qsizetype end = rest.indexOf('\n');
        // Only lines at the top are dropped: "progress: 1\nreason: x" becomes "reason: x". A
        // progress line without a newline is the last one, and leaves nothing.
        rest = end < 0 ? QByteArray() : rest.mid(end + 1);
    }
    return rest;
}

std::set<QByteArray> mountNamespacesNow()
{
    std::set<QByteArray> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // readlink() does not end the text with a zero. The zeroed buffer, read into one byte
        // short, does.
        char link[64] = {};
        const QByteArray path = QFile::encodeName(QStringLiteral("/proc/") + pid + QStringLiteral("/ns/mnt"));
        // Folders of /proc that are not processes convert to 0 and are passed over. A process that
        // ended meanwhile, or whose link may not be read, is left out of the set.
        if (pid.toLongLong() > 0 && ::readlink(path.constData(), link, sizeof link - 1) > 0)
            found.insert(QByteArray(link));
    }
    return found;
}

namespace {

// True when the error names at least one holder that can still be looked up and every such holder
// is in a mount namespace absent from before. No holder found means false, so a refusal without a
// known cause is not retried.
bool heldOnlyByNamespacesBeingMade(const QByteArray& toolErr, const std::set<QByteArray>& before)
{
    // The tool's forms write a space inside an argument as \040.
    static const QRegularExpression pidOf(QStringLiteral("\\(PID(?: |\\\\040)([0-9]+)\\)"));
    bool named = false;
    for (const QByteArray& line : withoutProgressLines(toolErr).split('\n')) {
        // The reasons stand together after the progress lines; the first other line ends them, and
        // text further down is not searched.
        if (!line.startsWith("reason: "))
            break;
        if (!line.startsWith("reason: in-use-by "))
            continue;
        // Only a holder seen in a namespace that is new counts; one that has ended tells
        // nothing.
        for (auto match = pidOf.globalMatch(QString::fromUtf8(line)); match.hasNext();) {
            const QString pid = match.next().captured(1);
            char link[64] = {};
            const QByteArray path =
                QFile::encodeName(QStringLiteral("/proc/") + pid + QStringLiteral("/ns/mnt"));
            if (::readlink(path.constData(), link, sizeof link - 1) <= 0)
                continue;
            // One holder in an older namespace settles it: the disk is in use by something that
            // was already there.
            if (before.count(QByteArray(link)))
                return false;
            named = true;
        }
    }
    return named;
}

} // namespace

CommandResult ejectPastNamespacesBeingMade(const std::function<CommandResult()>& eject,
                                           const std::set<QByteArray>& before)
{
    CommandResult ejected = eject();
    // Up to five more tries, a second apart, so eject() runs at most six times. Any other exit
    // code, or a holder from before, is returned at once as the real outcome. The set must be
    // taken before the namespaces in question can appear, or they would count as old.
    for (int again = 0;
         again < 5 && ejected.exitCode == 4 && heldOnlyByNamespacesBeingMade(ejected.err, before);
         ++again) {
        QThread::msleep(1000);
        ejected = eject();
    }
    return ejected;
}

QString bundledDiskIdForNode(const QString& node)
{
    const QString tool = bundleHelper(QStringLiteral("diskutil"));
    const auto root =
        detail::readPropertyList(run(tool, {QStringLiteral("list"), QStringLiteral("-plist")}).out);
    // An unreadable list becomes an empty one, and so ends in the empty id that means not found.
    for (const QVariant& id :
         root ? root->toMap().value(QStringLiteral("WholeDisks")).toList() : QVariantList{}) {
        const auto dict = detail::readPropertyList(
            run(tool, {QStringLiteral("info"), QStringLiteral("-plist"), id.toString()}).out);
        // A disk whose details cannot be read is skipped, so one that vanishes between the two
        // calls does not end the search.
        if (dict && dict->toMap().value(QStringLiteral("DeviceNode")).toString() == node)
            return id.toString();
    }
    return {};
}

::testing::AssertionResult mountNewVolume(LoopDisk& disk, const QString& node, QString* point,
                                          QString* id)
{
    if (!disk.isValid() || !disk.makeFileSystem(node, QStringLiteral("ext4")))
        return ::testing::AssertionFailure() << disk.error().toStdString();
    *point = disk.mount(node);
    // point and id are written as the steps go, so they can be relied on only after success: a
    // failed lookup below leaves point set and the volume mounted until disk lets it go.
    if (point->isEmpty())
        return ::testing::AssertionFailure() << disk.error().toStdString();
    *id = bundledDiskIdForNode(disk.device());
    if (id->isEmpty())
        return ::testing::AssertionFailure() << "not listed: " << disk.device().toStdString();
    return ::testing::AssertionSuccess();
}

LoopDisk::LoopDisk(qint64 sizeMiB, const QString& sfdiskScript)
{
    // Each failure in here returns with device_ still empty and the cause in error_, so the
    // destructor then finds no device to detach.
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    imagePath_ = dir_.filePath(QStringLiteral("disk.img"));
    QFile f(imagePath_);
    // Growing an empty file leaves a hole, so on file systems with sparse files the image takes up
    // room only as it is written. A size of 64 gives 67108864 bytes.
    if (!f.open(QIODevice::WriteOnly) || !f.resize(sizeMiB * 1024 * 1024)) {
        error_ = QStringLiteral("cannot create %1").arg(imagePath_);
        return;
    }
    f.close();
    if (!sfdiskScript.isEmpty()) {
        // The table is written into the image before it is attached, so the device carries it from
        // the start.
        auto r = run(QStringLiteral("/sbin/sfdisk"), {QStringLiteral("--quiet"), imagePath_},
                     sfdiskScript.toUtf8());
        if (!r.ok()) {
            error_ = QStringLiteral("sfdisk: ") + QString::fromUtf8(r.err);
            return;
        }
    }
    auto r = run(QStringLiteral("/sbin/losetup"),
                 {QStringLiteral("--find"), QStringLiteral("--show"), imagePath_});
    if (!r.ok()) {
        error_ = QStringLiteral("losetup: ") + QString::fromUtf8(r.err);
        return;
    }
    device_ = QString::fromUtf8(r.out).trimmed();
    // Partitions that partx added to a loop are not dropped when it is detached: the next image
    // on this node would show the last one's partitions. Start from none.
    dropLoopPartitions(device_);
    if (!sfdiskScript.isEmpty()) {
        // The first partition is the sign that the table was taken in, so a script is expected to
        // define one.
        addLoopPartitions(device_, partition(1));
    }
}

void dropLoopPartitions(const QString& device)
{
    const QString name = QFileInfo(device).fileName();
    // For /dev/loop3 this looks for loop3p* under /sys/block/loop3, and spares the partx call when
    // there is nothing to drop.
    if (QDir(QStringLiteral("/sys/block/") + name)
            .entryList({name + QStringLiteral("p*")}, QDir::Dirs)
            .isEmpty())
        return;
    run(QStringLiteral("/usr/bin/partx"), {QStringLiteral("-d"), device});
}

bool addLoopPartitions(const QString& device, const QString& firstPartition)
{
    // The kernel does not scan loop partition tables by itself everywhere; partx adds them.
    // It fails harmlessly when the kernel already did.
    for (int attempt = 0; attempt < 10; ++attempt) {
        run(QStringLiteral("/usr/bin/partx"), {QStringLiteral("-a"), device});
        // 25 looks 20 ms apart give each partx call half a second to show its node, so ten
        // attempts wait about 5 seconds in all.
        for (int i = 0; i < 25; ++i) {
            if (QFileInfo::exists(firstPartition))
                return true;
            QThread::msleep(20);
        }
    }
    // The last sleep is followed by no look inside the loop, so this is the one that counts it.
    return QFileInfo::exists(firstPartition);
}

FileLoopDevice::FileLoopDevice(const QString& file, const QStringList& options)
    : file_(QFileInfo(file).absoluteFilePath())
{
    // file_ is absolute, so the comparison at detach still holds if the working folder changes in
    // between.
    const auto r = run(QStringLiteral("/sbin/losetup"),
                       QStringList{QStringLiteral("--find"), QStringLiteral("--show")} + options +
                           QStringList{file_});
    if (!r.ok()) {
        error_ = QStringLiteral("losetup: ") + QString::fromUtf8(r.err);
        return;
    }
    device_ = QString::fromUtf8(r.out).trimmed();
    dropLoopPartitions(device_);
}

FileLoopDevice::~FileLoopDevice()
{
    // With an empty device_ the open fails, so an attach that never worked needs no check here.
    detachLoopBackedBy(device_, file_);
}

LoopDisk::~LoopDisk()
{
    detach();
}

bool LoopDisk::isAttached() const
{
    return !device_.isEmpty() && loopBackedBy(device_, imagePath_);
}

bool loopBackedBy(const QString& device, const QString& backingFile)
{
    QFile backing(
        QStringLiteral("/sys/block/%1/loop/backing_file").arg(QFileInfo(device).fileName()));
    if (device.isEmpty() || backingFile.isEmpty() || !backing.open(QIODevice::ReadOnly))
        return false;
    const QString attached = QString::fromUtf8(backing.readAll()).trimmed();
    // The kernel reports a resolved path, so links in ours must be resolved too. The result is
    // empty when the file no longer exists, which leads to the second comparison.
    const QString canonical = QFileInfo(backingFile).canonicalFilePath();
    if (!canonical.isEmpty())
        return attached == canonical;
    // A deleted file: the kernel keeps its last path with a mark.
    const QString absolute = QFileInfo(backingFile).absoluteFilePath();
    return attached == absolute + QStringLiteral(" (deleted)");
}

bool detachLoopBackedBy(const QString& device, const QString& backingFile)
{
    // The check runs inside detachLoopIf(), after the device is held open. It reads the backing
    // path again instead of using the one passed, since loopBackedBy() also knows the mark of a
    // deleted file.
    return detachLoopIf(device, [&](const QString&) { return loopBackedBy(device, backingFile); });
}

namespace {
// A loop device held open keeps its binding until the last descriptor closes: another program's
// detach only marks it to be cleared then. So what is seen of a device through a descriptor
// from here (its backing file) stays true, and what is done to it is done to that image, until
// the descriptor is closed. Checked by name alone, a device can be detached (by a tool under
// test) and handed to another program's image in between, and that program's disk would go.
// -1 when the device is not bound to an image.
int openBoundLoop(const QString& device)
{
    // Close-on-exec keeps the tools started meanwhile from inheriting the descriptor and holding
    // the binding longer than intended.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC);
    loop_info64 info{};
    // The status call fails on a loop device with no image, which tells a free device from a bound
    // one.
    if (fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

bool detachLoopIf(const QString& device, const std::function<bool(const QString&)>& ours)
{
    const int fd = openBoundLoop(device);
    if (fd < 0)
        return false;
    const QString backing =
        QString::fromUtf8(readFile(QStringLiteral("/sys/block/%1/loop/backing_file")
                                       .arg(QFileInfo(device).fileName())))
            .trimmed();
    // Read after the open above, so the answer stays true until fd closes. An empty path is never
    // offered to ours().
    const bool mine = !backing.isEmpty() && ours(backing);
    if (mine) {
        // The partitions go first, while the device is still bound, because they would outlast the
        // detach and appear on the next image.
        run(QStringLiteral("/usr/bin/partx"), {QStringLiteral("-d"), device});
        ::ioctl(fd, LOOP_CLR_FD, 0);
    }
    ::close(fd);
    // True says that the device was ours and a detach was asked for; another holder can still put
    // off its end.
    return mine;
}

QString LoopDisk::partition(int number) const
{
    return device_ + QStringLiteral("p") + QString::number(number);
}

bool LoopDisk::makeFileSystem(const QString& node, const QString& type, const QString& label)
{
    QStringList args;
    QString program = QStringLiteral("/sbin/mkfs.") + type;
    // The force flags let the tools overwrite what the node already holds and not stop to ask.
    // Type ext4 with label A runs /sbin/mkfs.ext4 -F -q -L A and the node.
    if (type.startsWith(QLatin1String("ext")))
        args << QStringLiteral("-F") << QStringLiteral("-q");
    else if (type == QLatin1String("xfs") || type == QLatin1String("btrfs"))
        args << QStringLiteral("-f") << QStringLiteral("-q");
    if (!label.isEmpty()) {
        if (type == QLatin1String("vfat"))
            args << QStringLiteral("-n") << label;
        else if (type == QLatin1String("exfat"))
            args << QStringLiteral("-L") << label;
        else if (type == QLatin1String("ntfs"))
            args << QStringLiteral("-Q") << QStringLiteral("-L") << label;
        else
            args << QStringLiteral("-L") << label;
    } else if (type == QLatin1String("ntfs")) {
        // ntfs is made in quick mode with or without a label; the branch above adds -Q for the
        // labelled case.
        args << QStringLiteral("-Q");
    }
    args << node;
    auto r = run(program, args);
    if (!r.ok()) {
        error_ = program + QStringLiteral(": ") + QString::fromUtf8(r.err);
        return false;
    }
    return true;
}

QString LoopDisk::mount(const QString& node)
{
    // Numbered by the mounts that worked: mnt0, then mnt1. A failed mount is not recorded, so the
    // next try takes the same folder again.
    const QString point = dir_.filePath(QStringLiteral("mnt%1").arg(mountPoints_.size()));
    QDir().mkpath(point);
    auto r = run(QStringLiteral("/bin/mount"), {node, point});
    if (!r.ok()) {
        error_ = QStringLiteral("mount: ") + QString::fromUtf8(r.err);
        return {};
    }
    mountPoints_ << point;
    return point;
}

void LoopDisk::detach()
{
    // Newest first, so a mount placed inside an earlier one goes before it. The lazy option takes
    // a mount off the tree even while something still uses it.
    for (auto it = mountPoints_.crbegin(); it != mountPoints_.crend(); ++it)
        run(QStringLiteral("/bin/umount"), {QStringLiteral("-l"), *it});
    mountPoints_.clear();
    if (device_.isEmpty())
        return;
    // A tool under test may have detached the device already, and another test may have
    // attached its own image to the same loop device since: touch it only while it is ours,
    // and hold it so that it stays ours while its mounts go.
    const int hold = openBoundLoop(device_);
    // The order matters: ownership is checked after the device is open, since before that the
    // answer could change at once.
    if (hold < 0 || !isAttached()) {
        if (hold >= 0)
            ::close(hold);
        device_.clear();
        return;
    }
    // Anything else still mounted from this disk (a tool under test may have mounted it).
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (mounts.open(QIODevice::ReadOnly)) {
        // The table is read whole before the first umount, as each one changes it. A line matches
        // on the exact device or on the device followed by p, so /dev/loop1 takes /dev/loop1p2 but
        // not /dev/loop10.
        const auto lines = mounts.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const auto fields = line.split(' ');
            if (fields.size() > 1 &&
                (fields[0] == device_.toUtf8() || fields[0].startsWith(device_.toUtf8() + "p")))
                run(QStringLiteral("/bin/umount"),
                    {QStringLiteral("-l"), QString::fromUtf8(fields[1])});
        }
    }
    // hold is still open, so this detach can only mark the device; the binding ends when the last
    // descriptor closes. Clearing device_ afterwards makes a second call, such as the
    // destructor's, do nothing.
    detachLoopBackedBy(device_, imagePath_);
    ::close(hold);
    device_.clear();
}

namespace {
constexpr const char* kRemovableLoopsVariable = "VEXA_TEST_REMOVABLE_LOOPS";
} // namespace

bool testHooksBuilt()
{
#ifdef VEXA_TEST_HOOKS
    return true;
#else
    return false;
#endif
}

RemovableLoopSetting::RemovableLoopSetting(const QStringList& backingFiles)
{
    // Kept apart from the value, because an unset variable and an empty one both read as empty and
    // must be restored differently.
    hadPrevious_ = qEnvironmentVariableIsSet(kRemovableLoopsVariable);
    previous_ = qgetenv(kRemovableLoopsVariable);
    const QString path = dir_.filePath(QStringLiteral("removable-loops"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(backingFiles.join(QLatin1Char('\n')).toUtf8() + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // This changes the environment of the whole test process, so programs started from now until
    // the destructor inherit the path.
    qputenv(kRemovableLoopsVariable, QFile::encodeName(path));
}

RemovableLoopSetting::~RemovableLoopSetting()
{
    // Puts back what the constructor found, so nested settings must end in the reverse of the
    // order they were made in.
    if (hadPrevious_)
        qputenv(kRemovableLoopsVariable, previous_);
    else
        qunsetenv(kRemovableLoopsVariable);
}

AttachedFile::AttachedFile(const QString& file, qint64 sizeMiB) : file_(file)
{
    QFile image(file);
    // Opening for writing alone truncates, so anything the file held is lost. A failure here or in
    // losetup shows only as an empty device_.
    if (!image.open(QIODevice::WriteOnly) || !image.resize(sizeMiB * 1024 * 1024))
        return;
    image.close();
    const auto attached = run(QStringLiteral("/sbin/losetup"),
                              {QStringLiteral("--find"), QStringLiteral("--show"), file});
    if (attached.ok())
        device_ = QString::fromUtf8(attached.out).trimmed();
}

AttachedFile::~AttachedFile()
{
    // Another program may have taken the device since, so it is let go only if it still carries
    // file_. The image file itself stays.
    if (!device_.isEmpty())
        detachLoopBackedBy(device_, file_);
}

TmpfsMount::TmpfsMount(const QString& point, const QString& source) : point_(point)
{
    // The mount is tried only if the folder exists or could be made, and mounted_ is true only
    // when both steps worked.
    mounted_ = QDir().mkpath(point) &&
               run(QStringLiteral("/bin/mount"),
                   {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                    QStringLiteral("size=1m"), source, point})
                   .ok();
}

TmpfsMount::~TmpfsMount()
{
    // Without this test a failed mount could lead to taking off something else already mounted at
    // point_.
    if (mounted_)
        run(QStringLiteral("/bin/umount"), {point_});
}

} // namespace vexa::test

// The Linux disk tool's eject against real loop devices (root only): what holds a disk refuses it
// before anything goes, a disk still held after its unmount stays, a stop says what is true, an
// unmount is waited for as long as it writes. Every test makes its own loop disks and touches
// nothing else.

#include "System/VexaProcessRunner.h"
#include "Utilities/VexaBundle.h"

#include "DiskutilToolSupport.h"
#include "VexaSlowLoopDisk.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/audit.h>
#include <linux/blkpg.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/seccomp.h>
#include <memory>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::run;

namespace {

// A stand-in for umount(8) of the test's own, bound over it in the test's mount namespace (the
// real one is bound at <folder>/umount.real beside it): `body` is its script, REAL the real
// umount, OUT the folder.
QString writeStandIn(const QString& folder, const QByteArray& body)
{
    return vexa::test::writeScript(folder + u"/umount"_s,
                                   QByteArray("#!/bin/sh\nREAL=\"") + QFile::encodeName(folder) +
                                       "/umount.real\"\nOUT=\"" + QFile::encodeName(folder) +
                                       "\"\n" + body);
}

// Shell lines that bind the stand-in at $out/umount over umount(8), then define `mounted P`
// (whether P, as the mount table writes it, is mounted here).
const QString kBindStandIn = uR"sh(
: > "$out/umount.real" && mount --bind /usr/bin/umount "$out/umount.real" &&
  mount --bind "$out/umount" /usr/bin/umount || exit 2
mounted() { LISTED=$1 awk '$5 == ENVIRON["LISTED"] { found = 1 } END { exit !found }' /proc/self/mountinfo; }
)sh"_s;

// Starts `reader` reading `node` (sleep with the node as its standard input); once it does, its
// name as a reason names it, "sleep (PID n)"; empty when it does not.
QString startReading(QProcess& reader, const QString& node)
{
    reader.start(u"/bin/sh"_s, {u"-c"_s, u"exec sleep 600 < \"$0\""_s, node});
    if (!reader.waitForStarted())
        return {};
    const QString pid = QString::number(reader.processId());
    const bool reading = vexa::test::waitUntil(
        [&] {
            return QFileInfo(u"/proc/"_s + pid + u"/fd/0"_s).symLinkTarget() == node &&
                   vexa::test::readFile(u"/proc/"_s + pid + u"/comm"_s) == "sleep\n";
        },
        10000);
    return reading ? u"sleep (PID "_s + pid + u')' : QString();
}

} // namespace

// A node of the disk that something holds is refused before anything is unmounted or removed,
// naming the node and what holds it: a program reading a partition's node, a loop device bound
// to a partition (the loop driver takes no exclusive claim of its file, so an exclusive open of
// the partition does not see it) with a file system on it mounted and written. Once that lets
// go, the eject succeeds.
TEST(DiskutilTool, AHeldPartitionNodeRefusesTheEjectBeforeAnythingGoes)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        // Makes partition 3 of the disk held; returns its holder as the reason names it. `keep`
        // holds what must last until the eject has run.
        std::function<QString(const LoopDisk& disk, std::vector<std::shared_ptr<void>>& keep)> hold;
    } cases[] = {
        {"a program reading its node",
         [](const LoopDisk& disk, std::vector<std::shared_ptr<void>>& keep) {
             auto reader = std::make_shared<QProcess>();
             keep.push_back(std::shared_ptr<void>(nullptr, [reader](void*) {
                 reader->kill();
                 reader->waitForFinished();
             }));
             const QString holder = startReading(*reader, disk.partition(3));
             EXPECT_FALSE(holder.isEmpty());
             return holder;
         }},
        {"a loop device bound to it, with a file system mounted and written",
         [](const LoopDisk& disk, std::vector<std::shared_ptr<void>>& keep) {
             auto bound = std::make_shared<vexa::test::FileLoopDevice>(disk.partition(3));
             keep.push_back(bound);
             EXPECT_TRUE(bound->isValid()) << bound->error().toStdString();
             EXPECT_TRUE(run(u"/sbin/mkfs.ext4"_s, {u"-q"_s, bound->device()}).ok());
             auto there = std::make_shared<QTemporaryDir>();
             keep.push_back(there);
             EXPECT_TRUE(run(u"/bin/mount"_s, {bound->device(), there->path()}).ok());
             keep.push_back(std::shared_ptr<void>(
                 nullptr, [there](void*) { run(u"/bin/umount"_s, {there->path()}); }));
             QFile written(there->path() + u"/written"_s);
             EXPECT_TRUE(written.open(QIODevice::WriteOnly) && written.write("data") == 4);
             return bound->device().mid(5);
         }},
        {"a program holding its node exclusively (mkfs, a flash writer)",
         [](const LoopDisk& disk, std::vector<std::shared_ptr<void>>& keep) {
             int ready[2];
             EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
             const QByteArray node = QFile::encodeName(disk.partition(3));
             const pid_t child = ::fork();
             if (child == 0) {
                 const int fd = ::open(node.constData(), O_RDONLY | O_EXCL);
                 const char told = fd >= 0 ? '1' : '0';
                 (void)!::write(ready[1], &told, 1);
                 for (;;)
                     ::pause();
             }
             ::close(ready[1]);
             char told = 0;
             EXPECT_EQ(::read(ready[0], &told, 1), 1);
             ::close(ready[0]);
             EXPECT_EQ(told, '1');
             keep.push_back(std::shared_ptr<void>(nullptr, [child](void*) {
                 ::kill(child, SIGKILL);
                 ::waitpid(child, nullptr, 0);
             }));
             const QString pid = QString::number(child);
             return QString::fromUtf8(vexa::test::readFile(u"/proc/"_s + pid + u"/comm"_s))
                        .trimmed() +
                    u" (PID "_s + pid + u')';
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(64, kGptScript);
        QString point, id;
        ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.partition(2), &point, &id));
        std::vector<std::shared_ptr<void>> keep;
        const QString holder = c.hold(disk, keep);

        const auto eject = run(tool(), {u"eject"_s, id});
        EXPECT_EQ(eject.exitCode, 4) << eject.err.toStdString();
        EXPECT_EQ(said(eject.err).words.toStdString(),
                  (disk.partition(3) + u" is busy; in use by "_s + holder + u'\n').toStdString());
        EXPECT_EQ(said(eject.err).forms, (QStringList{u"reason: busy "_s + disk.partition(3),
                                                      u"reason: in-use-by "_s + asListed(holder)}));
        // A mount of it would put a second file system beside what holds it: refused, naming
        // the holder as the eject does. (The reader's partition holds no file system: a plain
        // reader keeps nothing from being mounted.)
        if (c.what != std::string_view("a program reading its node")) {
            const auto mount = run(tool(), {u"mount"_s, id + u"s3"_s});
            EXPECT_EQ(mount.exitCode, 4) << mount.err.toStdString();
            EXPECT_EQ(
                said(mount.err).words.toStdString(),
                (disk.partition(3) + u" is busy; in use by "_s + holder + u'\n').toStdString());
            EXPECT_TRUE(QString::fromUtf8(vexa::test::readFile(u"/proc/self/mountinfo"_s))
                            .split(u'\n')
                            .filter(u' ' + disk.partition(3) + u' ')
                            .isEmpty());
        }
        // Nothing went: the volume is still mounted, every partition is there.
        EXPECT_TRUE(QStorageInfo(point).rootPath() == point);
        for (int part : {1, 2, 3})
            EXPECT_TRUE(QFileInfo::exists(disk.partition(part))) << part;
        EXPECT_TRUE(disk.isAttached());

        while (!keep.empty()) // undone in reverse order
            keep.pop_back();
        const auto again = run(tool(), {u"eject"_s, id});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_FALSE(disk.isAttached());
    }
}

namespace {

// A python3 program that holds the node $1 as `body` does, in a way no process's descriptors
// show, says "ready" on its standard output once it does, then sleeps.
QString holdingOutOfSight(const char* body)
{
    return u"import ctypes, os, socket, sys, time\n"
           "libc = ctypes.CDLL(None, use_errno=True)\n"
           "def failed(what):\n"
           "    sys.exit(what + ': ' + os.strerror(ctypes.get_errno()))\n"_s +
           QString::fromUtf8(body) +
           u"sys.stdout.write('ready\\n')\n"
           "sys.stdout.flush()\n"
           "time.sleep(600)\n"_s;
}
const char* const kMapsNode = R"py(
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                      ctypes.c_long]
fd = os.open(sys.argv[1], os.O_RDWR)
if libc.mmap(None, 4096, 3, 1, fd, 0) == ctypes.c_void_p(-1).value:  # PROT_READ|WRITE, SHARED
    failed("mmap")
os.close(fd)
)py";
const char* const kRegistersNodeWithIoUring = R"py(
params = ctypes.create_string_buffer(120)
ring = libc.syscall(425, 4, params)  # io_uring_setup
if ring < 0:
    failed("io_uring_setup")
fd = os.open(sys.argv[1], os.O_RDONLY)
files = (ctypes.c_int * 1)(fd)
if libc.syscall(427, ring, 2, files, 1) != 0:  # io_uring_register, IORING_REGISTER_FILES
    failed("io_uring_register")
os.close(fd)
)py";
const char* const kSendsNodeNobodyReceives = R"py(
sender, receiver = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
fd = os.open(sys.argv[1], os.O_RDONLY)
socket.send_fds(sender, [b"x"], [fd])
os.close(fd)
)py";

// The state letter of process `pid` (R, S, T...); empty once it has ended.
QByteArray processState(qint64 pid)
{
    const QByteArray stat = vexa::test::readFile(u"/proc/%1/stat"_s.arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QByteArray() : stat.mid(close + 2, 1);
}

// Starts `eject` as an eject of `id` that stops itself where each of the disk tool's test hooks
// `hooks` is, for the loop disk backed by `backingFile`; true once it is stopped at the first.
::testing::AssertionResult startEjectStoppedAt(QProcess& eject, const QStringList& hooks,
                                               const QString& backingFile, const QString& id)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& hook : hooks)
        environment.insert(hook, backingFile);
    eject.setProcessEnvironment(environment);
    eject.start(tool(), {u"eject"_s, id});
    if (!eject.waitForStarted())
        return ::testing::AssertionFailure() << "the eject did not start";
    if (!vexa::test::waitUntil([&] { return processState(eject.processId()) == "T"; }, 30000))
        return ::testing::AssertionFailure()
               << "the eject did not stop at " << hooks.first().toStdString() << ": "
               << eject.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

// Starts `eject` as an eject of `id` that stops itself where the disk tool's test hook `hook`
// is, for `disk` (named by its backing file); true once it is stopped there.
::testing::AssertionResult startEjectStoppedAt(QProcess& eject, const QString& hook,
                                               const LoopDisk& disk, const QString& id)
{
    return startEjectStoppedAt(eject, QStringList{hook}, disk.imagePath(), id);
}

// The start, size and read-only flag in sysfs of the partitions of a loop disk.
QStringList partitionPlaces(const LoopDisk& disk)
{
    QStringList places;
    const QString sys = u"/sys/class/block/"_s;
    for (int part : {1, 2, 3}) {
        const QString name = QFileInfo(disk.partition(part)).fileName();
        places << QString::fromUtf8(vexa::test::readFile(sys + name + u"/start"_s).trimmed() + ' ' +
                                    vexa::test::readFile(sys + name + u"/size"_s).trimmed() + ' ' +
                                    vexa::test::readFile(sys + name + u"/ro"_s).trimmed());
    }
    return places;
}

// Adds partition `number` of the loop disk open on `fd` at `start`, `sectors` long (in 512-byte
// sectors), as a program that reads the partition table again does.
bool addPartition(int fd, int number, long long start, long long sectors)
{
    blkpg_partition partition{};
    partition.pno = number;
    partition.start = start * 512;
    partition.length = sectors * 512;
    blkpg_ioctl_arg arg{};
    arg.op = BLKPG_ADD_PARTITION;
    arg.datalen = sizeof partition;
    arg.data = &partition;
    return ::ioctl(fd, BLKPG, &arg) == 0;
}

// The file system's own options of the mount at `point`, as mountinfo gives them.
QString superOptionsAt(const QString& point)
{
    for (const QByteArray& line : vexa::test::readFile(u"/proc/self/mountinfo"_s).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() > 4 && fields[4] == QFile::encodeName(asListed(point)) && dash > 0 &&
            fields.size() > dash + 3)
            return QString::fromUtf8(fields[dash + 3]);
    }
    return {};
}

} // namespace

// A partition that something keeps open where no check can see it (a shared mapping of its node,
// a file registered with io_uring, a descriptor in flight on a socket, all with the descriptor
// they came from closed), or that a program opens once the checks have looked, keeps the disk:
// the kernel refuses to remove it. The eject then leaves the disk as it was, the partitions it
// had removed put back at the same places and the volume it had unmounted mounted again, and
// says so, naming the holder where it can see one (status 4). Once that lets go, the eject goes.
TEST(DiskutilTool, APartitionHeldOutOfSightKeepsTheDiskAsItWas)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    VEXA_REQUIRE(!python.isEmpty(), "python3 is needed to hold a node out of sight");
    // What happens while the eject waits for partition 3, its first two partitions out.
    enum class During {
        nothing,
        tableReadAgain,   // a program puts them back where they were (partprobe)
        readAgainShorter, // a program puts the first one back shorter
        stop,             // the eject is asked to stop
    };
    const struct {
        const char* what;
        const char* program;   // holds partition 3 out of sight from the start; none: opened later
        bool readOnly = false; // partition 1 is read-only (blockdev --setro)
        During during = During::nothing;
    } cases[] = {
        {"a shared mapping", kMapsNode},
        {"a file registered with io_uring", kRegistersNodeWithIoUring},
        {"a descriptor in flight", kSendsNodeNobodyReceives},
        {"an open made once the checks have looked", nullptr},
        {"a read-only partition", kRegistersNodeWithIoUring, true},
        {"the table read again during the wait", kRegistersNodeWithIoUring, false,
         During::tableReadAgain},
        {"a partition read again shorter during the wait", kRegistersNodeWithIoUring, false,
         During::readAgainShorter},
        {"a stop during the wait", kRegistersNodeWithIoUring, false, During::stop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(64, kGptScript);
        QString point, id;
        ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.partition(2), &point, &id));
        // The file system's own options, which a fresh mount would not have.
        ASSERT_TRUE(
            run(u"/bin/mount"_s, {u"-o"_s, u"remount,commit=7,errors=remount-ro"_s, point}).ok());
        const QString options = superOptionsAt(point);
        ASSERT_TRUE(options.contains(u"commit=7"_s)) << options.toStdString();
        if (c.readOnly) {
            const int fd = ::open(QFile::encodeName(disk.partition(1)).constData(), O_RDONLY);
            const int on = 1;
            ASSERT_EQ(::ioctl(fd, BLKROSET, &on), 0);
            ::close(fd);
        }
        const QStringList places = partitionPlaces(disk);

        QProcess holder;
        const auto endHolder = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        QProcess eject;
        const auto endEject = qScopeGuard([&] {
            if (eject.state() != QProcess::NotRunning) {
                ::kill(pid_t(eject.processId()), SIGCONT);
                eject.waitForFinished(60000);
            }
        });
        QString holderWords;
        if (c.program) {
            holder.start(python, {u"-c"_s, holdingOutOfSight(c.program), disk.partition(3)});
            QByteArray said;
            // On a machine loaded with other tests the holder once took over 10 s to be ready.
            while (!said.endsWith('\n') && holder.waitForReadyRead(60000))
                said += holder.readAllStandardOutput();
            ASSERT_EQ(said, "ready\n") << holder.readAllStandardError().toStdString();
            if (c.during == During::nothing)
                eject.start(tool(), {u"eject"_s, id});
        }
        if (c.during != During::nothing) {
            // The eject stops once each partition is out (the disk tool's test hook): the second
            // time, the first two are out, and it is to wait for the third.
            ASSERT_TRUE(
                startEjectStoppedAt(eject, u"VEXA_TEST_STOP_EJECT_PARTITION_REMOVED"_s, disk, id));
            ::kill(pid_t(eject.processId()), SIGCONT);
            ASSERT_TRUE(vexa::test::waitUntil(
                [&] { return processState(eject.processId()) == "T"; }, 30000));
            const int fd = ::open(QFile::encodeName(disk.device()).constData(), O_RDONLY);
            ASSERT_GE(fd, 0);
            // Locked as udev and partitioning tools honour, while partitions are out.
            EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
            for (int part : {1, 2}) {
                if (c.during == During::stop || (c.during == During::readAgainShorter && part == 2))
                    break;
                const QStringList place = places[part - 1].split(u' ');
                EXPECT_TRUE(addPartition(fd, part, place[0].toLongLong(),
                                         place[1].toLongLong() -
                                             (c.during == During::readAgainShorter ? 2048 : 0)));
            }
            ::close(fd);
            if (c.during == During::stop)
                ::kill(pid_t(eject.processId()), SIGTERM);
            ::kill(pid_t(eject.processId()), SIGCONT);
        } else if (!c.program) {
            // The eject stops once it has claimed the disk and looked at it for the last time
            // (the disk tool's test hook); the program opens the partition then.
            ASSERT_TRUE(startEjectStoppedAt(eject, u"VEXA_TEST_STOP_EJECT_CLAIMED"_s, disk, id));
            holderWords = startReading(holder, disk.partition(3));
            ASSERT_FALSE(holderWords.isEmpty());
            ::kill(pid_t(eject.processId()), SIGCONT);
        }
        ASSERT_TRUE(eject.waitForFinished(60000));
        const QByteArray err = eject.readAllStandardError();
        if (c.during != During::stop)
            EXPECT_EQ(eject.exitCode(), 4) << err.toStdString();
        const QString name = QFileInfo(disk.device()).fileName();
        const QString putBack = c.during == During::readAgainShorter
                                    ? name + u"p2"_s
                                    : name + u"p1, "_s + name + u"p2"_s;
        QString done = u"; "_s + disk.partition(3) +
                       u" is kept open; partitions removed and put back: "_s + putBack;
        QStringList doneForms{u"reason: kept-open "_s + disk.partition(3),
                              u"reason: partitions-back "_s + asListed(putBack)};
        if (c.during == During::readAgainShorter) {
            const QStringList was = places[0].split(u' ');
            const QString shorter = QString::number(was[1].toLongLong() - 2048);
            done += u"; partition "_s + name + u"p1 is back at sector "_s + was[0] + u", "_s +
                    shorter + u" sectors long, where it was at sector "_s + was[0] + u", "_s +
                    was[1] + u" sectors long"_s;
            doneForms << u"reason: partition-elsewhere "_s + name + u"p1 "_s + was[0] + u' ' +
                             shorter + u' ' + was[0] + u' ' + was[1];
        }
        if (c.during == During::stop) {
            EXPECT_EQ(eject.exitCode(), 1) << err.toStdString();
            EXPECT_EQ(said(err).words.toStdString(),
                      (u"stopped part way; partitions removed and put back: "_s + putBack +
                       u"; left mounted at "_s + point + u'\n')
                          .toStdString());
            EXPECT_EQ(said(err).forms, (QStringList{u"reason: stopped-part-way"_s, doneForms[1],
                                                    u"reason: left-mounted "_s + asListed(point)}));
        } else if (holderWords.isEmpty()) {
            EXPECT_EQ(said(err).words.toStdString(),
                      (u"Disk "_s + id +
                       u" is still in use by something the checks cannot name; left mounted at "_s +
                       point + done + u'\n')
                          .toStdString());
            EXPECT_EQ(said(err).forms,
                      QStringList{u"reason: still-held-unnamed "_s + id + u' ' + asListed(point)} +
                          doneForms);
        } else {
            EXPECT_EQ(said(err).words.toStdString(),
                      (u"Disk "_s + id + u" is still in use; it was not ejected; in use by "_s +
                       holderWords + done + u"; left mounted at "_s + point + u'\n')
                          .toStdString());
            EXPECT_EQ(said(err).forms,
                      QStringList({u"reason: still-held "_s + id,
                                   u"reason: in-use-by "_s + asListed(holderWords)}) +
                          doneForms + QStringList{u"reason: left-mounted "_s + asListed(point)});
        }
        if (c.during != During::stop)
            EXPECT_EQ(QString::fromUtf8(eject.readAllStandardOutput()), point + u'\n');
        // As it was: every partition where it was, read-only where it was, the volume mounted
        // where it was with its file system's own options, the disk attached and not marked to go
        // when its last user lets go.
        if (c.during == During::readAgainShorter)
            EXPECT_EQ(partitionPlaces(disk).mid(1), places.mid(1));
        else
            EXPECT_EQ(partitionPlaces(disk), places);
        EXPECT_EQ(superOptionsAt(point), options);
        EXPECT_EQ(QStorageInfo(point).rootPath(), point);
        EXPECT_EQ(QStorageInfo(point).device(), QFile::encodeName(disk.partition(2)));
        EXPECT_TRUE(disk.isAttached());
        EXPECT_EQ(vexa::test::readFile(u"/sys/block/"_s + name + u"/loop/autoclear"_s).trimmed(),
                  "0");

        holder.kill();
        holder.waitForFinished();
        const auto again = run(tool(), {u"eject"_s, id});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_FALSE(disk.isAttached());
    }
}

namespace {

// Makes the calling process's ioctl LOOP_CLR_FD fail with EPERM from now on (a seccomp filter,
// kept across exec): a loop detach the kernel refuses.
bool refuseLoopDetach()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, LOOP_CLR_FD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

// A loop disk that does not go at once once its partitions are out gets them back where they
// were, and says so: one whose detach the kernel refuses stays as it was, its volume mounted
// again; one whose whole node a program keeps open (a backup reading it) waits for that program
// with its partitions, and goes when it lets go.
TEST(DiskutilTool, ALoopDiskThatDoesNotGoAtOnceHasItsPartitionsBack)
{
    VEXA_REQUIRE_ROOT();
#if !defined(__x86_64__)
    GTEST_SKIP() << "the refused detach is made on x86-64 only";
#endif
    const struct {
        const char* what;
        bool detachRefused; // else a program reads the whole disk
    } cases[] = {
        {"a detach the kernel refuses", true},
        {"a program reading the whole disk", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(64, kGptScript);
        QString point, id;
        ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.partition(2), &point, &id));
        const QStringList places = partitionPlaces(disk);
        QProcess reader;
        const auto endReader = qScopeGuard([&] {
            reader.kill();
            reader.waitForFinished();
        });
        QString readerWords;
        if (!c.detachRefused) {
            readerWords = startReading(reader, disk.device());
            ASSERT_FALSE(readerWords.isEmpty());
        }

        QProcess eject;
        if (c.detachRefused)
            eject.setChildProcessModifier([] {
                if (!refuseLoopDetach())
                    ::_exit(99);
            });
        eject.start(tool(), {u"eject"_s, id});
        ASSERT_TRUE(eject.waitForFinished(60000));
        const QByteArray err = eject.readAllStandardError();
        const QString name = disk.name();
        const QString putBack = name + u"p1, "_s + name + u"p2, "_s + name + u"p3"_s;
        if (c.detachRefused) {
            EXPECT_EQ(eject.exitCode(), 1) << err.toStdString();
            EXPECT_EQ(said(err).words.toStdString(),
                      (u"cannot detach "_s + disk.device() +
                       u": Operation not permitted; partitions removed and put back: "_s + putBack +
                       u"; left mounted at "_s + point + u'\n')
                          .toStdString());
            EXPECT_EQ(said(err).forms,
                      (QStringList{u"reason: cannot-detach "_s + disk.device() + u' ' +
                                       asListed(u"Operation not permitted"_s),
                                   u"reason: partitions-back "_s + asListed(putBack),
                                   u"reason: left-mounted "_s + asListed(point)}));
            EXPECT_EQ(QStorageInfo(point).rootPath(), point);
        } else {
            EXPECT_EQ(eject.exitCode(), 3) << err.toStdString();
            EXPECT_EQ(said(err).words.toStdString(),
                      (u"Disk "_s + id + u" is still in use by "_s + readerWords +
                       u"; it will be detached when the last user closes it; partitions removed "
                       u"and put back: "_s +
                       putBack + u'\n')
                          .toStdString());
        }
        EXPECT_EQ(partitionPlaces(disk), places);
        EXPECT_TRUE(disk.isAttached());
        if (!c.detachRefused) {
            reader.kill();
            reader.waitForFinished();
            EXPECT_TRUE(vexa::test::waitUntil([&] { return !disk.isAttached(); }, 10000));
        }
    }
}

// A program that opens a volume's node once the eject has checked the disk and unmounted the
// volume keeps the disk from going: the eject is refused naming it, the volume mounted again where
// it was, the disk left with its partitions where they were.
TEST(DiskutilTool, ANodeOpenedOnceTheVolumeIsUnmountedKeepsTheDiskAsItWas)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk disk(64, kGptScript);
    QString point, id;
    ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.partition(2), &point, &id));
    const QStringList places = partitionPlaces(disk);
    QProcess eject;
    const auto endEject = qScopeGuard([&] {
        ::kill(pid_t(eject.processId()), SIGCONT);
        eject.kill();
        eject.waitForFinished();
    });
    ASSERT_TRUE(startEjectStoppedAt(eject, u"VEXA_TEST_STOP_EJECT_UNMOUNTED"_s, disk, id));
    EXPECT_NE(QStorageInfo(point).rootPath(), point);
    QProcess reader;
    const auto endReader = qScopeGuard([&] {
        reader.kill();
        reader.waitForFinished();
    });
    const QString readerWords = startReading(reader, disk.partition(2));
    ASSERT_FALSE(readerWords.isEmpty());

    ::kill(pid_t(eject.processId()), SIGCONT);
    ASSERT_TRUE(eject.waitForFinished(60000));
    const QByteArray err = eject.readAllStandardError();
    EXPECT_EQ(eject.exitCode(), 4) << err.toStdString();
    EXPECT_EQ(said(err).words.toStdString(),
              (u"Disk "_s + id + u" is still in use; it was not ejected; in use by "_s +
               readerWords + u"; left mounted at "_s + point + u'\n')
                  .toStdString());
    EXPECT_EQ(QStorageInfo(point).rootPath(), point);
    EXPECT_TRUE(disk.isAttached());
    EXPECT_EQ(partitionPlaces(disk), places);
}

// Keeps the file system mounted at `point` alive once its mount is gone, where no check can name
// it: an overlay with its upper folder on it, detached lazily while a program keeps a file of it
// open (no mount table lists the overlay, and no process holds a file of the volume's). What
// must last until the eject has run goes to `keep`.
void keepAliveOutOfSight(const QString& point, std::vector<std::shared_ptr<void>>& keep)
{
    auto there = std::make_shared<QTemporaryDir>();
    keep.push_back(there);
    const QString merged = there->path() + u"/merged"_s;
    for (const QString& folder :
         {there->path() + u"/lower"_s, merged, point + u"/up"_s, point + u"/work"_s})
        ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray options = QFile::encodeName(
        u"lowerdir=%1/lower,upperdir=%2/up,workdir=%2/work"_s.arg(there->path(), point));
    ASSERT_EQ(::mount("overlay", QFile::encodeName(merged).constData(), "overlay", 0,
                      options.constData()),
              0);
    auto writer = std::make_shared<QProcess>();
    keep.push_back(std::shared_ptr<void>(nullptr, [writer, merged](void*) {
        writer->kill();
        writer->waitForFinished();
        ::umount2(QFile::encodeName(merged).constData(), MNT_DETACH);
    }));
    writer->start(u"/bin/sh"_s, {u"-c"_s, u"exec 3>>\"$0/log\" && exec sleep 600"_s, merged});
    ASSERT_TRUE(writer->waitForStarted());
    const QString pid = QString::number(writer->processId());
    ASSERT_TRUE(vexa::test::waitUntil(
        [&] { return vexa::test::readFile(u"/proc/"_s + pid + u"/comm"_s) == "sleep\n"; }, 10000));
    ASSERT_EQ(::umount2(QFile::encodeName(merged).constData(), MNT_DETACH), 0);
}

// A disk whose file system something keeps after its last mount is gone (keepAliveOutOfSight)
// is never detached nor called ejected once its volume is unmounted, and the volume does not
// vanish from view while its file system lives on: it is mounted again, with the same per-mount
// options, onto the very folder it left (held from before its unmount), the eject says where,
// and no detach is left armed. Its folder renamed and a link to another folder put in its place
// while the eject runs (the folder's owner may do that), the volume goes back onto the renamed
// folder, never where the link leads; a program that only reads the whole disk (a backup) keeps
// no volume from going back, and is named.
TEST(DiskutilTool, ADiskStillHeldAfterItsUnmountIsMountedBackNeitherDetachedNorCalledEjected)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        bool partitioned; // the volume is partition 2 of three, else the whole disk
        bool swapped;     // mounted on a folder of the test's own, swapped for a link meanwhile
        bool reader;      // a program reads the whole disk
        bool readOnly = false; // the mount made read-only by a bind remount, its file system not
    } cases[] = {
        {"its folder as it was", false, false, false},
        {"its folder renamed and a link put in its place", false, true, false},
        {"a program reading the whole disk", true, false, true},
        {"read-only by a bind remount", false, false, false, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.swapped && !vexa::test::testHooksBuilt()) {
            VEXA_REQUIRE_TEST_HOOKS();
            continue;
        }
        LoopDisk disk(64, c.partitioned ? kGptScript : QString());
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        const QString node = c.partitioned ? disk.partition(2) : disk.device();
        const QString label =
            u"VexaBack"_s + QString::number(::getpid()) + u'x' + QString::number(row++);
        ASSERT_TRUE(disk.makeFileSystem(node, u"ext4"_s, label));
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        QString point = u"/media/"_s + label;
        QTemporaryDir elsewhere;
        ASSERT_TRUE(elsewhere.isValid());
        const QString moved = elsewhere.path() + u"/moved"_s;
        const QString target = elsewhere.path() + u"/target"_s;
        if (c.swapped) {
            point = elsewhere.path() + u"/usb"_s;
            ASSERT_TRUE(QDir().mkpath(point) && QDir().mkpath(target));
            vexa::test::writeFile(target + u"/own"_s, "the test's own");
            ASSERT_TRUE(run(u"/bin/mount"_s, {node, point}).ok());
        } else {
            const auto mounted = run(tool(), {u"mount"_s, c.partitioned ? id + u"s2"_s : id});
            ASSERT_EQ(mounted.exitCode, 0) << mounted.err.toStdString();
        }
        const auto removeFolders = qScopeGuard([&] {
            for (const QString& folder : {point, moved}) {
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
                if (folder.startsWith(u"/media/"_s))
                    QDir().rmdir(folder);
            }
        });
        std::vector<std::shared_ptr<void>> keep;
        keepAliveOutOfSight(point, keep);
        ASSERT_EQ(
            ::mount(nullptr, QFile::encodeName(point).constData(), nullptr,
                    MS_REMOUNT | MS_BIND | MS_NOEXEC | MS_NOSUID | (c.readOnly ? MS_RDONLY : 0),
                    nullptr),
            0);
        QProcess reader;
        const auto endReader = qScopeGuard([&] {
            reader.kill();
            reader.waitForFinished();
        });
        QString readerWords;
        if (c.reader) {
            readerWords = startReading(reader, disk.device());
            ASSERT_FALSE(readerWords.isEmpty());
        }

        // The eject; with the folder swapped once the eject has unmounted the volume (it stops
        // there through the disk tool's test hook) and before it mounts it again.
        bool swappedYet = false;
        const auto eject = [&] {
            QProcess ejecting;
            if (c.swapped && !swappedYet) {
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(u"VEXA_TEST_STOP_EJECT_UNMOUNTED"_s, disk.imagePath());
                ejecting.setProcessEnvironment(environment);
            }
            ejecting.start(tool(), {u"eject"_s, id});
            EXPECT_TRUE(ejecting.waitForStarted());
            if (c.swapped && !swappedYet) {
                EXPECT_TRUE(vexa::test::waitUntil(
                    [&] {
                        return processState(ejecting.processId()) == "T" ||
                               ejecting.state() == QProcess::NotRunning ||
                               ejecting.waitForFinished(0);
                    },
                    60000));
                if (processState(ejecting.processId()) == "T") {
                    swappedYet = true;
                    EXPECT_EQ(::rename(QFile::encodeName(point).constData(),
                                       QFile::encodeName(moved).constData()),
                              0);
                    EXPECT_EQ(::symlink(QFile::encodeName(target).constData(),
                                        QFile::encodeName(point).constData()),
                              0);
                    ::kill(pid_t(ejecting.processId()), SIGCONT);
                }
            }
            EXPECT_TRUE(ejecting.waitForFinished(60000));
            return vexa::test::CommandResult{ejecting.exitCode(), ejecting.readAllStandardOutput(),
                                             ejecting.readAllStandardError()};
        };
        // A mount namespace another program makes starts as a copy of the machine's mounts, this
        // volume's too, until it drops what is not its own: an eject in that moment is refused
        // naming that program, the volume left mounted. Asked again a moment later, only then: a
        // holder of any other kind named is what the eject says.
        const auto ejected =
            vexa::test::ejectPastNamespacesBeingMade(eject, vexa::test::mountNamespacesNow());
        const QString back = c.swapped ? moved : point;
        EXPECT_EQ(ejected.exitCode, 4) << ejected.err.toStdString();
        if (readerWords.isEmpty()) {
            EXPECT_EQ(said(ejected.err).forms,
                      QStringList{u"reason: still-held-unnamed "_s + id + u' ' + asListed(back)});
            EXPECT_EQ(said(ejected.err).words,
                      u"Disk "_s + id +
                          u" is still in use by something the checks cannot name; left "
                          u"mounted at "_s +
                          back + u'\n')
                << ejected.err.toStdString();
        } else {
            EXPECT_EQ(said(ejected.err).words,
                      u"Disk "_s + id + u" is still in use; it was not ejected; in use by "_s +
                          readerWords + u"; left mounted at "_s + back + u'\n');
        }
        EXPECT_EQ(QString::fromUtf8(ejected.out), back + u'\n');
        // Back on its folder, the same file system (the overlay's file on it), with its options.
        struct statvfs options {};
        ASSERT_EQ(::statvfs(QFile::encodeName(back).constData(), &options), 0);
        EXPECT_EQ(options.f_flag & (ST_NOEXEC | ST_NOSUID | ST_RDONLY),
                  ST_NOEXEC | ST_NOSUID | (c.readOnly ? ST_RDONLY : 0));
        EXPECT_EQ(QStorageInfo(back).rootPath(), back);
        EXPECT_TRUE(QFileInfo::exists(back + u"/up/log"_s));
        if (c.swapped) {
            // Where the link leads nothing was mounted: its own file is still seen there.
            EXPECT_NE(QStorageInfo(target).rootPath(), target);
            EXPECT_EQ(vexa::test::readFile(target + u"/own"_s), "the test's own");
            EXPECT_TRUE(swappedYet);
        }
        EXPECT_TRUE(disk.isAttached());
        const QString autoclear =
            u"/sys/block/"_s + QFileInfo(disk.device()).fileName() + u"/loop/autoclear"_s;
        EXPECT_EQ(vexa::test::readFile(autoclear).trimmed(), "0");
        while (!keep.empty())
            keep.pop_back();
    }
}

// A mount namespace made between the eject's checks and its unmount (a container or a sandbox
// starting; here, the moment the disk tool's test hook stops the eject) begins with a copy of the
// volume's mount, which keeps its file system alive once the eject has unmounted it here. One that
// lets go within the moment a young namespace is given goes unnoticed: the disk is ejected. One
// that keeps it is named, as the checks name it before an unmount, and the volume is mounted again
// where it was; once it has gone, the disk is ejected.
TEST(DiskutilTool, ANamespaceMadeAfterTheChecksIsWaitedForOrNamed)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo::exists(u"/usr/bin/unshare"_s), "unshare is missing");
    const struct {
        const char* what;
        QString seconds; // how long the namespace's process keeps its copy
        bool ejected;
    } cases[] = {
        {"a namespace that lets go within the moment", u"2"_s, true},
        {"a namespace that keeps the volume", u"600"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(32);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        QString point, id;
        ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.device(), &point, &id));
        QProcess keeper;
        const auto endKeeper = qScopeGuard([&] {
            keeper.kill();
            keeper.waitForFinished();
        });
        QProcess eject;
        const auto endEject = qScopeGuard([&] {
            if (eject.state() != QProcess::NotRunning) {
                ::kill(pid_t(eject.processId()), SIGCONT);
                eject.waitForFinished(60000);
            }
        });
        ASSERT_TRUE(startEjectStoppedAt(eject, u"VEXA_TEST_STOP_EJECT_CHECKED"_s, disk, id));
        // The namespace is made (a copy of every mount, the volume's too) while the eject waits;
        // it lets go of its copies of other programs' volumes at once, so that it keeps only
        // this one.
        const auto namespaceOf = [](const QString& pid) {
            char target[64] = {};
            const ssize_t length =
                ::readlink(QFile::encodeName(u"/proc/"_s + pid + u"/ns/mnt"_s).constData(), target,
                           sizeof target - 1);
            return length > 0 ? QByteArray(target, length) : QByteArray();
        };
        const QByteArray ownNamespace = namespaceOf(u"self"_s);
        keeper.start(u"/usr/bin/unshare"_s,
                     {u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                      u"/bin/sh \"$0\" \"$1\" && exec /bin/sleep \"$2\""_s,
                      vexa::test::sourceDir() + u"/Tests/Support/drop-foreign-mounts.sh"_s,
                      disk.device(), c.seconds});
        ASSERT_TRUE(keeper.waitForStarted());
        const QString keeperPid = QString::number(keeper.processId());
        ASSERT_TRUE(vexa::test::waitUntil(
            [&] {
                const QByteArray there = namespaceOf(keeperPid);
                return !there.isEmpty() && there != ownNamespace &&
                       vexa::test::readFile(u"/proc/%1/comm"_s.arg(keeper.processId())) ==
                           "sleep\n";
            },
            10000));
        ::kill(pid_t(eject.processId()), SIGCONT);
        ASSERT_TRUE(eject.waitForFinished(60000));
        const QByteArray err = eject.readAllStandardError();
        if (c.ejected) {
            EXPECT_EQ(eject.exitCode(), 0) << err.toStdString();
            EXPECT_FALSE(disk.isAttached());
            continue;
        }
        EXPECT_EQ(eject.exitCode(), 4) << err.toStdString();
        const QString holder = u"sleep (PID %1)"_s.arg(keeper.processId());
        EXPECT_EQ(said(err).words.toStdString(),
                  (disk.device() + u" is still mounted at "_s + point +
                   u" in another mount namespace; in use by "_s + holder + u"; left mounted at "_s +
                   point + u'\n')
                      .toStdString());
        EXPECT_EQ(said(err).forms, QStringList({u"reason: kept-in-namespace "_s + disk.device() +
                                                    u' ' + asListed(point),
                                                u"reason: in-use-by "_s + asListed(holder),
                                                u"reason: left-mounted "_s + asListed(point)}));
        EXPECT_TRUE(QStorageInfo(point).isValid() && QStorageInfo(point).rootPath() == point);
        EXPECT_TRUE(disk.isAttached());
        keeper.kill();
        keeper.waitForFinished();
        const auto again = run(tool(), {u"eject"_s, id});
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_FALSE(disk.isAttached());
    }
}

// Under a low limit of open descriptors the eject of a free disk says why it cannot go on (it
// cannot look at the disks, or cannot start umount), never that umount failed; with a few more
// descriptors it ejects the disk.
TEST(DiskutilTool, AnEjectShortOfDescriptorsSaysWhy)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo::exists(u"/usr/bin/prlimit"_s), "prlimit is missing");
    LoopDisk disk(32);
    QString point, id;
    ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.device(), &point, &id));
    const vexa::test::DescriptorLimitRuns runs = vexa::test::runUnderDescriptorLimits(
        {tool(), u"eject"_s, id}, [](const auto& eject) { return eject.exitCode == 0; },
        [&](const vexa::test::CommandResult& eject) {
            EXPECT_EQ(eject.exitCode, 1) << eject.err.toStdString();
            const QStringList forms = said(eject.err).forms;
            EXPECT_TRUE(forms.size() == 1 &&
                        (forms[0].startsWith(u"reason: cannot-ask "_s) ||
                         forms[0].startsWith(u"reason: cannot-run /bin/umount "_s)))
                << eject.err.toStdString();
            EXPECT_TRUE(said(eject.err).words.contains(u"Too many open files"_s))
                << eject.err.toStdString();
            EXPECT_TRUE(disk.isAttached());
        });
    EXPECT_GT(runs.told, 0);
    EXPECT_TRUE(runs.done);
    EXPECT_FALSE(disk.isAttached());
}

// Root in a pid namespace of its own (a privileged container, `unshare -pf --mount-proc`) does
// not see the processes and mount namespaces outside it. Its eject unmounts its own copy of the
// volume, but never removes the folder under /media the volume is mounted on: the machine's
// mount on that folder, which it cannot see, would go with it. The volume stays mounted there and
// the disk is not called ejected.
TEST(DiskutilTool, AnEjectFromAPidNamespaceOfItsOwnLeavesTheFolderOfAMountItCannotSee)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo::exists(u"/usr/bin/unshare"_s), "unshare is missing");
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s, u"vxpidns"_s));
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const auto mounted = run(tool(), {u"mount"_s, id});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err.toStdString();
    const QString point = info(id).value(u"MountPoint"_s).toString();
    ASSERT_TRUE(point.startsWith(u"/media/vxpidns"_s)) << point.toStdString();
    const auto unmount = qScopeGuard([&] { run(tool(), {u"unmount"_s, id}); });

    const auto eject =
        run(u"/usr/bin/unshare"_s, {u"--pid"_s, u"--fork"_s, u"--mount-proc"_s, u"--propagation"_s,
                                    u"private"_s, tool(), u"eject"_s, id});
    EXPECT_NE(eject.exitCode, 0) << eject.out.toStdString();
    EXPECT_EQ(QStorageInfo(point).rootPath(), point);
    EXPECT_EQ(info(id).value(u"MountPoint"_s).toString(), point);
    EXPECT_TRUE(disk.isAttached());
}

// An eject stopped (SIGTERM to its process group, as the app's Stop does) while the second of
// three volumes unmounts says what is true: the volumes that were unmounted, their folders gone;
// the unmount that goes on by itself; the rest still mounted, their folders kept. The disk stays.
TEST(DiskutilTool, AStoppedEjectSaysWhatIsTrue)
{
    VEXA_REQUIRE_ROOT();
    const QString tag = QString::number(::getpid());
    const QString labels[] = {u"VexaStopA"_s + tag, u"VexaStopB"_s + tag, u"VexaStopC"_s + tag};
    QString points[3];
    for (int i = 0; i < 3; ++i)
        points[i] = u"/media/"_s + labels[i];
    const struct {
        const char* what;
        QByteArray second; // what the stand-in does for the second volume
        bool secondUnmounted;
        bool goesOn;
    } cases[] = {
        {"stopped before the second volume's unmount", "sleep 60 & wait; exit 1\n", false, false},
        {"stopped once the second volume was unmounted",
         "\"$REAL\" \"$@\"; : > \"$OUT/second.unmounted\"; sleep 60 & wait\n", true, false},
        {"stopped while the second volume's umount will not end",
         "trap '' TERM; \"$REAL\" \"$@\"; : > \"$OUT/second.unmounted\"; sleep 4; "
         ": > \"$OUT/second.done\"\n",
         false, true},
    };
    const QString script = kBindStandIn + uR"sh(
for part in 1 2 3; do "$tool" mount "${id}s$part" > /dev/null || exit 3; done
# The eject leads a session and process group of its own, as the process runner starts it.
setsid -w sh -c 'echo $$ > "$0/tool.pid"; exec "$1" eject "$2" > "$0/eject.out" 2> "$0/eject.err"' \
  "$out" "$tool" "$id" &
waiter=$!
waited=0
until [ -e "$out/second.started" ] && { [ "$wait_unmounted" = 0 ] || [ -e "$out/second.unmounted" ]; }; do
  waited=$((waited + 1)); [ $waited -lt 3000 ] || { kill -KILL -"$(cat "$out/tool.pid")"; exit 4; }
  sleep 0.01
done
kill -TERM -"$(cat "$out/tool.pid")"
wait $waiter
echo $? > "$out/status"
shift 6
for point in "$@"; do mounted "$point" && : > "$out/mounted.${point##*/}"; done
# The umount that would not end ends by itself; the test waits for it.
if [ "$goes_on" = 1 ]; then
  waited=0
  until [ -e "$out/second.done" ]; do waited=$((waited + 1)); [ $waited -lt 3000 ] || exit 5; sleep 0.01; done
fi
)sh"_s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto removeFolders = qScopeGuard([&] {
            for (const QString& point : points)
                QDir().rmdir(point);
        });
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        // The tool names the mount through a folder it holds: the last argument, followed, is
        // the mount point.
        writeStandIn(out.path(),
                     "for target; do :; done\nif [ \"$(readlink -f \"$target\")\" = \"" +
                         QFile::encodeName(points[1]) +
                         "\" ]; then\n: > \"$OUT/second.started\"\n" + c.second +
                         "exit $?\nfi\nexec \"$REAL\" \"$@\"\n");
        LoopDisk disk(64, u"label: gpt\nsize=16MiB\nsize=16MiB\nsize=16MiB\n"_s);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(disk.makeFileSystem(disk.partition(i + 1), u"ext4"_s, labels[i]));
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        const auto ran = vexa::test::runInOwnMountNamespace(
            u"out=$1 tool=$2 id=$3 wait_unmounted=$4 goes_on=$5 x=$6\n"_s + script,
            {u"sh"_s, out.path(), tool(), id, c.secondUnmounted || c.goesOn ? u"1"_s : u"0"_s,
             c.goesOn ? u"1"_s : u"0"_s, u"-"_s, asListed(points[0]), asListed(points[1]),
             asListed(points[2])});
        ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
        const auto file = [&](const QString& name) {
            return vexa::test::readFile(out.path() + u'/' + name);
        };
        const auto mounted = [&](int i) {
            return QFileInfo::exists(out.path() + u"/mounted."_s + labels[i]);
        };
        EXPECT_EQ(file(u"status"_s).trimmed(), "1");
        QString words = u"stopped part way; unmounted: "_s + points[0];
        QString form = u"reason: stopped-unmounted "_s + asListed(points[0]);
        if (c.secondUnmounted) {
            words += u", "_s + points[1];
            form += asListed(u", "_s + points[1]);
        }
        if (c.goesOn) {
            words += u"; the unmount of "_s + points[1] + u" goes on"_s;
            form.replace(u"stopped-unmounted "_s, u"stopped-unmounted-going-on "_s);
            form += u' ' + asListed(points[1]);
        }
        const Said stderrSaid = said(file(u"eject.err"_s));
        EXPECT_EQ(stderrSaid.forms, QStringList{form});
        EXPECT_EQ(stderrSaid.words.toStdString(), (words + u'\n').toStdString());
        // The first volume went, with its folder; the third stays, with its folder.
        EXPECT_FALSE(mounted(0));
        EXPECT_FALSE(QFileInfo::exists(points[0]));
        EXPECT_TRUE(mounted(2));
        EXPECT_TRUE(QFileInfo::exists(points[2]));
        // The second: gone with its folder once unmounted; kept while still mounted or while
        // its unmount goes on.
        EXPECT_EQ(mounted(1), !c.secondUnmounted && !c.goesOn);
        EXPECT_EQ(QFileInfo::exists(points[1]), !c.secondUnmounted);
        EXPECT_TRUE(disk.isAttached());
    }
}

// An eject stopped while it waits, as the app's Stop stops it (run by the process runner, whose
// token is cancelled: SIGTERM, and SIGKILL 2 seconds later to what still runs), says what is
// true before its caller's patience ends: the wait for a young mount namespace to let go of the
// volume (nothing was unmounted), and the wait after the unmount for the disk to be let go (the
// volume was unmounted, and stays so). Its words are what the runner heard of it; killed, it
// would have said none.
TEST(DiskutilTool, AStopDuringAWaitEndsItAndSaysWhatIsTrue)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        // Makes the eject of the disk wait; `keep` holds what must last until it has run.
        std::function<void(const LoopDisk& disk, const QString& point,
                           std::vector<std::shared_ptr<void>>& keep)>
            hold;
        bool unmounts; // the eject unmounts the volume before it waits
    } cases[] = {
        {"waiting for a young mount namespace to let go of the volume",
         [](const LoopDisk& disk, const QString&, std::vector<std::shared_ptr<void>>& keep) {
             // A namespace that keeps only this volume (its copies of other programs' loop
             // mounts go first), young: its first process goes once a second one, started just
             // now, is in it.
             auto sleeper = std::make_shared<QProcess>();
             sleeper->start(u"/usr/bin/unshare"_s,
                            {u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                             u"/bin/sh \"$1\" \"$2\" && exec /bin/sleep 600"_s, u"sh"_s,
                             vexa::test::sourceDir() + u"/Tests/Support/drop-foreign-mounts.sh"_s,
                             disk.device()});
             ASSERT_TRUE(sleeper->waitForStarted());
             keep.push_back(std::shared_ptr<void>(nullptr, [sleeper](void*) {
                 sleeper->kill();
                 sleeper->waitForFinished();
             }));
             const QString pid = QString::number(sleeper->processId());
             ASSERT_TRUE(vexa::test::waitUntil(
                 [&] {
                     return QFile::symLinkTarget(u"/proc/"_s + pid + u"/exe"_s)
                         .endsWith(u"/sleep"_s);
                 },
                 10000));
             auto young = std::make_shared<QProcess>();
             young->start(u"/usr/bin/nsenter"_s,
                          {u"--mount=/proc/"_s + pid + u"/ns/mnt"_s, u"/bin/sleep"_s, u"600"_s});
             ASSERT_TRUE(young->waitForStarted());
             keep.push_back(std::shared_ptr<void>(nullptr, [young](void*) {
                 young->kill();
                 young->waitForFinished();
             }));
             const QString youngPid = QString::number(young->processId());
             const auto namespaceOf = [](const QString& process) {
                 char link[64] = {};
                 const QByteArray path = QFile::encodeName(u"/proc/"_s + process + u"/ns/mnt"_s);
                 return ::readlink(path.constData(), link, sizeof link - 1) > 0 ? QByteArray(link)
                                                                                : QByteArray();
             };
             ASSERT_TRUE(vexa::test::waitUntil(
                 [&] {
                     return QFile::symLinkTarget(u"/proc/"_s + youngPid + u"/exe"_s)
                                .endsWith(u"/sleep"_s) &&
                            !namespaceOf(pid).isEmpty() &&
                            namespaceOf(youngPid) == namespaceOf(pid);
                 },
                 10000));
             sleeper->kill();
             sleeper->waitForFinished();
         },
         false},
        {"waiting after the unmount for the disk to be let go",
         [](const LoopDisk&, const QString& point, std::vector<std::shared_ptr<void>>& keep) {
             keepAliveOutOfSight(point, keep);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(32);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
        const QString point = disk.mount(disk.device());
        ASSERT_FALSE(point.isEmpty()) << disk.error().toStdString();
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        std::vector<std::shared_ptr<void>> keep;
        c.hold(disk, point, keep);
        const auto mounted = [&] {
            return vexa::test::readFile(u"/proc/self/mountinfo"_s)
                .contains(' ' + QFile::encodeName(asListed(point)) + ' ');
        };

        VexaProcessCancellation stop;
        QMutex heardLock;
        QByteArray heard; // standard error, line by line
        std::atomic<bool> cancelled = false;
        std::thread eject([&] {
            try {
                VexaProcessRunner::run(tool(), {u"eject"_s, id}, {}, {}, true, &stop, {},
                                       [&](const QByteArray& line) {
                                           const QMutexLocker hold(&heardLock);
                                           heard += line + '\n';
                                       });
            } catch (const VexaProcessError& error) {
                cancelled = error.kind() == VexaProcessError::Kind::cancelled;
            }
        });
        auto joinEject = qScopeGuard([&] {
            stop.cancel();
            eject.join();
        });
        // The runner's child: the disk tool.
        QString pid;
        ASSERT_TRUE(vexa::test::waitUntil(
            [&] {
                for (const auto& [child, state] : vexa::test::childProcesses())
                    if (QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(child)) ==
                        QFileInfo(tool()).canonicalFilePath())
                        pid = QString::number(child);
                return !pid.isEmpty();
            },
            10000));
        // Stopped once it waits: it heeds a stop, and sleeps (and, past the unmount when the row's
        // wait comes after it, stays asleep a while). One that ended first is looked at at once.
        const auto waits = [&] {
            const QByteArray status = vexa::test::readFile(u"/proc/"_s + pid + u"/status"_s);
            if (status.isEmpty() || status.contains("State:\tZ"))
                return true;
            const qsizetype caught = status.indexOf("SigCgt:\t");
            if (caught < 0 ||
                !(status.mid(caught + 8, 16).toULongLong(nullptr, 16) & (1ULL << (SIGTERM - 1))))
                return false;
            for (int look = 0; look < (c.unmounts ? 3 : 1); ++look) {
                if (look > 0)
                    QThread::msleep(15);
                if (vexa::test::readFile(u"/proc/"_s + pid + u"/wchan"_s) != "hrtimer_nanosleep")
                    return false;
            }
            return !c.unmounts || !mounted();
        };
        ASSERT_TRUE(vexa::test::waitUntil(waits, 20000, 5));
        joinEject.dismiss();
        stop.cancel();
        eject.join();
        EXPECT_TRUE(cancelled);
        const Said stopped = said([&] {
            const QMutexLocker hold(&heardLock);
            return heard;
        }());
        EXPECT_EQ(stopped.forms,
                  QStringList{c.unmounts ? u"reason: stopped-unmounted "_s + asListed(point)
                                         : u"reason: stopped-before-unmount"_s});
        EXPECT_EQ(stopped.words.toStdString(),
                  ((c.unmounts ? u"stopped part way; unmounted: "_s + point
                               : u"stopped before anything was unmounted"_s) +
                   u'\n')
                      .toStdString());
        EXPECT_EQ(mounted(), !c.unmounts);
        EXPECT_TRUE(disk.isAttached());
        while (!keep.empty())
            keep.pop_back();
    }
}

// An unmount that goes on writing to the disk after the mount left the table is waited for, and
// told as it goes ("progress: writing <bytes> <mount point>" on standard error): the disk is
// detached only once it has ended, and the eject then succeeds.
TEST(DiskutilTool, AnUnmountThatStillWritesIsWaitedForAndTold)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    // After the real unmount, it writes a block every half second for a few seconds, as a slow
    // stick takes in what is written back, and notes whether the disk is still attached then.
    writeStandIn(out.path(),
                 "\"$REAL\" \"$@\" || exit $?\ni=0\nwhile [ $i -lt 8 ]; do\n"
                 "  dd if=/dev/zero of=\"" +
                     QFile::encodeName(disk.device()) +
                     "\" bs=4k count=1 seek=$((4000 + i)) oflag=direct conv=notrunc status=none\n"
                     "  sleep 0.5; i=$((i + 1))\ndone\n"
                     "[ -e /sys/block/" +
                     disk.name().toUtf8() +
                     "/loop/backing_file ] && : > \"$OUT/attached.at.end\"\nexit 0\n");
    const QString point = out.path() + u"/in\nvolume"_s;
    const auto ran = vexa::test::runInOwnMountNamespace(
        u"out=$1 tool=$2 id=$3 dev=$4 point=$5\n"_s + kBindStandIn + uR"sh(
mkdir -p "$point" && mount "$dev" "$point" || exit 3
"$tool" eject "$id" > "$out/eject.out" 2> "$out/eject.err"
echo $? > "$out/status"
)sh"_s,
        {u"sh"_s, out.path(), tool(), id, disk.device(), point});
    ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
    const auto file = [&](const char* name) {
        return vexa::test::readFile(out.path() + u'/' + QLatin1String(name));
    };
    EXPECT_EQ(file("status").trimmed(), "0") << file("eject.err").toStdString();
    EXPECT_EQ(file("eject.out").trimmed(), ("Disk " + id + u" ejected"_s).toUtf8());
    EXPECT_TRUE(QFileInfo::exists(out.path() + u"/attached.at.end"_s))
        << "the disk went while its unmount still wrote";
    const QList<QByteArray> lines = file("eject.err").split('\n');
    const QByteArray told = "progress: writing ";
    const QByteArray where = ' ' + QFile::encodeName(out.path()) + "/in\\012volume";
    int progress = 0;
    for (const QByteArray& line : lines) {
        // The step the eject told before it (the unmount) aside.
        if (line.isEmpty() || line.startsWith("progress: unmounting "))
            continue;
        EXPECT_TRUE(line.startsWith(told) && line.endsWith(where)) << line.toStdString();
        progress += line.startsWith(told) ? 1 : 0;
    }
    EXPECT_GE(progress, 1);
    EXPECT_FALSE(disk.isAttached());
}

// An unmount is given up only once its disk has taken in no write for the silence limit
// (shortened here through the test hook), not after a fixed time: one that goes on writing well
// past the limit, a write every quarter second, is waited for and the eject goes on once it ends;
// one that writes nothing is told as not answering, left to run, and the disk is neither
// detached nor marked to be detached.
TEST(DiskutilTool, AnUnmountIsGivenUpOnlyWhenItWritesNothingForTheSilenceLimit)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const int silenceMs = 3000;
    const struct {
        const char* what;
        // What the stand-in does after the real unmount; DEV is the disk's node.
        QByteArray afterUnmount;
        bool writes;
    } cases[] = {
        {"writing past the limit",
         "i=0\nwhile [ $i -lt 40 ]; do\n"
         "  dd if=/dev/zero of=\"$DEV\" bs=4k count=1 seek=$((4000 + i)) oflag=direct "
         "conv=notrunc status=none\n"
         "  sleep 0.25; i=$((i + 1))\ndone\n"
         "[ -e \"/sys/class/block/${DEV#/dev/}/loop/backing_file\" ] && : > "
         "\"$OUT/attached.at.end\"\n"
         "exit 0\n",
         true},
        {"writing nothing", "echo $$ > \"$OUT/stand-in.pid\"\nexec sleep 600\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        LoopDisk disk(32);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        writeStandIn(out.path(), "DEV=\"" + QFile::encodeName(disk.device()) +
                                     "\"\n\"$REAL\" \"$@\" || exit $?\n" + c.afterUnmount);
        const QString point = out.path() + u"/volume"_s;
        // Well below the real limit of a minute: a tool that does not take the shortened one
        // is not waited for.
        const auto ran = vexa::test::runInOwnMountNamespace(
            u"out=$1 tool=$2 id=$3 dev=$4 point=$5 silence=$6\n"_s + kBindStandIn + uR"sh(
mkdir -p "$point" && mount "$dev" "$point" || exit 3
VEXA_TEST_UMOUNT_SILENCE_MS=$silence "$tool" eject "$id" > "$out/eject.out" 2> "$out/eject.err"
echo $? > "$out/status"
if [ -e "$out/stand-in.pid" ]; then
  kill -0 "$(cat "$out/stand-in.pid")" && : > "$out/left.running"
  kill "$(cat "$out/stand-in.pid")"
fi
)sh"_s,
            {u"sh"_s, out.path(), tool(), id, disk.device(), point, QString::number(silenceMs)},
            40000);
        ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
        const auto file = [&](const char* name) {
            return vexa::test::readFile(out.path() + u'/' + QLatin1String(name));
        };
        const QString autoclear = u"/sys/block/"_s + disk.name() + u"/loop/autoclear"_s;
        if (c.writes) {
            EXPECT_EQ(file("status").trimmed(), "0") << file("eject.err").toStdString();
            EXPECT_EQ(file("eject.out").trimmed(), ("Disk " + id + u" ejected"_s).toUtf8());
            EXPECT_TRUE(QFileInfo::exists(out.path() + u"/attached.at.end"_s))
                << "the disk went while its unmount still wrote";
            EXPECT_FALSE(disk.isAttached());
        } else {
            EXPECT_EQ(file("status").trimmed(), "1");
            // After what the real unmount wrote, if it was told, the reason.
            const Said stderrSaid = said(file("eject.err"));
            EXPECT_EQ(stderrSaid.forms,
                      QStringList{u"reason: umount-no-answer "_s + asListed(point)});
            EXPECT_EQ(stderrSaid.words,
                      u"umount does not answer for "_s + point + u"; the disk stays attached\n"_s);
            EXPECT_TRUE(QFileInfo::exists(out.path() + u"/left.running"_s));
            EXPECT_TRUE(disk.isAttached());
            EXPECT_EQ(vexa::test::readFile(autoclear).trimmed(), "0");
        }
    }
}

// The question whether a mount is in use marks an idle mount expired, and a second expire, by
// anyone, would unmount it. A question killed at its deadline between the two touches that
// clear the mark leaves none behind: another program's expire afterwards finds the mount used.
// The refusal says that the kernel did not tell, not that the file system (which answered)
// does not answer.
TEST(DiskutilTool, AnExpiryQuestionKilledAtItsDeadlineLeavesNoMark)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
    VEXA_REQUIRE(!python.isEmpty(), "python3 is needed to expire a mount");
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const QString point = out.path() + u"/volume"_s;
    const auto ran = vexa::test::runInOwnMountNamespace(
        uR"sh(
out=$1 tool=$2 id=$3 dev=$4 point=$5 python=$6 listed=$7
mounted() { LISTED=$listed awk '$5 == ENVIRON["LISTED"] { found = 1 } END { exit !found }' /proc/self/mountinfo; }
mkdir -p "$point" && mount "$dev" "$point" || exit 3
VEXA_TEST_HOLD_EXPIRE=$point "$tool" eject "$id" > "$out/eject.out" 2> "$out/eject.err"
echo $? > "$out/status"
"$python" -c 'import ctypes, sys; ctypes.CDLL(None).umount2(sys.argv[1].encode(), 4)' "$point"
if mounted; then : > "$out/still.mounted"; fi
)sh"_s,
        {u"sh"_s, out.path(), tool(), id, disk.device(), point, python, asListed(point)});
    ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
    EXPECT_EQ(vexa::test::readFile(out.path() + u"/status"_s).trimmed(), "1");
    const Said stderrSaid = said(vexa::test::readFile(out.path() + u"/eject.err"_s));
    EXPECT_EQ(stderrSaid.words,
              u"the kernel did not tell in time whether "_s + point + u" is in use\n"_s);
    EXPECT_EQ(stderrSaid.forms, QStringList{u"reason: use-unknown "_s + asListed(point)});
    EXPECT_TRUE(QFileInfo::exists(out.path() + u"/still.mounted"_s))
        << "another program's expire unmounted the volume";
    EXPECT_TRUE(disk.isAttached());
}

// A disk that takes in writes slowly (ext4 on a loop device whose image lies on a file system
// that answers each write late), 64 MB still to be written when it is ejected: the eject waits
// for the unmount's write-back however long it takes and tells it as it goes; the detach is not
// armed while the file system is still there, and the data is whole afterwards.
TEST(DiskutilTool, AnEjectWaitsForASlowWriteBack)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::SlowLoopDisk disk;
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const QString id = idForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    disk.setSlow(true);
    const auto ran =
        vexa::test::runInOwnMountNamespace(uR"sh(
out=$1 tool=$2 id=$3 dev=$4 image=$5 watch=$6
mkdir -p "$out/volume" && mount "$dev" "$out/volume" || exit 3
head -c 64M /dev/urandom > "$out/volume/data" || exit 4
sha256sum < "$out/volume/data" > "$out/sum"
/bin/sh "$watch" "$out" "$dev" "$image" "$tool" eject "$id"
)sh"_s,
                                           {u"sh"_s, out.path(), tool(), id, disk.device(),
                                            disk.image(), vexa::test::watchEjectScript()},
                                           1800000);
    disk.setSlow(false);
    ASSERT_TRUE(ran.ok()) << ran.exitCode << ran.err.toStdString();
    const vexa::test::WatchedEject eject = vexa::test::watchedEject(out.path());
    EXPECT_EQ(eject.status, 0) << eject.err.toStdString();
    EXPECT_FALSE(eject.armedEarly);
    EXPECT_TRUE(eject.toldProgressIfLong()) << eject.tookMs << " ms\n" << eject.err.toStdString();
    // The image, attached again, holds the data whole.
    const auto checked = disk.sumOnImage(u"data"_s);
    EXPECT_EQ(checked.out, vexa::test::readFile(out.path() + u"/sum"_s))
        << checked.err.toStdString();
}

// Two ejects of one disk where the first holds the disk longer than a moment (it stops once it
// has claimed the disk, the test's hook; a loaded machine does the same): the second waits for
// it rather than naming it as what holds the disk, and ends as the disk goes.
TEST(DiskutilTool, AnotherEjectOfTheSameDiskIsWaitedForNotNamedAsItsHolder)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QString point, id;
    ASSERT_TRUE(vexa::test::mountNewVolume(disk, disk.device(), &point, &id));
    QProcess first, second;
    const auto end = qScopeGuard([&] {
        for (QProcess* eject : {&first, &second})
            if (eject->state() != QProcess::NotRunning) {
                ::kill(pid_t(eject->processId()), SIGCONT);
                eject->waitForFinished(60000);
            }
    });
    ASSERT_TRUE(startEjectStoppedAt(first, u"VEXA_TEST_STOP_EJECT_CLAIMED"_s, disk, id));
    // The second stops where it waits for the first past the moment anything else holding the
    // disk is given: one that named the first as its holder would have ended instead.
    ASSERT_TRUE(startEjectStoppedAt(second, u"VEXA_TEST_STOP_EJECT_WAITING"_s, disk, id));
    ::kill(pid_t(second.processId()), SIGCONT);
    ::kill(pid_t(first.processId()), SIGCONT);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_FALSE(disk.isAttached());
}

namespace {

// Gives the loop device `device`, while it is attached to the file `from`, the file `to` instead
// (LOOP_CHANGE_FD: a read-only device, a file of the same size), looked at and done through one
// descriptor, so that the binding cannot change in between. True once it is done.
bool giveLoopAnotherImage(const QString& device, const QString& from, const QString& to)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto close = qScopeGuard([&] { ::close(fd); });
    if (!vexa::test::loopBackedBy(device, from))
        return false;
    const int image = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_CLOEXEC);
    if (image < 0)
        return false;
    const bool changed = ::ioctl(fd, LOOP_CHANGE_FD, image) == 0;
    ::close(image);
    return changed;
}

// The start and size in sysfs of the partitions of the loop device `device` (/dev/loopN).
QStringList partitionsOf(const QString& device)
{
    QStringList found;
    const QString name = QFileInfo(device).fileName();
    const QString sys = u"/sys/block/"_s + name + u'/';
    QStringList parts = QDir(sys).entryList({name + u"p*"_s}, QDir::Dirs);
    parts.sort();
    for (const QString& part : parts)
        found << part + u' ' +
                     QString::fromUtf8(vexa::test::readFile(sys + part + u"/start"_s).trimmed() +
                                       ' ' +
                                       vexa::test::readFile(sys + part + u"/size"_s).trimmed());
    return found;
}

} // namespace

// A loop device that is another disk by the time the eject claims it, although the eject held it
// open since it looked at it (its image changed for another of the same size, as a read-only
// loop device can be), is never claimed, not even for a moment: the other image's owner can
// claim it (mount it, make a file system on it) while the eject is stopped past its claim (the
// test's hooks), and the eject leaves that image attached with its partitions where they were.
// The disk the eject was asked for is gone, and it says so.
TEST(DiskutilTool, AnEjectNeverClaimsAnotherImageItsLoopDeviceWasGiven)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString ejected = folder.filePath(u"ejected.img"_s);
    const QString other = folder.filePath(u"other.img"_s);
    for (const QString& image : {ejected, other}) {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(64 << 20));
    }
    const auto table = run(u"/sbin/sfdisk"_s, {u"--quiet"_s, other}, kGptScript.toUtf8());
    ASSERT_TRUE(table.ok()) << table.err.toStdString();
    vexa::test::FileLoopDevice loop(ejected, {u"--read-only"_s});
    ASSERT_TRUE(loop.isValid()) << loop.error().toStdString();
    const QString device = loop.device();
    // The device is the test's while it is attached to either of its images: detached at the end
    // only then.
    const auto detach = qScopeGuard([&] {
        vexa::test::detachLoopIf(device, [&](const QString&) {
            return vexa::test::loopBackedBy(device, ejected) ||
                   vexa::test::loopBackedBy(device, other);
        });
    });
    const QString id = idForNode(device);
    ASSERT_FALSE(id.isEmpty());

    QProcess eject;
    const auto endEject = qScopeGuard([&] {
        // Let go at each stop it still makes, until it ends.
        for (int wait = 0; wait < 600 && eject.state() != QProcess::NotRunning; ++wait) {
            ::kill(pid_t(eject.processId()), SIGCONT);
            eject.waitForFinished(100);
        }
        eject.kill();
        eject.waitForFinished();
    });
    // Stopped between its look at the disk's node and its claim of it.
    ASSERT_TRUE(startEjectStoppedAt(
        eject, {u"VEXA_TEST_STOP_EJECT_CLAIMING"_s, u"VEXA_TEST_STOP_EJECT_CLAIMED"_s}, ejected,
        id));
    ASSERT_TRUE(giveLoopAnotherImage(device, ejected, other)) << std::strerror(errno);
    ASSERT_TRUE(vexa::test::addLoopPartitions(device, device + u"p1"_s));
    const QStringList partitions = partitionsOf(device);
    ASSERT_EQ(partitions.size(), 3) << partitions.join(u", "_s).toStdString();
    // Past its claim: the other image is not claimed by it.
    ::kill(pid_t(eject.processId()), SIGCONT);
    ASSERT_TRUE(
        vexa::test::waitUntil([&] { return processState(eject.processId()) == "T"; }, 30000))
        << eject.readAllStandardError().toStdString();
    const int claim = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_EXCL | O_CLOEXEC);
    EXPECT_GE(claim, 0) << "the other image is claimed: " << std::strerror(errno);
    if (claim >= 0)
        ::close(claim);
    ::kill(pid_t(eject.processId()), SIGCONT);
    ASSERT_TRUE(eject.waitForFinished(60000));
    EXPECT_EQ(eject.exitCode(), 0) << eject.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(eject.readAllStandardOutput()), u"Disk "_s + id + u" ejected\n"_s);
    EXPECT_TRUE(vexa::test::loopBackedBy(device, other));
    EXPECT_EQ(partitionsOf(device), partitions);
}

// The eject acts on the very mounts its checks looked at, never on what their paths name later,
// and refuses before anything is unmounted what it cannot take away whole. Each row mounts the
// disk's volumes under a folder of its own (<out>/u/mnt/...), makes its state, and ejects:
// - the folder above a volume renamed once the checks have passed, a link to a tmpfs of the
//   test's own put in its place (a user who owns the folder may do that): the volume is
//   unmounted where it is, the tmpfs stays;
// - a tmpfs of the test's mounted over the volume's folder: refused naming it, nothing unmounted;
// - another disk's volume mounted inside the volume: refused naming it, nothing unmounted;
// - a card's first partition mounted inside its second's file system (as single-board
//   computer cards are used): both go, the inner first, and the disk is ejected;
// - the same, the inner file system kept alive out of sight once unmounted: the disk stays, and
//   both volumes are mounted back where they were, the outer first;
// - the volume marked expired by another program just before the question whether it is in use
//   (the test hook), so that the question unmounts it: never taken as free, it is mounted back
//   where it was and the refusal says so.
TEST(DiskutilTool, AnEjectActsOnTheMountsItChecked)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    enum class Row { swapped, over, inside, nested, nestedKept, questionMet };
    const struct {
        const char* what;
        Row row;
    } cases[] = {
        {"the folder above swapped for a link after the checks", Row::swapped},
        {"a tmpfs mounted over the volume's folder", Row::over},
        {"another disk's volume mounted inside the volume", Row::inside},
        {"the first partition mounted inside the second's file system", Row::nested},
        {"the same, the inner file system kept alive out of sight", Row::nestedKept},
        {"another program's expiry mark met by the question", Row::questionMet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        // Mounts made here, undone deepest first on every path.
        QStringList mounted;
        const auto unmount = qScopeGuard([&] {
            for (const QString& moved : {u"/u/mnt.real/card/boot"_s, u"/u/mnt.real/card"_s})
                ::umount2(QFile::encodeName(out.path() + moved).constData(),
                          MNT_DETACH | UMOUNT_NOFOLLOW);
            for (auto it = mounted.crbegin(); it != mounted.crend(); ++it)
                ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH | UMOUNT_NOFOLLOW);
        });
        const auto mountAt = [&](const QStringList& args, const QString& point) {
            if (!QDir().mkpath(point) || !run(u"/bin/mount"_s, args + QStringList{point}).ok())
                return false;
            mounted << point;
            return true;
        };
        LoopDisk disk(64, u"label: dos\nsize=16MiB\nsize=32MiB\n"_s);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.partition(1), u"ext4"_s));
        ASSERT_TRUE(disk.makeFileSystem(disk.partition(2), u"ext4"_s));
        const QString id = idForNode(disk.device());
        ASSERT_FALSE(id.isEmpty());
        const QString root = out.path() + u"/u/mnt/card"_s;
        ASSERT_TRUE(mountAt({disk.partition(2)}, root));
        const QString inner = root + u"/boot"_s;
        std::unique_ptr<LoopDisk> other;
        QString expectedForm;
        switch (c.row) {
        case Row::swapped:
        case Row::nested:
        case Row::nestedKept:
            ASSERT_TRUE(mountAt({disk.partition(1)}, inner));
            break;
        case Row::over:
            ASSERT_TRUE(mountAt({u"-t"_s, u"tmpfs"_s, u"vexa-over"_s}, root));
            expectedForm = u"reason: mounted-over vexa-over "_s + asListed(root);
            break;
        case Row::questionMet:
            break;
        case Row::inside:
            other = std::make_unique<LoopDisk>(32);
            ASSERT_TRUE(other->isValid()) << other->error().toStdString();
            ASSERT_TRUE(other->makeFileSystem(other->device(), u"ext4"_s));
            ASSERT_TRUE(mountAt({other->device()}, inner));
            expectedForm = u"reason: mounted-inside "_s + other->device() + u' ' + asListed(inner) +
                           u' ' + asListed(root);
            break;
        }
        std::vector<std::shared_ptr<void>> keep;
        const auto letGo = qScopeGuard([&] {
            while (!keep.empty()) // undone in reverse order, before the disk goes
                keep.pop_back();
        });
        if (c.row == Row::nestedKept)
            keepAliveOutOfSight(inner, keep);
        // A tmpfs of the test's own where the link of the swapped row leads.
        const QString elsewhere = out.path() + u"/elsewhere"_s;
        if (c.row == Row::swapped)
            ASSERT_TRUE(
                mountAt({u"-t"_s, u"tmpfs"_s, u"vexa-elsewhere"_s}, elsewhere + u"/card/boot"_s));
        QProcess eject;
        const auto ended = qScopeGuard([&] {
            if (eject.state() != QProcess::NotRunning) {
                ::kill(pid_t(eject.processId()), SIGCONT);
                eject.waitForFinished(60000);
            }
        });
        if (c.row == Row::swapped) {
            ASSERT_TRUE(startEjectStoppedAt(eject, u"VEXA_TEST_STOP_EJECT_CHECKED"_s, disk, id));
            ASSERT_TRUE(QDir().rename(out.path() + u"/u/mnt"_s, out.path() + u"/u/mnt.real"_s));
            ASSERT_TRUE(QFile::link(elsewhere, out.path() + u"/u/mnt"_s));
            ::kill(pid_t(eject.processId()), SIGCONT);
        } else {
            if (c.row == Row::questionMet) {
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(u"VEXA_TEST_EXPIRE_FIRST"_s, root);
                eject.setProcessEnvironment(environment);
            }
            eject.start(tool(), {u"eject"_s, id});
            ASSERT_TRUE(eject.waitForStarted());
        }
        ASSERT_TRUE(eject.waitForFinished(120000));
        const QByteArray err = eject.readAllStandardError();
        const auto listedHere = [](const QString& point) {
            const QByteArray listed = asListed(point).toUtf8();
            for (const QByteArray& line :
                 vexa::test::readFile(u"/proc/self/mountinfo"_s).split('\n'))
                if (line.split(' ').value(4) == listed)
                    return true;
            return false;
        };
        // Whether a file system of `device` is mounted here.
        const auto mountedFrom = [](const QString& device) {
            for (const QByteArray& line :
                 vexa::test::readFile(u"/proc/self/mountinfo"_s).split('\n')) {
                const QList<QByteArray> fields = line.split(' ');
                const qsizetype dash = fields.indexOf("-");
                if (dash > 0 && fields.value(dash + 2) == device.toUtf8())
                    return true;
            }
            return false;
        };
        if (c.row == Row::swapped || c.row == Row::nested) {
            EXPECT_EQ(eject.exitCode(), 0) << err.toStdString();
            EXPECT_FALSE(disk.isAttached());
            EXPECT_FALSE(listedHere(out.path() + u"/u/mnt.real/card"_s));
            EXPECT_FALSE(listedHere(out.path() + u"/u/mnt.real/card/boot"_s));
            EXPECT_FALSE(listedHere(root));
            if (c.row == Row::swapped)
                EXPECT_TRUE(listedHere(elsewhere + u"/card/boot"_s)) << "the link was followed";
        } else if (c.row == Row::questionMet) {
            EXPECT_NE(eject.exitCode(), 0) << err.toStdString();
            EXPECT_EQ(said(err).forms,
                      QStringList({u"reason: question-unmounted "_s + asListed(root),
                                   u"reason: left-mounted "_s + asListed(root)}));
            EXPECT_TRUE(disk.isAttached());
            EXPECT_TRUE(mountedFrom(disk.partition(2)) && listedHere(root)) << err.toStdString();
        } else if (c.row == Row::nestedKept) {
            EXPECT_EQ(eject.exitCode(), 4) << err.toStdString();
            EXPECT_TRUE(disk.isAttached());
            EXPECT_TRUE(said(err).forms.contains(u"reason: still-held-unnamed "_s + id + u' ' +
                                                 asListed(root + u", "_s + inner)))
                << err.toStdString();
            // Mounted back where they were, the inner inside the outer's new mount.
            EXPECT_TRUE(mountedFrom(disk.partition(2)) && listedHere(root)) << err.toStdString();
            EXPECT_TRUE(mountedFrom(disk.partition(1)) && listedHere(inner)) << err.toStdString();
        } else {
            EXPECT_EQ(eject.exitCode(), 4) << err.toStdString();
            const Said told = said(err);
            ASSERT_FALSE(told.forms.isEmpty()) << err.toStdString();
            EXPECT_EQ(told.forms.front(), expectedForm);
            EXPECT_TRUE(disk.isAttached());
            EXPECT_TRUE(mountedFrom(disk.partition(2))) << "something was unmounted";
            if (other)
                EXPECT_TRUE(mountedFrom(other->device()));
        }
    }
}

#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

using vexa::test::FileLoopDevice;
using vexa::test::LoopDisk;
using vexa::test::run;

namespace {

QString writer()
{
    return vexa::test::bundleHelper(QStringLiteral("vexadisk-flash"));
}

// Runs the writer as pkexec would start it for the user `uid` (root's own run without one);
// `started` gets the writer's process ID (env runs it in its own process).
vexa::test::CommandResult write(const QStringList& args, std::optional<uint> uid = std::nullopt,
                                pid_t* started = nullptr)
{
    const QString program = uid ? QStringLiteral("/usr/bin/env") : writer();
    const QStringList arguments =
        uid ? QStringList{QStringLiteral("PKEXEC_UID=%1").arg(*uid), writer()} + args : args;
    vexa::test::CommandResult r;
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(10000)) {
        r.err = "cannot start the writer";
        return r;
    }
    if (started)
        *started = pid_t(p.processId());
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = "the writer timed out";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

constexpr uint kNobody = 65534;

// Sees which processes opened a device node for writing while it lived: the node's fanotify
// FAN_CLOSE_WRITE (udev watches the same close to probe a disk again), which names the process
// that closed it. Another program's open goes to that program (a losetup that lost the race for
// the test's freshly attached disk opens it for writing and closes it again, however long after
// the attach a busy machine lets it run), never to the writer. The events name files by handle
// (FAN_REPORT_FID): reading them opens nothing.
class WriteOpenWatch {
public:
    explicit WriteOpenWatch(const QString& node)
        : fd_(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_FID,
                              O_RDONLY | O_CLOEXEC))
    {
        watching_ = fd_ >= 0 && ::fanotify_mark(fd_, FAN_MARK_ADD, FAN_CLOSE_WRITE, AT_FDCWD,
                                                QFile::encodeName(node).constData()) == 0;
    }
    ~WriteOpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isValid() const { return watching_; }
    // Whether the node was opened for writing since the last look: by the process `pid` only,
    // or (without one) by any.
    bool seenWriteOpen(std::optional<pid_t> pid = std::nullopt) const
    {
        bool seen = false;
        alignas(fanotify_event_metadata) char events[8192];
        for (ssize_t got; (got = ::read(fd_, events, sizeof events)) > 0;) {
            ssize_t left = got;
            for (auto* event = reinterpret_cast<const fanotify_event_metadata*>(events);
                 FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd >= 0)
                    ::close(event->fd);
                seen = seen || ((event->mask & FAN_CLOSE_WRITE) && (!pid || event->pid == *pid));
            }
        }
        return seen;
    }

private:
    int fd_;
    bool watching_ = false;
};

// A run of the writer that must not open `node` for writing, under a watch: its result, and
// whether the writer's own process opened the node for writing (or it could not be watched).
struct WatchedWrite {
    vexa::test::CommandResult result;
    bool openedForWriting = false;
};
WatchedWrite writeWatched(const QString& node, const QStringList& args,
                          std::optional<uint> uid = std::nullopt)
{
    WatchedWrite run;
    const WriteOpenWatch watch(node);
    pid_t writerPid = 0;
    run.result = write(args, uid, &writerPid);
    run.openedForWriting = !watch.isValid() || watch.seenWriteOpen(writerPid);
    return run;
}

// A file system the test mounts itself with `program` and `args` (an overlay, a FUSE file
// system) at `point`; unmounted at the end.
class TestMount {
public:
    TestMount(const QString& program, const QStringList& args, const QString& point) : point_(point)
    {
        QDir().mkpath(point);
        const auto r = run(program, args);
        mounted_ = r.ok();
        error_ = QString::fromUtf8(r.err);
    }
    ~TestMount()
    {
        if (mounted_)
            run(QStringLiteral("/bin/umount"), {QStringLiteral("-l"), point_});
    }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    bool isValid() const { return mounted_; }
    QString error() const { return error_; }

private:
    QString point_;
    bool mounted_ = false;
    QString error_;
};

// An overlay at `point` of `lower` under `upper` (its work folder beside `upper`).
std::unique_ptr<TestMount> overlay(const QString& lower, const QString& upper, const QString& point)
{
    const QString work = upper + QStringLiteral(".work");
    QDir().mkpath(lower);
    QDir().mkpath(upper);
    QDir().mkpath(work);
    return std::make_unique<TestMount>(
        QStringLiteral("/bin/mount"),
        QStringList{QStringLiteral("-t"), QStringLiteral("overlay"), QStringLiteral("overlay"),
                    QStringLiteral("-o"),
                    QStringLiteral("lowerdir=%1,upperdir=%2,workdir=%3").arg(lower, upper, work),
                    point},
        point);
}

QString diskSequence(const QString& device)
{
    return QString::fromUtf8(
               vexa::test::readFile(
                   QStringLiteral("/sys/class/block/%1/diskseq").arg(QFileInfo(device).fileName())))
        .trimmed();
}

} // namespace

TEST(FlashWriter, TakesOnlyTheFormTheFlashBuilds)
{
    const char* bad[][4] = {
        {"if=/tmp/a.img", "bs=4M", nullptr},                         // no target
        {"if=/tmp/a.img", "of=/dev/sdz", nullptr},                   // no block size
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=4K", nullptr},          // not in MiB
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=0M", nullptr},          // out of range
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=65M", nullptr},         // out of range
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=4M", "decompress=lz4"}, // unknown packer
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=4M", "count=1"},        // a key it does not know
        {"if=/tmp/a.img", "of=/dev/sdz", "of=/dev/sdy", "bs=4M"},    // a key twice
        {"/tmp/a.img", "/dev/sdz", "bs=4M", nullptr},                // positional
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=4M", "size=0"},         // nothing to write
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=4M", "size=12k"},       // not a byte count
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=4M", "diskseq="},       // no disk sequence number
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=4M", "diskseq=-1"},     // not a decimal
        {"if=/tmp/a.img", "of=/dev/sdz", "bs=4M", "diskseq=18446744073709551616"}, // 2^64
    };
    for (const auto& args : bad) {
        QStringList list;
        for (const char* a : args)
            if (a)
                list << QString::fromUtf8(a);
        const auto r = write(list);
        EXPECT_EQ(r.exitCode, 2) << list.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("vexadisk-flash: usage:")) << r.err.toStdString();
    }
    // A relative image path is refused with the reason.
    const auto relative = write({"if=a.img", "of=/dev/sdz", "bs=4M"});
    EXPECT_EQ(relative.exitCode, 2);
    EXPECT_EQ(relative.err, "vexadisk-flash: the image path must be absolute "
                            "(if=/path/to/image), not a.img\n");
    // The path is anyone's bytes: it stays inside the writer's one last line, its line break
    // and backslash escaped.
    const auto forged = write({"if=a\nvexadisk-flash: the disk at /dev/sdz is no longer the one "
                               "that was confirmed\\",
                               "of=/dev/sdz", "bs=4M"});
    EXPECT_EQ(forged.exitCode, 2);
    EXPECT_EQ(forged.err, "vexadisk-flash: the image path must be absolute (if=/path/to/image), "
                          "not a\\012vexadisk-flash: the disk at /dev/sdz is no longer the one "
                          "that was confirmed\\134\n");
}

TEST(FlashWriter, RefusesTargetsAndImagesItMayNotTouchAndWritesNothing)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    LoopDisk parted(16, QStringLiteral("label: dos\n,6MiB\n,\n"));
    ASSERT_TRUE(parted.isValid()) << parted.error().toStdString();
    ASSERT_TRUE(parted.makeFileSystem(parted.partition(1), QStringLiteral("ext4")));
    const QString mounted = parted.mount(parted.partition(1));
    ASSERT_FALSE(mounted.isEmpty());
    const QString onTarget = mounted + QStringLiteral("/on the stick.img");
    vexa::test::writeFile(onTarget, vexa::test::bytePattern(4096));

    // A world-readable image in a folder anyone may enter, and one only root may read.
    QTemporaryDir open;
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0755), 0);
    const QString readable = open.filePath(QStringLiteral("a.img"));
    vexa::test::writeFile(readable, vexa::test::bytePattern(4096));
    ::chmod(QFile::encodeName(readable).constData(), 0644);
    const QString secret = dir.filePath(QStringLiteral("secret.img"));
    vexa::test::writeFile(secret, vexa::test::bytePattern(4096));
    const QString tooBig = dir.filePath(QStringLiteral("big.img"));
    vexa::test::writeFile(tooBig, vexa::test::bytePattern(8 * 1024 * 1024 + 1));

    // A disk attached read-only, as an SD card with its lock switch on is.
    const QString lockedFile = dir.filePath(QStringLiteral("locked card"));
    vexa::test::writeFile(lockedFile, QByteArray(8 << 20, '\0'));
    FileLoopDevice locked(lockedFile, {QStringLiteral("--read-only")});
    ASSERT_TRUE(locked.isValid()) << locked.error().toStdString();
    // Loop disks whose writes would change the image: over the image file itself, plain and
    // packed, and over the file that holds the file system the image is stored in.
    const QByteArray plainBytes = vexa::test::bytePattern(2 << 20);
    const QString plainOwn = dir.filePath(QStringLiteral("own.img"));
    vexa::test::writeFile(plainOwn, plainBytes);
    FileLoopDevice overPlain(plainOwn);
    ASSERT_TRUE(overPlain.isValid()) << overPlain.error().toStdString();
    const QByteArray packedBytes =
        run(QStringLiteral("/usr/bin/gzip"), {"-c"}, vexa::test::bytePattern(3 << 20)).out;
    const QString packedOwn = dir.filePath(QStringLiteral("own.img.gz"));
    vexa::test::writeFile(packedOwn, packedBytes);
    FileLoopDevice overPacked(packedOwn);
    ASSERT_TRUE(overPacked.isValid()) << overPacked.error().toStdString();
    LoopDisk holder(16);
    ASSERT_TRUE(holder.isValid()) << holder.error().toStdString();
    ASSERT_TRUE(holder.makeFileSystem(holder.device(), QStringLiteral("ext4")));
    const QString held = holder.mount(holder.device());
    ASSERT_FALSE(held.isEmpty());
    const QString inner = held + QStringLiteral("/inside.img");
    vexa::test::writeFile(inner, plainBytes);
    FileLoopDevice overHolder(holder.imagePath());
    ASSERT_TRUE(overHolder.isValid()) << overHolder.error().toStdString();

    const QByteArray before = vexa::test::readFileHead(disk.device(), 1 << 20);
    const struct {
        const char* what;
        QString image;
        QString target;
        std::optional<uint> uid;
        int exitCode;
        const char* why;
        QStringList extra = {};
    } cases[] = {
        {"character device", readable, QStringLiteral("/dev/null"), {}, 5, "not a block device"},
        {"outside /dev", readable, disk.imagePath(), {}, 5, "not a device node"},
        {"climbs out of /dev",
         readable,
         QStringLiteral("/dev/../") + disk.imagePath(),
         {},
         5,
         "not a device node"},
        {"a partition", readable, parted.partition(1), {}, 5, "not a whole disk"},
        {"a partition nothing holds", readable, parted.partition(2), {}, 5, "not a whole disk"},
        {"a disk with a mounted partition", readable, parted.device(), {}, 5, "in use"},
        {"loop over a file the user may not change", readable, disk.device(), kNobody, 5,
         "loop device over a file"},
        {"image the user may not read", secret, disk.device(), kNobody, 6, "Permission denied"},
        {"image is a folder", open.path(), disk.device(), {}, 6, "not a regular file"},
        {"image is a device",
         QStringLiteral("/dev/zero"),
         disk.device(),
         {},
         6,
         "not a regular file"},
        {"image larger than the disk", tooBig, disk.device(), {}, 3, "larger than"},
        {"image stored on the target", onTarget, parted.device(), {}, 6, "is stored on"},
        {"write-protected disk",
         readable,
         locked.device(),
         {},
         5,
         "the disk is write-protected; nothing was written"},
        {"loop over the image", plainOwn, overPlain.device(), {}, 6, "is the file behind"},
        {"loop over the packed image",
         packedOwn,
         overPacked.device(),
         {},
         6,
         "is the file behind",
         {QStringLiteral("decompress=gzip")}},
        {"loop over the file holding the image's file system",
         inner,
         overHolder.device(),
         {},
         6,
         "is stored on"},
    };
    const QStringList ours = {disk.device(),      parted.device(),     locked.device(),
                              overPlain.device(), overPacked.device(), overHolder.device()};
    for (const auto& c : cases) {
        // A refused target is never opened for writing.
        const bool ourDisk = std::any_of(ours.begin(), ours.end(), [&](const QString& node) {
            return c.target == node || c.target.startsWith(node + QLatin1Char('p'));
        });
        const QStringList args =
            QStringList{QStringLiteral("if=") + c.image, QStringLiteral("of=") + c.target,
                        QStringLiteral("bs=4M")} +
            c.extra;
        const WatchedWrite watched =
            ourDisk ? writeWatched(c.target, args, c.uid) : WatchedWrite{write(args, c.uid)};
        const auto& r = watched.result;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.why)) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << c.what; // one line
        if (ourDisk)
            EXPECT_FALSE(watched.openedForWriting) << c.what << ": opened for writing";
    }
    EXPECT_TRUE(vexa::test::readFileHead(disk.device(), 1 << 20) == before);
    // The images behind and inside the loop disks are as they were.
    EXPECT_TRUE(vexa::test::readFile(plainOwn) == plainBytes);
    EXPECT_TRUE(vexa::test::readFile(packedOwn) == packedBytes);
    EXPECT_TRUE(vexa::test::readFile(inner) == plainBytes);
    EXPECT_TRUE(vexa::test::readFile(lockedFile) == QByteArray(8 << 20, '\0'));
}

TEST(FlashWriter, WritesForTheUserWithThatUsersRights)
{
    VEXA_REQUIRE_ROOT();
    // The loop's backing file and the packed image are the user's to change and read; the
    // decompressor runs as that user.
    QTemporaryDir open;
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0755), 0);
    LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const QString backing = disk.imagePath();
    const QString backingDir = QFileInfo(backing).path();
    ASSERT_EQ(::chmod(QFile::encodeName(backingDir).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(backing).constData(), kNobody, uid_t(-1)), 0);
    const QByteArray payload = vexa::test::bytePattern(3 * 1024 * 1024 + 5);
    const QString image = open.filePath(QStringLiteral("user.img.gz"));
    vexa::test::writeFile(image, run(QStringLiteral("/usr/bin/gzip"), {"-c"}, payload).out);
    ::chmod(QFile::encodeName(image).constData(), 0644);

    const auto r = write({QStringLiteral("if=") + image, QStringLiteral("of=") + disk.device(),
                          QStringLiteral("bs=1M"), QStringLiteral("decompress=gzip")},
                         kNobody);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(vexa::test::readFileHead(disk.device(), payload.size()) == payload);
}

// Under a low limit of open descriptors a user's write onto a loop disk over a file of the
// user's says why it cannot go on, never that the file is one the user may not change nor that a
// file system does not answer (what the loop device reads could not be asked at all); with a few
// more descriptors it writes. Run with no descriptor of the test's beyond the standard streams.
TEST(FlashWriter, AWriteShortOfDescriptorsSaysWhy)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo::exists(QStringLiteral("/usr/bin/prlimit")), "prlimit is missing");
    QTemporaryDir open;
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0755), 0);
    LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const QString backing = disk.imagePath();
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(backing).path()).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(backing).constData(), kNobody, uid_t(-1)), 0);
    const QByteArray payload = vexa::test::bytePattern(64 * 1024);
    const QString image = open.filePath(QStringLiteral("user.img"));
    vexa::test::writeFile(image, payload);
    ::chmod(QFile::encodeName(image).constData(), 0644);

    int cannotAsk = 0; // runs that could not ask what the loop device reads
    const vexa::test::DescriptorLimitRuns runs = vexa::test::runUnderDescriptorLimits(
        {QStringLiteral("/usr/bin/env"), QStringLiteral("PKEXEC_UID=%1").arg(kNobody), writer(),
         QStringLiteral("if=") + image, QStringLiteral("of=") + disk.device(),
         QStringLiteral("bs=1M")},
        [](const auto& r) { return r.exitCode == 0; },
        [&](const vexa::test::CommandResult& r) {
            const QByteArray said = r.err.trimmed();
            EXPECT_TRUE(said.contains("Too many open files")) << said.toStdString();
            EXPECT_FALSE(said.contains("may not change")) << said.toStdString();
            EXPECT_FALSE(said.contains("does not answer")) << said.toStdString();
            cannotAsk += said.contains("Cannot ask whether the disks and file systems answer: ");
        });
    EXPECT_GT(runs.told, 0);
    EXPECT_GT(cannotAsk, 0);
    EXPECT_TRUE(runs.done);
    EXPECT_TRUE(vexa::test::readFileHead(disk.device(), payload.size()) == payload);
}

// Exactly the image reaches the disk, whichever way it comes: a plain image's size as the
// caller checked it, an unpacked stream of the size its format records; each unpacker's exit
// status means what that tool says it means. Bytes an unpacker skips after its last complete
// member or stream (gzip's and bzip2's "trailing garbage") may be image data, such as a later
// member whose header is damaged: only zeros, or a size the caller gave and that came out in
// full, let them pass.
TEST(FlashWriter, WritesExactlyTheImageAndReadsEachUnpackersOwnStatus)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(16);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QTemporaryDir dir;
    const QByteArray payload = vexa::test::bytePattern(9 * 1024 * 1024 + 777);
    const qsizetype half = 4 * 1024 * 1024 + 100;
    const auto packed = [](const char* tool, const QByteArray& bytes,
                           const QStringList& options = {}) {
        return run(QString::fromUtf8(tool), options + QStringList{"-c"}, bytes).out;
    };
    // The payload in two members / streams / frames, the second one's first byte damaged when
    // asked: its header no longer names the format.
    const auto twoParts = [&](const char* tool, bool damaged) {
        QByteArray second = packed(tool, payload.mid(half));
        if (damaged)
            second[0] = char(second[0] ^ 0x01);
        return packed(tool, payload.left(half)) + second;
    };
    const QString size = QString::number(payload.size());
    const QString sizePlusOne = QString::number(payload.size() + 1);
    const qsizetype all = payload.size();
    // pzstd's frames, each after a skippable frame of its own.
    const QByteArray parallel = packed("/usr/bin/pzstd", payload, {"-q", "-p", "2"});
    // A skippable frame followed by no frame at all.
    const QByteArray skippableThenGarbage = QByteArray("\x50\x2A\x4D\x18\x04\x00\x00\x00"
                                                       "abcd",
                                                       12) +
                                            payload;
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList extra;
        int exitCode;
        const char* why;  // empty: written
        qsizetype onDisk; // the bytes of the payload the disk holds afterwards, from its start
    } cases[] = {
        {"plain.img", payload, {}, 0, "", all},
        {"plain sized.img", payload, {"size=" + size}, 0, "", all},
        {"plain other size.img", payload, {"size=1000"}, 6, "changed since it was checked", 0},
        {"two members.img.gz", twoParts("/usr/bin/gzip", false), {"decompress=gzip"}, 0, "", all},
        {"padded.img.gz",
         packed("/usr/bin/gzip", payload) + QByteArray(1024, '\0'),
         {"decompress=gzip"},
         0,
         "",
         all},
        // gzip exits 2 after "trailing garbage ignored".
        {"damaged second member.img.gz",
         twoParts("/usr/bin/gzip", true),
         {"decompress=gzip"},
         4,
         "may be image data",
         half},
        {"trailing.img.gz",
         packed("/usr/bin/gzip", payload) + "trailing bytes",
         {"decompress=gzip"},
         4,
         "may be image data",
         all},
        {"trailing sized.img.gz",
         packed("/usr/bin/gzip", payload) + "trailing bytes",
         {"decompress=gzip", "size=" + size},
         0,
         "",
         all},
        // bzip2 says "trailing garbage after EOF ignored" and exits 0.
        {"two streams.img.bz2",
         twoParts("/usr/bin/bzip2", false),
         {"decompress=bzip2"},
         0,
         "",
         all},
        {"damaged second stream.img.bz2",
         twoParts("/usr/bin/bzip2", true),
         {"decompress=bzip2"},
         4,
         "may be image data",
         half},
        {"trailing.img.bz2",
         packed("/usr/bin/bzip2", payload) + "trailing bytes",
         {"decompress=bzip2"},
         4,
         "may be image data",
         all},
        // xz calls them an error.
        {"trailing.img.xz",
         packed("/usr/bin/xz", payload) + "trailing bytes",
         {"decompress=xz"},
         4,
         "not a complete xz stream",
         all},
        {"damaged second stream.img.xz",
         twoParts("/usr/bin/xz", true),
         {"decompress=xz"},
         4,
         "not a complete xz stream",
         half},
        // Made in blocks, as xz -T0 makes them: unpacked on several threads.
        {"blocks.img.xz",
         packed("/usr/bin/xz", payload, {"-T2", "--block-size=1MiB"}),
         {"decompress=xz", "size=" + size},
         0,
         "",
         all},
        {"sized.img.zst",
         packed("/usr/bin/zstd", payload),
         {"decompress=zstd", "size=" + size},
         0,
         "",
         all},
        {"damaged second frame.img.zst",
         twoParts("/usr/bin/zstd", true),
         {"decompress=zstd"},
         4,
         "not a complete zstd stream",
         half},
        {"undersized.img.xz",
         packed("/usr/bin/xz", payload),
         {"decompress=xz", "size=4096"},
         4,
         "unpacks to more than the 4096 bytes",
         0},
        {"oversized.img.xz",
         packed("/usr/bin/xz", payload),
         {"decompress=xz", "size=" + sizePlusOne},
         4,
         "bytes, not the",
         all},
        // Zeros after the stream: bzip2 says "trailing garbage" for them too, so all it
        // unpacked is on the disk but cannot be confirmed as the whole image.
        {"padded.img.bz2",
         packed("/usr/bin/bzip2", payload) + QByteArray(1024, '\0'),
         {"decompress=bzip2"},
         4,
         "may be image data",
         all},
        {"parallel.img.zst", parallel, {"decompress=zstd"}, 0, "", all},
        {"parallel sized.img.zst", parallel, {"decompress=zstd", "size=" + size}, 0, "", all},
        // A packed image is never written as it is, and neither is one that only begins like
        // one.
        {"parallel.img", parallel, {}, 6, "is packed with zstd", 0},
        {"packed.img", packed("/usr/bin/xz", payload), {}, 6, "is packed with xz", 0},
        {"skippable then garbage.img",
         skippableThenGarbage,
         {},
         6,
         "begins like a packed file, but how it is packed cannot be told",
         0},
    };
    for (const auto& c : cases) {
        const QString image = dir.filePath(QString::fromUtf8(c.name));
        vexa::test::writeFile(image, c.bytes);
        const QByteArray blank(payload.size(), '\0');
        QFile device(disk.device());
        ASSERT_TRUE(device.open(QIODevice::WriteOnly) && device.write(blank) == blank.size());
        device.close();
        const auto r =
            write(QStringList{QStringLiteral("if=") + image, QStringLiteral("of=") + disk.device(),
                              QStringLiteral("bs=1M")} +
                  c.extra);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err.toStdString();
        const QByteArray written = vexa::test::readFileHead(disk.device(), payload.size());
        EXPECT_TRUE(written == payload.left(c.onDisk) + blank.mid(c.onDisk))
            << c.name << ": the disk does not hold the first " << c.onDisk << " bytes only";
        if (c.exitCode != 0) {
            EXPECT_TRUE(r.err.contains(c.why)) << c.name << ": " << r.err.toStdString();
            // The line ends with what the disk holds: partly written only once a byte was.
            const char* holds = c.onDisk == 0 ? "; nothing was written"
                                : QByteArray(c.why) == "may be image data"
                                    ? "; all it unpacked to was written, but it cannot be "
                                      "confirmed as the whole image"
                                    : "; the disk is left partly written";
            EXPECT_TRUE(r.err.trimmed().endsWith(holds)) << c.name << ": " << r.err.toStdString();
        }
        EXPECT_EQ(r.err.count('\n'), c.exitCode == 0 ? 0 : 1) << c.name << ": one line";
    }
}

// Writing the target would change the image where the image's storage is reached only through
// layers the target's own name does not show: an overlay whose layer lies in the file behind a
// second loop device, a FUSE file system over that file, a loop device over the loop device
// that holds the image. Each is refused before the target is opened for writing.
TEST(FlashWriter, RefusesTargetsThatWouldChangeTheImageThroughLayersAndStackedLoops)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QByteArray imageBytes = vexa::test::bytePattern(1 << 20);
    // An ext4 in a file (loop A, mounted) that holds an overlay's upper folder, and the lower
    // folder of another overlay.
    LoopDisk holder(32);
    ASSERT_TRUE(holder.isValid()) << holder.error().toStdString();
    ASSERT_TRUE(holder.makeFileSystem(holder.device(), QStringLiteral("ext4")));
    const QString held = holder.mount(holder.device());
    ASSERT_FALSE(held.isEmpty()) << holder.error().toStdString();
    const QString onHolder = held + QStringLiteral("/on the holder.img");
    vexa::test::writeFile(onHolder, imageBytes);
    vexa::test::writeFile(held + QStringLiteral("/lower/in the lower layer.img"), imageBytes);
    FileLoopDevice secondLoop(holder.imagePath()); // loop B over the same file
    ASSERT_TRUE(secondLoop.isValid()) << secondLoop.error().toStdString();
    FileLoopDevice stacked(holder.device()); // a loop over loop A itself
    ASSERT_TRUE(stacked.isValid()) << stacked.error().toStdString();
    const auto upperOnHolder =
        overlay(dir.filePath(QStringLiteral("lower")), held + QStringLiteral("/upper"),
                dir.filePath(QStringLiteral("over upper")));
    ASSERT_TRUE(upperOnHolder->isValid()) << upperOnHolder->error().toStdString();
    const auto lowerOnHolder =
        overlay(held + QStringLiteral("/lower"), dir.filePath(QStringLiteral("upper")),
                dir.filePath(QStringLiteral("over lower")));
    ASSERT_TRUE(lowerOnHolder->isValid()) << lowerOnHolder->error().toStdString();
    const QString inUpper = dir.filePath(QStringLiteral("over upper/in the upper layer.img"));
    vexa::test::writeFile(inUpper, imageBytes);
    const QString inLower = dir.filePath(QStringLiteral("over lower/in the lower layer.img"));

    struct Case {
        const char* what;
        QString image;
        QString target;
        int exitCode;
        const char* why;
    };
    std::vector<Case> cases = {
        {"overlay whose upper layer is in the file behind the target", inUpper, secondLoop.device(),
         6, "is stored on"},
        {"overlay whose lower layer is in the file behind the target", inLower, secondLoop.device(),
         6, "is stored on"},
        {"loop over the loop device that holds the image", onHolder, stacked.device(), 6,
         "is stored on"},
    };
    // A FUSE file system (ntfs-3g) over a file of the test's: nothing tells where its data
    // lies, so no loop device is written under it; here the one over its own file.
    const QString ntfsFile = dir.filePath(QStringLiteral("ntfs volume"));
    {
        QFile volume(ntfsFile);
        ASSERT_TRUE(volume.open(QIODevice::WriteOnly) && volume.resize(16 << 20));
    }
    const bool fuse = QFile::exists(QStringLiteral("/dev/fuse")) &&
                      run(QStringLiteral("/usr/sbin/mkfs.ntfs"),
                          {QStringLiteral("-F"), QStringLiteral("-Q"), ntfsFile})
                          .ok();
    std::unique_ptr<TestMount> ntfs;
    std::unique_ptr<FileLoopDevice> overNtfs;
    if (fuse) {
        ntfs =
            std::make_unique<TestMount>(QStringLiteral("/usr/bin/ntfs-3g"),
                                        QStringList{ntfsFile, dir.filePath(QStringLiteral("ntfs"))},
                                        dir.filePath(QStringLiteral("ntfs")));
        ASSERT_TRUE(ntfs->isValid()) << ntfs->error().toStdString();
        overNtfs = std::make_unique<FileLoopDevice>(ntfsFile);
        ASSERT_TRUE(overNtfs->isValid()) << overNtfs->error().toStdString();
        const QString inNtfs = dir.filePath(QStringLiteral("ntfs/in the fuse volume.img"));
        vexa::test::writeFile(inNtfs, imageBytes);
        cases.push_back({"FUSE file system over the file behind the target", inNtfs,
                         overNtfs->device(), 6, "storage cannot be told (fuse)"});
    } else if (vexa::test::privilegedRequired()) {
        ADD_FAILURE() << "no FUSE here (/dev/fuse, mkfs.ntfs, ntfs-3g): its case cannot run";
    }

    for (const Case& c : cases) {
        ::sync();
        const QByteArray before = vexa::test::readFileHead(c.target, 512);
        const WatchedWrite watched =
            writeWatched(c.target, {QStringLiteral("if=") + c.image,
                                    QStringLiteral("of=") + c.target, QStringLiteral("bs=1M")});
        const auto& r = watched.result;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.why)) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.trimmed().endsWith("; nothing was written")) << r.err.toStdString();
        EXPECT_FALSE(watched.openedForWriting) << c.what << ": opened for writing";
        EXPECT_TRUE(vexa::test::readFileHead(c.target, 512) == before) << c.what;
        EXPECT_TRUE(vexa::test::readFile(c.image) == imageBytes) << c.what;
    }
}

// A loop target over a file that another loop device, in use, reads and writes too: whatever
// file systems, layers and names stand between that loop device and the image (a btrfs over
// two disks, an ext4 journal or an XFS log on a disk of their own, an overlay whose layer's path
// now names another folder), writing the target changes what is in use there. Each is refused
// before the target is opened for writing, and the image is left as it was. The btrfs row and
// the rows from the renamed layer on are refused by where the image lies.
TEST(FlashWriter, ALoopTargetOverAFileOfALoopDeviceInUseIsRefusedWhateverStandsBetween)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QByteArray imageBytes = vexa::test::bytePattern(1 << 20);
    struct Case {
        const char* what;
        QString image;
        QString target;
        const char* why;
    };
    std::vector<Case> cases;
    const auto mountPoint = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };

    // A btrfs striped over two loop disks, mounted from the first; the target is a new loop
    // over the second one's file.
    LoopDisk btrfsA(128), btrfsB(128);
    ASSERT_TRUE(btrfsA.isValid() && btrfsB.isValid()) << btrfsA.error().toStdString();
    const auto made = run(QStringLiteral("/sbin/mkfs.btrfs"),
                          {QStringLiteral("-f"), QStringLiteral("-q"), QStringLiteral("-d"),
                           QStringLiteral("raid0"), btrfsA.device(), btrfsB.device()});
    ASSERT_TRUE(made.ok()) << made.err.toStdString();
    // The kernel keeps the devices of a btrfs it was told of; told to forget them at the end.
    const auto forgetBtrfs = qScopeGuard([&] {
        run(QStringLiteral("/bin/btrfs"),
            {QStringLiteral("device"), QStringLiteral("scan"), QStringLiteral("--forget"),
             btrfsA.device(), btrfsB.device()});
    });
    TestMount btrfs(QStringLiteral("/bin/mount"),
                    {QStringLiteral("-o"), QStringLiteral("device=") + btrfsB.device(),
                     btrfsA.device(), mountPoint("btrfs")},
                    mountPoint("btrfs"));
    ASSERT_TRUE(btrfs.isValid()) << btrfs.error().toStdString();
    FileLoopDevice overBtrfsB(btrfsB.imagePath());
    ASSERT_TRUE(overBtrfsB.isValid()) << overBtrfsB.error().toStdString();
    cases.push_back({"btrfs over two disks", mountPoint("btrfs/image.img"), overBtrfsB.device(),
                     "is stored on"});

    // An ext4 whose journal is a loop disk of its own.
    LoopDisk journal(32), ext4(32);
    ASSERT_TRUE(journal.isValid() && ext4.isValid()) << ext4.error().toStdString();
    ASSERT_TRUE(run(QStringLiteral("/sbin/mkfs.ext4"),
                    {QStringLiteral("-F"), QStringLiteral("-q"), QStringLiteral("-O"),
                     QStringLiteral("journal_dev"), journal.device()})
                    .ok());
    ASSERT_TRUE(run(QStringLiteral("/sbin/mkfs.ext4"),
                    {QStringLiteral("-F"), QStringLiteral("-q"), QStringLiteral("-J"),
                     QStringLiteral("device=") + journal.device(), ext4.device()})
                    .ok());
    const QString ext4Point = ext4.mount(ext4.device());
    ASSERT_FALSE(ext4Point.isEmpty()) << ext4.error().toStdString();
    FileLoopDevice overJournal(journal.imagePath());
    ASSERT_TRUE(overJournal.isValid()) << overJournal.error().toStdString();
    cases.push_back({"ext4 with its journal on another disk", ext4Point + QStringLiteral("/a.img"),
                     overJournal.device(), "which is in use"});

    // An XFS whose log is a loop disk of its own (XFS takes no less than 300 MiB of data and
    // 64 MiB of log; the files are sparse).
    LoopDisk xfsLog(64), xfs(300);
    ASSERT_TRUE(xfsLog.isValid() && xfs.isValid()) << xfs.error().toStdString();
    const auto madeXfs = run(QStringLiteral("/sbin/mkfs.xfs"),
                             {QStringLiteral("-f"), QStringLiteral("-q"), QStringLiteral("-l"),
                              QStringLiteral("logdev=") + xfsLog.device(), xfs.device()});
    ASSERT_TRUE(madeXfs.ok()) << madeXfs.err.toStdString();
    TestMount xfsMount(QStringLiteral("/bin/mount"),
                       {QStringLiteral("-o"), QStringLiteral("logdev=") + xfsLog.device(),
                        xfs.device(), mountPoint("xfs")},
                       mountPoint("xfs"));
    ASSERT_TRUE(xfsMount.isValid()) << xfsMount.error().toStdString();
    FileLoopDevice overLog(xfsLog.imagePath());
    ASSERT_TRUE(overLog.isValid()) << overLog.error().toStdString();
    cases.push_back({"XFS with its log on another disk", mountPoint("xfs/a.img"), overLog.device(),
                     "which is in use"});

    // Overlays whose lower layer lies on an ext4 in a loop disk (mounted): the target is a
    // second loop over that disk's file.
    LoopDisk holder(32);
    ASSERT_TRUE(holder.isValid()) << holder.error().toStdString();
    ASSERT_TRUE(holder.makeFileSystem(holder.device(), QStringLiteral("ext4")));
    const QString held = holder.mount(holder.device());
    ASSERT_FALSE(held.isEmpty()) << holder.error().toStdString();
    FileLoopDevice overHolder(holder.imagePath());
    ASSERT_TRUE(overHolder.isValid()) << overHolder.error().toStdString();
    for (const char* layer : {"/linked", "/covered", "/renamed"})
        vexa::test::writeFile(held + QString::fromUtf8(layer) + QStringLiteral("/a.img"),
                              imageBytes);
    // The layer given through a link that is pointed elsewhere after the mount.
    const QString link = dir.filePath(QStringLiteral("layerlink"));
    ASSERT_TRUE(QFile::link(held + QStringLiteral("/linked"), link));
    const auto linked = overlay(link, dir.filePath(QStringLiteral("upper1")), mountPoint("ov1"));
    ASSERT_TRUE(linked->isValid()) << linked->error().toStdString();
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), link));
    cases.push_back({"overlay layer given by a link pointed elsewhere since",
                     mountPoint("ov1/a.img"), overHolder.device(), "which is in use"});
    // The layer's folder covered by a later mount.
    const auto covered = overlay(held + QStringLiteral("/covered"),
                                 dir.filePath(QStringLiteral("upper2")), mountPoint("ov2"));
    ASSERT_TRUE(covered->isValid()) << covered->error().toStdString();
    TestMount cover(QStringLiteral("/bin/mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"),
                     held + QStringLiteral("/covered")},
                    held + QStringLiteral("/covered"));
    ASSERT_TRUE(cover.isValid()) << cover.error().toStdString();
    cases.push_back({"overlay layer covered by a later mount", mountPoint("ov2/a.img"),
                     overHolder.device(), "which is in use"});
    // The layer's folder renamed after the mount.
    const auto renamed = overlay(held + QStringLiteral("/renamed"),
                                 dir.filePath(QStringLiteral("upper3")), mountPoint("ov3"));
    ASSERT_TRUE(renamed->isValid()) << renamed->error().toStdString();
    ASSERT_TRUE(QDir().rename(held + QStringLiteral("/renamed"), held + QStringLiteral("/moved")));
    cases.push_back({"overlay layer renamed since", mountPoint("ov3/a.img"), overHolder.device(),
                     "storage cannot be told"});

    // exfat through FUSE on a loop disk, and a second one on a loop over a file inside it: the
    // target is a second loop over the outer disk's file.
    LoopDisk outerDisk(16);
    ASSERT_TRUE(outerDisk.isValid()) << outerDisk.error().toStdString();
    ASSERT_TRUE(outerDisk.makeFileSystem(outerDisk.device(), QStringLiteral("exfat")));
    TestMount outer(QStringLiteral("/sbin/mount.exfat-fuse"),
                    {outerDisk.device(), mountPoint("outer")}, mountPoint("outer"));
    ASSERT_TRUE(outer.isValid()) << outer.error().toStdString();
    const QString innerFile = mountPoint("outer/inner exfat");
    {
        QFile volume(innerFile);
        ASSERT_TRUE(volume.open(QIODevice::WriteOnly) && volume.resize(8 << 20));
    }
    FileLoopDevice innerDisk(innerFile);
    ASSERT_TRUE(innerDisk.isValid()) << innerDisk.error().toStdString();
    ASSERT_TRUE(run(QStringLiteral("/sbin/mkfs.exfat"), {innerDisk.device()}).ok());
    TestMount inner(QStringLiteral("/sbin/mount.exfat-fuse"),
                    {innerDisk.device(), mountPoint("inner")}, mountPoint("inner"));
    ASSERT_TRUE(inner.isValid()) << inner.error().toStdString();
    FileLoopDevice overOuter(outerDisk.imagePath());
    ASSERT_TRUE(overOuter.isValid()) << overOuter.error().toStdString();
    cases.push_back(
        {"exfat through FUSE", mountPoint("outer/a.img"), overOuter.device(), "is stored on"});
    cases.push_back({"exfat through FUSE inside exfat through FUSE", mountPoint("inner/a.img"),
                     overOuter.device(), "is stored on"});

    for (const Case& c : cases)
        if (!c.image.startsWith(mountPoint("ov")))
            vexa::test::writeFile(c.image, imageBytes);
    ::sync();
    for (const Case& c : cases) {
        const WatchedWrite watched =
            writeWatched(c.target, {QStringLiteral("if=") + c.image,
                                    QStringLiteral("of=") + c.target, QStringLiteral("bs=1M")});
        const auto& r = watched.result;
        EXPECT_EQ(r.exitCode, 6) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.why)) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith("; nothing was written\n")) << r.err.toStdString();
        EXPECT_FALSE(watched.openedForWriting) << c.what << ": opened for writing";
        EXPECT_TRUE(vexa::test::readFile(c.image) == imageBytes) << c.what;
    }
}

// A loop device over a block device writes that device: a loop over a disk that carries the
// running system is refused as that disk is. The test's own disk stands in for it, mounted
// at /boot in a mount namespace of the writer's own.
TEST(FlashWriter, ALoopOverASystemDiskIsRefusedAsThatDisk)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE(QFileInfo(QStringLiteral("/boot")).isDir(), "no /boot folder to mount on");
    LoopDisk boot(16);
    ASSERT_TRUE(boot.isValid()) << boot.error().toStdString();
    ASSERT_TRUE(boot.makeFileSystem(boot.device(), QStringLiteral("ext4")));
    FileLoopDevice overBoot(boot.device());
    ASSERT_TRUE(overBoot.isValid()) << overBoot.error().toStdString();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("a.img"));
    vexa::test::writeFile(image, vexa::test::bytePattern(1 << 20));
    // The first KiB, where the writer would begin and ext4 never writes (mounting it changes
    // its superblock).
    const QByteArray before = vexa::test::readFileHead(boot.imagePath(), 1024);

    const auto r = vexa::test::runInOwnMountNamespace(
        QStringLiteral("mount \"$1\" /boot || exit 99\n"
                       "exec \"$2\" if=\"$3\" of=\"$4\" bs=1M"),
        {QStringLiteral("sh"), boot.device(), writer(), image, overBoot.device()});
    EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains((overBoot.device() + " carries the running system").toUtf8()))
        << r.err.toStdString();
    EXPECT_TRUE(vexa::test::readFileHead(boot.imagePath(), 1024) == before);
}

// A plain image packed in a way the writer cannot unpack is refused by name with nothing
// written: written as it is, the disk would hold its packed bytes.
TEST(FlashWriter, RefusesImagesPackedInAWayItCannotUnpack)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    LoopDisk disk(8);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    const QByteArray before = vexa::test::readFileHead(disk.device(), 2 << 20);
    const QString image = dir.filePath(QStringLiteral("image.img"));
    for (const vexa::test::PackedHead& packed : vexa::test::packingsNotUnpacked()) {
        vexa::test::writeFile(image, packed.bytes + vexa::test::bytePattern(1 << 20));
        const WatchedWrite watched = writeWatched(
            disk.device(), {QStringLiteral("if=") + image, QStringLiteral("of=") + disk.device(),
                            QStringLiteral("bs=1M")});
        const auto& r = watched.result;
        EXPECT_FALSE(watched.openedForWriting) << packed.name << ": opened for writing";
        EXPECT_EQ(r.exitCode, 6) << packed.name << ": " << r.err.toStdString();
        EXPECT_EQ(r.err, "vexadisk-flash: " + image.toUtf8() + " is packed with " + packed.name +
                             ", which this flasher cannot unpack: unpack it first; nothing was "
                             "written\n");
    }
    EXPECT_TRUE(vexa::test::readFileHead(disk.device(), 2 << 20) == before);
}

// A disk confirmed by its disk sequence number: a disk attached at the node since (a loop
// device detached and attached again gets a new number) is refused, nothing written; the
// confirmed one is written.
TEST(FlashWriter, WritesOnlyTheDiskThatWasConfirmed)
{
    VEXA_REQUIRE_ROOT();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("stick"));
    const QByteArray blank(8 << 20, '\0');
    vexa::test::writeFile(file, blank);
    const QString image = dir.filePath(QStringLiteral("a.img"));
    const QByteArray payload = vexa::test::bytePattern((1 << 20) + 3);
    vexa::test::writeFile(image, payload);
    QString confirmed;
    {
        FileLoopDevice first(file);
        ASSERT_TRUE(first.isValid()) << first.error().toStdString();
        confirmed = diskSequence(first.device());
    }
    ASSERT_FALSE(confirmed.isEmpty()) << "this kernel has no disk sequence numbers";
    FileLoopDevice again(file);
    ASSERT_TRUE(again.isValid()) << again.error().toStdString();
    const QString now = diskSequence(again.device());
    ASSERT_NE(now, confirmed);

    const auto args = [&](const QString& sequence) {
        return QStringList{QStringLiteral("if=") + image, QStringLiteral("of=") + again.device(),
                           QStringLiteral("bs=1M"), QStringLiteral("diskseq=") + sequence};
    };
    const WriteOpenWatch watch(again.device());
    ASSERT_TRUE(watch.isValid());
    pid_t writerPid = 0;
    const auto replaced = write(args(confirmed), std::nullopt, &writerPid);
    EXPECT_EQ(replaced.exitCode, 6) << replaced.err.toStdString();
    EXPECT_EQ(replaced.err, "vexadisk-flash: the disk at " + again.device().toUtf8() +
                                " is no longer the one that was confirmed (another disk was "
                                "plugged in there); nothing was written\n");
    EXPECT_FALSE(watch.seenWriteOpen(writerPid));
    EXPECT_TRUE(vexa::test::readFile(file) == blank);

    const auto written = write(args(now), std::nullopt, &writerPid);
    EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
    EXPECT_TRUE(vexa::test::readFileHead(file, payload.size()) == payload);
    EXPECT_TRUE(watch.seenWriteOpen(writerPid)) << "the watch did not see the write";
}

// A disk that takes the confirmed disk's node while the writer checks it (a loop device
// detached and attached to another file after the writer found the confirmed disk there) is
// refused once the node is open, by the confirmed disk's sequence number: nothing is written.
TEST(FlashWriter, ADiskThatTakesTheConfirmedNodeDuringTheChecksIsNotWritten)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    QTemporaryDir dir;
    const QByteArray blank(8 << 20, '\0');
    const QString confirmedFile = dir.filePath(QStringLiteral("confirmed stick"));
    const QString otherFile = dir.filePath(QStringLiteral("other stick"));
    vexa::test::writeFile(confirmedFile, blank);
    vexa::test::writeFile(otherFile, blank);
    const QString image = dir.filePath(QStringLiteral("a.img"));
    vexa::test::writeFile(image, vexa::test::bytePattern((1 << 20) + 3));
    for (int attempt = 0; attempt < 5; ++attempt) {
        FileLoopDevice confirmed(confirmedFile);
        ASSERT_TRUE(confirmed.isValid()) << confirmed.error().toStdString();
        const QString node = confirmed.device();
        const QString sequence = diskSequence(node);
        ASSERT_FALSE(sequence.isEmpty()) << "this kernel has no disk sequence numbers";
        QProcess flash;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VEXA_TEST_FLASH_HOLD_AFTER_CONFIRMED"), QStringLiteral("1"));
        flash.setProcessEnvironment(env);
        flash.start(writer(), {QStringLiteral("if=") + image, QStringLiteral("of=") + node,
                               QStringLiteral("bs=1M"), QStringLiteral("diskseq=") + sequence});
        ASSERT_TRUE(flash.waitForStarted());
        QByteArray said;
        while (!said.contains("holding after the confirmed disk's check\n") &&
               flash.state() == QProcess::Running) {
            flash.waitForReadyRead(1000);
            said += flash.readAllStandardError();
        }
        ASSERT_TRUE(said.contains("holding after the confirmed disk's check\n"))
            << said.toStdString();
        // The other stick takes the node; only where it did is the writer let go on.
        const bool swapped = vexa::test::detachLoopBackedBy(node, confirmedFile) &&
                             run(QStringLiteral("/sbin/losetup"), {node, otherFile}).ok() &&
                             vexa::test::loopBackedBy(node, otherFile);
        const auto detachOther =
            qScopeGuard([&] { vexa::test::detachLoopBackedBy(node, otherFile); });
        if (!swapped) {
            flash.kill();
            flash.waitForFinished();
            continue; // another program took the node while it was free
        }
        ASSERT_NE(diskSequence(node), sequence);
        flash.write("\n");
        flash.closeWriteChannel();
        ASSERT_TRUE(flash.waitForFinished(120000));
        said += flash.readAllStandardError();
        EXPECT_EQ(flash.exitCode(), 6) << said.toStdString();
        EXPECT_TRUE(said.endsWith("vexadisk-flash: the disk at " + node.toUtf8() +
                                  " is no longer the one that was confirmed (another disk was "
                                  "plugged in there); nothing was written\n"))
            << said.toStdString();
        EXPECT_TRUE(vexa::test::readFile(otherFile) == blank);
        EXPECT_TRUE(vexa::test::readFile(confirmedFile) == blank);
        return;
    }
    FAIL() << "another program took the loop device each time it was free";
}

// A disk made read-only while it is written (a lock switch moved; here the loop device set
// read-only while the writer's first block waits on the frozen file system that holds the
// loop's file) is named as write-protected, and as partly written.
TEST(FlashWriter, ADiskMadeReadOnlyDuringTheWriteIsNamedWriteProtected)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk holder(64);
    ASSERT_TRUE(holder.isValid()) << holder.error().toStdString();
    ASSERT_TRUE(holder.makeFileSystem(holder.device(), QStringLiteral("ext4")));
    const QString point = holder.mount(holder.device());
    ASSERT_FALSE(point.isEmpty()) << holder.error().toStdString();
    const QString stick = point + QStringLiteral("/stick");
    vexa::test::writeFile(stick, QByteArray(24 << 20, '\0'));
    FileLoopDevice disk(stick);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("a.img"));
    vexa::test::writeFile(image, vexa::test::bytePattern(16 << 20));

    ASSERT_TRUE(run(QStringLiteral("/sbin/fsfreeze"), {QStringLiteral("-f"), point}).ok());
    QProcess writing;
    writing.start(writer(), {QStringLiteral("if=") + image, QStringLiteral("of=") + disk.device(),
                             QStringLiteral("bs=1M")});
    // The first block's write waits for the thaw: a write request in flight on the loop.
    const QString inflight =
        QStringLiteral("/sys/block/%1/inflight").arg(QFileInfo(disk.device()).fileName());
    const bool waiting = vexa::test::waitUntil(
        [&] {
            const auto counts = vexa::test::readFile(inflight).simplified().split(' ');
            return counts.size() == 2 && counts[1].toInt() > 0;
        },
        20000);
    // The loop device's read-only flag outlives its file: it is cleared before the loop is
    // detached, whatever happens.
    const auto writable = qScopeGuard([&] {
        run(QStringLiteral("/sbin/blockdev"), {QStringLiteral("--setrw"), disk.device()});
    });
    const bool readOnly =
        run(QStringLiteral("/sbin/blockdev"), {QStringLiteral("--setro"), disk.device()}).ok();
    run(QStringLiteral("/sbin/fsfreeze"), {QStringLiteral("-u"), point});
    ASSERT_TRUE(writing.waitForFinished(60000));
    ASSERT_TRUE(waiting) << "the writer never wrote";
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(writing.exitCode(), 5);
    EXPECT_EQ(writing.readAllStandardError(),
              "vexadisk-flash: " + disk.device().toUtf8() +
                  ": the disk is write-protected; the disk is left partly written\n");
}

TEST(NVMeHealthReader, ReadsOnlyANamedControllerNode)
{
    const QString reader = vexa::test::bundleHelper(QStringLiteral("vexadisk-nvme-health"));
    const struct {
        QStringList args;
        int exitCode;
        const char* why;
    } cases[] = {
        {{}, 2, "usage"},
        {{QStringLiteral("/dev/nvme0"), QStringLiteral("/dev/nvme1")}, 2, "usage"},
        {{QStringLiteral("/dev/sda")}, 2, "usage"},
        {{QStringLiteral("/dev/nvme0n1")}, 2, "usage"}, // a namespace, not the controller
        {{QStringLiteral("/dev/nvme0/../sda")}, 2, "usage"},
        {{QStringLiteral("/tmp/nvme0")}, 2, "usage"},
        {{QStringLiteral("nvme0")}, 2, "usage"},
        {{QStringLiteral("/dev/nvme")}, 2, "usage"},
        {{QStringLiteral("/dev/nvme98765")}, 2, "usage"},
        {{QStringLiteral("/dev/nvme987")}, 1, "No such file"}, // well formed, not there
    };
    for (const auto& c : cases) {
        const auto r = run(reader, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.why)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

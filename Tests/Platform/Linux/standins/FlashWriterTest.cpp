#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <poll.h>
#include <sys/inotify.h>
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

// Runs the writer as pkexec would start it for the user `uid` (root's own run without one).
vexa::test::CommandResult write(const QStringList& args, std::optional<uint> uid = std::nullopt)
{
    if (!uid)
        return run(writer(), args);
    return run(QStringLiteral("/usr/bin/env"),
               QStringList{QStringLiteral("PKEXEC_UID=%1").arg(*uid), writer()} + args);
}

constexpr uint kNobody = 65534;

// Sees whether anything opened a device node for writing while it lived: the node's inotify
// IN_CLOSE_WRITE (udev watches the same event to probe a disk again).
class WriteOpenWatch {
public:
    explicit WriteOpenWatch(const QString& node) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(node).constData(),
                                                    IN_CLOSE_WRITE) >= 0;
    }
    ~WriteOpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isValid() const { return watching_; }
    bool seenWriteOpen() const
    {
        char events[4096];
        return ::read(fd_, events, sizeof events) > 0;
    }

private:
    int fd_;
    bool watching_ = false;
};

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
        const WriteOpenWatch watch(c.target);
        const auto r =
            write(QStringList{QStringLiteral("if=") + c.image, QStringLiteral("of=") + c.target,
                              QStringLiteral("bs=4M")} +
                      c.extra,
                  c.uid);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.why)) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << c.what; // one line
        if (ourDisk) {
            ASSERT_TRUE(watch.isValid()) << c.what;
            EXPECT_FALSE(watch.seenWriteOpen()) << c.what << ": opened for writing";
        }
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
            EXPECT_TRUE(r.err.trimmed().endsWith("nothing was written") ||
                        r.err.trimmed().endsWith("the disk is left partly written"))
                << c.name << ": " << r.err.toStdString();
        }
        EXPECT_EQ(r.err.count('\n'), c.exitCode == 0 ? 0 : 1) << c.name << ": one line";
    }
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

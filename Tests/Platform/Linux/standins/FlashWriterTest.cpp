#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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
        {"if=a.img", "of=/dev/sdz", "bs=4M", nullptr},               // relative image path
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

    const QByteArray before = vexa::test::readFileHead(disk.device(), 1 << 20);
    const struct {
        const char* what;
        QString image;
        QString target;
        std::optional<uint> uid;
        int exitCode;
        const char* why;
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
    };
    for (const auto& c : cases) {
        // A refused target is never opened for writing.
        const bool ourDisk =
            c.target.startsWith(disk.device()) || c.target.startsWith(parted.device());
        const WriteOpenWatch watch(c.target);
        const auto r = write({QStringLiteral("if=") + c.image, QStringLiteral("of=") + c.target,
                              QStringLiteral("bs=4M")},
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
// status means what that tool says it means.
TEST(FlashWriter, WritesExactlyTheImageAndReadsEachUnpackersOwnStatus)
{
    VEXA_REQUIRE_ROOT();
    LoopDisk disk(16);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    QTemporaryDir dir;
    const QByteArray payload = vexa::test::bytePattern(9 * 1024 * 1024 + 777);
    const auto packed = [&](const char* tool, const QByteArray& tail = {}) {
        return run(QString::fromUtf8(tool), {"-c"}, payload).out + tail;
    };
    const QString size = QString::number(payload.size());
    const QString sizePlusOne = QString::number(payload.size() + 1);
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList extra;
        int exitCode;
        const char* why; // empty: written
    } cases[] = {
        {"plain.img", payload, {}, 0, ""},
        {"plain sized.img", payload, {"size=" + size}, 0, ""},
        {"plain other size.img", payload, {"size=1000"}, 6, "changed since it was checked"},
        // gzip exits 2 after "trailing garbage ignored": a warning, the data is whole.
        {"trailing.img.gz", packed("/usr/bin/gzip", "trailing bytes"), {"decompress=gzip"}, 0,
         ""},
        // bzip2 warns about them and exits 0.
        {"trailing.img.bz2", packed("/usr/bin/bzip2", "trailing bytes"), {"decompress=bzip2"}, 0,
         ""},
        // xz calls them an error.
        {"trailing.img.xz", packed("/usr/bin/xz", "trailing bytes"), {"decompress=xz"}, 4,
         "not a complete xz stream"},
        {"sized.img.zst", packed("/usr/bin/zstd"), {"decompress=zstd", "size=" + size}, 0, ""},
        {"undersized.img.xz", packed("/usr/bin/xz"), {"decompress=xz", "size=4096"}, 4,
         "unpacks to more than the 4096 bytes"},
        {"oversized.img.xz", packed("/usr/bin/xz"), {"decompress=xz", "size=" + sizePlusOne}, 4,
         "bytes, not the"},
    };
    for (const auto& c : cases) {
        const QString image = dir.filePath(QString::fromUtf8(c.name));
        vexa::test::writeFile(image, c.bytes);
        const QByteArray blank(payload.size(), '\0');
        QFile device(disk.device());
        ASSERT_TRUE(device.open(QIODevice::WriteOnly) && device.write(blank) == blank.size());
        device.close();
        const auto r = write(QStringList{QStringLiteral("if=") + image,
                                         QStringLiteral("of=") + disk.device(),
                                         QStringLiteral("bs=1M")} +
                             c.extra);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err.toStdString();
        const QByteArray written = vexa::test::readFileHead(disk.device(), payload.size());
        if (c.exitCode == 0) {
            EXPECT_TRUE(written == payload) << c.name;
        } else {
            EXPECT_TRUE(r.err.contains(c.why)) << c.name << ": " << r.err.toStdString();
            EXPECT_TRUE(r.err.trimmed().endsWith("nothing was written") ||
                        r.err.trimmed().endsWith("the disk is left partly written"))
                << c.name << ": " << r.err.toStdString();
        }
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

#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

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
    LoopDisk parted(8, QStringLiteral("label: dos\n,4MiB\n"));
    ASSERT_TRUE(parted.isValid()) << parted.error().toStdString();
    ASSERT_TRUE(parted.makeFileSystem(parted.partition(1), QStringLiteral("ext4")));
    ASSERT_FALSE(parted.mount(parted.partition(1)).isEmpty());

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
        {"a partition", readable, parted.partition(1), {}, 5, "in use"},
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
    };
    for (const auto& c : cases) {
        const auto r = write({QStringLiteral("if=") + c.image, QStringLiteral("of=") + c.target,
                              QStringLiteral("bs=4M")},
                             c.uid);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.why)) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << c.what; // one line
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

// What writing a disk changes, judged beside a loop disk in use whose file lies on a FUSE volume
// that does not answer: run alone, as the silent volume is seen by every other test that looks
// at the machine's loop disks.
#include "DiskStorage.h"
#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The loop device (loopN) whose backing file the kernel names `file`; empty when none is.
QString loopOver(const QString& file)
{
    for (const QString& name : QDir(u"/sys/block"_s).entryList({u"loop*"_s}, QDir::Dirs)) {
        const QByteArray backing =
            vexa::test::readFile(u"/sys/block/"_s + name + u"/loop/backing_file"_s);
        if (backing == QFile::encodeName(file) + '\n')
            return name;
    }
    return {};
}

} // namespace

// The volume is mounted only in another mount namespace (a sandbox's, a test's own), where an
// ext4 on a loop disk over an image on it is in use; the kernel names the image by that
// namespace's path, which this namespace's table places on its own root file system, where the
// disk a flash writes has its image too. The volume stops answering: a flash of that disk
// changes nothing the loop disk reads, as the other namespace's table tells.
TEST(DiskStorage, AHeldLoopDiskOnAnotherNamespacesSilentVolumeIsPlacedThere)
{
    VEXA_REQUIRE_ROOT();
    const QString name = u"elsewhere%1"_s.arg(::getpid());
    vexa::test::TestFuse fuse(name);
    ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
    const QString image = fuse.mountPoint() + u"/disk.img"_s;
    vexa::test::writeFile(image, {});
    ASSERT_TRUE(QFile::resize(image, qint64(16) << 20));
    const auto made = vexa::test::run(u"/sbin/mkfs.ext4"_s, {u"-q"_s, u"-F"_s, image});
    ASSERT_TRUE(made.ok()) << made.err.toStdString();
    QTemporaryDir dir;
    const QString point = dir.filePath(u"held"_s);
    ASSERT_TRUE(QDir().mkpath(point));

    // The other namespace: a copy of this one's mounts (other programs' loop and FUSE mounts
    // dropped, this volume kept), the ext4 mounted there from a loop disk over the image, which
    // goes with the mount when the namespace ends.
    QProcess keeper;
    keeper.start(u"/usr/bin/unshare"_s,
                 {u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                  u"/bin/sh \"$3\" \"$4\" && mount -o loop,ro \"$1\" \"$2\" && echo mounted && "
                  u"exec sleep 600"_s,
                  u"sh"_s, image, point,
                  vexa::test::sourceDir() + u"/Tests/Support/drop-foreign-mounts.sh"_s, name});
    QString held;
    const auto cleanUp = qScopeGuard([&] {
        fuse.setMode(vexa::test::TestFuse::Mode::prompt);
        keeper.kill();
        keeper.waitForFinished(10000);
        if (!held.isEmpty())
            vexa::test::waitUntil([&] { return loopOver(image).isEmpty(); }, 10000);
    });
    ASSERT_TRUE(keeper.waitForStarted());
    QByteArray said;
    ASSERT_TRUE(vexa::test::waitUntil(
        [&] {
            keeper.waitForReadyRead(100);
            said += keeper.readAllStandardOutput();
            return said.contains("mounted");
        },
        30000))
        << keeper.readAllStandardError().toStdString();
    held = loopOver(image);
    ASSERT_FALSE(held.isEmpty());
    // The volume leaves this namespace; the other one keeps it.
    ASSERT_TRUE(vexa::test::run(u"/bin/umount"_s, {u"-l"_s, fuse.mountPoint()}).ok());

    // The disk a flash writes and the image it writes, on this namespace's root file system.
    vexa::test::LoopDisk target(16);
    ASSERT_TRUE(target.isValid()) << target.error().toStdString();
    QTemporaryDir images;
    const QByteArray plain = QFile::encodeName(images.filePath(u"plain.img"_s));
    vexa::test::writeFile(QFile::decodeName(plain), "image");
    struct stat imageStat {};
    ASSERT_EQ(::stat(plain.constData(), &imageStat), 0);
    const vexa::storage::Storage written = vexa::storage::writtenBy(target.name().toStdString());
    ASSERT_FALSE(written.files.empty());

    fuse.setMode(vexa::test::TestFuse::Mode::hang);
    // What the daemon last said of a file's attributes holds for a second.
    QThread::msleep(1500);
    const std::optional<vexa::loops::LoopDevice> loop = vexa::loops::query(held.toStdString());
    ASSERT_TRUE(loop && loop->noAnswer) << "the loop disk's file answers";
    const vexa::storage::ImageRiskFound found =
        vexa::storage::imageRisk(imageStat, AT_FDCWD, plain.constData(), 0, written);
    EXPECT_EQ(found.risk, vexa::storage::ImageRisk::none) << found.detail;
}

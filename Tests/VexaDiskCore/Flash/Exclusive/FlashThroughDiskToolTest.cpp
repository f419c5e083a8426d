#include "Engine/DiskDiscoveryEngine.h"
#include "Engine/ImageFlashEngine.h"
#include "Models/DiskOperationError.h"
#include "VexaHostileNames.h"
#include "VexaStalledFuse.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <future>
#include <unistd.h>

using vexa::test::LoopDisk;
using vexa::test::RemovableLoopSetting;

namespace {

QString diskutil()
{
    return vexa::test::bundleHelper(QStringLiteral("diskutil"));
}

// The bundle's real disk tool, administrator shell runner and writer.
ImageFlashEngine::Tools bundledTools()
{
    ImageFlashEngine::Tools tools;
    tools.diskutil = diskutil();
    tools.osascript = vexa::test::bundleHelper(QStringLiteral("osascript"));
    tools.writer = vexa::test::bundleHelper(QStringLiteral("vexadisk-flash"));
    return tools;
}

// The scanned record of the whole disk behind a node.
std::optional<PhysicalDiskInfo> recordFor(const QString& node)
{
    const QList<PhysicalDiskInfo> disks = DiskDiscoveryEngine(diskutil()).scanAllDisks();
    for (const PhysicalDiskInfo& disk : disks) {
        const auto info = vexa::test::run(
            diskutil(), {QStringLiteral("info"), QStringLiteral("-plist"), disk.id});
        if (info.out.contains("<string>" + node.toUtf8() + "</string>"))
            return disk;
    }
    return std::nullopt;
}

// An ext4 in use on a loop disk whose file lies on a FUSE volume that can be made to hang, as
// another user's disk would be, mounted at a folder of `dir`. On every path the volume answers
// again and the ext4 is unmounted, before the volume goes.
class ExtOverStalledVolume {
public:
    explicit ExtOverStalledVolume(const QTemporaryDir& dir)
        : folder_(dir.filePath(QStringLiteral("held")))
    {
        if (!volume_.isValid()) {
            error_ = volume_.error();
            return;
        }
        const QString node = volume_.attachImage(16);
        if (node.isEmpty() || !QDir().mkpath(folder_) ||
            !vexa::test::run(QStringLiteral("/sbin/mkfs.ext4"),
                             {QStringLiteral("-F"), QStringLiteral("-q"), node})
                 .ok() ||
            !vexa::test::run(QStringLiteral("/bin/mount"), {node, folder_}).ok()) {
            error_ = QStringLiteral("no ext4 mounted over the FUSE volume");
            return;
        }
        mounted_ = true;
    }
    ~ExtOverStalledVolume()
    {
        volume_.resume();
        if (mounted_)
            vexa::test::run(QStringLiteral("/bin/umount"), {folder_});
    }
    ExtOverStalledVolume(const ExtOverStalledVolume&) = delete;
    ExtOverStalledVolume& operator=(const ExtOverStalledVolume&) = delete;

    QString error() const { return error_; }
    QString folder() const { return folder_; }
    vexa::test::StalledFuseVolume& volume() { return volume_; }

private:
    vexa::test::StalledFuseVolume volume_;
    QString folder_;
    QString error_;
    bool mounted_ = false;
};

} // namespace

// The whole road: the disk tool reports the loop disk as removable USB media, the scan turns
// it into a safe target, the real command unmounts, writes, syncs and ejects it.
TEST(FlashThroughDiskTool, WritesALoopDiskReportedAsRemovableMedia)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk disk(48);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    RemovableLoopSetting setting({disk.imagePath()});

    const auto target = recordFor(disk.device());
    ASSERT_TRUE(target) << "the scan does not list " << disk.device().toStdString();
    EXPECT_TRUE(target->isRemovable);
    EXPECT_FALSE(target->isDiskImage);
    EXPECT_FALSE(target->isInternal);
    EXPECT_EQ(target->busProtocol, DiskBusProtocol::usb);

    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("usb stick.img"));
    const QByteArray bytes = vexa::test::bytePattern(5 * 1024 * 1024 + 777);
    {
        QFile f(imagePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    ImageFlashEngine engine(bundledTools());
    FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);
    image.sha256Hex = engine.computeSHA256(imagePath);
    image.expectedSHA256 = image.sha256Hex->toUpper();
    ASSERT_TRUE(ImageFlashEngine::validateFlashTarget(*target, image).isSafeToFlash);

    const QString log = engine.flashImage(image, *target, false);
    EXPECT_TRUE(log.endsWith(QStringLiteral("Disk %1 ejected").arg(target->id)))
        << log.toStdString();
    // Ejected: the loop device is detached; what it held is in its backing file.
    EXPECT_FALSE(disk.isAttached());
    QFile backing(disk.imagePath());
    ASSERT_TRUE(backing.open(QIODevice::ReadOnly));
    EXPECT_TRUE(backing.read(bytes.size()) == bytes);

    // The record is stale now: its disk is gone.
    EXPECT_THROW(engine.flashImage(image, *target, false), DiskOperationError);
}

// A program keeps the disk open to the end: the image is written and synced, and the eject
// waits for that program. The flash is done and says so, in the words an eject that waits has
// everywhere else (never the writer's "does not fit", whose exit code the disk tool's waiting
// eject shares), naming the holder whole: a line break in its name neither ends the disk tool's
// line nor changes who is named.
TEST(FlashThroughDiskTool, AFlashWhoseEjectWaitsForAHolderIsWrittenAndSaysWhoHoldsIt)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    const vexa::test::TempHome home;
    const vexa::test::ScopedEnv language("LANGUAGE", QByteArray("en"));
    QTemporaryDir dir;
    // The holder's name is the name it was started by: a link to sleep of that name.
    const auto hostile = std::find_if(
        vexa::test::hostileNames().begin(), vexa::test::hostileNames().end(),
        [](const vexa::test::HostileName& n) { return QByteArray(n.what) == "line feed"; });
    ASSERT_NE(hostile, vexa::test::hostileNames().end());
    const struct {
        const char* what;
        QByteArray name;
    } cases[] = {{"sleep", "sleep"}, {hostile->what, hostile->bytes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(16);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        RemovableLoopSetting setting({disk.imagePath()});
        const auto target = recordFor(disk.device());
        ASSERT_TRUE(target) << "the scan does not list " << disk.device().toStdString();

        const QString imagePath = dir.filePath(QStringLiteral("held.img"));
        const QByteArray bytes = vexa::test::bytePattern(3 * 1024 * 1024 + 5);
        vexa::test::writeFile(imagePath, bytes);
        ImageFlashEngine engine(bundledTools());
        const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);

        // The holder reads the disk on its standard input and waits.
        const QByteArray link = QFile::encodeName(dir.path()) + '/' + c.name;
        ::unlink(link.constData());
        ASSERT_EQ(::symlink("/bin/sleep", link.constData()), 0);
        QProcess holder;
        holder.setStandardInputFile(disk.device());
        holder.start(QFile::decodeName(link), {QStringLiteral("600")});
        ASSERT_TRUE(holder.waitForStarted());
        const auto stopHolder = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });

        QString log;
        try {
            log = engine.flashImage(image, *target, false);
        } catch (const std::exception& e) {
            FAIL() << "the flash failed: " << e.what();
        }
        EXPECT_EQ(log.toStdString(),
                  QStringLiteral("held.img was written to %1 and synced. %2 is not ejected: it "
                                 "is still in use by %3 (PID %4) and will be detached when the "
                                 "last user closes it.")
                      .arg(disk.device(), target->id, QString::fromUtf8(c.name))
                      .arg(holder.processId())
                      .toStdString());
        EXPECT_TRUE(vexa::test::readFileHead(disk.imagePath(), bytes.size()) == bytes);

        // The disk tool's own line: the holders on one line, escaped as its other lines are.
        const auto again = vexa::test::run(diskutil(), {QStringLiteral("eject"), target->id});
        EXPECT_EQ(again.exitCode, 3) << again.err.toStdString();
        EXPECT_EQ(again.out.toStdString(), QByteArray(c.name).replace("\n", "\\012").toStdString() +
                                               " (PID " + std::to_string(holder.processId()) +
                                               ")\n");
    }
}

TEST(FlashThroughDiskTool, RefusesAReplacedDiskAndTheSystemDisk)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("a.img"));
    {
        QFile f(imagePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(vexa::test::bytePattern(4096));
    }
    ImageFlashEngine engine(bundledTools());
    const FlashImageInfo image = engine.inspectImage(imagePath, std::nullopt);

    std::optional<PhysicalDiskInfo> old;
    {
        LoopDisk first(16);
        ASSERT_TRUE(first.isValid()) << first.error().toStdString();
        RemovableLoopSetting setting({first.imagePath()});
        old = recordFor(first.device());
        ASSERT_TRUE(old);
    }
    // Another loop disk of the same size takes the place (often the same loop name).
    LoopDisk second(16);
    ASSERT_TRUE(second.isValid()) << second.error().toStdString();
    RemovableLoopSetting setting({second.imagePath()});
    const QByteArray before = [&] {
        QFile f(second.imagePath());
        f.open(QIODevice::ReadOnly);
        return f.read(4096);
    }();
    EXPECT_THROW(engine.flashImage(image, *old, false), DiskOperationError);
    QFile after(second.imagePath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_TRUE(after.read(4096) == before);

    // The disk that holds "/" is refused, whatever a record claims about it.
    const QList<PhysicalDiskInfo> disks = DiskDiscoveryEngine(diskutil()).scanAllDisks();
    const auto found = std::find_if(disks.cbegin(), disks.cend(), [](const PhysicalDiskInfo& d) {
        return d.id == QLatin1String("disk0");
    });
    ASSERT_NE(found, disks.cend());
    PhysicalDiskInfo system = *found;
    EXPECT_FALSE(ImageFlashEngine::validateFlashTarget(system, image).isSafeToFlash);
    system.isInternal = system.containsBootVolume = false;
    system.isRemovable = system.isEjectable = true;
    system.busProtocol = DiskBusProtocol::usb;
    EXPECT_THROW(engine.flashImage(image, system, true), DiskOperationError);
    system.id = QStringLiteral("/dev/disk0");
    EXPECT_THROW(engine.flashImage(image, system, true), DiskOperationError);
}

// A file system that does not answer stops a flash only where it may hold the image. Here it is
// an ext4 in use on a loop disk whose file lies on a FUSE volume that hangs, as another user's
// disk would be: an image stored on it is refused before anything runs, in words that say so,
// while an image on another file system passes every check as if nothing hung.
TEST(FlashThroughDiskTool, AFileSystemThatDoesNotAnswerStopsOnlyTheImagesItMayHold)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk stick(48);
    ASSERT_TRUE(stick.isValid()) << stick.error().toStdString();
    RemovableLoopSetting setting({stick.imagePath()});
    const auto target = recordFor(stick.device());
    ASSERT_TRUE(target) << "the scan does not list " << stick.device().toStdString();

    QTemporaryDir dir;
    ExtOverStalledVolume ext(dir);
    ASSERT_TRUE(ext.error().isEmpty()) << ext.error().toStdString();
    const QString held = ext.folder();
    const QByteArray bytes = vexa::test::bytePattern(3 * 1024 * 1024 + 5);
    const QString stalledImage = held + QStringLiteral("/held.img");
    const QString plainImage = dir.filePath(QStringLiteral("plain.img"));
    vexa::test::writeFile(stalledImage, bytes);
    vexa::test::writeFile(plainImage, bytes);
    // Read-only from now on: nothing of the ext4 waits to be written while the volume hangs.
    ASSERT_TRUE(vexa::test::run(QStringLiteral("/bin/mount"),
                                {QStringLiteral("-o"), QStringLiteral("remount,ro"), held})
                    .ok());
    ImageFlashEngine engine(bundledTools());
    const FlashImageInfo onStalled = engine.inspectImage(stalledImage, std::nullopt);
    const FlashImageInfo plain = engine.inspectImage(plainImage, std::nullopt);

    ext.volume().stall();
    // What the daemon last said of a file's attributes holds for a second.
    QThread::msleep(1500);
    for (const bool dryRun : {true, false}) {
        try {
            engine.flashImage(onStalled, *target, dryRun);
            ADD_FAILURE() << "an image on the silent file system is not refused";
        } catch (const DiskOperationError& e) {
            const QString text = e.localizedDescription();
            EXPECT_TRUE(text.contains(stick.device()) &&
                        text.contains(QStringLiteral("held.img")) &&
                        text.contains(QStringLiteral("does not answer")))
                << text.toStdString();
        }
    }
    QFile written(stick.imagePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_FALSE(written.read(bytes.size()) == bytes) << "written though refused";

    // The same checks as a write, short of writing (the write itself beside a hung volume is
    // the next test's).
    const QString dry = engine.flashImage(plain, *target, true);
    EXPECT_TRUE(dry.startsWith(QStringLiteral("[DRY-RUN OK] "))) << dry.toStdString();
}

// A flash beside a file system that does not answer ends, with the disk written: its sync is
// of the disk it wrote. A sync of every file system would wait for the ext4 here, whose
// unwritten data can only go to its loop disk's file on the hung FUSE volume.
TEST(FlashThroughDiskTool, AFlashBesideAFileSystemThatDoesNotAnswerEnds)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk stick(48);
    ASSERT_TRUE(stick.isValid()) << stick.error().toStdString();
    RemovableLoopSetting setting({stick.imagePath()});
    const auto target = recordFor(stick.device());
    ASSERT_TRUE(target) << "the scan does not list " << stick.device().toStdString();

    QTemporaryDir dir;
    ExtOverStalledVolume ext(dir);
    ASSERT_TRUE(ext.error().isEmpty()) << ext.error().toStdString();
    const QString held = ext.folder();
    const QByteArray bytes = vexa::test::bytePattern(3 * 1024 * 1024 + 5);
    const QString image = dir.filePath(QStringLiteral("plain.img"));
    vexa::test::writeFile(image, bytes);
    ImageFlashEngine engine(bundledTools());
    const FlashImageInfo plain = engine.inspectImage(image, std::nullopt);

    // Data the ext4 has not written yet, then the volume under it stops answering.
    vexa::test::writeFile(held + QStringLiteral("/unwritten"), bytes);
    ext.volume().stall();
    // Its failure, if it fails.
    auto flash = std::async(std::launch::async, [&] {
        try {
            engine.flashImage(plain, *target, false);
            return QString();
        } catch (const DiskOperationError& e) {
            return e.localizedDescription();
        }
    });
    const bool ended = flash.wait_for(std::chrono::seconds(25)) == std::future_status::ready;
    ext.volume().resume();
    EXPECT_TRUE(ended) << "the flash waits for the file system that does not answer";
    const QString failure = flash.get();
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    QFile written(stick.imagePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.read(bytes.size()) == bytes);
}

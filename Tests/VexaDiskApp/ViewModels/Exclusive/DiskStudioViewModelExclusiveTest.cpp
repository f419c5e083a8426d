// The view model's actions on external drives, for real: loop disks the test makes are
// reported as removable USB media (the disk tool's test hook).
// Eject-all goes through a copy of the bundle whose disk tool acts only on the test's disks.

#include "../DiskStudioTestKit.h"

#include "Models/DiskPersonName.h"
#include "System/VexaProcessRunner.h"
#include "Utilities/VexaPathBytes.h"
#include "Utilities/VexaShownText.h"
#include "VexaAnyNamesTemporaryDir.h"
#include "Views/Studio/StudioScreensModel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <fcntl.h>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;
using vexa::test::LoopDisk;
using vexa::test::RemovableLoopSetting;

namespace {

// Drives a view model built on the real disk engines through rescans, ejects, flashes, a mount,
// lock releases and a speed test on loop disks. Each test makes its disks, names their backing
// files in a RemovableLoopSetting and then asks for the ids the view model lists them by. Work
// started on the view model is waited for before its outcome is read from the toast, the flash log
// or the disk list. What was written is read from the backing files, which remain when a loop
// device is gone.
bool lists(const QList<PhysicalDiskInfo>& disks, const QString& id)
{
    return std::any_of(disks.cbegin(), disks.cend(),
                       [&](const PhysicalDiskInfo& d) { return d.id == id; });
}

} // namespace

// The steps build on each other: eject-all leaves the busy drive behind, that drive's own eject
// fills the lock list, the release ends the holder, and the same eject then succeeds.
TEST(DiskStudioExternalDrives, EjectAllReportsTheBusyDriveAndTheLockResolverFreesIt)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk busy(32), idle(32);
    ASSERT_TRUE(busy.isValid() && idle.isValid());
    ASSERT_TRUE(busy.makeFileSystem(busy.device(), u"ext4"_s));
    ASSERT_TRUE(idle.makeFileSystem(idle.device(), u"ext4"_s));
    const QString busyMount = busy.mount(busy.device());
    ASSERT_FALSE(busyMount.isEmpty());
    ASSERT_FALSE(idle.mount(idle.device()).isEmpty());
    RemovableLoopSetting setting({busy.imagePath(), idle.imagePath()});
    const QString busyId = vexa::test::bundledDiskIdForNode(busy.device());
    const QString idleId = vexa::test::bundledDiskIdForNode(idle.device());
    ASSERT_FALSE(busyId.isEmpty() || idleId.isEmpty());

    guiApplication(); // the holder's end is noticed through the event loop
    QProcess holder;
    // A process whose working directory lies on a mounted file system keeps it from being
    // unmounted, so this sleep is enough to make the drive busy. Ten minutes leave time for the
    // scans and ejects that need it alive.
    holder.setWorkingDirectory(busyMount);
    holder.start(u"/bin/sleep"_s, {u"600"_s});
    ASSERT_TRUE(holder.waitForStarted());
    // Covers a failed ASSERT, which returns early and would leave the sleep on the mount. Declared
    // after the disks, it runs before they are destroyed, so the mount is free by then.
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });

    QTemporaryDir dir;
    vexa::test::copyBundleWithDiskTool(dir.filePath(u"VexaDisk.app"_s),
                                       vexa::test::diskToolGuardedTo({busyId, idleId}));
    DiskStudioSystemEngines::ToolPaths tools = bundledTools();
    tools.diskutil = dir.filePath(u"VexaDisk.app/Contents/Helpers/diskutil"_s);
    Studio s(std::make_shared<DiskStudioSystemEngines>(tools), false);
    DiskStudioViewModel& vm = s.vm();

    ASSERT_TRUE(Studio::wait(vm.refreshAll(), 60000));
    EXPECT_TRUE(lists(vm.externalDisks(), busyId));
    EXPECT_TRUE(lists(vm.externalDisks(), idleId));
    const auto tile = s.tile();
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->priority, 64);
    EXPECT_TRUE(tile->titleEN.endsWith(u" External Drives"_s)) << tile->titleEN.toStdString();

    ASSERT_TRUE(Studio::wait(vm.ejectAllExternalDrives(), 120000));
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_TRUE(vm.toastMessage().startsWith(u"1 drive not ejected: "_s))
        << vm.toastMessage().toStdString();
    // section(..., 1) takes what follows the separator: from "1 drive not ejected: A. Ejected 1:
    // B" it leaves "B", so being named among the failures would not do for the idle drive. Without
    // the separator the result is empty and the check fails.
    EXPECT_TRUE(vm.toastMessage().section(u" Ejected 1: "_s, 1).contains(idle.device()))
        << "names the drive that went: " << vm.toastMessage().toStdString();
    EXPECT_TRUE(vm.toastMessage().contains(busy.device())) << "named by its node";
    EXPECT_FALSE(idle.isAttached());
    EXPECT_TRUE(busy.isAttached());
    EXPECT_FALSE(lists(vm.physicalDisks(), idleId)) << "rescanned";

    // The drive that stayed: its eject fails and leads to the process that holds it.
    ASSERT_TRUE(Studio::wait(vm.ejectDisk(busyId, u"Busy"_s), 60000));
    EXPECT_TRUE(vm.toastIsError());
    // The failed eject itself opens the locks tab, sets the target and fills the process list;
    // inspectLocks is not called here.
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::locks);
    EXPECT_EQ(vm.lockTargetPath(), busyMount);
    const qint32 pid = qint32(holder.processId());
    const auto record = std::find_if(vm.lockProcesses().cbegin(), vm.lockProcesses().cend(),
                                     [&](const VolumeLockProcess& p) { return p.pid == pid; });
    ASSERT_NE(record, vm.lockProcesses().cend());
    ASSERT_TRUE(Studio::wait(vm.releaseLockProcess(*record, true), 60000));
    EXPECT_FALSE(vm.toastIsError()) << vm.toastMessage().toStdString();
    EXPECT_TRUE(Studio::waitUntil([&] { return holder.state() == QProcess::NotRunning; }));

    ASSERT_TRUE(lists(vm.physicalDisks(), busyId));
    // The same call as the one that failed, with the holder gone. The toast uses the name given
    // here, not the id.
    ASSERT_TRUE(Studio::wait(vm.ejectDisk(busyId, u"Busy"_s), 60000));
    EXPECT_EQ(vm.toastMessage(), u"Safely ejected Busy."_s);
    EXPECT_FALSE(busy.isAttached());
}

// One image goes through three runs with the same target and typed id. The dry run and the wrong
// checksum come first because they must leave the disk attached and empty; the real write ends
// with an eject.
TEST(DiskStudioExternalDrives, FlashesALoopDiskAfterADryRunAndAChecksumCheck)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk disk(48);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    RemovableLoopSetting setting({disk.imagePath()});
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());

    QTemporaryDir dir;
    const QString imagePath = dir.filePath(u"usb stick.img"_s);
    // 5 MiB plus 777 bytes is 5243657, which leaves 265 bytes after the last full 512-byte sector.
    // A writer that handled only whole sectors would lose that tail, and the comparison at the end
    // would show it.
    const QByteArray bytes = vexa::test::bytePattern(5 * 1024 * 1024 + 777);
    vexa::test::writeFile(imagePath, bytes);
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    DiskStudioViewModel& vm = s.vm();
    ASSERT_TRUE(Studio::wait(vm.refreshAll(), 60000));
    vm.setSelectedFlashDiskID(id);
    ASSERT_TRUE(vm.selectedFlashTargetDisk()) << "the scan lists the loop disk";
    vm.loadFlashImage(imagePath);
    // The hash runs in the background, and its end does not tell whether it worked. The selected
    // image is therefore asserted before it is dereferenced.
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }, 60000));
    ASSERT_TRUE(vm.selectedFlashImage());
    EXPECT_EQ(vm.selectedFlashImage()->sha256Hex, digest);
    EXPECT_EQ(vm.hashProgress(), 1.0);
    vm.setFlashConfirmTypedID(id);

    // A dry run shows the command that would run and writes nothing.
    vm.setFlashDryRunMode(true);
    ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash(), 60000));
    EXPECT_EQ(vm.toastMessage(), u"Dry-Run validated safely."_s);
    EXPECT_TRUE(vm.flashLogOutput().startsWith(u"[DRY-RUN OK] "_s));
    // The blank on both sides keeps /dev/loop1 from matching /dev/loop10.
    EXPECT_TRUE(vm.flashLogOutput().contains(u" of="_s + disk.device() + u" "_s))
        << vm.flashLogOutput().toStdString();
    EXPECT_TRUE(disk.isAttached());
    EXPECT_EQ(vexa::test::readFileHead(disk.imagePath(), 4096), QByteArray(4096, '\0'));

    // A checksum that does not match stops the write.
    vm.setFlashDryRunMode(false);
    // A SHA-256 is 32 bytes, or 64 hex digits, so this text has the right length and is refused
    // for its value, not its form.
    vm.updateExpectedSHA256(QString(64, u'0'));
    ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash(), 60000));
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_TRUE(vm.toastMessage().contains(u"SHA-256 checksum mismatch"_s))
        << vm.toastMessage().toStdString();
    EXPECT_EQ(vm.flashLogOutput(), vm.toastMessage());
    EXPECT_EQ(vexa::test::readFileHead(disk.imagePath(), 4096), QByteArray(4096, '\0'));

    // The right one (in capitals) lets it through.
    const PhysicalDiskInfo flashed = *vm.selectedFlashTargetDisk();
    vm.updateExpectedSHA256(digest.toUpper());
    ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash(), 300000));
    EXPECT_EQ(vm.toastMessage(), u"Flashed usb stick.img to "_s + disk.device() + u"."_s);
    EXPECT_FALSE(vm.toastIsError());
    // The disk tool's lines name the drive as the messages do, not by the tool's identifier.
    EXPECT_TRUE(
        vm.flashLogOutput().endsWith(u"Disk "_s + DiskPersonName::of(flashed) + u" ejected"_s))
        << vm.flashLogOutput().toStdString();
    EXPECT_FALSE(vm.flashLogOutput().contains(id)) << vm.flashLogOutput().toStdString();
    EXPECT_FALSE(disk.isAttached());
    // The disk is detached by now, so the data is compared in the backing file. EXPECT_TRUE with
    // == keeps five megabytes of bytes out of a failure message.
    EXPECT_TRUE(vexa::test::readFileHead(disk.imagePath(), bytes.size()) == bytes);
    EXPECT_FALSE(lists(vm.physicalDisks(), id)) << "rescanned";
    EXPECT_FALSE(vm.selectedFlashTargetDisk()) << "a target that is gone is no target";
}

// A chosen target that goes away is never swapped for another disk, and nothing is written:
// neither to the disk that stays, nor to a disk that takes the departed one's node.
TEST(DiskStudioExternalDrives, ATargetThatLeavesIsNeitherReplacedNorWritten)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    // The first two cases rescan after the disk has gone, so the view model knows. The third does
    // not, so its list still shows the old disk at a node that now belongs to another one.
    enum class Leaves { whileTheSheetIsOpen, beforeTheSheetOpens, forAnotherDiskAtItsNode };
    const struct {
        const char* what;
        Leaves leaves;
    } cases[] = {
        {"leaves while the sheet is open", Leaves::whileTheSheetIsOpen},
        {"leaves before the sheet opens", Leaves::beforeTheSheetOpens},
        {"another disk takes its node before the confirmation", Leaves::forAnotherDiskAtItsNode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString otherFile = dir.filePath(u"other disk.img"_s);
        LoopDisk a(16), b(16);
        ASSERT_TRUE(a.isValid() && b.isValid());
        // otherFile does not exist yet; the third case makes it. It is named already here so that
        // the replacement disk counts as removable too and cannot be refused for lacking that.
        RemovableLoopSetting setting({a.imagePath(), b.imagePath(), otherFile});
        const QString aId = vexa::test::bundledDiskIdForNode(a.device());
        const QString bId = vexa::test::bundledDiskIdForNode(b.device());
        ASSERT_FALSE(aId.isEmpty() || bId.isEmpty());
        const QString imagePath = dir.filePath(u"stick.img"_s);
        vexa::test::writeFile(imagePath, vexa::test::bytePattern(1024 * 1024 + 5));
        const QByteArray zeros(64 * 1024, '\0');

        Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
        DiskStudioViewModel& vm = s.vm();
        StudioScreensModel screens(&vm);
        ASSERT_TRUE(Studio::wait(vm.refreshAll(), 60000));
        vm.loadFlashImage(imagePath);
        ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }, 60000));
        vm.setSelectedFlashDiskIDText(bId);
        ASSERT_TRUE(vm.selectedFlashTargetDisk());
        const QString bNode = b.device();
        const auto openSheetAndType = [&] {
            vm.setFlashConfirmTypedID(QString());
            vm.setShowFlashConfirmationSheet(true);
            vm.setFlashConfirmTypedID(bId);
        };
        const auto rescanUntilGone = [&] {
            // Up to 50 rescans with 100 ms between them, about five seconds of pauses, because a
            // detached disk may take a moment to leave the list. If it is gone at the first check,
            // no rescan is made.
            for (int i = 0; i < 50 && lists(vm.physicalDisks(), bId); ++i) {
                ASSERT_TRUE(Studio::wait(vm.refreshAll(), 60000));
                if (lists(vm.physicalDisks(), bId))
                    QThread::msleep(100);
            }
            ASSERT_FALSE(lists(vm.physicalDisks(), bId));
        };

        switch (c.leaves) {
        case Leaves::whileTheSheetIsOpen:
            openSheetAndType();
            b.detach();
            rescanUntilGone();
            break;
        case Leaves::beforeTheSheetOpens:
            b.detach();
            rescanUntilGone();
            EXPECT_FALSE(screens.flashButton().value(u"isEnabled"_s).toBool());
            openSheetAndType();
            break;
        case Leaves::forAnotherDiskAtItsNode: {
            openSheetAndType();
            b.detach();
            vexa::test::writeFile(otherFile, QByteArray(16 * 1024 * 1024, '\0'));
            // At the node the departed disk had, before any rescan.
            QProcess losetup;
            // Naming the node makes losetup attach there or fail, instead of picking the next free
            // loop device; the case means nothing at another node.
            losetup.start(u"/sbin/losetup"_s, {bNode, otherFile});
            ASSERT_TRUE(losetup.waitForFinished(30000) && losetup.exitCode() == 0)
                << "the node was taken meanwhile: " << losetup.readAllStandardError().toStdString();
            break;
        }
        }
        const auto detachOther =
            qScopeGuard([&] { vexa::test::detachLoopBackedBy(bNode, otherFile); });

        // Whatever is typed, the confirmation writes nothing.
        if (c.leaves != Leaves::forAnotherDiskAtItsNode) {
            EXPECT_TRUE(vm.showFlashConfirmationSheet());
            EXPECT_FALSE(vm.selectedFlashTargetDisk());
            // The choice and the target are separate: the id stays that of the departed disk,
            // while the target it leads to is empty.
            EXPECT_EQ(vm.selectedFlashDiskIDText(), bId) << "still the chosen one";
            EXPECT_EQ(screens.confirmationTargetLine(), QString()) << "no other disk shown";
            // Two forms are accepted: the node alone at the start, or a name followed by the node
            // in brackets, as in "Stick (/dev/loop5) is no longer".
            EXPECT_TRUE(screens.departedTargetNotice().startsWith(bNode + u" is no longer"_s) ||
                        screens.departedTargetNotice().contains(u"("_s + bNode + u")"_s))
                << screens.departedTargetNotice().toStdString();
            EXPECT_TRUE(screens.showsConfirmButton());
            // The departed disk's id, the remaining disk's id and its node. The flash is called
            // each time although the button is disabled, so the refusal does not hang on the
            // screen alone.
            for (const QString& typed : {bId, aId, a.device()}) {
                vm.setFlashConfirmTypedID(typed);
                EXPECT_FALSE(screens.isConfirmEnabled()) << typed.toStdString();
                ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash(), 60000));
            }
            EXPECT_FALSE(vm.isFlashing());
        } else {
            ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash(), 120000));
            EXPECT_TRUE(vm.toastIsError()) << vm.toastMessage().toStdString();
            EXPECT_EQ(vm.flashLogOutput(), vm.toastMessage());
            EXPECT_EQ(vexa::test::readFileHead(otherFile, zeros.size()), zeros)
                << "the disk at the node is not the one confirmed";
            // The writer is told which disk it confirmed: a number that is not the one at the
            // node now refuses the write, whatever the disk list said.
            const auto listed =
                std::find_if(vm.physicalDisks().cbegin(), vm.physicalDisks().cend(),
                             [&](const PhysicalDiskInfo& d) { return d.id == aId; });
            ASSERT_NE(listed, vm.physicalDisks().cend());
            const auto sequence = ImageFlashEngine::diskSequenceOf(a.device());
            ASSERT_TRUE(sequence) << "the kernel numbers the disks";
            const DiskStudioSystemEngines engines(bundledTools());
            // Called past the view model with a disk that is listed and attached, so the number is
            // all that is wrong. With sequence 41, the write asking for 42 must throw, and the dry
            // run with 41 must show " diskseq=41 ". Neither writes, which the zeros check after
            // the branches relies on.
            EXPECT_THROW(
                engines.flashImage(*vm.selectedFlashImage(), *listed, false, *sequence + 1),
                DiskOperationError);
            const QString dryRun =
                engines.flashImage(*vm.selectedFlashImage(), *listed, true, *sequence);
            EXPECT_TRUE(dryRun.contains(u" diskseq="_s + QString::number(*sequence) + u" "_s))
                << dryRun.toStdString();
        }
        EXPECT_EQ(vexa::test::readFileHead(a.imagePath(), zeros.size()), zeros)
            << "the disk that stayed is untouched";
        EXPECT_TRUE(a.isAttached());
    }
}

// A volume labelled with a byte that is no UTF-8, mounted by root at a folder named by that
// label, and an image whose name holds such a byte, a line break and U+202E: from the disk
// tool's list to the mount, the lock scan and release, the speed test and the flash, each path
// reaches the system as its own bytes, and people are shown the byte as \xNN (never U+FFFD).
TEST(DiskStudioExternalDrives, PathsWithBytesThatAreNoUtf8AreUsedAsTheyAre)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    LoopDisk disk(64);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s)) << disk.error().toStdString();
    // The label's bytes as the shell makes them (a QProcess argument would lose the byte).
    ASSERT_EQ(VexaProcessRunner::run(u"/bin/sh"_s,
                                     {u"-c"_s, u"/sbin/e2label \"$1\" \"$(printf 'caf\\377')\""_s,
                                      u"label"_s, disk.device()})
                  .exitCode,
              0);
    RemovableLoopSetting setting({disk.imagePath()});
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());
    const QString label = u"caf"_s + QChar(char16_t(0xDCFF));

    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    DiskStudioViewModel& vm = s.vm();
    // Looks the volume up again on each call, since a rescan can replace the list. The file system
    // fills the whole disk without partitions, so the volume's node is the disk's own.
    const auto volume = [&]() -> std::optional<DiskVolumeInfo> {
        for (const PhysicalDiskInfo& d : vm.physicalDisks())
            for (const DiskVolumeInfo& v : d.volumes)
                if (v.deviceNode == disk.device())
                    return v;
        return std::nullopt;
    };
    // Rescans until the new label shows. The order of the && matters: volume() must hold a value
    // before its name is read.
    ASSERT_TRUE(Studio::waitUntil(
        [&] { return Studio::wait(vm.refreshAll(), 60000) && volume() && volume()->name == label; },
        60000));
    const QString volumeID = volume()->id;
    ASSERT_TRUE(Studio::wait(vm.mountVolume(volumeID, label), 60000));
    EXPECT_EQ(vm.toastMessage(), u"Mounted caf\\xff."_s);
    ASSERT_TRUE(Studio::wait(vm.refreshAll(), 60000));
    ASSERT_TRUE(volume() && volume()->mountPoint);
    const QString point = *volume()->mountPoint;
    // Declared before the holder's guard, so it runs after it: with the holder still in the
    // volume, the unmount would fail as busy. The result is ignored, as a finished flash leaves
    // nothing to unmount.
    const auto unmount = qScopeGuard([&] {
        VexaProcessRunner::run(vexa::test::bundleHelper(u"diskutil"_s), {u"unmount"_s, volumeID});
    });
    EXPECT_TRUE(point.startsWith(u"/media/"_s + label)) << vexaShownText(point).toStdString();
    EXPECT_FALSE(vexaCanonicalPath(point).isEmpty()) << "the folder the kernel knows";

    // A shell working in the volume.
    guiApplication();
    QProcess holder;
    // base64 keeps the path plain ASCII in the argument, and the shell turns it back into bytes.
    // exec replaces the shell with sleep under the same process id, so processId() stays right.
    holder.start(u"/bin/sh"_s,
                 {u"-c"_s, u"cd \"$(printf '%s' \"$0\" | base64 -d)\" && exec /bin/sleep 600"_s,
                  QString::fromLatin1(detail::encodeUtf8Losslessly(point).toBase64())});
    ASSERT_TRUE(holder.waitForStarted());
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    const qint32 pid = qint32(holder.processId());
    // waitForStarted only tells that the shell runs. The cwd link shows that cd worked, the exe
    // link that sleep has taken over; a scan before that could miss the process.
    ASSERT_TRUE(Studio::waitUntil([&] {
        return vexaCanonicalPath(u"/proc/%1/cwd"_s.arg(pid)) == point &&
               vexaCanonicalPath(u"/proc/%1/exe"_s.arg(pid)).endsWith(u"/sleep"_s);
    }));

    // The image, named by all of it.
    vexa::test::AnyNamesTemporaryDir dir;
    const QByteArray imageBytes =
        QFile::encodeName(dir.path()) + "/pattern\nnew\xe2\x80\xae\xff.img";
    const QString imagePath =
        detail::decodeUtf8Losslessly(imageBytes.constData(), imageBytes.size());
    const QByteArray bytes = vexa::test::bytePattern(3 * 1024 * 1024 + 5);
    {
        QFile file;
        // Opened by its raw bytes and then handed to QFile, which closes the descriptor at the end
        // of the block. The data is thus flushed before the view model reads the file.
        const int fd =
            ::open(imageBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    vm.loadFlashImage(imagePath);
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }, 60000));
    ASSERT_TRUE(vm.selectedFlashImage()) << vm.toastMessage().toStdString();
    EXPECT_EQ(
        vm.selectedFlashImage()->sha256Hex,
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    vm.setSelectedFlashDiskID(id);
    ASSERT_TRUE(vm.selectedFlashTargetDisk());
    vm.setFlashConfirmTypedID(id);

    // While the shell works there, the flash is refused as busy, the folder named by its byte.
    ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash(), 120000));
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_TRUE(vm.toastMessage().contains(u"/media/caf\\xff"_s))
        << vm.toastMessage().toStdString();
    EXPECT_FALSE(vm.toastMessage().contains(QChar(0xFFFD))) << vm.toastMessage().toStdString();
    EXPECT_TRUE(disk.isAttached());

    // The lock resolver finds the shell there and releases it.
    ASSERT_TRUE(Studio::wait(vm.inspectLocks(point), 60000));
    EXPECT_EQ(vm.lockTargetPath(), point);
    const auto record = std::find_if(vm.lockProcesses().cbegin(), vm.lockProcesses().cend(),
                                     [&](const VolumeLockProcess& p) { return p.pid == pid; });
    ASSERT_NE(record, vm.lockProcesses().cend()) << vm.toastMessage().toStdString();
    EXPECT_EQ(record->lockedPath, point);
    ASSERT_TRUE(Studio::wait(vm.releaseLockProcess(*record, false), 60000));
    EXPECT_TRUE(Studio::waitUntil([&] { return holder.state() == QProcess::NotRunning; }));

    // The speed test runs on the volume.
    vm.setBenchmarkTargetPath(point);
    // The speed test has to come before the flash, which overwrites the file system it runs on.
    vm.setBenchmarkSizeMB(8);
    vm.startBenchmark();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }, 300000));
    ASSERT_FALSE(vm.benchmarkHistory().isEmpty()) << vm.toastMessage().toStdString();
    EXPECT_EQ(vm.benchmarkHistory().first().targetPath, point);
    EXPECT_FALSE(vm.toastIsError()) << vm.toastMessage().toStdString();

    // Now free, the image goes onto the disk.
    ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash(), 300000));
    EXPECT_EQ(vm.toastMessage(),
              u"Flashed pattern\\x0anew\\u202e\\xff.img to "_s + disk.device() + u"."_s);
    EXPECT_FALSE(vm.toastIsError());
    EXPECT_TRUE(vexa::test::readFileHead(disk.imagePath(), bytes.size()) == bytes);
}

// Flasher actions over fake engines.

#include "DiskStudioTestKit.h"

#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"

#include <QThread>
#include <atomic>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

const QString kImage = u"/images/ubuntu.iso"_s;

// A studio with disk4 chosen as the target and ubuntu.iso loaded and hashed.
void prepare(Studio& s)
{
    s.fake().disks = {usbDisk(u"disk4"_s)};
    ASSERT_TRUE(Studio::wait(s.vm().refreshAll()));
    ASSERT_EQ(s.vm().selectedFlashDiskID(), u"disk4"_s);
    s.vm().loadFlashImage(kImage);
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().isComputingHash(); }));
    ASSERT_TRUE(s.vm().selectedFlashImage()->sha256Hex);
}

// Waits on the worker thread until `token` is cancelled (or half a minute passes).
void waitForCancel(VexaProcessCancellation* token)
{
    for (int i = 0; i < 3000 && !token->isCancelled(); ++i)
        QThread::msleep(10);
}

} // namespace

TEST(DiskStudioFlashImage, AnImageThatCannotBeReadChangesNothing)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    vm.loadFlashImage(u"/images/a.iso"_s);
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    vm.setActiveTab(DiskWorkspaceTab::drives);
    const auto before = vm.selectedFlashImage();
    const double progress = vm.hashProgress();

    vm.loadFlashImage(u"/images/missing.iso"_s);
    EXPECT_EQ(vm.toastMessage(), u"No such image"_s);
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_EQ(vm.selectedFlashImage(), before);
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::drives);
    EXPECT_FALSE(vm.isComputingHash());
    EXPECT_EQ(vm.hashProgress(), progress);
    EXPECT_EQ(s.fake().count(u"hash"_s), 1);
}

TEST(DiskStudioFlashImage, HashProgressArrivesInOrderAndTheChecksumIsCarried)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    Gate gate;
    s.fake().onHash = [&](const QString&, VexaProcessCancellation*,
                          const std::function<void(double)>& progress) {
        for (int i = 1; i <= 200; ++i)
            progress(i / 200.0);
        gate.wait();
        return u"abc123"_s;
    };
    QList<double> seen;
    QObject::connect(&vm, &DiskStudioViewModel::hashProgressChanged, &vm,
                     [&] { seen << vm.hashProgress(); });
    vm.updateExpectedSHA256(u"ABC"_s);
    vm.loadFlashImage(kImage);
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::flasher);
    EXPECT_TRUE(vm.isComputingHash());
    ASSERT_TRUE(vm.selectedFlashImage());
    EXPECT_EQ(vm.selectedFlashImage()->expectedSHA256, u"ABC"_s);
    EXPECT_FALSE(vm.selectedFlashImage()->sha256Hex);

    ASSERT_TRUE(Studio::waitUntil([&] { return vm.hashProgress() == 1.0; }));
    vm.updateExpectedSHA256(u"abc123"_s); // pasted while the hash runs
    gate.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    ASSERT_EQ(seen.size(), 200);
    for (int i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], (i + 1) / 200.0) << "report " << i;
    EXPECT_EQ(vm.selectedFlashImage()->sha256Hex, u"abc123"_s);
    EXPECT_EQ(vm.selectedFlashImage()->expectedSHA256, u"abc123"_s);
    EXPECT_EQ(vm.selectedFlashImage()->checksumStatus(), ChecksumMatchStatus::matched);
    EXPECT_EQ(vm.selectedFlashImageRecord().value(u"checksumStatus"_s).toString(), u"matched"_s);
}

TEST(DiskStudioFlashImage, ANewImageStopsTheOldHashAndItsLateReports)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    Gate second;
    std::atomic<bool> oldWasCancelled = false;
    s.fake().onHash = [&](const QString& path, VexaProcessCancellation* token,
                          const std::function<void(double)>& progress) -> QString {
        if (path.endsWith(u"old.iso"_s)) {
            progress(0.3);
            waitForCancel(token);
            oldWasCancelled = token->isCancelled();
            progress(0.9); // late
            throw VexaProcessError::cancelled();
        }
        second.wait();
        progress(0.5);
        return u"new-digest"_s;
    };
    vm.loadFlashImage(u"/images/old.iso"_s);
    ASSERT_TRUE(Studio::waitUntil([&] { return vm.hashProgress() == 0.3; }));
    QList<double> seen;
    QObject::connect(&vm, &DiskStudioViewModel::hashProgressChanged, &vm,
                     [&] { seen << vm.hashProgress(); });
    vm.loadFlashImage(u"/images/new.iso"_s);
    ASSERT_TRUE(Studio::waitUntil([&] { return oldWasCancelled.load(); }));
    Studio::waitUntil([] { return false; }, 200); // let the old run's last words arrive
    EXPECT_TRUE(vm.isComputingHash()) << "the old hash's end does not end the new one";
    EXPECT_EQ(vm.toastMessage(), QString()) << "a stopped hash is no error";
    second.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    EXPECT_EQ(seen, (QList<double>{0.0, 0.5}));
    EXPECT_EQ(vm.selectedFlashImage()->fileName, u"new.iso"_s);
    EXPECT_EQ(vm.selectedFlashImage()->sha256Hex, u"new-digest"_s);
}

TEST(DiskStudioFlashImage, AFailedHashEndsWithAnErrorToast)
{
    Studio s;
    s.fake().onHash = [](const QString&, VexaProcessCancellation*,
                         const std::function<void(double)>&) -> QString {
        throw DiskOperationError::vaultOperationFailed(u"read error"_s);
    };
    s.vm().loadFlashImage(kImage);
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().isComputingHash(); }));
    EXPECT_EQ(s.vm().toastMessage(), u"read error"_s);
    EXPECT_TRUE(s.vm().toastIsError());
    EXPECT_FALSE(s.vm().selectedFlashImage()->sha256Hex);
}

TEST(DiskStudioFlashImage, TheTypedChecksumIsCopiedIntoTheImage)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    vm.updateExpectedSHA256(u"ff00"_s);
    EXPECT_EQ(vm.expectedSHA256Input(), u"ff00"_s);
    EXPECT_FALSE(vm.selectedFlashImage());
    prepare(s);
    vm.updateExpectedSHA256(u" AB \n"_s);
    EXPECT_EQ(vm.selectedFlashImage()->expectedSHA256, u" AB \n"_s);
    vm.updateExpectedSHA256(QString());
    ASSERT_TRUE(vm.selectedFlashImage()->expectedSHA256.has_value()) << "empty, not absent";
    EXPECT_EQ(*vm.selectedFlashImage()->expectedSHA256, QString());
    EXPECT_EQ(vm.selectedFlashImage()->sha256Hex, u"digest-of-ubuntu.iso"_s);
}

TEST(DiskStudioFlash, Outcomes)
{
    struct Case {
        const char* what;
        QString typed;
        bool dryRun;
        std::function<QString(const FlashImageInfo&, const PhysicalDiskInfo&, bool)> engine;
        QString en, tr; // the toast; empty: none
        bool error;
        QString log;
        QStringList engineCalls;
        bool rescans;
    };
    const auto silent = [](const FlashImageInfo&, const PhysicalDiskInfo&, bool) {
        return QString();
    };
    const Case cases[] = {
        {"typed another disk",
         u"disk5"_s,
         false,
         silent,
         u"Type disk4 exactly to confirm."_s,
         u"Onaylamak için tam olarak disk4 yazın."_s,
         true,
         {},
         {},
         false},
        {"typed in capitals",
         u"DISK4"_s,
         true,
         silent,
         u"Type disk4 exactly to confirm."_s,
         u"Onaylamak için tam olarak disk4 yazın."_s,
         true,
         {},
         {},
         false},
        {"dry run",
         u" disk4\n"_s,
         true,
         [](const FlashImageInfo&, const PhysicalDiskInfo&, bool) {
             return u"[DRY-RUN OK] dd if=ubuntu.iso"_s;
         },
         u"Dry-Run validated safely."_s,
         u"Kuru çalıştırma başarıyla doğrulandı."_s,
         false,
         u"[DRY-RUN OK] dd if=ubuntu.iso"_s,
         {u"flash disk4 dry"_s},
         true},
        {"write with a silent tool",
         u"disk4"_s,
         false,
         silent,
         u"Flashed ubuntu.iso to /dev/sdz."_s,
         u"ubuntu.iso başarıyla /dev/sdz diskine yazıldı."_s,
         false,
         u"Completed flashing ubuntu.iso -> /dev/sdz"_s,
         {u"node disk4"_s, u"flash disk4 real"_s},
         true},
        {"write with the tool's output",
         u"disk4"_s,
         false,
         [](const FlashImageInfo&, const PhysicalDiskInfo&, bool) {
             return u"Disk disk4 ejected"_s;
         },
         u"Flashed ubuntu.iso to /dev/sdz."_s,
         u"ubuntu.iso başarıyla /dev/sdz diskine yazıldı."_s,
         false,
         u"Disk disk4 ejected"_s,
         {u"node disk4"_s, u"flash disk4 real"_s},
         true},
        {"failed write",
         u"disk4"_s,
         false,
         [](const FlashImageInfo&, const PhysicalDiskInfo&, bool) -> QString {
             throw DiskOperationError::vaultOperationFailed(u"Flash failed with exit 1."_s);
         },
         u"Flash failed with exit 1."_s,
         u"Flash failed with exit 1."_s,
         true,
         u"Flash failed with exit 1."_s,
         {u"node disk4"_s, u"flash disk4 real"_s},
         false},
    };
    for (const Case& c : cases) {
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            prepare(s);
            const int scans = s.fake().count(u"scan"_s);
            const int before = int(s.fake().calls().size());
            s.fake().onFlash = c.engine;
            vm.setFlashDryRunMode(c.dryRun);
            vm.setShowFlashConfirmationSheet(true);
            vm.setFlashConfirmTypedID(c.typed);
            const QFuture<void> done = vm.executeValidatedFlash();
            EXPECT_EQ(vm.showFlashConfirmationSheet(), c.engineCalls.isEmpty())
                << "the sheet closes only for a run";
            ASSERT_TRUE(Studio::wait(done));
            EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? c.en : c.tr);
            EXPECT_EQ(vm.toastIsError(), c.error);
            EXPECT_EQ(vm.flashLogOutput(), c.log);
            EXPECT_EQ(s.fake().calls().mid(before).filter(u"flash"_s).size() +
                          s.fake().calls().mid(before).filter(u"node"_s).size(),
                      c.engineCalls.size());
            for (const QString& call : c.engineCalls)
                EXPECT_TRUE(s.fake().calls().mid(before).contains(call)) << call.toStdString();
            EXPECT_EQ(s.fake().count(u"scan"_s) - scans, c.rescans ? 1 : 0);
            EXPECT_FALSE(vm.isFlashing());
        }
    }
}

TEST(DiskStudioFlash, NothingHappensWithoutAnImageOrATarget)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().disks = {usbDisk(u"disk4"_s)};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    vm.setFlashConfirmTypedID(u"disk4"_s);
    vm.setShowFlashConfirmationSheet(true);
    EXPECT_TRUE(vm.executeValidatedFlash().isFinished()); // no image
    vm.loadFlashImage(kImage);
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    vm.setSelectedFlashDiskID(u"disk9"_s);
    EXPECT_TRUE(vm.executeValidatedFlash().isFinished()); // no such target
    EXPECT_EQ(s.fake().count(u"flash"_s), 0);
    EXPECT_EQ(vm.toastMessage(), QString());
    EXPECT_TRUE(vm.showFlashConfirmationSheet());
}

TEST(DiskStudioFlash, AnUnfinishedChecksumStopsTheFlashAndAMismatchReachesTheVerdict)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    prepare(s);
    Gate gate;
    s.fake().onHash = [&](const QString&, VexaProcessCancellation*,
                          const std::function<void(double)>&) {
        gate.wait();
        return u"digest-of-ubuntu.iso"_s;
    };
    vm.updateExpectedSHA256(u"0123"_s);
    vm.loadFlashImage(kImage); // hashing again, with a checksum to compare
    vm.setFlashConfirmTypedID(u"disk4"_s);
    vm.setShowFlashConfirmationSheet(true);
    EXPECT_TRUE(vm.executeValidatedFlash().isFinished());
    EXPECT_EQ(vm.toastMessage(), u"Wait for the SHA-256 check to finish before flashing."_s);
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_TRUE(vm.showFlashConfirmationSheet());
    EXPECT_EQ(s.fake().count(u"flash"_s), 0);

    gate.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash()));
    ASSERT_EQ(s.fake().flashedImages.size(), 1);
    EXPECT_EQ(s.fake().flashedImages[0].checksumStatus(), ChecksumMatchStatus::mismatch)
        << "the engine judges the mismatch with the image it is given";
}

TEST(DiskStudioFlash, OneFlashAtATimeAndTheModeIsReadAtTheStart)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    prepare(s);
    Gate flashGate, scanGate;
    s.fake().onFlash = [&](const FlashImageInfo&, const PhysicalDiskInfo&, bool dryRun) {
        flashGate.wait();
        return dryRun ? u"[DRY-RUN OK] dd"_s : QString();
    };
    vm.setFlashDryRunMode(true);
    vm.setFlashConfirmTypedID(u"disk4"_s);
    const QFuture<void> first = vm.executeValidatedFlash();
    EXPECT_TRUE(vm.isFlashing());
    vm.setFlashDryRunMode(false);
    EXPECT_TRUE(vm.executeValidatedFlash().isFinished()) << "refused while one runs";
    s.fake().onScan = [&] {
        scanGate.wait();
        return s.fake().disks;
    };
    flashGate.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.toastMessage().isEmpty(); }));
    EXPECT_EQ(vm.toastMessage(), u"Dry-Run validated safely."_s);
    EXPECT_TRUE(vm.isFlashing()) << "until the rescan is done";
    scanGate.open();
    ASSERT_TRUE(Studio::wait(first));
    EXPECT_FALSE(vm.isFlashing());
    EXPECT_EQ(s.fake().count(u"flash"_s), 1);
}

// Flasher actions over fake engines, and image loads over the real ones.

#include "DiskStudioTestKit.h"

#include "Models/FlashImageFile.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Views/Presenters/ImageFlasherPresenter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QThread>
#include <atomic>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

namespace {

// Tests the path from choosing a disk image to writing it to a disk: loadFlashImage has the image
// inspected and then hashed on worker threads, and executeValidatedFlash checks image, target and
// typed identifier before it calls the engine. Most tests replace the fake engine's function hooks
// and read its call log; the last two run the real engines over files in a temporary directory.
// Gates hold a worker at a known point so that the state in between can be checked, and a gate has
// to be opened before the test waits for the held work to end. Atomics carry what the workers saw
// back to the test thread.
const QString kImage = u"/images/ubuntu.iso"_s;

// A studio with disk4 chosen as the target and ubuntu.iso loaded and hashed.
void prepare(Studio& s)
{
    // The disk has to be in the fake before the scan. As the one disk found, it becomes the flash
    // target by itself, which is why no caller selects it. The function returns void because
    // gtest's ASSERT macros need that.
    s.fake().disks = {usbDisk(u"disk4"_s)};
    ASSERT_TRUE(Studio::wait(s.vm().refreshAll()));
    ASSERT_EQ(s.vm().selectedFlashDiskID(), u"disk4"_s);
    s.vm().loadFlashImage(kImage);
    // isComputingHash is true from the start of the inspection to the end of the hash, so this one
    // wait covers the whole load.
    ASSERT_TRUE(Studio::waitUntil([&] { return !s.vm().isComputingHash(); }));
    ASSERT_TRUE(s.vm().selectedFlashImage()->sha256Hex);
}

// Waits on the worker thread until `token` is cancelled (or half a minute passes).
void waitForCancel(VexaProcessCancellation* token)
{
    // 3000 rounds of 10 ms make 30 seconds. The limit keeps a worker from hanging for good when
    // nobody cancels; callers read isCancelled() afterwards to tell a cancel from a timeout.
    for (int i = 0; i < 3000 && !token->isCancelled(); ++i)
        QThread::msleep(10);
}

// Whether this process has the file open.
bool holdsOpen(const QString& path)
{
    // Linux keeps one symlink for each open descriptor here. QDir::System is needed to list links
    // whose target is no ordinary file, such as pipes and sockets. The targets are compared as
    // text, so the path must be absolute and spelled as the kernel reports it.
    const QDir fds(u"/proc/self/fd"_s);
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System))
        if (fd.symLinkTarget() == path)
            return true;
    return false;
}

} // namespace

// An image chosen after another that cannot be used leaves nothing to flash: the earlier image
// is no longer selected, its hash stops, and the flash button is off.
TEST(DiskStudioFlashImage, AnImageThatCannotBeReadLeavesNothingToFlash)
{
    // The first round has the earlier image's hash finished, the second has it held at a quarter,
    // so both a finished and a running load are replaced.
    for (const bool stillHashed : {false, true}) {
        SCOPED_TRACE(stillHashed ? "selected image still hashed" : "selected image hashed");
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        s.fake().disks = {usbDisk(u"disk4"_s)};
        ASSERT_TRUE(Studio::wait(vm.refreshAll()));
        Gate hashGate;
        // A plain pointer is enough: the worker sets it before it reports 0.25, and the test reads
        // it only after that report has shown up in the view model.
        VexaProcessCancellation* hashToken = nullptr;
        std::atomic<bool> hashReturned = false;
        if (stillHashed)
            s.fake().onHash = [&](const QString&, VexaProcessCancellation* token,
                                  const std::function<void(double)>& progress) {
                hashToken = token;
                progress(0.25);
                hashGate.wait();
                hashReturned = true;
                return u"digest-of-a.iso"_s;
            };
        vm.loadFlashImage(u"/images/a.iso"_s);
        // 0.25 has an exact binary form, so comparing the progress with == is sound here.
        ASSERT_TRUE(Studio::waitUntil(
            [&] { return stillHashed ? vm.hashProgress() == 0.25 : !vm.isComputingHash(); }));
        // Takes a new snapshot of the view model at each call, so the same lambda shows the button
        // before and after the failed load.
        const auto button = [&] {
            return ImageFlasherPresenter::flashButton(
                {vm.selectedFlashImage(), vm.selectedFlashTargetDisk(), vm.isFlashing(), false},
                VexaLanguage::en);
        };
        // In the second round the hash is still running, so the button does not wait for the
        // digest; executeValidatedFlash is what refuses an unfinished one.
        ASSERT_TRUE(button().isEnabled);
        // Loading a.iso went to the flasher. Going back to the drives first makes it visible below
        // if a failed load were to switch the workspace.
        vm.setActiveTab(DiskWorkspaceTab::drives);

        vm.loadFlashImage(u"/images/missing.iso"_s);
        EXPECT_TRUE(vm.isComputingHash()) << "busy while the image is inspected";
        ASSERT_TRUE(Studio::waitUntil([&] { return !vm.toastMessage().isEmpty(); }));
        EXPECT_EQ(vm.toastMessage(), u"No such image"_s);
        EXPECT_TRUE(vm.toastIsError());
        EXPECT_FALSE(vm.selectedFlashImage());
        EXPECT_FALSE(button().isEnabled);
        EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::drives);
        EXPECT_FALSE(vm.isComputingHash());
        EXPECT_EQ(vm.hashProgress(), 0.0);
        // Read while the gate still holds the hash inside onHash, so the token is still in use by
        // its run and the cancel cannot be mistaken for the hash's normal end.
        if (stillHashed)
            EXPECT_TRUE(hashToken->isCancelled()) << "the earlier image's hash stopped";

        hashGate.open();
        if (stillHashed) // its end, handed back to the GUI thread before the rescan's
            ASSERT_TRUE(Studio::waitUntil([&] { return hashReturned.load(); }) &&
                        Studio::wait(vm.refreshAll()));
        // With the right identifier typed and disk4 still the target, the missing image is the
        // only thing left that can stop the flash.
        vm.setFlashConfirmTypedID(u"disk4"_s);
        EXPECT_TRUE(Studio::wait(vm.executeValidatedFlash()));
        EXPECT_FALSE(vm.selectedFlashImage()) << "the earlier image's hash brings it not back";
        EXPECT_EQ(s.fake().count(u"flash"_s), 0);
    }
}

TEST(DiskStudioFlashImage, AnImageIsInspectedAndHashedOffTheGuiThread)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    s.fake().disks = {usbDisk(u"disk4"_s)};
    Gate inspection;
    std::atomic<QThread*> inspectedOn = nullptr, hashedOn = nullptr;
    // The hook hands back the checksum it was given at the start of the load, so a checksum typed
    // later can reach the image only through the view model.
    s.fake().onInspect = [&](const QString& path, const std::optional<QString>& expected,
                             VexaProcessCancellation*) {
        inspectedOn = QThread::currentThread();
        inspection.wait();
        return FlashImageInfo(path, u"ubuntu.iso"_s, 4096, DiskImageFormatKind::iso9660,
                              std::nullopt, expected);
    };
    // Copied before the hook is replaced. The wrapper calls this copy; calling s.fake().onHash
    // from inside would call the wrapper itself without end.
    const auto plainHash = s.fake().onHash;
    s.fake().onHash = [&](const QString& path, VexaProcessCancellation* token,
                          const std::function<void(double)>& progress) {
        hashedOn = QThread::currentThread();
        return plainHash(path, token, progress);
    };
    vm.loadFlashImage(kImage);
    // The call is logged although the gate still holds it, so a count of 1 means that the
    // inspection has begun and not that it is over.
    ASSERT_TRUE(Studio::waitUntil([&] { return s.fake().count(u"inspect"_s) == 1; }));

    // The inspection is held, yet the view model answers and its other work goes on.
    EXPECT_TRUE(vm.isComputingHash());
    EXPECT_EQ(vm.hashProgress(), 0.0);
    EXPECT_FALSE(vm.selectedFlashImage());
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::drives) << "no image to show yet";
    // This can finish only if the held inspection blocks neither the GUI thread nor the worker
    // that scans.
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_EQ(vm.externalDisks().size(), 1);
    // The inspection was called without this text. That the status below is matched shows that the
    // view model puts the newest typed checksum into the image when it takes it over.
    vm.updateExpectedSHA256(u"digest-of-ubuntu.iso"_s); // pasted while the image is read
    EXPECT_EQ(s.fake().count(u"hash"_s), 0);

    inspection.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    // The test body runs on the GUI thread, so its own current thread is the one the two workers
    // must differ from.
    EXPECT_NE(inspectedOn.load(), QThread::currentThread());
    EXPECT_NE(hashedOn.load(), QThread::currentThread());
    ASSERT_TRUE(vm.selectedFlashImage());
    EXPECT_EQ(vm.selectedFlashImage()->url, kImage);
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::flasher);
    EXPECT_EQ(vm.selectedFlashImage()->checksumStatus(), ChecksumMatchStatus::matched);
    EXPECT_EQ(vm.toastMessage(), QString());
}

TEST(DiskStudioFlashImage, AWorkspaceChosenWhileTheImageIsReadStays)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    Gate inspection;
    const auto plainInspect = s.fake().onInspect;
    // Held so that the workspace can change between the start of the load and its result.
    s.fake().onInspect = [&](const QString& path, const std::optional<QString>& expected,
                             VexaProcessCancellation* token) {
        inspection.wait();
        return plainInspect(path, expected, token);
    };
    vm.loadFlashImage(kImage);
    // In the test before, a finished load moved from the drives to the flasher. A workspace picked
    // during the load must win over that move.
    vm.setActiveTab(DiskWorkspaceTab::vaults);
    inspection.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    ASSERT_TRUE(vm.selectedFlashImage());
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::vaults);
}

TEST(DiskStudioFlashImage, TheLatestLoadWinsOverAnEarlierSlowOne)
{
    // The earlier inspection either stops at its token, or ignores it and answers late.
    for (const bool heedsToken : {true, false}) {
        SCOPED_TRACE(heedsToken ? "stops when told" : "answers late");
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        Gate lateAnswer;
        std::atomic<bool> oldWasCancelled = false, oldAnswered = false;
        // In both rounds the old run returns a valid image instead of throwing, even after its
        // cancel. So the view model itself has to drop a result that belongs to a replaced load.
        s.fake().onInspect = [&](const QString& path, const std::optional<QString>& expected,
                                 VexaProcessCancellation* token) {
            if (path.endsWith(u"old.iso"_s)) {
                if (heedsToken)
                    waitForCancel(token);
                else
                    lateAnswer.wait();
                oldWasCancelled = token->isCancelled();
                oldAnswered = true;
            }
            // The last part of the path becomes the file name: "/images/old.iso" gives "old.iso".
            return FlashImageInfo(path, path.section(u'/', -1), 4096, DiskImageFormatKind::iso9660,
                                  std::nullopt, expected);
        };
        vm.loadFlashImage(u"/images/old.iso"_s);
        ASSERT_TRUE(Studio::waitUntil([&] { return s.fake().count(u"inspect"_s) == 1; }));
        vm.loadFlashImage(u"/images/new.iso"_s);
        // In the second round the old inspection is still held at this point, so the new load must
        // run to its digest without waiting for the old one.
        ASSERT_TRUE(Studio::waitUntil(
            [&] { return vm.selectedFlashImage() && vm.selectedFlashImage()->sha256Hex; }));
        lateAnswer.open();
        ASSERT_TRUE(Studio::waitUntil([&] { return oldAnswered.load(); }));
        // The condition is never true, so this runs the event loop until the limit is used up. The
        // result is ignored on purpose: the wait only gives a late answer the chance to do harm
        // before the checks.
        Studio::waitUntil([] { return false; }, 200); // let the old run's last words arrive

        EXPECT_TRUE(oldWasCancelled);
        EXPECT_EQ(vm.selectedFlashImage()->fileName, u"new.iso"_s);
        EXPECT_EQ(vm.selectedFlashImage()->sha256Hex, u"digest-of-new.iso"_s);
        EXPECT_FALSE(vm.isComputingHash());
        EXPECT_EQ(vm.toastMessage(), QString()) << "a dropped load is no error";
        // Comparing the whole list checks the number of hash calls as well as the path, so a
        // second hash of new.iso would fail too.
        EXPECT_EQ(s.fake().calls().filter(u"hash"_s), QStringList{u"hash /images/new.iso"_s})
            << "the dropped image is never hashed";
    }
}

TEST(DiskStudioFlashImage, ClosingTheStudioStopsAnInspection)
{
    // Declared outside the inner scope because the worker may set it while the studio is being
    // destroyed or after that; it has to outlive the studio.
    std::atomic<bool> stopped = false;
    {
        Studio s;
        s.fake().onInspect = [&](const QString&, const std::optional<QString>&,
                                 VexaProcessCancellation* token) -> FlashImageInfo {
            // Without a cancel this gives up after its time limit and stores false, so the final
            // check fails instead of passing on a mere timeout.
            waitForCancel(token);
            stopped = token->isCancelled();
            throw VexaProcessError::cancelled();
        };
        s.vm().loadFlashImage(kImage);
        ASSERT_TRUE(Studio::waitUntil([&] { return s.fake().count(u"inspect"_s) == 1; }));
    }
    EXPECT_TRUE(Studio::waitUntil([&] { return stopped.load(); }));
}

TEST(DiskStudioFlashImage, HashProgressArrivesInOrderAndTheChecksumIsCarried)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    Gate gate;
    s.fake().onHash = [&](const QString&, VexaProcessCancellation*,
                          const std::function<void(double)>& progress) {
        // Sends 0.005, 0.01 and so on up to 1.0 without a pause, so reports pile up faster than
        // the GUI thread takes them. Merged, lost or reordered ones would show in the recorded
        // list.
        for (int i = 1; i <= 200; ++i)
            progress(i / 200.0);
        // Keeps the hash unfinished after its last report, so that the checksum can be changed
        // while progress is 1.0 and the digest is still absent.
        gate.wait();
        return u"abc123"_s;
    };
    QList<double> seen;
    // Reads the property at the moment of each signal, so the list holds one entry per change as a
    // bound view would see it.
    QObject::connect(&vm, &DiskStudioViewModel::hashProgressChanged, &vm,
                     [&] { seen << vm.hashProgress(); });
    // Typed before there is an image. The load must take it along, which the image's
    // expectedSHA256 shows once the inspection is done.
    vm.updateExpectedSHA256(u"ABC"_s);
    vm.loadFlashImage(kImage);
    ASSERT_TRUE(Studio::waitUntil([&] { return vm.selectedFlashImage().has_value(); }));
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::flasher);
    EXPECT_TRUE(vm.isComputingHash());
    ASSERT_TRUE(vm.selectedFlashImage());
    EXPECT_EQ(vm.selectedFlashImage()->expectedSHA256, u"ABC"_s);
    EXPECT_FALSE(vm.selectedFlashImage()->sha256Hex);

    ASSERT_TRUE(Studio::waitUntil([&] { return vm.hashProgress() == 1.0; }));
    vm.updateExpectedSHA256(u"abc123"_s); // pasted while the hash runs
    gate.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    // Exactly the 200 reports: progress is already 0 when the load starts, so the reset causes no
    // extra signal. Loading over a running hash does cause one, as the test with the old and new
    // image shows.
    ASSERT_EQ(seen.size(), 200);
    // Exact comparison works because both sides come from the same division: entry 0 is 1 / 200.0
    // and entry 199 is 200 / 200.0.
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
    // The old run plays the worst case: after its cancel it still reports progress and then ends
    // by throwing. The new run waits at the gate, so both late events arrive while the new hash is
    // unfinished.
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
    // Recording starts only after 0.3 has arrived, so the list holds nothing but what happens from
    // the second load on.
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
    // 0.0 is the reset from 0.3 made by the new load and 0.5 is the new hash's own report. The old
    // run's 0.9 must not stand between or after them.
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
    // A failed hash does not take the image away: it stays selected and only its digest is
    // missing. That differs from a failed inspection, which leaves no image.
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
    // The text is stored as typed, with its spaces and line break; nothing is trimmed when it is
    // copied into the image.
    vm.updateExpectedSHA256(u" AB \n"_s);
    EXPECT_EQ(vm.selectedFlashImage()->expectedSHA256, u" AB \n"_s);
    vm.updateExpectedSHA256(QString());
    ASSERT_TRUE(vm.selectedFlashImage()->expectedSHA256.has_value()) << "empty, not absent";
    EXPECT_EQ(*vm.selectedFlashImage()->expectedSHA256, QString());
    // Changing the expected checksum leaves the computed digest alone, so no new hash is needed to
    // compare against another value.
    EXPECT_EQ(vm.selectedFlashImage()->sha256Hex, u"digest-of-ubuntu.iso"_s);
}

TEST(DiskStudioFlash, Outcomes)
{
    // One row is one attempt on disk4 with ubuntu.iso, run once in English and once in Turkish
    // with a new studio each time.
    struct Case {
        const char* what;
        QString typed;
        bool dryRun;
        // What the flash engine does: the string it returns is the tool's output, and an exception
        // is a failed run.
        std::function<QString(const FlashImageInfo&, const PhysicalDiskInfo&, bool)> engine;
        QString en, tr; // the toast; empty: none
        bool error;
        QString log;
        // Empty means refused before the engine is reached, and then the confirmation sheet must
        // stay open. Otherwise these are the calls made after preparation.
        QStringList engineCalls;
        bool rescans;
    };
    // With no output from the tool, the view model writes its own "Completed flashing" line to the
    // log, as the silent row expects.
    const auto silent = [](const FlashImageInfo&, const PhysicalDiskInfo&, bool) {
        return QString();
    };
    // The rows show how the identifier is compared: blanks around it are ignored, so " disk4\n"
    // passes, but case counts, so "DISK4" is refused even for a dry run. They also show that a
    // real write looks up the device node first while a dry run does not, and that a rescan
    // follows success only.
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
             // A dry run's output goes to the log unchanged, while the toast has a fixed text in
             // the chosen language.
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
             // The bare identifier in the output is replaced by the disk's name and identifier, so
             // "Disk disk4 ejected" is logged as "Disk Stick disk4 ejected".
             return u"Disk disk4 ejected"_s;
         },
         u"Flashed ubuntu.iso to /dev/sdz."_s,
         u"ubuntu.iso başarıyla /dev/sdz diskine yazıldı."_s,
         false,
         u"Disk Stick disk4 ejected"_s, // named as the messages name it
         {u"node disk4"_s, u"flash disk4 real"_s},
         true},
        {"failed write",
         u"disk4"_s,
         false,
         [](const FlashImageInfo&, const PhysicalDiskInfo&, bool) -> QString {
             // The text comes from the engine, so it is the same in both languages, and it appears
             // in the toast as well as in the log.
             throw DiskOperationError::vaultOperationFailed(u"Unmount of disk4 failed."_s);
         },
         u"Unmount of Stick disk4 failed."_s,
         u"Unmount of Stick disk4 failed."_s,
         true,
         u"Unmount of Stick disk4 failed."_s,
         {u"node disk4"_s, u"flash disk4 real"_s},
         false},
        {"a tool's lines quoting a hostile name",
         u"disk4"_s,
         false,
         [](const FlashImageInfo&, const PhysicalDiskInfo&, bool) {
             // ESC starts a terminal control sequence and U+202E turns the text direction around.
             // Both must reach the log as visible escapes, while the line feed before "Done" stays
             // a real line break.
             return QString::fromUtf8("in use by a\x1b[2Jb\u202etxt.exe (PID 21548)\nDone");
         },
         u"Flashed ubuntu.iso to /dev/sdz."_s,
         u"ubuntu.iso başarıyla /dev/sdz diskine yazıldı."_s,
         false,
         u"in use by a\\x1b[2Jb\\u202etxt.exe (PID 21548)\nDone"_s, // each line escaped
         {u"node disk4"_s, u"flash disk4 real"_s},
         true},
    };
    for (const Case& c : cases) {
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            prepare(s);
            // Preparation has already scanned and made other calls. These two marks let the checks
            // below count only what the flash attempt adds.
            const int scans = s.fake().count(u"scan"_s);
            const int before = int(s.fake().calls().size());
            s.fake().onFlash = c.engine;
            vm.setFlashDryRunMode(c.dryRun);
            vm.setShowFlashConfirmationSheet(true);
            vm.setFlashConfirmTypedID(c.typed);
            // The checks run before the call returns, so the sheet's state can be read at once,
            // without waiting for the future.
            const QFuture<void> done = vm.executeValidatedFlash();
            EXPECT_EQ(vm.showFlashConfirmationSheet(), c.engineCalls.isEmpty())
                << "the sheet closes only for a run";
            ASSERT_TRUE(Studio::wait(done));
            EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? c.en : c.tr);
            EXPECT_EQ(vm.toastIsError(), c.error);
            EXPECT_EQ(vm.flashLogOutput(), c.log);
            // An equal number here and the search for each expected call below together mean
            // exactly these calls and no further ones. Their order is not checked.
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

TEST(DiskStudioFlash, TheCommandPreviewIsWorkedOutOnceOffTheGuiThread)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    prepare(s);
    Gate preview;
    std::atomic<QThread*> previewedOn = nullptr;
    const auto plainPreview = s.fake().onPreview;
    // Held at the gate so that typing and a rescan can be tried while the preview is unfinished;
    // the text itself still comes from the original hook.
    s.fake().onPreview = [&](const FlashImageInfo& image, const PhysicalDiskInfo& target) {
        previewedOn = QThread::currentThread();
        preview.wait();
        return plainPreview(image, target);
    };
    EXPECT_EQ(s.fake().count(u"preview"_s), 0) << "nothing before the sheet is up";

    vm.setFlashConfirmTypedID(QString());
    // Showing the sheet is what starts the preview. Image and target were already there after
    // prepare, and nothing had been worked out until now.
    vm.setShowFlashConfirmationSheet(true);
    ASSERT_TRUE(Studio::waitUntil([&] { return s.fake().count(u"preview"_s) == 1; }));
    // While it is worked out the view model answers: keystrokes land, a rescan runs.
    for (const QString& typed : {u"d"_s, u"di"_s, u"dis"_s, u"disk"_s, u"disk4"_s})
        vm.setFlashConfirmTypedID(typed);
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_EQ(vm.flashCommandPreview(), QString()) << "shown when ready";
    preview.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.flashCommandPreview().isEmpty(); }));
    EXPECT_NE(previewedOn.load(), QThread::currentThread());
    EXPECT_EQ(vm.flashCommandPreview(), u"write "_s + kImage + u" to disk4"_s);

    // Kept for that image and target: typing, rescans, the hash's digest and the sheet
    // opening again work nothing out anew.
    vm.setFlashConfirmTypedID(u"disk"_s);
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    // This changes the selected image's checksum but neither its path nor the target, so the
    // finished preview must stay.
    vm.updateExpectedSHA256(u"digest-of-ubuntu.iso"_s);
    vm.setShowFlashConfirmationSheet(false);
    vm.setShowFlashConfirmationSheet(true);
    EXPECT_EQ(vm.flashCommandPreview(), u"write "_s + kImage + u" to disk4"_s);
    EXPECT_EQ(s.fake().count(u"preview"_s), 1);

    // Another target: once more, and only for it.
    preview.open();
    s.fake().disks = {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    vm.setSelectedFlashDiskIDText(u"disk5"_s);
    // Waits for the new ending and not just for any text, since the preview for disk4 is already
    // there and would satisfy a weaker condition at once.
    ASSERT_TRUE(Studio::waitUntil([&] { return vm.flashCommandPreview().endsWith(u"disk5"_s); }));
    EXPECT_EQ(s.fake().count(u"preview"_s), 2);
}

TEST(DiskStudioFlash, ATargetThatLeavesWhileTheSheetIsOpenIsNotReplaced)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    // Two disks, so that after disk5 leaves there is still one that could wrongly be taken in its
    // place.
    s.fake().disks = {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)};
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    vm.loadFlashImage(kImage);
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    vm.setSelectedFlashDiskIDText(u"disk5"_s);
    vm.setShowFlashConfirmationSheet(true);
    vm.setFlashConfirmTypedID(u"disk5"_s);

    s.fake().disks = {usbDisk(u"disk4"_s)}; // disk5 unplugged
    ASSERT_TRUE(Studio::wait(vm.refreshAll()));
    EXPECT_TRUE(vm.showFlashConfirmationSheet());
    EXPECT_FALSE(vm.selectedFlashTargetDisk());
    EXPECT_EQ(vm.flashCommandPreview(), QString());
    // What the first disk's identifier would unlock does nothing, nor does the departed one's.
    for (const QString& typed : {u"disk4"_s, u"disk5"_s}) {
        // The future is already finished when it is returned, so the attempt is refused on the
        // spot. Unlike a wrong identifier, a missing target gives no toast, which the last check
        // of this test confirms.
        vm.setFlashConfirmTypedID(typed);
        EXPECT_TRUE(vm.executeValidatedFlash().isFinished());
    }
    EXPECT_EQ(s.fake().count(u"flash"_s), 0);
    EXPECT_EQ(s.fake().count(u"node"_s), 0);
    EXPECT_EQ(vm.toastMessage(), QString());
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
    // No scanned disk has this identifier, so the selection points at nothing and no target disk
    // is found for it.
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
    // Replaced only after prepare has hashed the image normally, so just the second hash is held.
    s.fake().onHash = [&](const QString&, VexaProcessCancellation*,
                          const std::function<void(double)>&) {
        gate.wait();
        return u"digest-of-ubuntu.iso"_s;
    };
    vm.updateExpectedSHA256(u"0123"_s);
    vm.loadFlashImage(kImage); // hashing again, with a checksum to compare
    // Waits until the newly inspected image, without a digest, has replaced the hashed one. Before
    // that the refusal would be the one about an image still loading, not the one about the
    // SHA-256 check.
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.selectedFlashImage()->sha256Hex; }));
    vm.setFlashConfirmTypedID(u"disk4"_s);
    vm.setShowFlashConfirmationSheet(true);
    EXPECT_TRUE(vm.executeValidatedFlash().isFinished());
    EXPECT_EQ(vm.toastMessage(), u"Wait for the SHA-256 check to finish before flashing."_s);
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_TRUE(vm.showFlashConfirmationSheet());
    EXPECT_EQ(s.fake().count(u"flash"_s), 0);

    gate.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    // A known mismatch does not stop the view model. It passes the image on with both checksums,
    // here "0123" and "digest-of-ubuntu.iso", and leaves the decision to the engine.
    ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash()));
    ASSERT_EQ(s.fake().flashedImages.size(), 1);
    EXPECT_EQ(s.fake().flashedImages[0].checksumStatus(), ChecksumMatchStatus::mismatch)
        << "the engine judges the mismatch with the image it is given";
}

TEST(DiskStudioFlash, AnImageChosenLaterIsWaitedForNotTheEarlierOneWritten)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    // Leaves ubuntu.iso loaded and hashed, so everything needed to write the earlier image is
    // there. Only the pending load of fedora.iso stands in the way.
    prepare(s);
    Gate inspection;
    const auto plainInspect = s.fake().onInspect;
    s.fake().onInspect = [&](const QString& path, const std::optional<QString>& expected,
                             VexaProcessCancellation* token) {
        inspection.wait();
        return plainInspect(path, expected, token);
    };
    vm.loadFlashImage(u"/images/fedora.iso"_s);
    vm.setFlashConfirmTypedID(u"disk4"_s);
    vm.setShowFlashConfirmationSheet(true);
    EXPECT_TRUE(vm.executeValidatedFlash().isFinished());
    EXPECT_EQ(vm.toastMessage(), u"Wait for the chosen image to load before flashing."_s);
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_EQ(s.fake().count(u"flash"_s), 0);

    inspection.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    // The typed identifier is still in place after the refusal, so the same call now goes through
    // without typing it again.
    ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash()));
    ASSERT_EQ(s.fake().flashedImages.size(), 1);
    EXPECT_EQ(s.fake().flashedImages[0].fileName, u"fedora.iso"_s);
}

// A refusal is told of the image it was for: the log keeps it while that image stays chosen
// (hashed again or not), and drops it once another image is chosen, or none is left.
TEST(DiskStudioFlash, ARefusalGoesWithTheImageItWasFor)
{
    const QString refusal = u"Cannot tell whether writing disk4 leaves the image ubuntu.iso as it "
                            u"is: nothing was written."_s;
    // One row is one image loaded after the refused flash, with whether the refusal should still
    // be in the log once that load has ended.
    struct Case {
        const char* what;
        QString next; // the image chosen after the refusal
        bool unreadable;
        bool kept;
    };
    const Case cases[] = {
        {"the same image again", kImage, false, true},
        {"another image", u"/images/fedora.iso"_s, false, false},
        {"an image that cannot be read", u"/images/gone.iso"_s, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        prepare(s);
        s.fake().onFlash = [&](const FlashImageInfo&, const PhysicalDiskInfo&, bool) -> QString {
            throw DiskOperationError::vaultOperationFailed(refusal);
        };
        vm.setFlashConfirmTypedID(u"disk4"_s);
        ASSERT_TRUE(Studio::wait(vm.executeValidatedFlash()));
        // Only the words before the identifier are compared, because the log shows "disk4"
        // together with the disk's name.
        ASSERT_TRUE(vm.flashLogOutput().startsWith(u"Cannot tell whether"_s))
            << vm.flashLogOutput().toStdString();

        if (c.unreadable) {
            // The old hook and the path are captured by value as the new hook is built, so the
            // replacement calls the earlier function and not itself. Other paths are still
            // inspected as before.
            s.fake().onInspect = [plainInspect = s.fake().onInspect, next = c.next](
                                     const QString& path, const std::optional<QString>& expected,
                                     VexaProcessCancellation* token) -> FlashImageInfo {
                if (path == next)
                    throw DiskOperationError::vaultOperationFailed(u"unreadable"_s);
                return plainInspect(path, expected, token);
            };
        }
        vm.loadFlashImage(c.next);
        ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
        EXPECT_EQ(vm.flashLogOutput().isEmpty(), !c.kept) << vm.flashLogOutput().toStdString();
    }
}

TEST(DiskStudioFlash, OneFlashAtATimeAndTheModeIsReadAtTheStart)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    prepare(s);
    // Two stops in one run: the first holds the engine's write, the second holds the rescan that
    // follows it.
    Gate flashGate, scanGate;
    s.fake().onFlash = [&](const FlashImageInfo&, const PhysicalDiskInfo&, bool dryRun) {
        flashGate.wait();
        // The output depends on the flag the engine was given, and the mode is switched off while
        // it waits. The dry-run toast below therefore proves that the mode was taken at the start.
        return dryRun ? u"[DRY-RUN OK] dd"_s : QString();
    };
    vm.setFlashDryRunMode(true);
    vm.setFlashConfirmTypedID(u"disk4"_s);
    const QFuture<void> first = vm.executeValidatedFlash();
    EXPECT_TRUE(vm.isFlashing());
    vm.setFlashDryRunMode(false);
    EXPECT_TRUE(vm.executeValidatedFlash().isFinished()) << "refused while one runs";
    // Swapped while the flash is still held, so the rescan after it is the first scan to stop at
    // the second gate.
    s.fake().onScan = [&] {
        scanGate.wait();
        return s.fake().disks;
    };
    flashGate.open();
    // The toast comes before the rescan, so it marks the point where the write is over but the run
    // is not.
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.toastMessage().isEmpty(); }));
    EXPECT_EQ(vm.toastMessage(), u"Dry-Run validated safely."_s);
    EXPECT_TRUE(vm.isFlashing()) << "until the rescan is done";
    scanGate.open();
    ASSERT_TRUE(Studio::wait(first));
    EXPECT_FALSE(vm.isFlashing());
    EXPECT_EQ(s.fake().count(u"flash"_s), 1);
}

TEST(DiskStudioFlashImageFiles, AFifoIsRefusedAndASlowImageGivesWayToTheNextOne)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(u"pipe.iso"_s);
    // Opening a FIFO for reading normally blocks until something opens it for writing, so an
    // inspection that just opened it would never return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A zstd frame that records its size, then only zeros: three zero bytes read as an empty
    // block that is not the frame's last, so finding the frame's end walks the whole file, a
    // sparse terabyte, for hours.
    const QString endless = dir.filePath(u"endless.img.zst"_s);
    {
        QFile file(endless);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex("28b52ffdc000") + QByteArray(8, '\x01'));
        // Sets the length to 1,099,511,627,776 bytes without writing them, so on a file system
        // with sparse files it takes almost no space. The cast is needed because 40 is too large a
        // shift for an int.
        ASSERT_TRUE(file.resize(qint64(1) << 40));
    }
    const QString plain = dir.filePath(u"plain.img"_s);
    // 3,145,733 bytes. The extra 5 keep the length from being a multiple of a usual buffer size,
    // so the hash has to handle a short last read.
    const QByteArray bytes = vexa::test::bytePattern(3 * 1024 * 1024 + 5);
    vexa::test::writeFile(plain, bytes);

    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    DiskStudioViewModel& vm = s.vm();

    // No writer ever opens the FIFO: it is refused, not waited on.
    vm.loadFlashImage(fifo);
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    // Compared with the error's own description, so the test checks the kind of refusal and does
    // not depend on the wording.
    EXPECT_EQ(vm.toastMessage(),
              FlashImageFileError(fifo, FlashImageFileError::Kind::fifo).localizedDescription());
    EXPECT_TRUE(vm.toastIsError());
    EXPECT_FALSE(vm.selectedFlashImage());

    // The walk runs while the studio answers; the image chosen next replaces it and stops it.
    vm.loadFlashImage(endless);
    // Makes sure that the walk has really opened the file. Otherwise the next load could replace
    // it before it began, and the check at the end that the file is closed would prove nothing.
    ASSERT_TRUE(Studio::waitUntil([&] { return holdsOpen(endless); }));
    EXPECT_TRUE(vm.isComputingHash());
    EXPECT_FALSE(vm.selectedFlashImage());
    vm.loadFlashImage(plain);
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }, 60000));
    ASSERT_TRUE(vm.selectedFlashImage());
    EXPECT_EQ(vm.selectedFlashImage()->url, plain);
    // The expected digest is computed from the bytes in memory, independently of the engine that
    // read them from the file.
    EXPECT_EQ(
        vm.selectedFlashImage()->sha256Hex,
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // The replaced walk ends on its own thread, possibly after the new image is ready, so this
    // waits for the file to be closed instead of checking once.
    EXPECT_TRUE(Studio::waitUntil([&] { return !holdsOpen(endless); })) << "the walk stopped";
}

// An image that cannot be flashed (nothing in it to write, a packing the flash cannot unpack)
// is refused as it is loaded, in words; the image chosen before is no longer selected.
TEST(DiskStudioFlashImageFiles, AnImageRefusedWhenLoadedLeavesNoImageSelected)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(u"plain.img"_s);
    vexa::test::writeFile(plain, vexa::test::bytePattern(4096));
    const QString empty = dir.filePath(u"empty.img"_s);
    vexa::test::writeFile(empty, {});
    const QString zip = dir.filePath(u"plain.img.zip"_s);
    // Takes just the zip entry from the kit's list of packings. Its head followed by 4096 zero
    // bytes is enough for the file to be recognised and refused.
    for (const vexa::test::PackedHead& head : vexa::test::packingsNotUnpacked())
        if (head.name == std::string_view("zip"))
            vexa::test::writeFile(zip, head.bytes + QByteArray(4096, '\0'));

    Studio s(std::make_shared<DiskStudioSystemEngines>(bundledTools()), false);
    DiskStudioViewModel& vm = s.vm();
    for (const QString& refused : {empty, zip}) {
        SCOPED_TRACE(refused.toStdString());
        // Loaded again in each round, because the refusal in the round before took the selection
        // away and there must be an image to lose.
        vm.loadFlashImage(plain);
        ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isComputingHash(); }));
        ASSERT_TRUE(vm.selectedFlashImage());

        // Clears the toast first. One left over from the round before would end the wait below at
        // once, before the new refusal had arrived.
        vm.showToast({}, false);
        vm.loadFlashImage(refused);
        ASSERT_TRUE(Studio::waitUntil([&] { return !vm.toastMessage().isEmpty(); }));
        EXPECT_TRUE(vm.toastIsError());
        EXPECT_FALSE(vm.selectedFlashImage());
        EXPECT_FALSE(vm.isComputingHash());
    }
}

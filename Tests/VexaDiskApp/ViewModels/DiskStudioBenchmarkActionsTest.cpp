// Speed-test actions over fake engines.

#include "DiskStudioTestKit.h"

#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaPosixError.h"

#include <QThread>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;

// The gate keeps the fake engine inside its run until the test opens it, so everything done before
// that surely happens during the run.
TEST(DiskStudioBenchmark, OneRunAtATimeWithItsInputsTakenAtTheStart)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    Gate gate;
    // A copy is needed because the replacement calls it; going through onBenchmark again would
    // make the replacement call itself without end.
    auto defaultRun = s.fake().onBenchmark;
    s.fake().onBenchmark = [&](const QString& dir, const QString& name, int size,
                               VexaProcessCancellation* token,
                               const DiskBenchmarkEngine::ProgressHandler& progress) {
        gate.wait();
        return defaultRun(dir, name, size, token, progress);
    };
    vm.setBenchmarkTargetPath(u"/media/FAST"_s);
    vm.setBenchmarkVolumeName(u"FAST"_s);
    vm.setBenchmarkSizeMB(128);
    vm.startBenchmark();
    // The running flag, the cancellation token and the first progress are all set by the time
    // startBenchmark() returns, before the engine has reported anything.
    EXPECT_TRUE(vm.isBenchmarking());
    ASSERT_TRUE(vm.activeBenchmarkCancellation());
    EXPECT_EQ(vm.benchmarkProgress(),
              DiskBenchmarkProgress(0.02, u"Preparing…"_s, u"Hazırlanıyor…"_s, 0));
    // A progress report carries its phase in both languages, so a switch during the run rewords
    // the current report without waiting for the next one.
    vm.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(vm.benchmarkProgressRecord().value(u"phase"_s).toString(), u"Hazırlanıyor…"_s);
    vm.startBenchmark(); // a second press while it runs
    vm.setBenchmarkTargetPath(u"/media/SLOW"_s);
    vm.setBenchmarkSizeMB(1024);
    gate.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }));
    // One entry shows that the second press started nothing, and its values are those from before
    // the start: neither SLOW nor 1024 got in.
    EXPECT_EQ(s.fake().calls(), QStringList{u"benchmark /media/FAST FAST 128"_s});
    // The token lives only as long as its run, so a later cancel finds nothing to act on.
    EXPECT_FALSE(vm.activeBenchmarkCancellation());
}

TEST(DiskStudioBenchmark, AResultIsToastedAndKeptNewestFirst)
{
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        // A new studio for each language starts with an empty history; a shared one would hold six
        // entries after the second round.
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        vm.setLanguage(language);
        for (int run = 0; run < 3; ++run) {
            vm.setBenchmarkVolumeName(u"Run %1"_s.arg(run));
            vm.startBenchmark();
            // Each run has to end before the next start, since a start during a run is ignored and
            // its name would be missing from the history.
            ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }));
        }
        EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en
                                         ? u"Read 1235 MB/s · Write 987 MB/s"_s
                                         : u"Okuma 1235 MB/s · Yazma 987 MB/s"_s);
        EXPECT_FALSE(vm.toastIsError());
        ASSERT_EQ(vm.benchmarkHistory().size(), 3);
        EXPECT_EQ(vm.benchmarkHistory()[0].volumeName, u"Run 2"_s);
        EXPECT_EQ(vm.benchmarkHistory()[2].volumeName, u"Run 0"_s);
        ASSERT_EQ(vm.benchmarkHistoryModel()->rowCount(), 3);
        // roleNames() maps numbers to names, so the role is looked up backwards by the name that
        // views use.
        const int role = vm.benchmarkHistoryModel()->roleNames().key("volumeName");
        EXPECT_EQ(vm.benchmarkHistoryModel()->data(vm.benchmarkHistoryModel()->index(0), role),
                  u"Run 2"_s);
    }
}

TEST(DiskStudioBenchmark, ProgressArrivesInOrderAndLateReportsAreDropped)
{
    Studio s;
    DiskStudioViewModel& vm = s.vm();
    // Outlives the run on purpose, so the test can report through it once the run is over.
    DiskBenchmarkEngine::ProgressHandler kept;
    auto defaultRun = s.fake().onBenchmark;
    s.fake().onBenchmark = [&](const QString& dir, const QString& name, int size,
                               VexaProcessCancellation* token,
                               const DiskBenchmarkEngine::ProgressHandler& progress) {
        // A hundred reports in one burst, with no pause between them, would show any that were
        // merged, lost or swapped.
        for (int i = 1; i <= 100; ++i)
            progress(DiskBenchmarkProgress(i / 100.0, u"Phase"_s, u"Evre"_s, i));
        kept = progress;
        return defaultRun(dir, name, size, token, progress);
    };
    QList<double> seen;
    QObject::connect(&vm, &DiskStudioViewModel::benchmarkProgressChanged, &vm,
                     [&] { seen << vm.benchmarkProgress().fraction; });
    vm.startBenchmark();
    ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }));
    // The first progress of 0.02, set at the start, plus the 100 reports. All of them have to
    // arrive before the run counts as ended, because the list is read right after that.
    ASSERT_EQ(seen.size(), 101);
    EXPECT_EQ(seen[0], 0.02);
    // Exact comparison of doubles is fine here, as both sides come from the same division.
    for (int i = 1; i <= 100; ++i)
        EXPECT_EQ(seen[i], i / 100.0);
    EXPECT_EQ(vm.benchmarkProgress().fraction, 1.0) << "the last report stays after the run";

    // A report of the finished run that comes in late changes nothing.
    std::thread late([&] { kept(DiskBenchmarkProgress(0.5, u"Late"_s, u"Geç"_s, 1)); });
    // Joined first, so the late report has been handed over before the wait begins.
    late.join();
    // The condition is never true, so this waits out its whole timeout and gives a queued report
    // the time to arrive; checking at once could pass merely because it was still on its way.
    Studio::waitUntil([] { return false; }, 200);
    EXPECT_EQ(vm.benchmarkProgress().fraction, 1.0);
}

TEST(DiskStudioBenchmark, CancellingEndsTheRunWithAnErrorToastAndNoResult)
{
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        Studio s;
        DiskStudioViewModel& vm = s.vm();
        vm.setLanguage(language);
        // The error words itself in the current interface language.
        VexaLanguageInfo::setCurrent(language);
        s.fake().onBenchmark =
            [](const QString&, const QString&, int, VexaProcessCancellation* token,
               const DiskBenchmarkEngine::ProgressHandler&) -> DiskBenchmarkResult {
            // Watches the token as a real run would, but for 3000 steps of 10 ms at most, so a
            // cancel that never arrives ends after about 30 seconds instead of hanging the test.
            for (int i = 0; i < 3000 && !token->isCancelled(); ++i)
                QThread::msleep(10);
            // The run ends by an exception and returns no result, so there is nothing to add to
            // the history.
            throw VexaProcessError::cancelled();
        };
        vm.startBenchmark();
        // Comes straight after the start, perhaps before the engine has looked at its token; the
        // token stays cancelled, so the request is not lost.
        vm.cancelBenchmark();
        ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }));
        EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? u"Operation cancelled."_s
                                                                  : u"İşlem iptal edildi."_s);
        EXPECT_TRUE(vm.toastIsError());
        EXPECT_FALSE(vm.activeBenchmarkCancellation());
        EXPECT_TRUE(vm.benchmarkHistory().isEmpty());
    }
}

// A failed run names the folder and what happened in words a person reads, in the interface
// language; the folder as names from elsewhere are shown.
TEST(DiskStudioBenchmark, AFailureNamesTheFolderAndWhatHappened)
{
    const struct {
        const char* what;
        // Throws what the engine would throw; the error number alone picks the wording.
        std::function<void()> fail;
        QString en;
        QString tr;
    } cases[] = {
        {"the folder went", [] { throw VexaPosixError(ENOENT); },
         u"The speed test on /media/FAST\\x01 failed: the folder no longer exists"_s,
         u"/media/FAST\\x01 üzerinde hız testi yapılamadı: klasör artık yok"_s},
        {"refused", [] { throw VexaPosixError(EACCES); },
         u"The speed test on /media/FAST\\x01 failed: permission denied"_s,
         u"/media/FAST\\x01 üzerinde hız testi yapılamadı: izin verilmedi"_s},
        {"read-only", [] { throw VexaPosixError(EROFS); },
         u"The speed test on /media/FAST\\x01 failed: the volume is read-only"_s,
         u"/media/FAST\\x01 üzerinde hız testi yapılamadı: birim salt okunur"_s},
        {"another system error", [] { throw VexaPosixError(EXDEV); },
         u"The speed test on /media/FAST\\x01 failed: system error 18 (Invalid cross-device "
         u"link)"_s,
         u"/media/FAST\\x01 üzerinde hız testi yapılamadı: sistem hatası 18 (Invalid "
         u"cross-device link)"_s},
    };
    // Three error numbers have words of their own. The last case, EXDEV, which is 18 on Linux,
    // falls back to the number with the system's text, and that text stays English in the Turkish
    // message too.
    for (const auto& c : cases) {
        for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == VexaLanguage::tr ? " (tr)" : ""));
            Studio s;
            DiskStudioViewModel& vm = s.vm();
            vm.setLanguage(language);
            s.fake().onBenchmark =
                [&](const QString&, const QString&, int, VexaProcessCancellation*,
                    const DiskBenchmarkEngine::ProgressHandler&) -> DiskBenchmarkResult {
                c.fail();
                // Never reached, as each fail() throws; it only gives the lambda a value to
                // return.
                return {};
            };
            // The name ends in a control character, which the toast has to spell out as the four
            // visible characters \x01 instead of passing it on raw.
            vm.setBenchmarkTargetPath(u"/media/FAST\x01"_s);
            vm.startBenchmark();
            ASSERT_TRUE(Studio::waitUntil([&] { return !vm.isBenchmarking(); }));
            EXPECT_EQ(vm.toastMessage(), language == VexaLanguage::en ? c.en : c.tr);
            EXPECT_TRUE(vm.toastIsError());
        }
    }
}

// The speed-test and SMART screen loaded over a view model: health cards, target chips, the
// size picker, a run in progress with its cancel, and the results that follow runs.

#include "DiskViewTestKit.h"

#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"

#include "Views/Presenters/DiskVisualStyle.h"
#include "Views/Style/DiskStyle.h"

#include <QAccessible>
#include <QDir>

using namespace vexa::test;
using namespace vexa::test::views;

namespace {

// Loads the screen over the studio's view model and hands it the five sizes as the sampleSizes
// property. The segment-64 to segment-1024 lookups below rely on this list, so a change here must
// be made there too. Tests create the studio before the scene, so the scene is destroyed first.
std::unique_ptr<ScreenScene> benchmarkScreen(Studio& studio, QSize size = QSize(860, 1000))
{
    const QVariantList sizes{64, 128, 256, 512, 1024};
    return std::make_unique<ScreenScene>(
        QStringLiteral("BenchmarkAndSmartView"),
        withViewModel(studio, {{QStringLiteral("sampleSizes"), sizes}}), size);
}

QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<none>");
}

// Whether the chip looks chosen, and whether it is told so to assistive tools (selected among
// chips that are all selectable); a test fails where the two differ.
bool isActiveChip(ScreenScene& scene, const QString& id)
{
    // Chips are looked up by "chip-" plus a volume id, or "home" for the home folder. A chip that
    // is not found counts as not active and records no failure here.
    QQuickItem* chip = scene.find(QStringLiteral("chip-") + id);
    if (!chip)
        return false;
    const bool active = chip->property("isActive").toBool();
    // The interface pointer can be null, so each use is guarded with told &&. A chip without one
    // then fails the selectable check instead of crashing the test.
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(chip);
    EXPECT_TRUE(told && told->state().selectable) << id.toStdString();
    EXPECT_EQ(told && told->state().selected, active) << id.toStdString();
    // Drawn in the accent colour, not a shade of the others' grey.
    const auto* background = qvariant_cast<QQuickItem*>(chip->property("background"));
    // The comparison runs both ways: an active chip must have exactly the accent tint at 0.18, and
    // an inactive one must not have it. A missing background counts as not tinted, which fails
    // only for an active chip.
    EXPECT_EQ(background && background->property("fillColor").value<QColor>() ==
                                DiskStyle::tint(DiskVisualStyle::accent(), 0.18),
              active)
        << id.toStdString();
    return active;
}

} // namespace

TEST(BenchmarkAndSmartView, ShowsHealthCardsAndTargetChips)
{
    auto studio = sampleStudio();
    auto scene = benchmarkScreen(*studio);
    ASSERT_EQ(scene->errors(), QString());
    EXPECT_TRUE(hasContent(scene->render()));

    EXPECT_EQ(textOf(scene->find(QStringLiteral("healthScore"))), QStringLiteral("97/100"));
    const QStringList texts = shownTexts(scene->item());
    for (const char* expected :
         {"Disk Speed Benchmark & NVMe SMART Health", "Samsung SSD 990 PRO 1TB", "18.40 TB",
          "25.10 TB", "41 °C", "2140 h", "Authentic O_DIRECT Speed Benchmark"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;

    // Home first (named after the volume holding it), then the writable external volumes and
    // the EFI partition; not the read-only ones, not the root volume.
    EXPECT_EQ(scene->namesStartingWith(QStringLiteral("chip-")),
              (QStringList{"chip-home", "chip-disk4s1", "chip-disk4s2", "chip-disk0s1"}));
    // The chip shows the bare volume name; the name handed to a run for the same chip is "Debian
    // (Home)", as the next test checks.
    EXPECT_EQ(textOf(scene->find(QStringLiteral("chip-home"))), QStringLiteral("Debian"));
    // The scan moved the target to the first external volume.
    EXPECT_TRUE(isActiveChip(*scene, QStringLiteral("disk4s1")));
    EXPECT_FALSE(isActiveChip(*scene, QStringLiteral("home")));
    EXPECT_EQ(textOf(scene->find(QStringLiteral("targetPath"))),
              QStringLiteral("/media/alex/EXTREME"));

    // Nothing run yet: Start, no progress, no results.
    EXPECT_NE(scene->find(QStringLiteral("startButton")), nullptr);
    EXPECT_EQ(scene->find(QStringLiteral("cancelButton")), nullptr);
    EXPECT_EQ(scene->find(QStringLiteral("progressBlock")), nullptr);
    EXPECT_EQ(scene->find(QStringLiteral("resultRow")), nullptr);
    EXPECT_EQ(scene->find(QStringLiteral("runsCard")), nullptr);
    // Read last, so that it also covers what the rendering and lookups above have caused.
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(BenchmarkAndSmartView, ChipsAndSizesPrepareTheNextRun)
{
    auto studio = sampleStudio();
    auto scene = benchmarkScreen(*studio);
    ASSERT_EQ(scene->errors(), QString());

    // One click has to change three things together: the target path, the volume name and which
    // chip looks active. The path becomes the home folder itself, not the mount point of the
    // volume that holds it.
    scene->click(scene->find(QStringLiteral("chip-home")));
    EXPECT_EQ(studio->vm().benchmarkTargetPath(), QDir::homePath());
    EXPECT_EQ(studio->vm().benchmarkVolumeName(), QStringLiteral("Debian (Home)"));
    EXPECT_TRUE(isActiveChip(*scene, QStringLiteral("home")));
    EXPECT_FALSE(isActiveChip(*scene, QStringLiteral("disk4s1")));

    scene->click(scene->find(QStringLiteral("chip-disk4s2")));
    EXPECT_EQ(studio->vm().benchmarkTargetPath(), QStringLiteral("/media/alex/Backups"));
    EXPECT_EQ(studio->vm().benchmarkVolumeName(), QStringLiteral("Backups"));

    // 256 is the selection before anything is picked. Picking 1024 must also clear it, since the
    // picker holds one choice at a time.
    EXPECT_TRUE(scene->find(QStringLiteral("segment-256"))->property("selected").toBool());
    scene->click(scene->find(QStringLiteral("segment-1024")));
    EXPECT_EQ(studio->vm().benchmarkSizeMB(), 1024);
    EXPECT_TRUE(scene->find(QStringLiteral("segment-1024"))->property("selected").toBool());
    EXPECT_FALSE(scene->find(QStringLiteral("segment-256"))->property("selected").toBool());

    // A size the picker does not offer selects no segment.
    studio->vm().setBenchmarkSizeMB(300);
    // The size was set on the view model rather than by a click, so the scene has to catch up
    // before the segments are read.
    scene->settle();
    for (int size : {64, 128, 256, 512, 1024})
        EXPECT_FALSE(
            scene->find(QStringLiteral("segment-%1").arg(size))->property("selected").toBool());

    // Start must work although no segment is selected, because the size comes from the view model
    // and not from the picker.
    scene->click(scene->find(QStringLiteral("startButton")));
    EXPECT_TRUE(Studio::waitUntil([&] { return studio->vm().benchmarkHistory().size() == 1; }));
    // The recorded call holds path, name and size. It shows the last chip clicked (Backups) and
    // the 300 set directly, not the 1024 clicked before it.
    EXPECT_EQ(studio->fake().calls().filter(QStringLiteral("benchmark")),
              QStringList{QStringLiteral("benchmark /media/alex/Backups Backups 300")});
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(BenchmarkAndSmartView, ResultsAfterTheFirstRunAndTheListAfterTheSecond)
{
    auto studio = sampleStudio();
    auto scene = benchmarkScreen(*studio);
    ASSERT_EQ(scene->errors(), QString());

    scene->click(scene->find(QStringLiteral("startButton")));
    // The run ends asynchronously, so the history size is the sign that it is done. ASSERT stops
    // the test here, as the checks below mean nothing without a result.
    ASSERT_TRUE(Studio::waitUntil([&] { return studio->vm().benchmarkHistory().size() == 1; }));
    scene->settle();
    EXPECT_NE(scene->find(QStringLiteral("resultRow")), nullptr);
    // A single result appears only in the result row; the list of runs waits for a second one.
    EXPECT_EQ(scene->find(QStringLiteral("runsCard")), nullptr);
    const QStringList texts = shownTexts(scene->item());
    EXPECT_TRUE(texts.contains(QStringLiteral("1235 MB/s"))); // read 1234.6
    EXPECT_TRUE(texts.contains(QStringLiteral("987 MB/s")));  // write 987.4
    EXPECT_TRUE(texts.contains(QStringLiteral("1 MiB · O_DIRECT")));
    EXPECT_TRUE(texts.contains(QStringLiteral("1 MiB · fsync")));

    scene->click(scene->find(QStringLiteral("startButton")));
    ASSERT_TRUE(Studio::waitUntil([&] { return studio->vm().benchmarkHistory().size() == 2; }));
    scene->settle();
    QQuickItem* runs = scene->find(QStringLiteral("runsCard"));
    ASSERT_NE(runs, nullptr);
    // (Laid out with each figure whole with its label: read as the text it shows.)
    QStringList summaries;
    // Each text is taken by value because replace and remove change it in place. No-break spaces
    // become plain spaces and word joiners (U+2060) are dropped, otherwise the plain summary below
    // would not match.
    for (QString text : shownTexts(runs))
        summaries << text.replace(QChar(0x00A0), QLatin1Char(' ')).remove(QChar(0x2060));
    // The filter matches substrings, so a text may hold more than the summary. Two matches mean
    // that the latest run is listed as well as the earlier one.
    EXPECT_EQ(summaries.filter(QStringLiteral("R: 1235 MB/s · W: 987 MB/s · 4K: 0/0 IOPS")).size(),
              2);
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(BenchmarkAndSmartView, RunningShowsProgressAndCancelFiresTheToken)
{
    auto studio = sampleStudio();
    // The two gates hold the fake run at fixed points: reported before its first progress report,
    // finish before it ends. The screen can then be checked in each state without depending on
    // timing.
    studio::Gate reported, finish;
    // The fake run blocks on the gates while the test goes on, so it runs on another thread. The
    // token pointer passes between the two and therefore has to be atomic.
    std::atomic<VexaProcessCancellation*> running{nullptr};
    studio->fake().onBenchmark = [&](const QString&, const QString&, int,
                                     VexaProcessCancellation* token,
                                     const DiskBenchmarkEngine::ProgressHandler& progress) {
        running = token;
        reported.wait();
        progress(DiskBenchmarkProgress(0.5, QStringLiteral("Sequential Read (1 MiB)…"),
                                       QStringLiteral("Sıralı Okuma (1 MiB)…"), 812.35));
        finish.wait();
        // The fake checks the token only after finish opens, so the cancel must come before that.
        // Without it the run would return an empty result instead of throwing.
        if (token->isCancelled())
            throw VexaProcessError::cancelled();
        return DiskBenchmarkResult();
    };
    auto scene = benchmarkScreen(*studio);
    ASSERT_EQ(scene->errors(), QString());

    scene->click(scene->find(QStringLiteral("startButton")));
    // A non-null token means that the run has entered the fake, where it waits at the first gate
    // and has reported nothing yet.
    ASSERT_TRUE(Studio::waitUntil([&] { return running.load() != nullptr; }));
    scene->settle();
    // Preparing: no rate yet, the phase is shown.
    EXPECT_NE(scene->find(QStringLiteral("cancelButton")), nullptr);
    EXPECT_EQ(scene->find(QStringLiteral("startButton")), nullptr);
    EXPECT_NE(scene->find(QStringLiteral("progressBar")), nullptr);
    EXPECT_EQ(textOf(scene->find(QStringLiteral("phaseText"))), QStringLiteral("Preparing…"));
    EXPECT_EQ(scene->find(QStringLiteral("rateText")), nullptr);

    // Opening the first gate lets the single report through. Its rate of 812.35 is shown with one
    // decimal, as 812.4 MB/s.
    reported.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return scene->find(QStringLiteral("rateText")); }));
    EXPECT_EQ(textOf(scene->find(QStringLiteral("rateText"))), QStringLiteral("812.4 MB/s"));
    // The run is now parked at the second gate and sends no further report. The Turkish phase text
    // must therefore come from the report already received, which carries both languages.
    studio->vm().setLanguage(VexaLanguage::tr);
    scene->settle();
    EXPECT_EQ(textOf(scene->find(QStringLiteral("phaseText"))),
              QStringLiteral("Sıralı Okuma (1 MiB)…"));
    EXPECT_EQ(textOf(scene->find(QStringLiteral("cancelButton"))), QStringLiteral("İptal"));

    scene->click(scene->find(QStringLiteral("cancelButton")));
    // The token is read while the run is still held at the finish gate and so still using it.
    // After finish.open() the run may end, and the pointer should no longer be followed.
    EXPECT_TRUE(running.load()->isCancelled());
    finish.open();
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio->vm().isBenchmarking(); }));
    scene->settle();
    EXPECT_NE(scene->find(QStringLiteral("startButton")), nullptr);
    EXPECT_EQ(scene->find(QStringLiteral("progressBlock")), nullptr);
    // A cancelled run leaves no result behind, so the screen returns to the state it had before
    // Start.
    EXPECT_EQ(scene->find(QStringLiteral("resultRow")), nullptr);

    // Cancel with no run going does nothing.
    scene->screen<QObject>()->metaObject()->invokeMethod(scene->screen<QObject>(), "cancel");
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(BenchmarkAndSmartView, WithoutReportsShowsTitleAndSpeedTestOnly)
{
    // Passing false gives a studio without SMART reports or volumes, so the screen has to manage
    // with the home chip alone.
    auto studio = sampleStudio(false);
    auto scene = benchmarkScreen(*studio, QSize(860, 400));
    ASSERT_EQ(scene->errors(), QString());
    EXPECT_EQ(scene->find(QStringLiteral("healthScore")), nullptr);
    EXPECT_NE(scene->find(QStringLiteral("startButton")), nullptr);
    // Without volumes only the home chip; it holds the target the view model starts with.
    EXPECT_EQ(textOf(scene->find(QStringLiteral("chip-home"))), QStringLiteral("Home"));
    EXPECT_TRUE(isActiveChip(*scene, QStringLiteral("home")));
    EXPECT_TRUE(hasContent(scene->render()));
    EXPECT_EQ(scene->messages(), QStringList());
}

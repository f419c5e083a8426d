/*
 * Feeds progress records to the banner model and checks the texts, colours, sizes and buttons it
 * derives from them. Data goes one way: a test builds a record, changes fields, hands it over with
 * setProgress and reads the results. Changing the local record afterwards has no effect until
 * setProgress is called again. Language, compact layout and the two button actions are set
 * separately and survive a new record, so several tests reuse one banner and change a single input
 * at a time.
 */
#include "Design/SuiteWidgets/VexaOffloadProgressBannerModel.h"
#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"
#include "Design/Theme/VexaGlassTokens.h"

#include "SuiteWidgetsTestSupport.h"

#include <QJsonObject>
#include <gtest/gtest.h>
#include <limits>

namespace Colors = VexaSuiteWidgetColors;

namespace {

// A four-step record with texts in both languages. Tests overwrite the fields they care about and
// leave the rest at these values.
VexaRAMOffloadLiveProgress record(bool running, bool completed, qint64 step, double fraction = 0.5,
                                  const QString& pressure = QStringLiteral("normal"))
{
    return VexaRAMOffloadLiveProgress(QDateTime::currentDateTimeUtc(), running, completed, step, 4,
                                      fraction, QStringLiteral("Swap wave"),
                                      QStringLiteral("Swap dalgası"), QStringLiteral("Writing"),
                                      QStringLiteral("Yazılıyor"), 0, 0, {}, pressure);
}

} // namespace

TEST(VexaOffloadProgressBanner, PercentAndFillRoundHalvesAwayAndHoldTheFractionInRange)
{
    // A record read from a file keeps its fraction unchecked; the banner holds it to the bar.
    struct Case {
        // The fraction is held to 0..1 before use, with NaN as 0. Percent rounds halves up, so
        // 0.125 gives 12.5 and then 13, where rounding to even would give 12. The fill is not
        // rounded, 0.125 * 300 = 37.5, but a fraction above 0 gets at least 6 points; 0 itself
        // stays at 0.
        double fraction;
        const char* percent;
        double fill; // on a 300 pt track
    } cases[] = {
        {0.125, "13%", 37.5},
        {0.625, "63%", 187.5},
        {0, "0%", 0},
        {1, "100%", 300},
        {0.01, "1%", 6}, // the minimum fill, not 3
        {0.004, "0%", 6},
        {1.7, "100%", 300},
        {-0.3, "0%", 0},
        {1e300, "100%", 300},
        {std::numeric_limits<double>::quiet_NaN(), "0%", 0},
        {std::numeric_limits<double>::infinity(), "100%", 300},
    };
    VexaOffloadProgressBannerModel banner;
    for (const Case& c : cases) {
        VexaRAMOffloadLiveProgress p = record(true, false, 2);
        p.fractionCompleted = c.fraction;
        banner.setProgress(p);
        EXPECT_EQ(banner.percentText(), QString::fromLatin1(c.percent)) << c.fraction;
        EXPECT_DOUBLE_EQ(banner.fillWidth(300), c.fill) << c.fraction;
        EXPECT_GE(banner.fraction(), 0);
        EXPECT_LE(banner.fraction(), 1);
    }

    // The same through the record's JSON form.
    QJsonObject json = record(true, false, 2).toJson().value();
    // fromJson keeps 2.5 as it stands, so the limit has to come from the banner: 100 percent and
    // the whole 200-point track.
    json.insert(QStringLiteral("fractionCompleted"), 2.5);
    const auto decoded = VexaRAMOffloadLiveProgress::fromJson(json);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->fractionCompleted, 2.5);
    banner.setProgress(*decoded);
    EXPECT_EQ(banner.percent(), 100);
    EXPECT_DOUBLE_EQ(banner.fillWidth(200), 200);
}

TEST(VexaOffloadProgressBanner, BadgeTitleAndDetailInBothLanguages)
{
    struct Case {
        bool completed;
        qint64 step;
        qint64 total;
        VexaLanguage language;
        const char* badge;
    } cases[] = {
        {false, 2, 4, VexaLanguage::en, "STEP 2/4"},
        {false, 2, 4, VexaLanguage::tr, "ADIM 2/4"},
        {false, -1, 4, VexaLanguage::en, "STEP -1/4"},
        {false, 12, 1000, VexaLanguage::en, "STEP 12/1000"},
        {true, 4, 4, VexaLanguage::en, "DONE"},
        {true, 4, 4, VexaLanguage::tr, "TAMAMLANDI"},
    };
    VexaOffloadProgressBannerModel banner;
    for (const Case& c : cases) {
        VexaRAMOffloadLiveProgress p = record(!c.completed, c.completed, c.step);
        // The record helper fixes the total at 4, so the 1000-step case is set here.
        p.totalSteps = c.total;
        banner.setProgress(p);
        banner.setLanguage(c.language);
        EXPECT_EQ(banner.badgeText(), QString::fromUtf8(c.badge));
    }

    banner.setProgress(record(true, false, 2));
    banner.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(banner.phaseTitle(), QStringLiteral("Swap dalgası"));
    EXPECT_EQ(banner.detailText(), QStringLiteral("Yazılıyor"));
    EXPECT_EQ(banner.cancelTitle(), QStringLiteral("İptal"));
    // Switching the language alone changes the texts; the record need not be set again.
    banner.setLanguageCode(QStringLiteral("en"));
    EXPECT_EQ(banner.phaseTitle(), QStringLiteral("Swap wave"));
    EXPECT_EQ(banner.cancelTitle(), QStringLiteral("Cancel"));

    // An empty Turkish text falls back to the English one; an empty detail leaves the line out.
    VexaRAMOffloadLiveProgress p = record(true, false, 2);
    // Falls back for the detail alone; showsDetail turns false once the English text is empty too.
    p.detailTR.clear();
    banner.setProgress(p);
    banner.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(banner.detailText(), QStringLiteral("Writing"));
    EXPECT_TRUE(banner.showsDetail());
    p.detailEN.clear();
    banner.setProgress(p);
    EXPECT_FALSE(banner.showsDetail());
}

TEST(VexaOffloadProgressBanner, AccentFollowsCompletionThenExactPressureWords)
{
    // Completion wins over pressure, so a finished critical run is green. After that just the
    // lower-case words "critical" and "warning" count; "Critical" falls through to violet like an
    // unknown or empty word.
    struct Case {
        bool completed;
        const char* pressure;
        QColor accent;
    } cases[] = {
        {true, "critical", VexaGlassTokens::success()},
        {false, "critical", VexaGlassTokens::danger()},
        {false, "warning", VexaGlassTokens::warning()},
        {false, "Critical", Colors::violet()},
        {false, "WARNING", Colors::violet()},
        {false, "normal", Colors::violet()},
        {false, "", Colors::violet()},
    };
    // Pins the value itself, since the table compares violet with the same function.
    EXPECT_EQ(Colors::violet(), QColor(0xA9, 0x8B, 0xFF));
    VexaOffloadProgressBannerModel banner;
    for (const Case& c : cases) {
        // Not running in any row, which shows that the accent does not need a live run.
        banner.setProgress(record(false, c.completed, 2, 0.5, QString::fromLatin1(c.pressure)));
        SCOPED_TRACE(c.pressure);
        EXPECT_EQ(banner.accentColor(), c.accent);
        // Badge, bar, frame and background all take the accent.
        EXPECT_EQ(banner.fillEndColor(), c.accent);
        // rgb() leaves out the alpha, so the hue is compared here and the opacity on its own line.
        EXPECT_EQ(banner.fillStartColor().rgb(), c.accent.rgb());
        EXPECT_NEAR(banner.fillStartColor().alphaF(), 0.75, 0.01);
        EXPECT_EQ(banner.badgeFillColor().rgb(), c.accent.rgb());
        EXPECT_NEAR(banner.badgeFillColor().alphaF(), 0.24, 0.01);
        EXPECT_NEAR(banner.backgroundColor().alphaF(), 0.12, 0.01);
        EXPECT_NEAR(banner.borderColor().alphaF(), 0.4, 0.01);
        EXPECT_EQ(banner.borderColor().rgb(), c.accent.rgb());
    }
}

TEST(VexaOffloadProgressBanner, StepPillsFollowTheRecord)
{
    // The expected looks of a pill; doneActive is a pill with both flags set.
    enum State { pending, done, active, doneActive };
    struct Case {
        const char* name;
        bool running;
        bool completed;
        qint64 step;
        State states[4];
    } cases[] = {
        {"running at step 2", true, false, 2, {done, active, pending, pending}},
        {"stopped at step 3", false, false, 3, {done, done, pending, pending}},
        {"completed, stopped", false, true, 4, {done, done, done, done}},
        {"completed, still running", true, true, 2, {done, doneActive, done, done}},
        {"running at step 0", true, false, 0, {pending, pending, pending, pending}},
        {"running at step 5", true, false, 5, {done, done, done, done}},
        {"running at step 4", true, false, 4, {done, done, done, active}},
    };
    VexaOffloadProgressBannerModel banner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Critical pressure makes the accent the danger colour, so an active pill that ignored the
        // accent would show.
        banner.setProgress(record(c.running, c.completed, c.step, 0.5, QStringLiteral("critical")));
        const QList<VexaOffloadStepPill> pills = banner.steps();
        ASSERT_EQ(pills.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const VexaOffloadStepPill& pill = pills[i];
            // Pill numbers start at 1, list positions at 0.
            EXPECT_EQ(pill.index, i + 1);
            switch (c.states[i]) {
            case pending:
                EXPECT_FALSE(pill.done || pill.active) << i;
                EXPECT_EQ(pill.symbol, QStringLiteral("circle"));
                EXPECT_EQ(pill.tint, VexaGlassTokens::textMuted());
                EXPECT_FALSE(pill.semibold);
                EXPECT_NEAR(pill.fillColor.alphaF(), 0.06 * 0.5, 0.01); // the tint is 50 % white
                break;
            case done:
                EXPECT_TRUE(pill.done && !pill.active) << i;
                EXPECT_EQ(pill.symbol, QStringLiteral("checkmark.circle.fill"));
                EXPECT_EQ(pill.tint, VexaGlassTokens::success());
                EXPECT_TRUE(pill.semibold);
                EXPECT_NEAR(pill.fillColor.alphaF(), 0.14, 0.01);
                break;
            case active:
                EXPECT_TRUE(pill.active && !pill.done) << i;
                EXPECT_EQ(pill.symbol, QStringLiteral("bolt.circle.fill"));
                EXPECT_EQ(pill.tint, VexaGlassTokens::danger()) << "the accent of a critical run";
                EXPECT_TRUE(pill.semibold);
                EXPECT_NEAR(pill.fillColor.alphaF(), 0.22, 0.01);
                break;
            // Done decides the symbol and the tint, active decides the stronger fill: a green
            // check mark at 0.22 instead of 0.14.
            case doneActive:
                EXPECT_TRUE(pill.active && pill.done) << i;
                EXPECT_EQ(pill.symbol, QStringLiteral("checkmark.circle.fill"));
                EXPECT_EQ(pill.tint, VexaGlassTokens::success());
                EXPECT_NEAR(pill.fillColor.alphaF(), 0.22, 0.01);
                break;
            }
        }
    }

    banner.setLanguage(VexaLanguage::tr);
    const QList<VexaOffloadStepPill> pills = banner.steps();
    EXPECT_EQ(pills[0].title, QStringLiteral("1. Bellek Ölçümü"));
    EXPECT_EQ(pills[3].title, QStringLiteral("4. İade & Sonuç"));
    banner.setLanguage(VexaLanguage::en);
    EXPECT_EQ(banner.steps()[1].title, QStringLiteral("2. Freeze Idle Apps"));
    EXPECT_EQ(banner.steps()[3].title, QStringLiteral("4. Release & Verify"));
}

TEST(VexaOffloadProgressBanner, LeadingMarkByteFiguresAndButtonsDependOnTheRun)
{
    VexaOffloadProgressBannerModel banner;
    VexaRAMOffloadLiveProgress p = record(true, false, 2);
    // Figures use decimal gigabytes with two places, so 1,500,000,000 bytes read 1.50 GB; binary
    // units would give about 1.40.
    p.allocatedBytes = 1'500'000'000;
    p.targetBytes = 4'000'000'000;
    banner.setProgress(p);
    EXPECT_TRUE(banner.running());
    EXPECT_TRUE(banner.leadingSymbol().isEmpty()) << "a spinner while running";
    EXPECT_TRUE(banner.showsByteFigures());
    EXPECT_EQ(banner.byteFiguresText(), QStringLiteral("1.50 GB / 4.00 GB"));
    EXPECT_FALSE(banner.showsCancel()) << "no Cancel without an action";
    EXPECT_FALSE(banner.showsDismiss());

    int cancels = 0, dismissals = 0;
    // Having an action is one condition for a button, the run state the other: Cancel needs a live
    // run, Dismiss a stopped one.
    banner.setOnCancel([&] { ++cancels; });
    banner.setOnDismiss([&] { ++dismissals; });
    EXPECT_TRUE(banner.showsCancel());
    EXPECT_FALSE(banner.showsDismiss());
    // cancel and dismiss check the same conditions as their buttons, so a call while the button is
    // hidden does nothing and the counters stay put.
    banner.cancel();
    banner.dismiss(); // not shown while running
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(dismissals, 0);

    // The record is stopped but not completed, and still gets the seal: the leading mark depends
    // on running alone.
    p.isRunning = false;
    banner.setProgress(p);
    EXPECT_EQ(banner.leadingSymbol(), QStringLiteral("checkmark.seal.fill"));
    EXPECT_EQ(banner.sealColor(), VexaGlassTokens::success());
    EXPECT_FALSE(banner.showsByteFigures());
    EXPECT_FALSE(banner.showsCancel());
    EXPECT_TRUE(banner.showsDismiss());
    EXPECT_EQ(banner.dismissSymbol(), QStringLiteral("xmark"));
    banner.dismiss();
    banner.cancel();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(dismissals, 1);

    // Clearing the action hides the button again, even though the run is still stopped.
    banner.setOnDismiss(nullptr);
    EXPECT_FALSE(banner.showsDismiss());

    p.isRunning = true;
    // With a target of 0 there is nothing to measure against, so the figures stay hidden even
    // during a run.
    p.targetBytes = 0;
    banner.setProgress(p);
    EXPECT_FALSE(banner.showsByteFigures());
}

TEST(VexaOffloadProgressBanner, CompactLayoutDropsThePillsAndTightensTheSizes)
{
    VexaOffloadProgressBannerModel banner;
    banner.setProgress(record(true, false, 2));
    EXPECT_TRUE(banner.showsSteps());
    // Held by value, so the full sizes stay available after the switch to compact.
    const VexaOffloadBannerMetrics full = banner.metrics();
    EXPECT_EQ(full.detailMaximumLines, 1);
    EXPECT_EQ(full.barHeight, 7);

    banner.setCompact(true);
    EXPECT_FALSE(banner.showsSteps());
    // The list itself is empty in compact mode, not just hidden behind showsSteps.
    EXPECT_TRUE(banner.steps().isEmpty());
    const VexaOffloadBannerMetrics compact = banner.metrics();
    // Each pair is the actual size, then the expected one, with full and compact mostly side by
    // side.
    const double pairs[][2] = {
        {full.spacing, 8},        {compact.spacing, 6},       {full.paddingH, 14},
        {compact.paddingH, 10},   {full.paddingV, 10},        {compact.paddingV, 8},
        {full.cornerRadius, 11},  {compact.cornerRadius, 10}, {full.sealSize, 14},
        {compact.sealSize, 12},   {full.badgeFont, 9.5},      {compact.badgeFont, 9},
        {full.titleFont, 12.5},   {compact.titleFont, 11},    {full.bytesFont, 10.5},
        {compact.bytesFont, 9.5}, {full.percentFont, 11.5},   {compact.percentFont, 10.5},
        {full.cancelFont, 10.5},  {compact.cancelFont, 9.5},  {compact.barHeight, 5},
        {full.detailFont, 10.5},  {compact.detailFont, 9.5},  {compact.dismissFont, 9.5},
    };
    for (const auto& pair : pairs)
        EXPECT_EQ(pair[0], pair[1]);
    // Compact is smaller in its sizes but allows the detail a second line.
    EXPECT_EQ(compact.detailMaximumLines, 2);
    // The map offers the same sizes by name and follows the compact setting as well.
    EXPECT_EQ(banner.metricsMap().value(QStringLiteral("barHeight")).toDouble(), 5);
}

TEST(VexaOffloadProgressBanner, AllFourPillsShareARowFrom558Points)
{
    VexaOffloadProgressBannerModel banner;
    // The widths fit cells of at least 135 points with gaps of 6: four need 4 * 135 + 3 * 6 = 558,
    // two need 2 * 135 + 6 = 276. A tenth of a point less drops a column, and a width too small
    // for one cell still gives one column.
    EXPECT_EQ(banner.stepColumns(558), 4);
    EXPECT_EQ(banner.stepColumns(557.9), 3);
    EXPECT_EQ(banner.stepColumns(276), 2);
    EXPECT_EQ(banner.stepColumns(100), 1);
    // The gaps come off before the width is shared out: (558 - 18) / 4 = 135.
    EXPECT_DOUBLE_EQ(banner.stepCellWidth(558), 135);
}

/*
 * Checks the texts, colours, column counts and commands that the memory gauge card model derives
 * from a summary. The display tests fill a VexaVirtualMemorySummary, hand it over with setSummary
 * and read the getters back; a change of language alone is enough to change the texts. The command
 * tests build the card on a Machine's services, put small scripts there in place of the real
 * programs, and follow what activate does through the feedback log and the files the scripts leave
 * behind. Those results arrive later, so they are awaited with waitFor before they are compared.
 */
#include "Design/SuiteWidgets/VexaVirtualMemoryGaugeCardModel.h"
#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"
#include "Design/Theme/VexaGlassTokens.h"
#include "Suite/VexaSuiteCommandEnvelope.h"

#include "SuiteWidgetsTestSupport.h"
#include "VexaTestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <limits>

namespace Colors = VexaSuiteWidgetColors;
using App = VexaSuiteApp;
using Kind = VexaSuiteCommandKind;
using widgettest::FeedbackLog;
using widgettest::Machine;
using widgettest::NotificationCounter;
using widgettest::RunningSibling;
using widgettest::waitFor;

namespace {

// Keeps the order of the actions, so comparing the list also checks where each button stands in
// the row.
QStringList actionTitles(const VexaVirtualMemoryGaugeCardModel& card)
{
    QStringList list;
    for (const VexaMemoryCardAction& action : card.actions())
        list << action.title;
    return list;
}

} // namespace

TEST(VexaVirtualMemoryGaugeCard, AnEmptySummaryShowsStandbyEverywhere)
{
    VexaVirtualMemorySummary s;
    s.pressureLevel = QStringLiteral("normal");
    VexaVirtualMemoryGaugeCardModel card(VexaSuiteWidgetServices::system());
    card.setSummary(s);
    EXPECT_FALSE(card.vmActive());
    EXPECT_EQ(card.statusBadgeText(), QStringLiteral("STANDBY"));
    EXPECT_EQ(card.statusColor(), VexaGlassTokens::success());
    EXPECT_FALSE(card.showsLiveBadge());
    EXPECT_FALSE(card.showsEffectiveBadge());
    // A total of zero must give 0% and not a division by zero; the bar for it is then 0 wide.
    EXPECT_EQ(card.physicalGauge().valueText, QStringLiteral("0 B / 0 B (0%)"));
    EXPECT_EQ(card.gaugeFillWidth(card.physicalGauge().fraction, 300), 0);
    EXPECT_EQ(card.virtualGauge().valueText, QStringLiteral("0 B (Standby)"));
    const QList<VexaMemoryStatTile> tiles = card.tiles();
    ASSERT_EQ(tiles.size(), 4);
    EXPECT_EQ(tiles[0].value, QStringLiteral("0 B / 0 B"));
    EXPECT_TRUE(tiles[0].detail.isEmpty());
    EXPECT_EQ(tiles[0].tint, VexaGlassTokens::textSecondary());
    EXPECT_EQ(tiles[1].value, QStringLiteral("Off"));
    EXPECT_EQ(tiles[1].tint, VexaGlassTokens::textMuted());
    EXPECT_EQ(tiles[2].value, QStringLiteral("Off"));
    EXPECT_EQ(tiles[3].value, QStringLiteral("0 frozen"));
    EXPECT_TRUE(tiles[3].detail.isEmpty());
    EXPECT_EQ(tiles[3].tint, VexaGlassTokens::textMuted());

    // No new setSummary here: the getters must follow the language with the summary they already
    // hold.
    card.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(card.statusBadgeText(), QStringLiteral("HAZIR"));
    EXPECT_EQ(card.virtualGauge().valueText, QStringLiteral("0 B (Boşta)"));
    EXPECT_EQ(card.tiles()[1].value, QStringLiteral("Kapalı"));
    EXPECT_EQ(card.tiles()[3].value, QStringLiteral("0 donuk"));
}

// The colour is settled by the first rule that matches: critical pressure, then a pool, sparse
// disk or RAM disk, then used swap, then the idle colour. The ACTIVE badge follows use alone, so
// critical pressure with nothing in use is red and still says STANDBY. Pressure is matched by
// exact spelling, which is why "Critical" counts as no pressure.
TEST(VexaVirtualMemoryGaugeCard, StatusColourAndBadgePrecedence)
{
    struct Case {
        const char* name;
        const char* pressure;
        qint64 pools;
        qint64 sparseDisks;
        qint64 ramDisks;
        qint64 swapUsed;
        QColor status;
        bool active;
    } cases[] = {
        {"critical beats everything", "critical", 1, 1, 1, 5, VexaGlassTokens::danger(), true},
        {"critical while idle", "critical", 0, 0, 0, 0, VexaGlassTokens::danger(), false},
        {"a pool; warning has no rule", "warning", 1, 0, 0, 0, Colors::violet(), true},
        {"a sparse disk", "normal", 0, 1, 0, 0, Colors::violet(), true},
        {"a RAM disk", "normal", 0, 0, 1, 0, Colors::violet(), true},
        {"swap in use", "warning", 0, 0, 0, 1, Colors::cyan(), true},
        {"idle under warning", "warning", 0, 0, 0, 0, VexaGlassTokens::success(), false},
        {"other capitalisation", "Critical", 0, 0, 0, 0, VexaGlassTokens::success(), false},
    };
    // One card serves all the cases, so each setSummary must replace the state of the case before
    // it completely.
    VexaVirtualMemoryGaugeCardModel card(VexaSuiteWidgetServices::system());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VexaVirtualMemorySummary s;
        s.pressureLevel = QString::fromLatin1(c.pressure);
        s.activeDiskPoolCount = c.pools;
        s.mountedSparseDiskCount = c.sparseDisks;
        s.mountedRAMDiskCount = c.ramDisks;
        s.swapUsedBytes = c.swapUsed;
        // Set in the idle cases too: swap that exists but is not used must not make the card
        // active.
        s.swapTotalBytes = 100;
        card.setSummary(s);
        EXPECT_EQ(card.statusColor(), c.status);
        EXPECT_EQ(card.virtualGauge().tint, c.status);
        // rgb() leaves the alpha out, so the hue is compared here and the transparency on the next
        // line.
        EXPECT_EQ(card.statusBadgeFill().rgb(), c.status.rgb());
        EXPECT_NEAR(card.statusBadgeFill().alphaF(), 0.22, 0.01);
        EXPECT_EQ(card.vmActive(), c.active);
        EXPECT_EQ(card.statusBadgeText(),
                  c.active ? QStringLiteral("ACTIVE") : QStringLiteral("STANDBY"));
    }
    card.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(card.title(), QStringLiteral("Sanal Bellek & VexaRAM Havuzları"));
    VexaVirtualMemorySummary s;
    // A single used byte of swap is enough to count as active.
    s.swapUsedBytes = 1;
    card.setSummary(s);
    EXPECT_EQ(card.statusBadgeText(), QStringLiteral("AÇIK"));
}

// The effective capacity adds physical memory, total swap and the pools' virtual size: 16 + 2 + 8
// = 26.00 GB. It goes by the swap's total, since no used swap is set here.
TEST(VexaVirtualMemoryGaugeCard, BadgesForTheLiveMemoryAppAndTheEffectiveCapacity)
{
    VexaVirtualMemoryGaugeCardModel card(VexaSuiteWidgetServices::system());
    VexaVirtualMemorySummary s;
    s.physicalTotalBytes = 16'000'000'000;
    s.isVexaRAMRunning = true;
    s.swapTotalBytes = 2'000'000'000;
    s.diskPoolVirtualBytes = 8'000'000'000;
    card.setSummary(s);
    EXPECT_TRUE(card.showsLiveBadge());
    EXPECT_EQ(card.liveBadgeText(), QStringLiteral("VexaRAM Live"));
    EXPECT_EQ(card.liveBadgeColor(), VexaGlassTokens::success());
    EXPECT_TRUE(card.showsEffectiveBadge());
    EXPECT_EQ(card.effectiveBadgeText(), QStringLiteral("Effective: 26.00 GB"));
    card.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(card.effectiveBadgeText(), QStringLiteral("Efektif: 26.00 GB"));
    EXPECT_EQ(card.liveBadgeText(), QStringLiteral("VexaRAM Live"));
}

// Percentages round halves away from zero: 405 of 1000 is 40.5% and shows 41%, where rounding
// halves to even would show 40%. Use above the total, such as 20 of 10, stops at 100% and a
// fraction of 1, though the text still gives the real byte counts. Sizes are decimal, so 1000
// bytes read as 1.0 KB.
TEST(VexaVirtualMemoryGaugeCard, GaugeTextsRoundHalvesAwayAndBarsKeepTheirLimits)
{
    VexaVirtualMemoryGaugeCardModel card(VexaSuiteWidgetServices::system());
    card.setAccentColor(QColor(0xFF, 0xA9, 0x5C));
    struct Case {
        qint64 used;
        qint64 total;
        const char* text;
        double fraction;
    } cases[] = {
        {415, 1000, "415 B / 1.0 KB (42%)", 0.415},
        {405, 1000, "405 B / 1.0 KB (41%)", 0.405},
        {4'000'000'000, 16'000'000'000, "4.00 GB / 16.00 GB (25%)", 0.25},
        {20, 10, "20 B / 10 B (100%)", 1},
    };
    for (const Case& c : cases) {
        VexaVirtualMemorySummary s;
        s.physicalUsedBytes = c.used;
        s.physicalTotalBytes = c.total;
        card.setSummary(s);
        const VexaMemoryGauge gauge = card.physicalGauge();
        EXPECT_EQ(gauge.valueText, QString::fromLatin1(c.text));
        // The fraction stays unrounded, so the bar is drawn from 0.415 while the text says 42%.
        EXPECT_DOUBLE_EQ(gauge.fraction, c.fraction);
        EXPECT_EQ(gauge.tint, QColor(0xFF, 0xA9, 0x5C));
        EXPECT_NEAR(gauge.fillEndColor.alphaF(), 0.55, 0.01);
    }

    // The virtual gauge joins swap and pools. Used is swap in use plus the pools' actual disk
    // bytes, 1.0 + 0.5 = 1.50 GB; the total is swap plus the pools' virtual size, 2 + 6 = 8.00 GB.
    // That is 18.75%, shown as 19%.
    VexaVirtualMemorySummary s;
    s.swapUsedBytes = 1'000'000'000;
    s.swapTotalBytes = 2'000'000'000;
    s.diskPoolVirtualBytes = 6'000'000'000;
    s.diskPoolActualDiskBytes = 500'000'000;
    card.setSummary(s);
    EXPECT_EQ(card.virtualGauge().valueText, QStringLiteral("1.50 GB / 8.00 GB (19%)"));
    card.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(card.virtualGauge().title, QStringLiteral("Sanal RAM Alanı (Swap + VexaRAM)"));
    EXPECT_EQ(card.physicalGauge().title, QStringLiteral("Fiziksel RAM"));

    // Widths in a 300 wide track. A fraction of 0.001 would be 0.3 wide, so it is raised to 4 to
    // stay visible, but zero stays 0 and draws nothing. Values outside 0 to 1 are held to the
    // ends, and NaN gives 0; NaN fails every ordinary comparison, so a plain clamp may let it
    // through into the layout.
    struct Fill {
        double fraction;
        double width;
    } fills[] = {
        {0.001, 4}, {0, 0},    {1.5, 300},
        {0.5, 150}, {-0.2, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Fill& f : fills)
        EXPECT_DOUBLE_EQ(card.gaugeFillWidth(f.fraction, 300), f.width) << f.fraction;
}

// The last tile has two faces. With a RAM disk mounted it shows the disk's size, otherwise the
// count of frozen apps; its detail prefers the reclaimed bytes and falls back to the RAM disk
// names.
TEST(VexaVirtualMemoryGaugeCard, StatTilesInBothLanguages)
{
    VexaVirtualMemoryGaugeCardModel card(VexaSuiteWidgetServices::system());
    VexaVirtualMemorySummary s;
    s.swapFileCount = 3;
    s.swapUsedBytes = 1'000'000'000;
    s.swapTotalBytes = 2'000'000'000;
    s.swapEncrypted = true;
    s.activeDiskPoolCount = 2;
    s.diskPoolActualDiskBytes = 1'000'000'000;
    s.diskPoolVirtualBytes = 12'000'000'000;
    s.diskPoolNames = QStringList{"alpha", "beta"};
    s.mountedSparseDiskCount = 1;
    s.sparseDiskActualBytes = 300'000'000;
    s.sparseDiskVirtualBytes = 50'000'000'000;
    s.mountedRAMDiskCount = 1;
    s.ramDiskTotalBytes = 2'000'000'000;
    // Set although the first check expects the reclaimed bytes in the detail: this shows that they
    // win over the name.
    s.ramDiskNames = QStringList{"scratch"};
    s.frozenAppCount = 2;
    s.reclaimedFromFrozenBytes = 1'000'000'000;
    card.setSummary(s);

    struct Expected {
        const char* label;
        const char* value;
        const char* detail;
        QColor tint;
    } expected[] = {
        {"Linux Swap (3)", "1.00 GB / 2.00 GB", "50% • Encrypted", Colors::cyan()},
        {"mmap Disk Pools", "1.00 GB / 12.00 GB", "alpha, beta", Colors::violet()},
        {"Virtual Sparse Disk", "300.0 MB / 50.00 GB", "", QColor(0x47, 0xE6, 0xC1)},
        {"RAM-Disk / Frozen", "2.00 GB", "↓ 1.00 GB", VexaGlassTokens::warning()},
    };
    QList<VexaMemoryStatTile> tiles = card.tiles();
    ASSERT_EQ(tiles.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // The expected texts hold characters outside Latin-1, the bullet and the arrow, so they
        // must be read as UTF-8.
        EXPECT_EQ(tiles[i].label, QString::fromUtf8(expected[i].label));
        EXPECT_EQ(tiles[i].value, QString::fromUtf8(expected[i].value));
        EXPECT_EQ(tiles[i].detail, QString::fromUtf8(expected[i].detail));
        EXPECT_EQ(tiles[i].tint, expected[i].tint) << i;
    }

    card.setLanguage(VexaLanguage::tr);
    tiles = card.tiles();
    EXPECT_EQ(tiles[0].label, QStringLiteral("Linux Swap (3)")) << "the same in every language";
    EXPECT_EQ(tiles[1].label, QStringLiteral("Disk Bellek Havuzu"));
    EXPECT_EQ(tiles[2].label, QStringLiteral("Sanal Seyrek Disk"));
    EXPECT_EQ(tiles[3].label, QStringLiteral("RAM-Disk / Donuk"));

    // No RAM disk: the frozen count, the RAM disk names never shown; no reclaim: the names.
    s.mountedRAMDiskCount = 0;
    s.ramDiskTotalBytes = 0;
    s.swapEncrypted = false;
    s.swapFileCount = 0;
    card.setSummary(s);
    tiles = card.tiles();
    // With no swap files the label drops the number in brackets instead of showing (0).
    EXPECT_EQ(tiles[0].label, QStringLiteral("Linux Swap"));
    // The card is still set to Turkish here: the encryption word stays the same in both languages.
    EXPECT_EQ(tiles[0].detail, QStringLiteral("50% • Plain"));
    EXPECT_EQ(tiles[3].value, QStringLiteral("2 donuk"));
    EXPECT_EQ(tiles[3].tint, VexaGlassTokens::warning());
    // Nothing reclaimed and a RAM disk mounted again: only now does the disk's name reach the
    // detail.
    s.reclaimedFromFrozenBytes = 0;
    s.mountedRAMDiskCount = 1;
    card.setSummary(s);
    EXPECT_EQ(card.tiles()[3].detail, QStringLiteral("scratch"));
}

// The row needs the installed app or its command line tool; with neither it is hidden, even with 5
// frozen apps. Thaw appears only when something is frozen and carries the count. Disk Lab needs
// the installed app, so the tool alone gives just the first two.
TEST(VexaVirtualMemoryGaugeCard, ActionButtonsDependOnTheMemoryAppAndFrozenApps)
{
    struct Case {
        const char* name;
        bool installed;
        bool tool;
        qint64 frozenApps;
        VexaLanguage language;
        QStringList expected;
    } cases[] = {
        {"neither installed nor a tool", false, false, 5, VexaLanguage::en, {}},
        {"installed, nothing frozen",
         true,
         false,
         0,
         VexaLanguage::en,
         {"Smart Offload", "Disk Lab"}},
        {"installed, 12 frozen",
         true,
         false,
         12,
         VexaLanguage::en,
         {"Smart Offload", "Thaw (12)", "Disk Lab"}},
        {"installed, Turkish",
         true,
         true,
         12,
         VexaLanguage::tr,
         {"Akıllı RAM Aç", "Uyandır (12)", "Disk Lab"}},
        {"only the tool", false, true, 1, VexaLanguage::en, {"Smart Offload", "Thaw (1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Machine for each case: the last one expects no Disk Lab, which would fail if the
        // app installed by an earlier case were still found.
        Machine machine;
        if (c.installed)
            machine.install(QStringLiteral("VexaRAM"));
        if (c.tool)
            machine.putTool(QStringLiteral("vexaram"), "exit 0");
        VexaVirtualMemoryGaugeCardModel card(machine.services());
        VexaVirtualMemorySummary s;
        s.frozenAppCount = c.frozenApps;
        card.setSummary(s);
        card.setLanguage(c.language);
        EXPECT_EQ(card.showsActionRow(), !c.expected.isEmpty());
        EXPECT_EQ(actionTitles(card), c.expected);
        // Only action number 1 is highlighted. The numbers are fixed for each action and do not
        // follow its place in the row: Disk Lab is 3 even when Thaw is left out.
        for (const VexaMemoryCardAction& action : card.actions())
            EXPECT_EQ(action.active, action.number == 1);
    }
}

TEST(VexaVirtualMemoryGaugeCard, HeaderAndGridArrangementsByWidth)
{
    VexaVirtualMemoryGaugeCardModel card(VexaSuiteWidgetServices::system());
    // Badges 300 wide, actions 200: 300 + 8 + 8 + 8 + 200 = 524.
    EXPECT_TRUE(card.headerFitsOneRow(524, 300, 200));
    // Each limit is tried at the exact width and one below it, so a change from "at least" to
    // "more than" shows up.
    EXPECT_FALSE(card.headerFitsOneRow(523, 300, 200));
    // Without actions their gap goes too: 300 + 8 + 8 = 316.
    EXPECT_TRUE(card.headerFitsOneRow(316, 300, 0));
    EXPECT_EQ(card.gaugeColumns(534), 2);
    EXPECT_EQ(card.gaugeColumns(533), 1);
    EXPECT_EQ(card.tileColumns(644), 4);
    // The tiles lose one column at a time, from 4 to 3, and even a very narrow card keeps one.
    EXPECT_EQ(card.tileColumns(643), 3);
    EXPECT_EQ(card.tileColumns(100), 1);
}

// A command that succeeds reports the summary from the tool's JSON; one that fails reports what
// the tool wrote to its error output.
TEST(VexaVirtualMemoryGaugeCard, OffloadAndThawReportThroughFeedbackOnTheGuiThread)
{
    Machine machine;
    const QString args = machine.home() + QStringLiteral("/args");
    // The script appends its arguments to a file, one line for each run. For thaw it writes to the
    // error output and exits with 3; for anything else it prints a JSON summary.
    machine.putTool(QStringLiteral("vexaram-cli"),
                    "echo \"$@\" >> '" + args.toUtf8() +
                        "'\nif [ \"$1\" = thaw ]; then echo 'thaw failed' >&2; exit 3; fi\n"
                        "echo '{\"summary\":\"Freed 1.1 GB\"}'");
    // Declared before the card and so destroyed after it, as the card holds the log's callback.
    FeedbackLog log;
    VexaVirtualMemoryGaugeCardModel card(machine.services());
    card.setSourceApp(App::vexaPulse);
    card.setOnFeedback(log.callback());
    // The second press comes without waiting for the first to finish. Neither may be dropped, so
    // two feedback lines are due.
    card.activate(1);
    card.activate(1);
    ASSERT_TRUE(waitFor([&] { return log.lines.size() == 2; }, 30000));
    EXPECT_EQ(log.lines, QStringList({"Freed 1.1 GB", "Freed 1.1 GB"}));
    // Started only after both offloads have reported, which fixes the order of the lines in the
    // arguments file.
    card.activate(2);
    ASSERT_TRUE(waitFor([&] { return log.lines.size() == 3; }, 30000));
    EXPECT_EQ(log.lines.last(), QStringLiteral("thaw failed"));
    EXPECT_TRUE(log.allOnGuiThread);
    // The whole file is compared, so an extra run fails the test just as a wrong argument does.
    EXPECT_EQ(vexa::test::readFile(args),
              QByteArray("offload --smart --json\noffload --smart --json\nthaw --all --json\n"));
}

// The fallback text is used only for a success without a summary. A failure without one gives an
// empty line, so a failed command is not announced as completed.
TEST(VexaVirtualMemoryGaugeCard, FeedbackLineRules)
{
    struct Case {
        bool succeeded;
        const char* summary;
        const char* expected;
    } cases[] = {
        {true, "Freed 1.1 GB", "Freed 1.1 GB"},
        {true, "", "Completed VexaRAM Smart RAM Offload"},
        {false, "VexaRAM CLI not found", "VexaRAM CLI not found"},
        {false, "", ""},
    };
    for (const Case& c : cases) {
        VexaSuiteCommandResult result;
        result.succeeded = c.succeeded;
        result.summary = QString::fromLatin1(c.summary);
        EXPECT_EQ(VexaVirtualMemoryGaugeCardModel::commandFeedbackLine(
                      result, QStringLiteral("Completed VexaRAM Smart RAM Offload")),
                  QString::fromLatin1(c.expected));
    }
}

// Follows both ways of the Disk Lab button: a running app gets the command file, a notification
// and an activation, and an app that is not running is started.
TEST(VexaVirtualMemoryGaugeCard, DiskLabGoesToTheRunningMemoryAppOrStartsIt)
{
    VEXA_REQUIRE(widgettest::hasSessionBus(), "no D-Bus session bus");
    Machine machine;
    NotificationCounter posted(QStringLiteral("com.corvanton.suite.command.vexaram"));
    const QString seen = machine.home() + QStringLiteral("/seen.json");
    machine.install(QStringLiteral("VexaRAM"),
                    "cp '" + machine.bus().commandFilePath(App::vexaRAM).toUtf8() + "' '" +
                        seen.toUtf8() + ".part' && mv '" + seen.toUtf8() + ".part' '" +
                        seen.toUtf8() + "'");
    FeedbackLog log;
    VexaVirtualMemoryGaugeCardModel card(machine.services());
    card.setSourceApp(App::vexaKill);
    card.setOnFeedback(log.callback());

    {
        // Counts as the running app only inside this block; when it goes out of scope, the next
        // press finds no running app.
        RunningSibling ram(App::vexaRAM);
        ASSERT_TRUE(ram.registered);
        card.activate(3);
        // Read straight after activate, without waiting: the command file must be written before
        // activate returns.
        const auto command = VexaSuiteCommandEnvelope::decode(
            vexa::test::readFile(machine.bus().commandFilePath(App::vexaRAM)));
        ASSERT_TRUE(command);
        EXPECT_EQ(command->kind, Kind::ramOpenDiskLab);
        EXPECT_EQ(command->sourceApp, App::vexaKill);
        EXPECT_TRUE(waitFor([&] { return posted.count == 1 && ram.activations == 1; }));
        EXPECT_FALSE(QFileInfo::exists(seen)) << "a running app is not started again";
    }

    card.activate(3);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(seen); }));
    EXPECT_EQ(VexaSuiteCommandEnvelope::decode(vexa::test::readFile(seen))->kind,
              Kind::ramOpenDiskLab);
    // The condition is never true, so this just lets events run for 300 ms, time for a late
    // notification or feedback line to show up.
    waitFor([] { return false; }, 300);
    // Still the one from the first press: starting the app posts no notification.
    EXPECT_EQ(posted.count, 1);
    EXPECT_TRUE(log.lines.isEmpty()) << "the disk window gives no feedback";
}

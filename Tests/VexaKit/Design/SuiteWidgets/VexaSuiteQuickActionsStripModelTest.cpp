/*
 * Drives VexaSuiteQuickActionsStripModel against a throwaway Machine, where apps and command-line
 * tools are put in place as each case needs them. One path goes from installed apps, tools, host,
 * counts and language to the chips the strip offers. The other goes from activate(number) either
 * to a command file that a sibling app picks up, or to a tool run in the background whose result
 * comes back later. Both end in a feedback line that a FeedbackLog collects. Window chips report
 * before activate() returns, while background chips report once their command is over, so those
 * tests wait for the log.
 */
#include "Design/SuiteWidgets/VexaSuiteQuickActionsStripModel.h"
#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"
#include "Design/Theme/VexaGlassTokens.h"
#include "Suite/VexaSuiteCommandEnvelope.h"

#include "SuiteWidgetsTestSupport.h"
#include "VexaTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace Colors = VexaSuiteWidgetColors;
using App = VexaSuiteApp;
using Kind = VexaSuiteCommandKind;
using widgettest::FeedbackLog;
using widgettest::Machine;
using widgettest::NotificationCounter;
using widgettest::RunningSibling;
using widgettest::waitFor;

namespace {

// Calls chips() once per call, so the titles come from a single probe of the machine, and they
// keep the strip's order because the expected lists are compared element by element.
QStringList titles(const VexaSuiteQuickActionsStripModel& strip)
{
    QStringList list;
    for (const VexaSuiteActionChip& chip : strip.chips())
        list << chip.title;
    return list;
}

// Reads through the machine's own bus path, the same place a strip built from machine.services()
// writes to. There is one file per target app, so this returns the latest command for that target
// and not a history.
std::optional<VexaSuiteCommandEnvelope> commandFile(Machine& machine, App target)
{
    return VexaSuiteCommandEnvelope::decode(
        vexa::test::readFile(machine.bus().commandFilePath(target)));
}

// Sets the one field that the Thaw Apps chip depends on here; the rest of the summary keeps its
// defaults.
VexaVirtualMemorySummary frozen(qint64 count)
{
    VexaVirtualMemorySummary summary;
    summary.frozenAppCount = count;
    return summary;
}

VexaKillLiveStatus problems(qint64 count)
{
    VexaKillLiveStatus status;
    status.problematicCount = count;
    return status;
}

} // namespace

// Each group appears when its app is installed or its command-line tool is present, and the host's
// own group is left out even when the host is installed. Compact mode also drops one chip per
// group: Virtual Disk Lab, 24h Usage and Thermals & Fan, which takes the full nine down to six.
TEST(VexaSuiteQuickActionsStrip, GroupsShowForReachableSiblingsOtherThanTheHost)
{
    // The groups follow a fixed order, memory app, process manager, monitor, whatever the order of
    // installation. The figures in brackets are the counts 3 and 2 set in the loop below.
    const QStringList all = {"Smart RAM Offload", "Thaw Apps (3)", "Virtual Disk Lab",
                             "Kill Frozen (2)",   "Target Window", "Quick Kill HUD",
                             "24h Usage",         "Pulse HUD",     "Thermals & Fan"};
    struct Case {
        const char* name;
        App host;
        QStringList installed;
        QStringList tools;
        bool compact;
        QStringList expected;
    } cases[] = {
        {"the memory app with no other sibling", App::vexaRAM, {"VexaRAM"}, {}, false, {}},
        {"only the monitor installed",
         App::vexaDisk,
         {"VexaPulse"},
         {},
         false,
         {"Pulse HUD", "Thermals & Fan"}},
        {"only the monitor installed, compact",
         App::vexaDisk,
         {"VexaPulse"},
         {},
         true,
         {"Pulse HUD"}},
        {"all three installed",
         App::vexaDisk,
         {"VexaRAM", "VexaKill", "VexaPulse"},
         {},
         false,
         all},
        {"all three, compact",
         App::vexaDisk,
         {"VexaRAM", "VexaKill", "VexaPulse"},
         {},
         true,
         {"Smart RAM Offload", "Thaw Apps (3)", "Kill Frozen (2)", "Target Window",
          "Quick Kill HUD", "Pulse HUD"}},
        {"the process manager's tool alone",
         App::vexaDisk,
         {},
         {"vkill"},
         false,
         {"Kill Frozen (2)", "Target Window", "Quick Kill HUD", "24h Usage"}},
        {"the memory app's tool, hosted by the monitor",
         App::vexaPulse,
         {"VexaPulse"},
         {"vexaram-cli"},
         false,
         {"Smart RAM Offload", "Thaw Apps (3)", "Virtual Disk Lab"}},
    };
    // A new Machine per row keeps one row's apps from showing up in the next. The strip is
    // declared after its machine, so it is destroyed first, while the services it was given still
    // exist.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        for (const QString& name : c.installed)
            machine.install(name);
        for (const QString& tool : c.tools)
            machine.putTool(tool, "exit 0");
        VexaSuiteQuickActionsStripModel strip(machine.services());
        strip.setCurrentApp(c.host);
        strip.setCompact(c.compact);
        strip.setVirtualMemorySummary(frozen(3));
        strip.setKillStatus(problems(2));
        EXPECT_EQ(titles(strip), c.expected);
        EXPECT_EQ(strip.shown(), !c.expected.isEmpty());
        // The header needs both a chip and the full layout, while the background follows compact
        // alone: the row with no chips still expects surface1.
        EXPECT_EQ(strip.showsHeader(), !c.expected.isEmpty() && !c.compact);
        EXPECT_EQ(strip.backgroundColor(),
                  c.compact ? QColor(Qt::transparent) : VexaGlassTokens::surface1());
    }
}

// The same strip object goes from hidden to shown with no setter called in between. A model that
// cached the installed apps at construction would fail the second half.
TEST(VexaSuiteQuickActionsStrip, AvailabilityIsProbedAfreshOnEveryRead)
{
    Machine machine;
    VexaSuiteQuickActionsStripModel strip(machine.services());
    EXPECT_FALSE(strip.shown());
    EXPECT_TRUE(strip.chips().isEmpty());
    machine.install(QStringLiteral("VexaPulse"));
    EXPECT_TRUE(strip.shown());
    EXPECT_EQ(titles(strip), QStringList({"Pulse HUD", "Thermals & Fan"}));
}

TEST(VexaSuiteQuickActionsStrip, CountsTitlesAndTintsOfTheChips)
{
    Machine machine;
    machine.install(QStringLiteral("VexaRAM"));
    machine.install(QStringLiteral("VexaKill"));
    VexaSuiteQuickActionsStripModel strip(machine.services());

    // Thaw Apps needs at least one frozen app; Kill Frozen shows and stresses a count only
    // from one problem upward.
    struct Case {
        // No value means the count is not known, and 0 means it is known to be none. Both must
        // give the same plain titles: no Thaw Apps chip, and Kill Frozen without brackets.
        std::optional<qint64> frozenApps;
        std::optional<qint64> problemCount;
        VexaLanguage language;
        QStringList expected;
        bool emphasized;
    } cases[] = {
        {std::nullopt,
         std::nullopt,
         VexaLanguage::en,
         {"Smart RAM Offload", "Virtual Disk Lab", "Kill Frozen", "Target Window", "Quick Kill HUD",
          "24h Usage"},
         false},
        {0,
         0,
         VexaLanguage::en,
         {"Smart RAM Offload", "Virtual Disk Lab", "Kill Frozen", "Target Window", "Quick Kill HUD",
          "24h Usage"},
         false},
        {3,
         2,
         VexaLanguage::en,
         {"Smart RAM Offload", "Thaw Apps (3)", "Virtual Disk Lab", "Kill Frozen (2)",
          "Target Window", "Quick Kill HUD", "24h Usage"},
         true},
        {12,
         1,
         VexaLanguage::tr,
         {"Akıllı RAM Aç", "Donukları Uyandır (12)", "Sanal Disk Lab", "Donmuşları Öldür (1)",
          "Pencere Hedefle", "Hızlı Öldür HUD", "24s Analiz"},
         true},
    };
    // One strip passes through all the rows, so each row sets both counts and the language and
    // inherits nothing. The explicit std::optional gives the two branches of the conditional a
    // common type; a bare summary next to std::nullopt would not compile.
    for (const Case& c : cases) {
        strip.setVirtualMemorySummary(c.frozenApps ? std::optional(frozen(*c.frozenApps))
                                                   : std::nullopt);
        strip.setKillStatus(c.problemCount ? std::optional(problems(*c.problemCount))
                                           : std::nullopt);
        strip.setLanguage(c.language);
        EXPECT_EQ(titles(strip), c.expected);
        for (const VexaSuiteActionChip& chip : strip.chips()) {
            // Kill Frozen is the one chip whose look is checked against the count here. With 2
            // problems it is expected with a white foreground on a fill of alpha 0.30, and with 0
            // it goes back to the danger colour on 0.14.
            if (chip.kind != Kind::killAllFrozen)
                continue;
            EXPECT_EQ(chip.tint, VexaGlassTokens::danger());
            EXPECT_EQ(chip.emphasized, c.emphasized);
            // QColor normally stores alpha as an integer, so a value such as 0.30 does not come
            // back exactly and is compared within 0.01.
            EXPECT_NEAR(chip.fillColor.alphaF(), c.emphasized ? 0.30 : 0.14, 0.01);
            EXPECT_NEAR(chip.borderColor.alphaF(), c.emphasized ? 0.65 : 0.32, 0.01);
            EXPECT_EQ(chip.foregroundColor,
                      c.emphasized ? Colors::white() : VexaGlassTokens::danger());
        }
    }

    // The strip still holds the last row's counts, 12 frozen apps and 1 problem, so Thaw Apps
    // stays visible and the third app completes the nine chips. The language has to be set back
    // because that row left it Turkish and the first help text below is English.
    machine.install(QStringLiteral("VexaPulse"));
    strip.setLanguage(VexaLanguage::en);
    struct Look {
        Kind kind;
        QColor tint;
        const char* symbol;
        // True for the three chips that run a command in the background: Smart RAM Offload, Thaw
        // Apps and Kill Frozen. The other six are window chips, which hand their command to the
        // sibling app itself.
        bool background;
    } looks[] = {
        {Kind::ramSmartOffload, Colors::violet(), "bolt.fill", true},
        {Kind::ramThawAll, VexaGlassTokens::warning(), "sun.max.fill", true},
        {Kind::ramOpenDiskLab, Colors::violet(), "externaldrive.badge.timemachine", false},
        {Kind::killAllFrozen, VexaGlassTokens::danger(), "xmark.octagon.fill", true},
        {Kind::killOpenCrosshair, QColor(0xFF, 0x6B, 0x81), "scope", false},
        {Kind::killToggleQuickHUD, QColor(0xFF, 0x6B, 0x81), "bolt.circle.fill", false},
        {Kind::killOpenAnalytics24h, QColor(0xFF, 0x6B, 0x81), "chart.bar.xaxis", false},
        {Kind::pulseToggleHUD, QColor(0x38, 0xE8, 0xFF), "rectangle.inset.topright.filled", false},
        {Kind::pulseOpenThermalsPower, QColor(0x38, 0xE8, 0xFF), "thermometer.medium", false},
    };
    const QList<VexaSuiteActionChip> chips = strip.chips();
    // An ASSERT, because the loop and the fixed indexes below would read past the end of a shorter
    // list.
    ASSERT_EQ(chips.size(), 9);
    for (int i = 0; i < 9; ++i) {
        // Numbers start at 1 and indexes at 0, so chips[4] below is number 5, Target Window, and
        // chips[7] is number 8, Pulse HUD. The numbers are what activate() takes.
        EXPECT_EQ(chips[i].number, i + 1);
        EXPECT_EQ(chips[i].kind, looks[i].kind) << i;
        EXPECT_EQ(chips[i].tint, looks[i].tint) << i;
        EXPECT_EQ(chips[i].symbol, QString::fromLatin1(looks[i].symbol));
        EXPECT_EQ(chips[i].background, looks[i].background) << i;
        EXPECT_FALSE(chips[i].helpText.isEmpty());
    }
    EXPECT_EQ(chips[4].helpText,
              QStringLiteral("Activate VexaKill crosshair to click-kill any frozen window"));
    EXPECT_EQ(strip.headerTitle(), QStringLiteral("Suite Actions"));
    strip.setLanguage(VexaLanguage::tr);
    EXPECT_EQ(strip.chips()[7].helpText,
              QStringLiteral("VexaPulse masaüstü yüzen sensör HUD'unu aç/kapat"));
    EXPECT_EQ(strip.headerTitle(), QStringLiteral("Suite Hızlı İşlemler"));
    // chipList() carries the same chips as variant maps in the same order, so index 2 is again
    // number 3, now with its Turkish title.
    EXPECT_EQ(strip.chipList().at(2).toMap().value(QStringLiteral("title")).toString(),
              QStringLiteral("Sanal Disk Lab"));
}

TEST(VexaSuiteQuickActionsStrip, WindowChipToARunningSiblingWritesNotifiesAndReportsAtOnce)
{
    VEXA_REQUIRE(widgettest::hasSessionBus(), "no D-Bus session bus");
    Machine machine;
    RunningSibling kill(App::vexaKill);
    ASSERT_TRUE(kill.registered);
    // The counter exists before the first activation, so it is already listening when the
    // notification goes out.
    NotificationCounter posted(VexaSuiteCommandBus::notificationName(App::vexaKill));
    ASSERT_EQ(VexaSuiteCommandBus::notificationName(App::vexaKill),
              QStringLiteral("com.corvanton.suite.command.vexakill"));

    FeedbackLog log;
    VexaSuiteQuickActionsStripModel strip(machine.services());
    strip.setCurrentApp(App::vexaMusic);
    strip.setOnFeedback(log.callback());

    // Target Window: no activation.
    strip.activate(5);
    // There is no wait between activate() and this check: the line must already be in the log when
    // the call returns.
    EXPECT_EQ(log.lines, QStringList({"VexaKill window targeter activated"}))
        << "reported before the sibling acted";
    auto file = commandFile(machine, App::vexaKill);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, Kind::killOpenCrosshair);
    EXPECT_EQ(file->sourceApp, App::vexaMusic);
    EXPECT_EQ(file->targetApp, App::vexaKill);
    EXPECT_FALSE(file->targetPID || file->targetName || file->payload);
    // The file can be read straight away, but the notification arrives over D-Bus, so it has to be
    // waited for.
    EXPECT_TRUE(waitFor([&] { return posted.count == 1; }));

    // 24h Usage: the same, then the sibling comes to the front. Its file replaces the first.
    strip.setLanguage(VexaLanguage::tr);
    strip.activate(7);
    EXPECT_EQ(log.lines.last(), QStringLiteral("VexaKill 24 Saatlik Analiz açılıyor"));
    EXPECT_EQ(commandFile(machine, App::vexaKill)->kind, Kind::killOpenAnalytics24h);
    // Two notifications but a single activation: both chips notify the sibling, and only 24h Usage
    // brings it to the front.
    EXPECT_TRUE(waitFor([&] { return posted.count == 2 && kill.activations == 1; }));
    // A condition that never holds makes waitFor use up its whole limit, which leaves time for an
    // unwanted third notification or second activation to show up before the counts are checked
    // again.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(posted.count, 2);
    EXPECT_EQ(kill.activations, 1) << "Target Window did not activate";
    EXPECT_TRUE(log.allOnGuiThread);
}

TEST(VexaSuiteQuickActionsStrip, WindowChipStartsAnInstalledSiblingThatIsNotRunning)
{
    VEXA_REQUIRE(widgettest::hasSessionBus(), "no D-Bus session bus");
    Machine machine;
    NotificationCounter posted(VexaSuiteCommandBus::notificationName(App::vexaRAM));
    // The installed program copies its command file under a temporary name and then renames it. A
    // rename within one folder is atomic, so once seen.json exists it is complete. The copy also
    // proves the order of steps: the command must have been written before the program was
    // started, or cp would find nothing.
    const QString seen = machine.home() + QStringLiteral("/seen.json");
    // The started sibling finds its command waiting (and hands it over whole).
    machine.install(QStringLiteral("VexaRAM"),
                    "cp '" + machine.bus().commandFilePath(App::vexaRAM).toUtf8() + "' '" +
                        seen.toUtf8() + ".part' && mv '" + seen.toUtf8() + ".part' '" +
                        seen.toUtf8() + "'");

    FeedbackLog log;
    VexaSuiteQuickActionsStripModel strip(machine.services());
    strip.setOnFeedback(log.callback());
    // Numbers name a chip and not its place in the row. With no frozen count set, Thaw Apps is
    // missing and Virtual Disk Lab is the second chip shown, yet it is still activated as 3.
    strip.activate(3);
    EXPECT_EQ(log.lines, QStringList({"Opening VexaRAM Virtual Disk Lab"}));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(seen); }));
    const auto command = VexaSuiteCommandEnvelope::decode(vexa::test::readFile(seen));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, Kind::ramOpenDiskLab);
    // setCurrentApp() was not called, so this also fixes the default host: vexaDisk.
    EXPECT_EQ(command->sourceApp, App::vexaDisk);
    waitFor([] { return false; }, 300);
    EXPECT_EQ(posted.count, 0) << "a starting sibling reads its file without a notification";
}

TEST(VexaSuiteQuickActionsStrip, WindowChipFailuresAreReportedAndSendNothing)
{
    VEXA_REQUIRE(widgettest::hasSessionBus(), "no D-Bus session bus");
    // The counter and the log sit outside the blocks, so their totals run across them: the
    // notification check covers the first two blocks, and the five lines at the end are 2 + 1 + 2.
    NotificationCounter posted(VexaSuiteCommandBus::notificationName(App::vexaKill));
    FeedbackLog log;

    {
        // Only the tool is here: the background chips work, the window chips cannot.
        Machine machine;
        machine.putTool(QStringLiteral("vkill"), "exit 0");
        VexaSuiteQuickActionsStripModel strip(machine.services());
        strip.setOnFeedback(log.callback());
        strip.activate(6);
        EXPECT_EQ(log.lines.last(), QStringLiteral("VexaKill is not installed"));
        strip.setLanguage(VexaLanguage::tr);
        strip.activate(5);
        EXPECT_EQ(log.lines.last(), QStringLiteral("VexaKill kurulu değil"));
        // Not even the folder may appear: the missing app has to be noticed before the bus writes
        // anything.
        EXPECT_FALSE(QFileInfo::exists(machine.bus().commandsDirectory()));
    }
    {
        // The commands folder cannot be made: the bus's base is a plain file.
        Machine machine;
        RunningSibling kill(App::vexaKill);
        ASSERT_TRUE(kill.registered);
        const QString blocker = machine.home() + QStringLiteral("/blocker");
        vexa::test::writeFile(blocker, "x");
        // The services hold the bus by pointer, so the broken bus is declared before the strip and
        // outlives it. The other services stay those of the machine, which leaves the unusable
        // base path as the one difference.
        VexaSuiteCommandBus broken(blocker);
        VexaSuiteWidgetServices services = machine.services();
        services.bus = &broken;
        VexaSuiteQuickActionsStripModel strip(services);
        strip.setOnFeedback(log.callback());
        strip.activate(7);
        // A command that cannot be written gives the same line as an app that is not installed,
        // even though the sibling is running. The sibling must not be brought to the front either,
        // since it would find no command.
        EXPECT_EQ(log.lines.last(), QStringLiteral("VexaKill is not installed"));
        waitFor([] { return false; }, 300);
        EXPECT_EQ(kill.activations, 0);
    }
    EXPECT_EQ(posted.count, 0);
    {
        // Installed, but its program cannot be started: a failure, not the success line.
        Machine machine;
        machine.install(QStringLiteral("VexaKill")); // no program in the bundle
        VexaSuiteQuickActionsStripModel strip(machine.services());
        strip.setOnFeedback(log.callback());
        strip.activate(7);
        EXPECT_EQ(log.lines.last(), QStringLiteral("VexaKill could not be started"));
        strip.setLanguage(VexaLanguage::tr);
        strip.activate(7);
        EXPECT_EQ(log.lines.last(), QStringLiteral("VexaKill başlatılamadı"));
        EXPECT_TRUE(commandFile(machine, App::vexaKill)) << "the command waits for a later start";
    }
    EXPECT_EQ(log.lines.size(), 5);
}

// The tool records its arguments and then loops until the gate file exists. This keeps the command
// unfinished for as long as the test needs, so the empty log after the two taps does not depend on
// timing.
TEST(VexaSuiteQuickActionsStrip, BackgroundChipRunsTheSiblingsToolAndReportsWhenItEnds)
{
    Machine machine;
    const QString args = machine.home() + QStringLiteral("/args");
    const QString gate = machine.home() + QStringLiteral("/gate");
    machine.putTool(QStringLiteral("vexaram-cli"),
                    "echo \"$@\" >> '" + args.toUtf8() + "'\nwhile [ ! -e '" + gate.toUtf8() +
                        "' ]; do sleep 0.05; done\necho '{\"summary\":\"Offloaded 2.0 GB\"}'");

    FeedbackLog log;
    // Held by pointer so that the test can destroy the strip while its commands are still pending.
    auto strip = std::make_unique<VexaSuiteQuickActionsStripModel>(machine.services());
    strip->setOnFeedback(log.callback());
    strip->activate(1);
    strip->activate(1);
    EXPECT_TRUE(log.lines.isEmpty()) << "the tap returns before the command ends";
    // The strip may go away; the commands still report.
    strip.reset();
    // An empty file is enough, because the script tests for existence and not for content.
    vexa::test::writeFile(gate, "");
    ASSERT_TRUE(waitFor([&] { return log.lines.size() == 2; }, 30000));
    EXPECT_EQ(log.lines, QStringList({"Offloaded 2.0 GB", "Offloaded 2.0 GB"}));
    EXPECT_TRUE(log.allOnGuiThread);
    // The script appends, so two taps leave two lines: neither was dropped or merged with the
    // other. Both lines are the same, so the order in which the runs start does not matter.
    EXPECT_EQ(vexa::test::readFile(args),
              QByteArray("offload --smart --json\noffload --smart --json\n"));
}

TEST(VexaSuiteQuickActionsStrip, BackgroundChipWithoutToolOrRunningSiblingReportsTheBusFailure)
{
    Machine machine;
    machine.install(QStringLiteral("VexaKill"));
    FeedbackLog log;
    VexaSuiteQuickActionsStripModel strip(machine.services());
    strip.setOnFeedback(log.callback());
    strip.setLanguage(VexaLanguage::tr); // the bus words its own summary in the interface language
    strip.activate(4);
    ASSERT_TRUE(waitFor([&] { return !log.lines.isEmpty(); }));
    // Only the start is compared, because the rest of the sentence is the bus's own wording.
    EXPECT_TRUE(log.lines.first().startsWith(QStringLiteral("VexaKill CLI ")))
        << log.lines.first().toStdString();
    EXPECT_FALSE(QFileInfo::exists(machine.bus().commandsDirectory()))
        << "nothing launched or sent";
}

TEST(VexaSuiteQuickActionsStrip, AToolThatHangsIsStoppedAtTheLimitAndThenReported)
{
    Machine machine;
    const QString started = machine.home() + QStringLiteral("/started");
    // With exec, the sleep takes over the shell's process, so stopping the tool stops the sleep
    // too and leaves no child behind. Left alone, it would run for 300 seconds.
    machine.putTool(QStringLiteral("vexaram-cli"),
                    "touch '" + started.toUtf8() + "'\nexec sleep 300");
    FeedbackLog log;
    VexaSuiteQuickActionsStripModel strip(machine.services(1));
    strip.setOnFeedback(log.callback());
    // No frozen count was set, so Thaw Apps is not among the chips shown, but its number still
    // runs the command.
    strip.activate(2);
    // Waiting for the marker file makes sure the tool really started, so the line that follows is
    // about a running tool and not one that failed to launch.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(started); }));
    ASSERT_TRUE(waitFor([&] { return !log.lines.isEmpty(); }, 60000));
    EXPECT_EQ(log.lines.size(), 1);
    EXPECT_FALSE(log.lines.first().isEmpty());
}

// The summary wins whether or not the command succeeded. Only when it is empty does the flag
// choose between the two fallback lines: success with "" gives the "Sent ..." line, failure with
// "" the "unavailable" line.
TEST(VexaSuiteQuickActionsStrip, BackgroundLineTakesTheSummaryFirst)
{
    struct Case {
        bool succeeded;
        const char* summary;
        const char* expected;
    } cases[] = {
        {true, "Offloaded 1.2 GB", "Offloaded 1.2 GB"},
        {true, "", "Sent Smart RAM Offload to VexaRAM"},
        {false, "VexaRAM CLI not found and app is not running in background.",
         "VexaRAM CLI not found and app is not running in background."},
        {false, "", "VexaRAM CLI is unavailable"},
    };
    for (const Case& c : cases) {
        VexaSuiteCommandResult result;
        result.succeeded = c.succeeded;
        result.summary = QString::fromLatin1(c.summary);
        EXPECT_EQ(VexaSuiteQuickActionsStripModel::backgroundFeedbackLine(
                      result, QStringLiteral("Sent Smart RAM Offload to VexaRAM"),
                      QStringLiteral("VexaRAM CLI is unavailable")),
                  QString::fromLatin1(c.expected));
    }
}

// setOnFeedback() is not called here, so the strip has nobody to report to. The command must still
// be written, already when activate() returns, and the sibling must still come to the front.
TEST(VexaSuiteQuickActionsStrip, WithoutFeedbackEveryActionStillRuns)
{
    VEXA_REQUIRE(widgettest::hasSessionBus(), "no D-Bus session bus");
    Machine machine;
    RunningSibling pulse(App::vexaPulse);
    ASSERT_TRUE(pulse.registered);
    VexaSuiteQuickActionsStripModel strip(machine.services());
    strip.activate(9);
    EXPECT_EQ(commandFile(machine, App::vexaPulse)->kind, Kind::pulseOpenThermalsPower);
    EXPECT_TRUE(waitFor([&] { return pulse.activations == 1; }));
    // Valid numbers run from 1 to 9. These two calls check the values just outside that range, and
    // it is enough that they return.
    strip.activate(0);  // no such chip
    strip.activate(10); // no such chip
}

TEST(VexaSuiteQuickActionsStrip, CompactAndStudioBarSizes)
{
    VexaSuiteQuickActionsStripModel strip(VexaSuiteWidgetServices::system());
    VexaQuickActionsMetrics bar = strip.metrics();
    EXPECT_EQ(bar.rowSpacing, 8);
    EXPECT_EQ(bar.paddingH, 14);
    EXPECT_EQ(bar.paddingV, 7);
    EXPECT_EQ(bar.chipSymbolFont, 10.5);
    EXPECT_EQ(bar.chipTitleFont, 11);
    EXPECT_EQ(bar.chipPaddingH, 10);
    EXPECT_EQ(bar.chipPaddingV, 5);
    strip.setCompact(true);
    VexaQuickActionsMetrics compact = strip.metrics();
    EXPECT_EQ(compact.rowSpacing, 6);
    EXPECT_EQ(compact.paddingH, 2);
    EXPECT_EQ(compact.paddingV, 0);
    EXPECT_EQ(compact.chipSymbolFont, 9.5);
    EXPECT_EQ(compact.chipTitleFont, 10);
    EXPECT_EQ(compact.chipPaddingH, 8);
    EXPECT_EQ(compact.chipPaddingV, 4);
}

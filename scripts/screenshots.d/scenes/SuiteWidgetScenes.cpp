// Scenes of the suite widgets (Sources/VexaKit/Design/SuiteWidgets): the offload progress
// banner, the quick-actions strip, the virtual-memory pill and the gauge card in their states.

#include "VexaScreenshots.h"

#include "Design/SuiteWidgets/VexaOffloadProgressBannerModel.h"
#include "Design/SuiteWidgets/VexaSuiteQuickActionsStripModel.h"
#include "Design/SuiteWidgets/VexaVirtualMemoryGaugeCardModel.h"
#include "Design/SuiteWidgets/VexaVirtualMemoryHeaderPillModel.h"
#include "Design/Theme/VexaProductPalette.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace {

// A machine where the three siblings are installed and none runs; nothing is ever started.
VexaSuiteWidgetServices installedSiblings(bool memoryApp = true)
{
    // Each hook gets a fixed answer, so what a model learns through them does not depend on what
    // is installed or running on the machine that takes the picture.
    VexaSuiteWidgetServices services;
    services.isCLIAvailable = [](VexaSuiteApp) { return false; };
    // With memoryApp true every app counts as installed; with false only vexaRAM is reported
    // missing and the others stay installed. The flag is captured by value because the lambda
    // outlives this call.
    services.isInstalled = [memoryApp](VexaSuiteApp app) {
        return memoryApp || app != VexaSuiteApp::vexaRAM;
    };
    services.isRunning = [](VexaSuiteApp) { return false; };
    services.installedURL = [](VexaSuiteApp) { return std::optional<QString>(); };
    services.launch = [](VexaSuiteApp) { return false; };
    services.openBundle = [](VexaSuiteApp, const QString&, bool) { return false; };
    return services;
}

// `body` (one view bound to the context object "widget") with a margin on the ground.
QByteArray onGround(const QByteArray& body)
{
    // The body is pasted in verbatim, so it must be one complete QML object. Its `parent` is the
    // inner Item, not the ground, so `parent.width` is the ground's width less 32: 608 on a ground
    // 640 wide.
    return "import QtQuick\nimport VexaKit.Design\n"
           "GroundBackground {\n"
           "    Item {\n"
           "        anchors.fill: parent\n"
           "        anchors.margins: 16\n" +
           body + "\n    }\n}\n";
}

// Callers have to name Model explicitly, since it cannot be deduced from the lambda they pass as
// setUp.
template <typename Model>
std::function<void(QQmlEngine&)> provide(const std::function<void(Model&)>& setUp,
                                         VexaSuiteWidgetServices services = installedSiblings())
{
    // Both captures are copies because the returned function runs after this one has returned. The
    // callers' setUp lambdas capture by reference, though, so it must run while the calling helper
    // is still on the stack, as it does when renderQml invokes it before returning.
    return [setUp, services](QQmlEngine& engine) {
        Model* model;
        // The banner model takes no services, so for it the argument is ignored. The test has to
        // be `if constexpr`: the branch not taken is then never instantiated, and the two
        // constructors may differ.
        if constexpr (std::is_same_v<Model, VexaOffloadProgressBannerModel>)
            model = new Model(&engine);
        else
            model = new Model(services, &engine);
        // The model is filled before it is published, so QML bindings see the finished state from
        // their first evaluation. The property name must match the `widget` used in every QML body
        // below.
        setUp(*model);
        engine.rootContext()->setContextProperty(QStringLiteral("widget"), model);
    };
}

// --- Offload progress banner -------------------------------------------------------------

VexaRAMOffloadLiveProgress offload(bool running, bool completed, qint64 step, double fraction,
                                   const QString& pressure)
{
    // Only `completed` picks the texts, which come in English and Turkish pairs; `running` has no
    // say in them. The amounts and app counts in the texts are literals and do not follow the byte
    // figures passed at the end.
    return VexaRAMOffloadLiveProgress(
        QDateTime::currentDateTimeUtc(), running, completed, step, 4, fraction,
        completed ? QStringLiteral("Offload complete") : QStringLiteral("Freezing idle apps"),
        completed ? QStringLiteral("Rahatlatma tamamlandı")
                  : QStringLiteral("Boştaki uygulamalar donduruluyor"),
        completed ? QStringLiteral("Reclaimed 3.1 GB from 6 apps")
                  : QStringLiteral("Safari, Mail and 4 more are being frozen"),
        completed ? QStringLiteral("6 uygulamadan 3.1 GB geri kazanıldı")
                  : QStringLiteral("Safari, Mail ve 4 uygulama donduruluyor"),
        1'500'000'000, 4'000'000'000, {}, pressure);
}

QImage banner(const VexaScreenshotContext& context, const VexaRAMOffloadLiveProgress& progress,
              bool compact, QSize size)
{
    return context.renderQml(
        onGround("VexaOffloadProgressBanner { width: parent.width; banner: widget }"), size,
        provide<VexaOffloadProgressBannerModel>([&](VexaOffloadProgressBannerModel& m) {
            m.setLanguage(context.language);
            m.setCompact(compact);
            m.setProgress(progress);
            // Both handlers are set but empty, so a cancel or dismiss would do nothing.
            m.setOnCancel([] {});
            m.setOnDismiss([] {});
        }));
}

} // namespace

VEXA_SCREENSHOT("suite", "offloadbanner", "running", VexaScreenshotLanguages::englishAndTurkish)
{
    // The fraction is given separately and is not worked out from the step: step 2 of 4 goes with
    // 0.625 here.
    return banner(context, offload(true, false, 2, 0.625, QStringLiteral("normal")), false,
                  QSize(640, 150));
}

VEXA_SCREENSHOT("suite", "offloadbanner", "running-narrow-critical",
                VexaScreenshotLanguages::englishOnly)
{
    // A fraction of 0.01 at step 3 shows the bar almost empty, in a picture that leaves 388 of its
    // 420 units inside the margins.
    return banner(context, offload(true, false, 3, 0.01, QStringLiteral("critical")), false,
                  QSize(420, 170));
}

VEXA_SCREENSHOT("suite", "offloadbanner", "compact-warning",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return banner(context, offload(true, false, 1, 0.125, QStringLiteral("warning")), true,
                  QSize(420, 100));
}

VEXA_SCREENSHOT("suite", "offloadbanner", "stopped", VexaScreenshotLanguages::englishOnly)
{
    // Neither running nor completed. Since `completed` is false, the texts are still the freezing
    // ones.
    return banner(context, offload(false, false, 3, 0.5, QStringLiteral("normal")), false,
                  QSize(640, 150));
}

VEXA_SCREENSHOT("suite", "offloadbanner", "completed", VexaScreenshotLanguages::englishAndTurkish)
{
    return banner(context, offload(false, true, 4, 1, QStringLiteral("critical")), false,
                  QSize(640, 150));
}

// --- Quick-actions strip -------------------------------------------------------------------

namespace {

// The two flags sit side by side and a swap would compile silently: compact comes first, then
// memoryApp.
QImage strip(const VexaScreenshotContext& context, bool compact, bool memoryApp, QSize size)
{
    return context.renderQml(
        onGround("VexaSuiteQuickActionsStrip { width: parent.width; strip: widget }"), size,
        provide<VexaSuiteQuickActionsStripModel>(
            [&](VexaSuiteQuickActionsStripModel& m) {
                m.setLanguage(context.language);
                m.setCompact(compact);
                // Only the frozen count, and below it the problematic count, are set; the other
                // fields keep their defaults.
                VexaVirtualMemorySummary summary;
                summary.frozenAppCount = 3;
                m.setVirtualMemorySummary(summary);
                VexaKillLiveStatus kill;
                kill.problematicCount = 2;
                m.setKillStatus(kill);
            },
            installedSiblings(memoryApp)));
}

} // namespace

VEXA_SCREENSHOT("suite", "quickactions", "studiobar", VexaScreenshotLanguages::englishAndTurkish)
{
    return strip(context, false, true, QSize(1280, 70));
}

VEXA_SCREENSHOT("suite", "quickactions", "studiobar-scrolls", VexaScreenshotLanguages::englishOnly)
{
    // Same state as the studiobar scene at half the picture width, leaving 608 units for the strip
    // instead of 1248.
    return strip(context, false, true, QSize(640, 70));
}

VEXA_SCREENSHOT("suite", "quickactions", "compact", VexaScreenshotLanguages::englishAndTurkish)
{
    return strip(context, true, true, QSize(760, 60));
}

VEXA_SCREENSHOT("suite", "quickactions", "without-memory-app", VexaScreenshotLanguages::englishOnly)
{
    return strip(context, false, false, QSize(900, 70));
}

// --- Virtual-memory pill and gauge card ----------------------------------------------------

namespace {

VexaVirtualMemorySummary idleSummary()
{
    // Memory use is 6.64 of 16 GB, or 41.5%. Swap, pool, sparse disk and frozen app fields are
    // left at their defaults.
    VexaVirtualMemorySummary s;
    s.physicalTotalBytes = 16'000'000'000;
    s.physicalUsedBytes = 6'640'000'000;
    s.pressureLevel = QStringLiteral("normal");
    return s;
}

VexaVirtualMemorySummary busySummary(const QString& pressure)
{
    // Starting from the idle summary keeps the 16 GB total, so the new figure means about 88%
    // used. Pressure is a parameter and is not derived from that share.
    VexaVirtualMemorySummary s = idleSummary();
    s.physicalUsedBytes = 14'100'000'000;
    s.pressureLevel = pressure;
    s.swapTotalBytes = 4'000'000'000;
    s.swapUsedBytes = 1'500'000'000;
    s.swapFileCount = 1;
    s.swapEncrypted = true;
    // This flag is separate from the isRunning hook, which still answers false in these scenes.
    s.isVexaRAMRunning = true;
    // Counts and name lists are set independently, so keep them in step: two pools with two names,
    // one sparse disk with one name.
    s.activeDiskPoolCount = 2;
    s.diskPoolVirtualBytes = 12'000'000'000;
    s.diskPoolActualDiskBytes = 2'300'000'000;
    s.diskPoolNames = QStringList{"fast-pool", "archive"};
    s.mountedSparseDiskCount = 1;
    s.sparseDiskVirtualBytes = 50'000'000'000;
    s.sparseDiskActualBytes = 740'000'000;
    s.sparseDiskNames = QStringList{"VexaRAM Spill"};
    s.frozenAppCount = 4;
    s.reclaimedFromFrozenBytes = 1'900'000'000;
    return s;
}

QImage pill(const VexaScreenshotContext& context, const VexaVirtualMemorySummary& summary)
{
    // Unlike the other widgets, the pill gets no width binding and keeps the width it sets for
    // itself.
    return context.renderQml(
        onGround("VexaVirtualMemoryHeaderPill { pill: widget }"), QSize(460, 60),
        provide<VexaVirtualMemoryHeaderPillModel>([&](VexaVirtualMemoryHeaderPillModel& m) {
            m.setLanguage(context.language);
            m.setSummary(summary);
        }));
}

QImage card(const VexaScreenshotContext& context, const VexaVirtualMemorySummary& summary,
            QSize size, bool memoryApp = true)
{
    return context.renderQml(
        onGround("VexaVirtualMemoryGaugeCard { width: parent.width; card: widget }"), size,
        provide<VexaVirtualMemoryGaugeCardModel>(
            [&](VexaVirtualMemoryGaugeCardModel& m) {
                m.setLanguage(context.language);
                m.setAccentColor(VexaProductPalettes::accentColor(VexaProductPalette::deepAmber));
                m.setSummary(summary);
            },
            installedSiblings(memoryApp)));
}

} // namespace

VEXA_SCREENSHOT("suite", "memorypill", "idle", VexaScreenshotLanguages::englishAndTurkish)
{
    return pill(context, idleSummary());
}

VEXA_SCREENSHOT("suite", "memorypill", "pools", VexaScreenshotLanguages::englishOnly)
{
    return pill(context, busySummary(QStringLiteral("warning")));
}

VEXA_SCREENSHOT("suite", "memorypill", "critical", VexaScreenshotLanguages::englishOnly)
{
    return pill(context, busySummary(QStringLiteral("critical")));
}

VEXA_SCREENSHOT("suite", "memorypill", "warning", VexaScreenshotLanguages::englishOnly)
{
    // Built on the idle summary, so memory use stays at 41.5% while the pressure says warning;
    // swap is 0.8 of 2 GB, or 40%, and there are no pools.
    VexaVirtualMemorySummary s = idleSummary();
    s.pressureLevel = QStringLiteral("warning");
    s.swapTotalBytes = 2'000'000'000;
    s.swapUsedBytes = 800'000'000;
    return pill(context, s);
}

VEXA_SCREENSHOT("suite", "memorycard", "standby", VexaScreenshotLanguages::englishAndTurkish)
{
    // The only card scene in which vexaRAM is reported as not installed.
    return card(context, idleSummary(), QSize(760, 250), false);
}

VEXA_SCREENSHOT("suite", "memorycard", "active", VexaScreenshotLanguages::englishAndTurkish)
{
    // The busy figures with normal pressure, so the card shows high use without a raised level.
    return card(context, busySummary(QStringLiteral("normal")), QSize(760, 260));
}

VEXA_SCREENSHOT("suite", "memorycard", "narrow-critical", VexaScreenshotLanguages::englishOnly)
{
    // The same figures at critical pressure in a narrow, tall picture, which leaves the card 368
    // units of width.
    return card(context, busySummary(QStringLiteral("critical")), QSize(400, 460));
}

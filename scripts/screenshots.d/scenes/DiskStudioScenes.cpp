// Scenes of the studio's disk screens (Sources/VexaDiskApp/Views) over a view model that holds
// the sample machine of the screens' tests: drives and volumes, speed test and SMART, settings
// and the sidebar, each empty and full.

#include "VexaScreenshots.h"

#include "../../../Tests/VexaDiskApp/Views/DiskScreenMachine.h"

#include "Models/DiskOperationError.h"
#include "Models/VexaDiskSettings.h"
#include "Suite/VexaSuiteTelemetryBus.h"
#include "Utilities/VexaAppLogger.h"
#include "ViewModels/DiskStudioViewModel.h"
#include "Views/DiskViews.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSemaphore>
#include <QTemporaryDir>
#include <memory>

namespace {

// Runs the event loop until `done` holds (at most ten seconds).
void waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A view model over the sample engines, with its log and telemetry in a folder of its own.
struct SampleStudio {
    QTemporaryDir scratch;
    std::shared_ptr<vexa::sample::SampleEngines> engines =
        std::make_shared<vexa::sample::SampleEngines>();
    VexaAppLogger logger{QStringLiteral("VexaDisk"), scratch.filePath(QStringLiteral("logs"))};
    VexaSuiteTelemetryBus telemetry{scratch.filePath(QStringLiteral("telemetry"))};
    std::unique_ptr<DiskStudioViewModel> vm;

    explicit SampleStudio(VexaLanguage language)
    {
        // Every scene starts from the default settings, whatever an earlier one changed.
        VexaDiskSettings().save();
        DiskStudioServices services;
        services.engines = engines;
        services.logger = &logger;
        services.telemetry = &telemetry;
        services.revealInFileManager = [](const QString&) { return true; };
        vm = std::make_unique<DiskStudioViewModel>(services);
        vm->setLanguage(language);
    }
    void scan()
    {
        const QFuture<void> done = vm->refreshAll();
        waitFor([&] { return done.isFinished(); });
    }
    void runBenchmarks(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int before = int(vm->benchmarkHistory().size());
            vm->startBenchmark();
            waitFor([&] { return int(vm->benchmarkHistory().size()) > before; });
        }
        // The toast of the last run is not part of these screens.
        waitFor([&] { return !vm->isBenchmarking(); });
    }
    void inspectLocks()
    {
        const QFuture<void> done = vm->inspectLocks(QStringLiteral("/media/alex/EXTREME"));
        waitFor([&] { return done.isFinished(); });
    }
    std::function<void(QQmlEngine&)> prepare()
    {
        return [this](QQmlEngine& engine) {
            DiskViews::install(engine);
            engine.rootContext()->setContextProperty(QStringLiteral("studio"), vm.get());
        };
    }
};

QByteArray onGround(const QByteArray& body)
{
    return "import QtQuick\nimport VexaKit.Design\nimport VexaDisk.Views\n"
           "GroundBackground {\n" +
           body + "\n}\n";
}

const QByteArray drives =
    onGround("DrivesOverviewView { anchors.fill: parent; viewModel: studio }");
const QByteArray benchmark =
    onGround("BenchmarkAndSmartView { anchors.fill: parent; viewModel: studio;"
             " sampleSizes: [64, 128, 256, 512, 1024] }");
const QByteArray settings = "import QtQuick\nimport VexaDisk.Views\n"
                            "DiskSettingsView { viewModel: studio }\n";
const QByteArray sidebar =
    onGround("DiskSidebarView { anchors.top: parent.top; anchors.bottom: parent.bottom;"
             " viewModel: studio }");

} // namespace

VEXA_SCREENSHOT("studio", "drives", "full", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    studio.scan();
    return context.renderQml(drives, QSize(860, 1240), studio.prepare());
}

// Names another program gave: a drive and a volume whose names hold a line break, an escape
// sequence, the line and paragraph separators, a right-to-left override and a byte that is no
// UTF-8 each keep to one line, shown escaped.
VEXA_SCREENSHOT("studio", "drives", "hostile-names", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    PhysicalDiskInfo& disk = studio.engines->disks.first();
    disk.mediaName = QStringLiteral("Evil\nStick\x1b[2J\u2028Ultra");
    if (!disk.volumes.isEmpty())
        disk.volumes.first().name =
            QStringLiteral("x\u202e)84512 DIP(\u2029caf") + QChar(char16_t(0xDCFF));
    studio.scan();
    return context.renderQml(drives, QSize(860, 1240), studio.prepare());
}

// A mounted volume whose file system did not say in time how much is free (its daemon does not
// answer): its size and that its free space is unknown, no bar, rather than full.
VEXA_SCREENSHOT("studio", "drives", "free-space-unknown",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    for (DiskVolumeInfo& volume : studio.engines->disks.first().volumes)
        if (volume.mountPoint) {
            volume.freeBytes = 0;
            volume.fileSystemUsedBytes.reset();
            volume.isFreeSpaceKnown = false;
            break;
        }
    studio.scan();
    return context.renderQml(drives, QSize(860, 1240), studio.prepare());
}

namespace {

// The eject of a slow stick (its first volume) that has left the mount table while the kernel
// writes it back, the stick taking in what is written (its reads wait behind it): while the
// eject runs, and after Stop while the unmount goes on. `written`: what the disk has taken in
// (nothing: it is not told as writing). Either way its volume is being unmounted, never the disk
// one that does not answer.
QImage ejectScene(const VexaScreenshotContext& context, bool stop, qint64 written)
{
    SampleStudio studio(context.language);
    studio.scan();
    const QString point = QStringLiteral("/media/alex/EXTREME");
    QSemaphore release;
    studio.engines->onEject = [&](const QString& id,
                                  const DiskStudioEngines::EjectProgress& onProgress) -> QString {
        onProgress({point, written});
        release.acquire();
        throw DiskOperationError::ejectFailed(
            id, DiskToolReason({{QStringLiteral("stopped-going-on"), {point}}}));
    };
    const QFuture<void> eject =
        studio.vm->ejectDisk(QStringLiteral("disk4"), QStringLiteral("EXTREME"));
    waitFor([&] { return !studio.vm->ejectProgressText(QStringLiteral("disk4")).isEmpty(); });
    PhysicalDiskInfo& stick = studio.engines->disks.first();
    stick.isNotAnswering = true;
    stick.volumes.first().mountPoint.reset();
    stick.volumes.first().isMounted = false;
    studio.scan();
    if (stop) {
        studio.vm->stopEject(QStringLiteral("disk4"));
        release.release();
        waitFor([&] { return eject.isFinished(); });
    }
    const QImage shot = context.renderQml(drives, QSize(860, 1240), studio.prepare());
    release.release();
    waitFor([&] { return eject.isFinished(); });
    return shot;
}

} // namespace

VEXA_SCREENSHOT("studio", "drives", "ejecting-writing-back",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return ejectScene(context, false, 21000000);
}

VEXA_SCREENSHOT("studio", "drives", "ejecting-nothing-written",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return ejectScene(context, false, 0);
}

VEXA_SCREENSHOT("studio", "drives", "stopped-unmount-goes-on",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return ejectScene(context, true, 21000000);
}

// After Stop, a stick whose reads answer while its file system lives on (its unmount still
// writes back, as the disk tool lists it): being unmounted, no Mount.
VEXA_SCREENSHOT("studio", "drives", "listed-unmounting", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    DiskVolumeInfo& volume = studio.engines->disks.first().volumes.first();
    volume.mountPoint.reset();
    volume.isMounted = false;
    volume.isUnmounting = true;
    studio.scan();
    return context.renderQml(drives, QSize(860, 1240), studio.prepare());
}

// Volumes in use though not mounted here, each saying by what, no Mount: the stick's first with a
// loop device bound to its node, its second mounted in another mount namespace.
VEXA_SCREENSHOT("studio", "drives", "in-use-not-mounted",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    QList<DiskVolumeInfo>& volumes = studio.engines->disks.first().volumes;
    for (DiskVolumeInfo& volume : volumes) {
        volume.mountPoint.reset();
        volume.isMounted = false;
    }
    volumes[0].stackedBy = {QStringLiteral("loop7")};
    volumes[1].mountedElsewhereAt = QStringLiteral("/run/user/1000/box/Backups");
    studio.scan();
    return context.renderQml(drives, QSize(860, 1240), studio.prepare());
}

// A Mount that waits (behind an unmount that still writes back): the volume says it is being
// mounted, no Mount.
VEXA_SCREENSHOT("studio", "drives", "mounting", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    DiskVolumeInfo& volume = studio.engines->disks.first().volumes.first();
    volume.mountPoint.reset();
    volume.isMounted = false;
    const QString id = volume.id;
    studio.scan();
    QSemaphore release;
    studio.engines->onMount = [&](const QString&) {
        release.acquire();
        return QString();
    };
    const QFuture<void> mount = studio.vm->mountVolume(id, QStringLiteral("EXTREME"));
    waitFor([&] { return !studio.vm->mountingVolumes().isEmpty(); });
    const QImage shot = context.renderQml(drives, QSize(860, 1240), studio.prepare());
    release.release();
    waitFor([&] { return mount.isFinished(); });
    return shot;
}

// An eject the kernel left to the stick's last user: the stick waits to be detached, says for
// whom, and offers neither Eject nor Mount.
VEXA_SCREENSHOT("studio", "drives", "waiting-to-detach", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    studio.scan();
    DiskVolumeInfo& volume = studio.engines->disks.first().volumes.first();
    volume.mountPoint.reset();
    volume.isMounted = false;
    studio.engines->onEject = [](const QString& id,
                                 const DiskStudioEngines::EjectProgress&) -> QString {
        throw DiskOperationError::ejectDeferred(id, QStringLiteral("rsync (PID 4121)"));
    };
    const QFuture<void> eject =
        studio.vm->ejectDisk(QStringLiteral("disk4"), QStringLiteral("EXTREME"));
    waitFor([&] { return eject.isFinished(); });
    return context.renderQml(drives, QSize(860, 1240), studio.prepare());
}

VEXA_SCREENSHOT("studio", "drives", "empty", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    studio.engines->disks.clear();
    studio.scan();
    return context.renderQml(drives, QSize(860, 420), studio.prepare());
}

VEXA_SCREENSHOT("studio", "drives", "scanning", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    return context.renderQml(drives, QSize(860, 420), studio.prepare());
}

VEXA_SCREENSHOT("studio", "drives", "narrow", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    studio.scan();
    return context.renderQml(drives, QSize(640, 1400), studio.prepare());
}

// A keyboard user's place after a refresh that brought a disk: Tab reached the Eject button of
// the first external drive, then the list was made anew with one disk more; the ring stays on
// that button.
VEXA_SCREENSHOT("studio", "drives", "focus-after-refresh",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    const QList<PhysicalDiskInfo> all = studio.engines->disks;
    QList<PhysicalDiskInfo> fewer = all;
    for (qsizetype i = fewer.size() - 1; i >= 0; --i)
        if (fewer[i].isExternalPhysical()) {
            fewer.removeAt(i);
            break;
        }
    studio.engines->disks = fewer;
    studio.scan();
    studio.engines->disks = all;
    return context.renderQml(onGround("DrivesOverviewView {\n"
                                      "  id: view\n"
                                      "  anchors.fill: parent\n"
                                      "  viewModel: studio\n"
                                      "  Timer { running: true; interval: 0; onTriggered: {\n"
                                      "    let item = view\n"
                                      "    for (let i = 0; i < 40; ++i) {\n"
                                      "      item = item.nextItemInFocusChain(true)\n"
                                      "      if (item.objectName === \"ejectButton\") {\n"
                                      "        item.forceActiveFocus(Qt.TabFocusReason)\n"
                                      "        break\n"
                                      "      }\n"
                                      "    }\n"
                                      "    view.screen.rescan()\n"
                                      "  } }\n"
                                      "}"),
                             QSize(860, 1240), studio.prepare());
}

VEXA_SCREENSHOT("studio", "benchmark", "full", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    studio.scan();
    studio.runBenchmarks(2);
    return context.renderQml(benchmark, QSize(860, 860), studio.prepare());
}

// Names another program gave: the volume that a chip and a run name, mounted on a folder of its
// name, which the test writes in, holds a line break, an escape sequence, the line and paragraph
// separators, a right-to-left override and a byte that is no UTF-8; each keeps to one line,
// shown escaped.
VEXA_SCREENSHOT("studio", "benchmark", "hostile-names", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    const QString name = QStringLiteral("Evil\nStick\x1b[2J\u2028x\u202e)84512 DIP(\u2029caf") +
                         QChar(char16_t(0xDCFF));
    const QString sample = QStringLiteral("/media/alex/EXTREME");
    const QString folder = QStringLiteral("/media/alex/") + name;
    for (PhysicalDiskInfo& disk : studio.engines->disks)
        for (DiskVolumeInfo& volume : disk.volumes)
            if (volume.mountPoint == sample) {
                volume.name = name;
                volume.mountPoint = folder;
            }
    for (DiskBenchmarkResult& result : studio.engines->results)
        if (result.targetPath == sample) {
            result.volumeName = name;
            result.targetPath = folder;
        }
    studio.scan();
    studio.runBenchmarks(2);
    return context.renderQml(benchmark, QSize(860, 860), studio.prepare());
}

namespace {

// The speed test pointed at a stick with `freeBytes` free.
QImage fullStickScene(const VexaScreenshotContext& context, qint64 freeBytes)
{
    SampleStudio studio(context.language);
    studio.scan();
    const QString target = studio.vm->benchmarkTargetPath();
    for (PhysicalDiskInfo& disk : studio.engines->disks)
        for (DiskVolumeInfo& volume : disk.volumes)
            if (volume.mountPoint == target)
                volume.freeBytes = freeBytes;
    studio.scan();
    return context.renderQml(benchmark, QSize(860, 520), studio.prepare());
}

} // namespace

// A nearly full stick: no size fits, which is said before Start.
VEXA_SCREENSHOT("studio", "benchmark", "no-size-fits", VexaScreenshotLanguages::englishAndTurkish)
{
    return fullStickScene(context, 95'000'000);
}

// Room for the smaller sizes only: the larger show disabled, the note says why.
VEXA_SCREENSHOT("studio", "benchmark", "some-sizes-fit", VexaScreenshotLanguages::englishAndTurkish)
{
    return fullStickScene(context, 700'000'000);
}

VEXA_SCREENSHOT("studio", "benchmark", "empty", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    return context.renderQml(benchmark, QSize(860, 360), studio.prepare());
}

// The volume the speed test was pointed at has gone: no target, a drive to choose.
VEXA_SCREENSHOT("studio", "benchmark", "no-target", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    studio.scan();
    studio.vm->setBenchmarkTargetPath({});
    studio.vm->setBenchmarkVolumeName({});
    return context.renderQml(benchmark, QSize(860, 520), studio.prepare());
}

VEXA_SCREENSHOT("studio", "benchmark", "running", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    QSemaphore hold;
    studio.engines->holdRun = &hold;
    studio.scan();
    studio.vm->startBenchmark();
    waitFor([&] { return studio.vm->benchmarkProgress().currentMBps > 0; });
    const QImage image = context.renderQml(benchmark, QSize(860, 640), studio.prepare());
    hold.release();
    waitFor([&] { return !studio.vm->isBenchmarking(); });
    return image;
}

// A normal user's per-user copy cannot read NVMe health: the screen says why.
VEXA_SCREENSHOT("studio", "benchmark", "no-health", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    studio.engines->reports.clear();
    studio.engines->healthGap = NVMeHealthGap::readerNotInstalled;
    studio.scan();
    return context.renderQml(benchmark, QSize(860, 300), studio.prepare());
}

VEXA_SCREENSHOT("studio", "settings", "default", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    return context.renderQml(settings, QSize(520, 304), studio.prepare());
}

VEXA_SCREENSHOT("studio", "settings", "changed", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    studio.vm->setAutoEjectBeforeSleep(true);
    studio.vm->setHideDockIcon(true);
    studio.vm->setWarnOnNTFSReadOnly(false);
    return context.renderQml(settings, QSize(520, 304), studio.prepare());
}

// The settings sheet as a keyboard user sees it: Tab has reached the first check box, whose
// focus ring shows.
VEXA_SCREENSHOT("studio", "settings", "focus", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    return context.renderQml(
        "import QtQuick\nimport VexaDisk.Views\n"
        "DiskSettingsView {\n"
        "  id: view\n"
        "  viewModel: studio\n"
        "  Timer { running: true; interval: 0; onTriggered: {\n"
        "    const done = view.nextItemInFocusChain(true)\n"
        "    done.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)\n"
        "  } }\n"
        "}\n",
        QSize(520, 304), studio.prepare());
}

// A language without a pack chosen: the note under the picker says the interface stays in
// English (the note is in the chosen language, which without a pack reads English).
VEXA_SCREENSHOT("studio", "settings", "language-pack", VexaScreenshotLanguages::englishOnly)
{
    SampleStudio studio(context.language);
    studio.vm->setLanguage(VexaLanguage::fr);
    return context.renderQml(settings, QSize(520, 338), studio.prepare());
}

// The language list open over the sheet, reaching past it as in the window: the languages
// without a pack are tagged.
VEXA_SCREENSHOT("studio", "settings", "language-list", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    return context.renderQml("import QtQuick\nimport VexaKit.Design\nimport VexaDisk.Views\n"
                             "Item {\n"
                             "  GroundBackground { anchors.fill: parent }\n"
                             "  DiskSettingsView {\n"
                             "    id: view\n"
                             "    viewModel: studio\n"
                             "    Timer { running: true; interval: 0; onTriggered: {\n"
                             "      let item = view\n"
                             "      for (let i = 0; i < 20; ++i) {\n"
                             "        item = item.nextItemInFocusChain(true)\n"
                             "        const picker = item.parent ? item.parent.parent : null\n"
                             "        if (picker && picker.objectName === \"languagePicker\") {\n"
                             "          picker.openMenu()\n"
                             "          return\n"
                             "        }\n"
                             "      }\n"
                             "    } }\n"
                             "  }\n"
                             "}\n",
                             QSize(760, 660), studio.prepare());
}

VEXA_SCREENSHOT("studio", "sidebar", "empty", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    return context.renderQml(sidebar, QSize(232, 620), studio.prepare());
}

VEXA_SCREENSHOT("studio", "sidebar", "full", VexaScreenshotLanguages::englishAndTurkish)
{
    SampleStudio studio(context.language);
    studio.scan();
    studio.inspectLocks();
    studio.vm->setActiveTab(DiskWorkspaceTab::benchmark);
    studio.vm->setAutoEjectBeforeSleep(true);
    return context.renderQml(sidebar, QSize(232, 620), studio.prepare());
}

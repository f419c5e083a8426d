// The studio's flasher (with its confirmation sheet), lock resolver and vaults screens, the root
// view and the popover, and the studio window and tray popover as the app hosts them, over a
// view model whose engines answer with fixed disks, locks and images.

#include "VexaScreenshots.h"

#include "Controllers/DiskStudioWindowController.h"
#include "Controllers/MenuBarDiskController.h"
#include "Design/Chrome/VexaAppMenuController.h"
#include "Localization/VexaText.h"
#include "Models/DiskOperationError.h"
#include "Models/DiskToolReason.h"

#include "Suite/VexaSuiteTelemetryBus.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaAppLogger.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioViewModel.h"
#include "Views/DiskViews.h"
#include "Views/Studio/StudioScreensModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QMainWindow>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

PhysicalDiskInfo disk(const QString& id, const QString& node, const QString& name, qint64 size,
                      DiskBusProtocol bus, bool removable)
{
    PhysicalDiskInfo d;
    d.id = id;
    d.deviceNode = node;
    d.mediaName = name;
    d.sizeBytes = size;
    d.isRemovable = d.isEjectable = removable;
    d.busProtocol = bus;
    return d;
}

DiskVolumeInfo volume(const QString& id, const QString& name, const QString& mountPoint,
                      bool internal)
{
    DiskVolumeInfo v;
    v.id = id;
    v.name = name;
    v.mountPoint = mountPoint;
    v.isMounted = true;
    v.isInternal = internal;
    v.totalBytes = 1000;
    return v;
}

class SceneEngines final : public DiskStudioEngines {
public:
    QList<PhysicalDiskInfo> disks;
    // A normal user's lock scan: it sees none of the holders.
    bool asNormalUser = false;

    // A drive list whose tool runs out of its time (one waiting on a disk that does not
    // answer): its deadline is brought to now, and the list fails as it then does.
    bool listTimesOut = false;
    QList<PhysicalDiskInfo> scanAllDisks() const override
    {
        if (listTimesOut) {
            if (VexaProcessCancellation* token = VexaProcessCancellationScope::current())
                token->setDeadline(0);
            hangUntilStopped();
        }
        return disks;
    }
    // Whether the machine has an NVMe drive whose health is read.
    bool withHealth = true;
    std::vector<NVMeSmartReport> readAllNVMeReports() const override
    {
        if (!withHealth)
            return {};
        NVMeSmartReport report;
        report.isAvailable = true;
        report.percentageUsed = 4;
        report.availableSparePercent = 100;
        report.availableSpareThreshold = 10;
        report.temperatureCelsius = 41;
        return {report};
    }
    // An eject whose disk tool answers nothing until it is stopped (one waiting on a file
    // system that does not answer); eject all stops at its first drive the same way.
    bool ejectHangs = false;
    [[noreturn]] static void hangUntilStopped()
    {
        const VexaProcessCancellation* token = VexaProcessCancellationScope::current();
        while (token && !token->isCancelled())
            QThread::msleep(20);
        throw VexaProcessError::cancelled();
    }
    // What the hanging eject's tool says once stopped; none: nothing.
    std::optional<DiskToolReason> stoppedSays;
    QString eject(const QString& identifier, const EjectProgress&) const override
    {
        if (ejectHangs && stoppedSays) {
            try {
                hangUntilStopped();
            } catch (const VexaProcessError&) {
                throw DiskOperationError::ejectFailed(identifier, *stoppedSays);
            }
        }
        if (ejectHangs)
            hangUntilStopped();
        if (ejectFailure)
            throw DiskOperationError::ejectFailed(identifier, *ejectFailure);
        if (ejectDeferredBy)
            throw DiskOperationError::ejectDeferred(identifier, *ejectDeferredBy);
        return {};
    }
    // Why an eject fails; none: it succeeds.
    std::optional<QString> ejectFailure;
    // What still holds a drive the eject leaves to its last user; none: the eject ends.
    std::optional<QString> ejectDeferredBy;
    QString mount(const QString&) const override { return {}; }
    // The disk tool's line for a volume still writing back, which eject all's first drive
    // tells before it hangs; none: it tells nothing.
    QByteArray ejectAllWrites;
    // What eject all ends with, when it does not hang; none: nothing to eject.
    std::optional<DiskDiscoveryEngine::EjectAllResult> ejectAllResult;
    DiskDiscoveryEngine::EjectAllResult
    ejectAllExternal(const QList<PhysicalDiskInfo>& list,
                     const EjectAllProgress& onProgress) const override
    {
        if (!ejectHangs)
            return ejectAllResult.value_or(DiskDiscoveryEngine::EjectAllResult());
        const auto first = std::find_if(list.cbegin(), list.cend(), [](const PhysicalDiskInfo& d) {
            return d.isExternalPhysical();
        });
        if (!ejectAllWrites.isEmpty() && first != list.cend())
            onProgress(first->id, DiskDiscoveryEngine::writeBack(ejectAllWrites).value());
        hangUntilStopped();
    }
    bool lockScanSeesEveryProcess() const override { return !asNormalUser; }
    // A busy volume: one more holder with this many open files.
    int busyHolderFiles = 0;
    // What holds the target besides processes; with `noProcesses`, nothing else does.
    std::vector<LockTargetHolder> targetHolders;
    bool noProcesses = false;
    // Holders listed before the usual ones.
    std::vector<VolumeLockProcess> extraLocks;
    LockTargetFacts lockTargetFacts(const QString& path) const override
    {
        // The sample machine's volumes are mounted where the disk list says, at
        // /media/user/<name>; a path below one lies on it.
        const bool onVolume = path.startsWith(QStringLiteral("/media/user/"));
        const QString fileSystem = onVolume ? path.section(QLatin1Char('/'), 0, 3) : path;
        return {onVolume && fileSystem == path, fileSystem, targetHolders};
    }
    // A scan that answers nothing until it is stopped (lsof waiting on a file system that
    // does not answer).
    bool scanHangs = false;
    std::vector<VolumeLockProcess> scanLocks(const QString&) const override
    {
        if (scanHangs)
            hangUntilStopped();
        if (asNormalUser || noProcesses)
            return {};
        std::vector<VolumeLockProcess> busy;
        for (int i = 0; i < busyHolderFiles; ++i)
            busy.emplace_back(
                51234, QStringLiteral("rsync"), QString(),
                QString::number(i + 3) + QLatin1Char('r'),
                QStringLiteral("/media/user/BACKUP/Photos/2026/IMG_%1.jpg").arg(4100 + i),
                QStringLiteral("user"));
        std::vector<VolumeLockProcess> all = baseLocks();
        all.insert(all.begin() + 1, busy.begin(), busy.end());
        all.insert(all.begin(), extraLocks.begin(), extraLocks.end());
        return all;
    }
    static std::vector<VolumeLockProcess> baseLocks()
    {
        return {
            VolumeLockProcess(48211, QStringLiteral("bash"), {}, QStringLiteral("cwd"),
                              QStringLiteral("/media/user/BACKUP"), QStringLiteral("user")),
            VolumeLockProcess(
                50110, QStringLiteral("vlc"), {}, QStringLiteral("27r"),
                QStringLiteral("/media/user/BACKUP/Films/a-very-long-folder-name/holiday-2026.mkv"),
                QStringLiteral("user")),
            VolumeLockProcess(1, QStringLiteral("systemd"), {}, QStringLiteral("12r"),
                              QStringLiteral("/media/user/BACKUP"), QStringLiteral("root")),
            VolumeLockProcess(731, QStringLiteral("tracker-miner-fs-3"), {}, QStringLiteral("5r"),
                              QStringLiteral("/media/user/BACKUP/.index"), QStringLiteral("user"))};
    }
    bool releaseProcess(const VolumeLockProcess&, bool) const override { return true; }
    // The sample machine's paths exist there, not on this one.
    // Only the sample volume's own folder exists.
    bool missingTargets = false;
    bool lockTargetExists(const QString& path) const override
    {
        return !missingTargets || path == QStringLiteral("/media/user/BACKUP");
    }
    bool lockHolderRuns(const VolumeLockProcess&) const override { return true; }
    FlashImageInfo inspectImage(const QString& path, const std::optional<QString>& expected,
                                VexaProcessCancellation*) const override
    {
        if (holdInspection)
            holdInspection->acquire(); // the scene shows the busy state meanwhile
        FlashImageInfo image(path, path.section(QLatin1Char('/'), -1), 2'600'000'000,
                             DiskImageFormatKind::iso9660, std::nullopt, expected);
        if (path.endsWith(QStringLiteral(".xz"))) {
            image.format = DiskImageFormatKind::compressedArchive;
            image.compression = ImageCompression::xz;
            image.unpackedSizeBytes = 7'820'000'000;
        }
        return image;
    }
    QString computeSHA256(const QString&, VexaProcessCancellation*,
                          const std::function<void(double)>& onProgress) const override
    {
        if (onProgress)
            onProgress(1.0);
        return QStringLiteral("9a3f0c6e1b2d4f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c");
    }
    QString deviceNode(const QString& identifier) const override
    {
        for (const PhysicalDiskInfo& d : disks)
            if (d.id == identifier)
                return d.blockDevicePath();
        return {};
    }
    QString flashImage(const FlashImageInfo&, const PhysicalDiskInfo&, bool,
                       std::optional<quint64>) const override
    {
        if (flashFailure)
            throw DiskOperationError::vaultOperationFailed(*flashFailure);
        return {};
    }
    // Why the flash fails; none: it succeeds.
    std::optional<QString> flashFailure;
    // The command names the tools where an installed app has them, and the sample disk's
    // sequence number (not that of this machine's disk at the same node).
    std::optional<QString> flashCommandPreview(const FlashImageInfo& image,
                                               const PhysicalDiskInfo& target) const override
    {
        return ImageFlashEngine::flashShellCommand(image.url, target.id, target.blockDevicePath(),
                                                   installedTools(), image.compression,
                                                   ImageFlashEngine::exactWrittenSize(image), 47);
    }
    static ImageFlashEngine::Tools installedTools()
    {
        ImageFlashEngine::Tools tools;
        tools.diskutil =
            QStringLiteral("/home/user/Applications/VexaDisk.app/Contents/Helpers/diskutil");
        tools.writer =
            QStringLiteral("/home/user/Applications/VexaDisk.app/Contents/Helpers/vexadisk-flash");
        return tools;
    }
    DiskBenchmarkResult runBenchmark(const QString&, const QString&, int, VexaProcessCancellation*,
                                     const DiskBenchmarkEngine::ProgressHandler&,
                                     const std::optional<DiskBenchmarkVolume>&) const override
    {
        return benchmarkResult;
    }
    // What every speed test measures.
    DiskBenchmarkResult benchmarkResult;
    QString createEncryptedVault(const DiskVaultSpec& spec, const QString&,
                                 const EncryptedVaultEngine::PhaseHandler& onPhase) const override
    {
        onPhase(VaultCreatePhase::encrypting);
        if (holdVault)
            holdVault->acquire(); // the scene shows the busy state meanwhile
        if (vaultFailure)
            throw DiskOperationError::vaultOperationFailed(*vaultFailure);
        return spec.outputURL();
    }
    std::shared_ptr<QSemaphore> holdVault;
    // What the tool says when the vault cannot be made; none: it is made.
    std::optional<QString> vaultFailure;
    std::shared_ptr<QSemaphore> holdInspection;
    QString attachImage(const QString&) const override { return {}; }
    std::optional<QString> attachEncryptedImage(const QString&, const QString&) const override
    {
        return std::nullopt;
    }
    QString verifyImage(const QString&) const override { return {}; }
    QString compactSparseImage(const QString&) const override { return {}; }
    QString convertImage(const QString&, const QString&, const QString&) const override
    {
        return {};
    }
};

void waitFor(const QFuture<void>& future)
{
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void waitUntil(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A view model over the scene's engines, with its own log and live-tile folder.
struct SceneStudio {
    // `fileManagerOpens`: whether a folder shown in the file manager opens; `listTimesOut`:
    // whether the drive list, the first one too, runs out of time.
    explicit SceneStudio(const VexaScreenshotContext& context, QList<PhysicalDiskInfo> disks,
                         bool asNormalUser = false, bool fileManagerOpens = true,
                         bool listTimesOut = false)
    {
        auto engines = std::make_shared<SceneEngines>();
        engines->disks = std::move(disks);
        engines->asNormalUser = asNormalUser;
        engines->listTimesOut = listTimesOut;
        this->engines = engines;
        DiskStudioServices services;
        services.engines = engines;
        services.chooseFile = [](const DiskStudioFileRequest&) { return std::optional<QString>(); };
        services.revealInFileManager = [fileManagerOpens](const QString&) {
            return fileManagerOpens;
        };
        services.logger = &logger;
        services.telemetry = &telemetry;
        model = std::make_unique<DiskStudioViewModel>(services);
        model->setLanguage(context.language);
        waitFor(model->refreshAll());
        screens = std::make_unique<StudioScreensModel>(model.get());
        // An install refusal names the writer where an installed app has it.
        screens->setFlashTools(SceneEngines::installedTools());
    }

    // `extra`: more of the view's declaration.
    QImage render(const VexaScreenshotContext& context, const char* view, QSize size,
                  const char* extra = "")
    {
        const QByteArray qml = QByteArray("import QtQuick\nimport VexaKit.Design\n"
                                          "import VexaDisk.Views\n"
                                          "GroundBackground { Component.onCompleted: "
                                          "Theme.productPalette = \"deepAmber\"\n ") +
                               view +
                               " { anchors.fill: parent; viewModel: sceneViewModel; screens: "
                               "sceneScreens; " +
                               extra + " } }";
        return context.renderQml(qml, size, [this](QQmlEngine& engine) {
            DiskViews::install(engine);
            engine.rootContext()->setContextProperty(QStringLiteral("sceneViewModel"), model.get());
            engine.rootContext()->setContextProperty(QStringLiteral("sceneScreens"), screens.get());
        });
    }

    QTemporaryDir scratch;
    VexaAppLogger logger{QStringLiteral("VexaDisk"), scratch.filePath(QStringLiteral("logs"))};
    VexaSuiteTelemetryBus telemetry{scratch.filePath(QStringLiteral("telemetry"))};
    std::shared_ptr<DiskStudioEngines> engines;
    std::unique_ptr<DiskStudioViewModel> model;
    std::unique_ptr<StudioScreensModel> screens;
};

const QSize screenSize(900, 760);

QList<PhysicalDiskInfo> sceneDisks()
{
    return {disk(QStringLiteral("disk4"), QStringLiteral("/dev/sdb"),
                 QStringLiteral("SanDisk Ultra Fit"), 64'020'000'000, DiskBusProtocol::usb, true),
            disk(QStringLiteral("disk5"), QStringLiteral("/dev/sdc"),
                 QStringLiteral("WD Elements 2TB"), 2'000'000'000'000, DiskBusProtocol::sata,
                 false),
            disk(QStringLiteral("disk6"), QStringLiteral("/dev/mmcblk0"),
                 QStringLiteral("Transcend SDXC"), 128'000'000'000, DiskBusProtocol::sdCard, true)};
}

void loadImage(SceneStudio& studio)
{
    studio.model->loadFlashImage(
        QStringLiteral("/home/user/Downloads/debian-12.8.0-amd64-netinst.iso"));
    waitUntil([&] { return !studio.model->isComputingHash(); });
}

} // namespace

VEXA_SCREENSHOT("studio", "flasher", "empty", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    return studio.render(context, "ImageFlasherView", screenSize);
}

// A first image still being read: the source card shows the busy state.
VEXA_SCREENSHOT("studio", "flasher", "inspecting", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    auto engines = std::static_pointer_cast<SceneEngines>(studio.engines);
    engines->holdInspection = std::make_shared<QSemaphore>();
    studio.model->loadFlashImage(
        QStringLiteral("/home/user/Downloads/debian-12.8.0-amd64-netinst.iso"));
    const QImage image = studio.render(context, "ImageFlasherView", screenSize);
    engines->holdInspection->release();
    waitUntil([&] { return !studio.model->isComputingHash(); });
    return image;
}

VEXA_SCREENSHOT("studio", "flasher", "ready", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    studio.model->updateExpectedSHA256(
        QStringLiteral("9A3F0C6E1B2D4F5A6B7C8D9E0F1A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C"));
    loadImage(studio);
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
    return studio.render(context, "ImageFlasherView", screenSize);
}

VEXA_SCREENSHOT("studio", "flasher", "blocked", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    studio.model->updateExpectedSHA256(QStringLiteral("0000"));
    loadImage(studio);
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk5"));
    return studio.render(context, "ImageFlasherView", screenSize);
}

// A drive its user ejected while a program still held it: its row says it waits to be detached,
// and the flasher has chosen another drive; chosen again by hand, the verdict says so and
// nothing can be flashed to it.
namespace {

void ejectLeftToItsLastUser(SceneStudio& studio)
{
    loadImage(studio);
    std::static_pointer_cast<SceneEngines>(studio.engines)->ejectDeferredBy =
        QStringLiteral("rsync (PID 4121)");
    waitFor(studio.model->ejectDisk(QStringLiteral("disk4"), QStringLiteral("SanDisk Ultra Fit")));
}

} // namespace

VEXA_SCREENSHOT("studio", "flasher", "waiting-to-detach",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    ejectLeftToItsLastUser(studio);
    return studio.render(context, "ImageFlasherView", screenSize);
}

VEXA_SCREENSHOT("studio", "flasher", "waiting-to-detach-chosen",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    ejectLeftToItsLastUser(studio);
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
    return studio.render(context, "ImageFlasherView", screenSize);
}

// A packed image in a per-user copy of the app: the card names the packing, and the flasher
// says at once why this copy cannot write disks.
VEXA_SCREENSHOT("studio", "flasher", "packed-per-user", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    studio.screens->setInstallRefusal(ImageFlashEngine::InstallRefusal::writerNotRootControlled);
    studio.model->loadFlashImage(
        QStringLiteral("/home/user/Downloads/2024-11-19-raspios-bookworm-arm64.img.xz"));
    waitUntil([&] { return !studio.model->isComputingHash(); });
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
    return studio.render(context, "ImageFlasherView", screenSize);
}

VEXA_SCREENSHOT("studio", "flash-confirmation", "typed", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    loadImage(studio);
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
    studio.model->setShowFlashConfirmationSheet(true);
    studio.model->setFlashConfirmTypedID(QStringLiteral("disk4"));
    waitUntil([&] { return !studio.model->flashCommandPreview().isEmpty(); });
    return studio.render(context, "ImageFlasherView", screenSize);
}

// Names another program gave (an image file and a drive whose names hold a line break, the
// line and paragraph separators and a right-to-left override): each line of the flasher and of
// its sheet stays one line, the names shown escaped. The drive is chosen, the image loaded.
static void chooseHostileNames(SceneStudio& studio)
{
    studio.model->loadFlashImage(
        QStringLiteral("/home/user/Downloads/debian\n12\u2029netinst\u202eosi.exe"));
    waitUntil([&] { return !studio.model->isComputingHash(); });
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
}

static QList<PhysicalDiskInfo> hostileDisks()
{
    QList<PhysicalDiskInfo> disks = sceneDisks();
    disks.first().mediaName = QStringLiteral("Evil\nStick\u2028Ultra\u202e)ti");
    return disks;
}

VEXA_SCREENSHOT("studio", "flasher", "hostile-names", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, hostileDisks());
    chooseHostileNames(studio);
    return studio.render(context, "ImageFlasherView", screenSize);
}

VEXA_SCREENSHOT("studio", "flash-confirmation", "hostile-names",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, hostileDisks());
    chooseHostileNames(studio);
    studio.model->setShowFlashConfirmationSheet(true);
    studio.model->setFlashConfirmTypedID(QStringLiteral("disk4"));
    waitUntil([&] { return !studio.model->flashCommandPreview().isEmpty(); });
    return studio.render(context, "ImageFlasherView", screenSize);
}

// The chosen drive was unplugged while the sheet was open: the sheet says so, shows no other
// drive, and Confirm stays off.
VEXA_SCREENSHOT("studio", "flash-confirmation", "target-gone",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    loadImage(studio);
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
    studio.model->setShowFlashConfirmationSheet(true);
    studio.model->setFlashConfirmTypedID(QStringLiteral("disk4"));
    auto& engines = static_cast<SceneEngines&>(*studio.engines);
    engines.disks.removeFirst();
    waitFor(studio.model->refreshAll());
    return studio.render(context, "ImageFlasherView", screenSize);
}

// A refused write: the log names the drive as the messages do, not by the disk tool's
// identifier, and its long lines wrap between words.
VEXA_SCREENSHOT("studio", "flasher", "failed", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    loadImage(studio);
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
    auto& engines = static_cast<SceneEngines&>(*studio.engines);
    engines.flashFailure = vexaText(
        u"The disk list is out of date (the identifier now names another disk): scan the disks "
        u"again before flashing disk4."_s,
        u"Disk listesi güncel değil (bu kimlik artık başka bir diski gösteriyor): disk4 diskine "
        u"yazdırmadan önce diskleri yeniden tarayın."_s,
        {}, context.language);
    studio.model->setShowFlashConfirmationSheet(true);
    studio.model->setFlashConfirmTypedID(QStringLiteral("disk4"));
    waitFor(studio.model->executeValidatedFlash());
    return studio.render(context, "ImageFlasherView", screenSize);
}

VEXA_SCREENSHOT("studio", "locks", "empty", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    return studio.render(context, "LockResolverView", screenSize);
}

// The sample USB disk with one volume, BACKUP, mounted at /media/user/BACKUP.
static PhysicalDiskInfo backupDisk()
{
    PhysicalDiskInfo usb = sceneDisks().first();
    usb.volumes = {volume(QStringLiteral("disk4s1"), QStringLiteral("BACKUP"),
                          QStringLiteral("/media/user/BACKUP"), false)};
    return usb;
}

// A scan that does not answer, with the Stop that ends it; then what the stopped scan says.
VEXA_SCREENSHOT("studio", "locks", "scanning", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {backupDisk()});
    std::static_pointer_cast<SceneEngines>(studio.engines)->scanHangs = true;
    studio.model->setLockTargetPath(QStringLiteral("/media/user/BACKUP"));
    const QFuture<void> scan = studio.model->scanLocksForTarget();
    const QImage image = studio.render(context, "LockResolverView", screenSize);
    studio.model->stopLockScan();
    waitFor(scan);
    return image;
}

VEXA_SCREENSHOT("studio", "locks", "stopped", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {backupDisk()});
    std::static_pointer_cast<SceneEngines>(studio.engines)->scanHangs = true;
    studio.model->setLockTargetPath(QStringLiteral("/media/user/BACKUP"));
    const QFuture<void> scan = studio.model->scanLocksForTarget();
    studio.model->stopLockScan();
    waitFor(scan);
    return studio.render(context, "LockResolverView", screenSize);
}

VEXA_SCREENSHOT("studio", "locks", "rows", VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    PhysicalDiskInfo system =
        disk(QStringLiteral("disk0"), QStringLiteral("/dev/nvme0n1"), QStringLiteral("Samsung 990"),
             1'000'000'000'000, DiskBusProtocol::appleFabric, false);
    system.isInternal = true;
    system.volumes = {
        volume(QStringLiteral("disk0s2"), QStringLiteral("root"), QStringLiteral("/"), true),
        volume(QStringLiteral("disk0s3"), QStringLiteral("home"), QStringLiteral("/home"), true)};
    SceneStudio studio(context, {system, usb});
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    return studio.render(context, "LockResolverView", screenSize);
}

// Holders whose names another program gave (a line break, an escape sequence, the line and
// paragraph separators, a right-to-left override, a byte that is no UTF-8): each row keeps to
// its lines, the names shown escaped.
VEXA_SCREENSHOT("studio", "locks", "hostile-names", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {backupDisk()});
    auto& engines = static_cast<SceneEngines&>(*studio.engines);
    const QString ff = QString(QChar(char16_t(0xDCFF)));
    engines.extraLocks = {
        VolumeLockProcess(21548, QStringLiteral("x\u202e)84512 DIP("), {}, QStringLiteral("3r"),
                          QStringLiteral("/media/user/BACKUP/a\nb\u2028c\u2029d") + ff,
                          QStringLiteral("user")),
        VolumeLockProcess(21549, QStringLiteral("ev\n\x1b[1mil") + ff, {}, QStringLiteral("4r"),
                          QStringLiteral("/media/user/BACKUP/\x1b]0;title\x07notes.txt"),
                          QStringLiteral("user"))};
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    return studio.render(context, "LockResolverView", screenSize);
}

// A busy volume: one process holds hundreds of files, shown expanded up to the cap on rows.
VEXA_SCREENSHOT("studio", "locks", "expanded", VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    SceneStudio studio(context, {usb});
    std::static_pointer_cast<SceneEngines>(studio.engines)->busyHolderFiles = 203;
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    QMetaObject::invokeMethod(studio.model->lockProcessModel(), "toggleExpanded", Q_ARG(int, 1));
    return studio.render(context, "LockResolverView", screenSize);
}

// A volume that no process holds but an image stored on it, attached, and a file system
// mounted inside it; then the same with processes listed too.
VEXA_SCREENSHOT("studio", "locks", "held-by-image", VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    SceneStudio studio(context, {usb});
    auto engines = std::static_pointer_cast<SceneEngines>(studio.engines);
    engines->noProcesses = true;
    engines->targetHolders = {{LockTargetHolder::Kind::attachedImage,
                               QStringLiteral("/media/user/BACKUP/VMs/windows-11-test.img"),
                               QStringLiteral("/dev/loop3")},
                              {LockTargetHolder::Kind::innerMount,
                               QStringLiteral("/media/user/BACKUP/iso"),
                               QStringLiteral("/dev/loop4")}};
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    return studio.render(context, "LockResolverView", screenSize);
}

VEXA_SCREENSHOT("studio", "locks", "rows-and-image", VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    SceneStudio studio(context, {usb});
    std::static_pointer_cast<SceneEngines>(studio.engines)->targetHolders = {
        {LockTargetHolder::Kind::attachedImage,
         QStringLiteral("/media/user/BACKUP/VMs/windows-11-test.img"),
         QStringLiteral("/dev/loop3")}};
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    return studio.render(context, "LockResolverView", screenSize);
}

// A volume that no process holds but a swap file on it and its mount in another mount
// namespace.
VEXA_SCREENSHOT("studio", "locks", "held-elsewhere", VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    SceneStudio studio(context, {usb});
    auto engines = std::static_pointer_cast<SceneEngines>(studio.engines);
    engines->noProcesses = true;
    engines->targetHolders = {
        {LockTargetHolder::Kind::swapFile, QStringLiteral("/media/user/BACKUP/swapfile"), {}},
        {LockTargetHolder::Kind::otherNamespaceMount, QStringLiteral("/run/container/backup"),
         QStringLiteral("/dev/sdb1"), 48213}};
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    return studio.render(context, "LockResolverView", screenSize);
}

// A volume that no process holds, beside mount namespaces whose keepers could not be checked
// (one behind a file system that does not answer): not called safe.
VEXA_SCREENSHOT("studio", "locks", "unchecked-namespaces",
                VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    SceneStudio studio(context, {usb});
    auto engines = std::static_pointer_cast<SceneEngines>(studio.engines);
    engines->noProcesses = true;
    const QString fifo = QStringLiteral("/proc/48213/root/home/guest/sandbox/keep");
    const QString stalled = QStringLiteral("/media/user/NETWORK/namespaces/build-cache");
    engines->targetHolders = {
        {LockTargetHolder::Kind::uncheckedNamespace, fifo, {}, 0, fifo},
        {LockTargetHolder::Kind::uncheckedNamespace, stalled, {}, 0, stalled, true}};
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    return studio.render(context, "LockResolverView", screenSize);
}

// A folder on a volume that can be ejected and nothing holds: no word of ejecting it, since
// the rest of the volume was not looked at.
VEXA_SCREENSHOT("studio", "locks", "folder-not-held", VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    SceneStudio studio(context, {usb});
    std::static_pointer_cast<SceneEngines>(studio.engines)->noProcesses = true;
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP/Photos")));
    return studio.render(context, "LockResolverView", screenSize);
}

// A folder on the system's own disk that nothing holds: no word of ejecting it.
VEXA_SCREENSHOT("studio", "locks", "not-ejectable", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    std::static_pointer_cast<SceneEngines>(studio.engines)->noProcesses = true;
    waitFor(studio.model->inspectLocks(QStringLiteral("/home/user/Projects")));
    return studio.render(context, "LockResolverView", screenSize);
}

VEXA_SCREENSHOT("studio", "locks", "hidden-processes", VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    SceneStudio studio(context, {usb}, true);
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    return studio.render(context, "LockResolverView", screenSize);
}

// A path typed after a scan: the rows and verdict of the path before go; one that names nothing
// says so, without a scan.
VEXA_SCREENSHOT("studio", "locks", "typed-not-scanned", VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    SceneStudio studio(context, {usb});
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    studio.model->setLockTargetPath(QStringLiteral("/media/user/BACKUP/Photos"));
    return studio.render(context, "LockResolverView", screenSize);
}

VEXA_SCREENSHOT("studio", "locks", "typed-missing", VexaScreenshotLanguages::englishAndTurkish)
{
    const PhysicalDiskInfo usb = backupDisk();
    SceneStudio studio(context, {usb});
    std::static_pointer_cast<SceneEngines>(studio.engines)->missingTargets = true;
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    studio.model->setLockTargetPath(QStringLiteral("/media/user/BACKUPP"));
    waitUntil([&] { return studio.model->lockTargetMissing(); });
    return studio.render(context, "LockResolverView", screenSize);
}

// A target path with a byte that is no UTF-8 and a mark that turns text around: the field shows
// it escaped, as the chips, rows and verdict do.
VEXA_SCREENSHOT("studio", "locks", "escaped-path", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {backupDisk()});
    waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
    studio.model->setLockTargetPath(QStringLiteral("/media/user/BACKUP/caf") +
                                    QChar(char16_t(0xDCFF)) + QStringLiteral("/r\u202Etl"));
    return studio.render(context, "LockResolverView", screenSize);
}

// The sheet asking for the passphrase of an encrypted image, before a try and after a wrong one.
static void openVault(SceneStudio& studio)
{
    studio.model->setVaultDestinationURL(QStringLiteral("/home/user/Documents"));
    studio.model->openEncryptedImage(QStringLiteral("/home/user/Documents/Belgeler.sparsebundle"));
}

VEXA_SCREENSHOT("studio", "vault-passphrase", "empty", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    openVault(studio);
    return studio.render(context, "VaultsAndImagesView", screenSize);
}

VEXA_SCREENSHOT("studio", "vault-passphrase", "wrong", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    openVault(studio);
    waitFor(studio.model->unlockVaultImage(QStringLiteral("not the passphrase")));
    return studio.render(context, "VaultsAndImagesView", screenSize);
}

VEXA_SCREENSHOT("studio", "vaults", "default", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    studio.model->setVaultDestinationURL(QStringLiteral("/home/user/Documents"));
    return studio.render(context, "VaultsAndImagesView", screenSize);
}

// A normal user's sparse vault takes its whole size at once: the form says so before Create.
VEXA_SCREENSHOT("studio", "vaults", "sparse-as-user", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    studio.model->setVaultDestinationURL(QStringLiteral("/home/user/Documents"));
    studio.model->setVaultType(DiskVaultType::sparseBundle);
    studio.screens->setVaultFormatting(false, true);
    return studio.render(context, "VaultsAndImagesView", screenSize);
}

// Root on a kernel without device-mapper: the same, for that reason.
VEXA_SCREENSHOT("studio", "vaults", "sparse-without-device-mapper",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    studio.model->setVaultDestinationURL(QStringLiteral("/home/user/Documents"));
    studio.model->setVaultType(DiskVaultType::sparseBundle);
    studio.screens->setVaultFormatting(true, false);
    return studio.render(context, "VaultsAndImagesView", screenSize);
}

VEXA_SCREENSHOT("studio", "vaults", "creating", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    auto engines = std::static_pointer_cast<SceneEngines>(studio.engines);
    engines->holdVault = std::make_shared<QSemaphore>();
    studio.model->setVaultDestinationURL(QStringLiteral("/home/user/Documents"));
    QFuture<void> creating = studio.model->createVault(QStringLiteral("correct horse"));
    // The step the tool names shows.
    while (!studio.model->vaultCreatePhase())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QImage image = studio.render(context, "VaultsAndImagesView", screenSize);
    engines->holdVault->release();
    waitFor(creating);
    return image;
}

VEXA_SCREENSHOT("studio", "vaults", "created", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    studio.model->setVaultDestinationURL(QStringLiteral("/home/user/Documents"));
    waitFor(studio.model->createVault(QStringLiteral("correct horse")));
    return studio.render(context, "VaultsAndImagesView", screenSize);
}

// A vault the system could not make: the tool's long reason wraps in the log at whole words.
VEXA_SCREENSHOT("studio", "vaults", "failed", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    std::static_pointer_cast<SceneEngines>(studio.engines)->vaultFailure =
        QStringLiteral("Cannot initialize device-mapper. Is dm_mod kernel module loaded? The "
                       "encrypted container could not be opened through device-mapper.");
    studio.model->setVaultDestinationURL(QStringLiteral("/home/user/Documents"));
    waitFor(studio.model->createVault(QStringLiteral("correct horse")));
    return studio.render(context, "VaultsAndImagesView", screenSize);
}

VEXA_SCREENSHOT("studio", "root", "flasher", VexaScreenshotLanguages::englishAndTurkish)
{
    QList<PhysicalDiskInfo> disks = sceneDisks();
    SceneStudio studio(context, disks);
    loadImage(studio);
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
    studio.model->showToast(studio.model->language() == VexaLanguage::tr
                                ? QStringLiteral("Disk kalıbı işlemi tamamlandı.")
                                : QStringLiteral("Image operation succeeded."),
                            false);
    // The root view with the app's sidebar, screens and badge, as the studio window holds it.
    return studio.render(context, "StudioWindowContent", QSize(1280, 820),
                         "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

// Two images opened at once: the flasher holds the last and the toast says which, and which it
// passed over.
VEXA_SCREENSHOT("studio", "root", "two-images", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    studio.model->loadOpenedFlashImage(
        QStringLiteral("/home/user/Downloads/debian-12.8.0-amd64-netinst.iso"),
        {QStringLiteral("/home/user/Downloads/ubuntu-24.04.1-desktop-amd64.iso")});
    waitUntil([&] { return !studio.model->isComputingHash(); });
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
    return studio.render(context, "StudioWindowContent", QSize(1280, 820),
                         "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

// An eject the system refused: the toast names the drive as the list does, with its node.
VEXA_SCREENSHOT("studio", "root", "eject-failed", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    std::static_pointer_cast<SceneEngines>(studio.engines)->ejectFailure =
        QStringLiteral("umount: /media/user/ULTRA: not mounted.");
    waitFor(studio.model->ejectDisk(QStringLiteral("disk4"), QStringLiteral("SanDisk Ultra Fit")));
    return studio.render(context, "StudioWindowContent", QSize(1280, 820),
                         "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

// A vault made where no file manager opens, on a small screen: the one toast says both.
VEXA_SCREENSHOT("studio", "root", "vault-created-no-file-manager",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks(), false, false);
    studio.model->setActiveTab(DiskWorkspaceTab::vaults);
    studio.model->setVaultDestinationURL(QStringLiteral("/home/user/Documents"));
    waitFor(studio.model->createVault(QStringLiteral("correct horse")));
    return studio.render(context, "StudioWindowContent", QSize(1024, 600),
                         "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

VEXA_SCREENSHOT("studio", "popover", "drives", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    return studio.render(context, "MenuBarDiskPopoverView", QSize(340, 330));
}

// An eject whose disk tool does not answer: the drive (alone, or each drive of eject all) says
// it is being ejected and offers Stop; a running eject all offers Stop on its own button.
// `writing`: eject all's first drive tells that a volume still writes back.
static QImage ejecting(const VexaScreenshotContext& context, bool all, const char* view, QSize size,
                       const char* extra = "", bool writing = false)
{
    SceneStudio studio(context, sceneDisks());
    const auto engines = std::static_pointer_cast<SceneEngines>(studio.engines);
    engines->ejectHangs = true;
    if (writing)
        engines->ejectAllWrites = "progress: writing 1288490188 /media/user/ULTRA";
    const QFuture<void> eject =
        all ? studio.model->ejectAllExternalDrives()
            : studio.model->ejectDisk(QStringLiteral("disk4"), QStringLiteral("SanDisk Ultra Fit"));
    if (writing)
        waitUntil(
            [&] { return !studio.model->ejectProgressText(QStringLiteral("disk4")).isEmpty(); });
    const QImage image = studio.render(context, view, size, extra);
    if (all)
        studio.model->stopEjectAll();
    else
        studio.model->stopEject(QStringLiteral("disk4"));
    waitFor(eject);
    return image;
}

VEXA_SCREENSHOT("studio", "root", "ejecting", VexaScreenshotLanguages::englishAndTurkish)
{
    return ejecting(context, false, "StudioWindowContent", QSize(1280, 820),
                    "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

// On a narrow window the drive's title gives way to the eject's state and Stop.
VEXA_SCREENSHOT("studio", "root", "ejecting-narrow", VexaScreenshotLanguages::englishAndTurkish)
{
    return ejecting(context, false, "StudioWindowContent", QSize(600, 620),
                    "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

VEXA_SCREENSHOT("studio", "root", "ejecting-all", VexaScreenshotLanguages::englishAndTurkish)
{
    return ejecting(context, true, "StudioWindowContent", QSize(1280, 820),
                    "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

VEXA_SCREENSHOT("studio", "popover", "ejecting", VexaScreenshotLanguages::englishAndTurkish)
{
    return ejecting(context, false, "MenuBarDiskPopoverView", QSize(340, 360));
}

VEXA_SCREENSHOT("studio", "popover", "ejecting-all", VexaScreenshotLanguages::englishAndTurkish)
{
    return ejecting(context, true, "MenuBarDiskPopoverView", QSize(340, 380));
}

// Eject all waits for its first drive, still writing back: that drive says how far it is.
VEXA_SCREENSHOT("studio", "root", "ejecting-all-writing",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return ejecting(context, true, "StudioWindowContent", QSize(1280, 820),
                    "shortVersion: \"1.4.0\"; buildNumber: \"112\"", true);
}

VEXA_SCREENSHOT("studio", "popover", "ejecting-all-writing",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return ejecting(context, true, "MenuBarDiskPopoverView", QSize(340, 380), "", true);
}

// The eject stopped: the toast says the drive was not ejected.
VEXA_SCREENSHOT("studio", "root", "eject-stopped", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    std::static_pointer_cast<SceneEngines>(studio.engines)->ejectHangs = true;
    const QFuture<void> eject =
        studio.model->ejectDisk(QStringLiteral("disk4"), QStringLiteral("SanDisk Ultra Fit"));
    studio.model->stopEject(QStringLiteral("disk4"));
    waitFor(eject);
    return studio.render(context, "StudioWindowContent", QSize(1280, 820),
                         "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

// Eject all left all three drives, two of them busy: the toast names each with why, below the
// drives and buttons it tells of (the studio goes on to the lock resolver on the first busy one).
// `more`: drives besides the three, which eject all leaves attached too (a run stopped short).
static QImage ejectAllBusy(const VexaScreenshotContext& context, const char* view, QSize size,
                           const char* extra = "", int more = 0)
{
    QList<PhysicalDiskInfo> disks = sceneDisks();
    for (int i = 0; i < more; ++i)
        disks << disk(QStringLiteral("disk%1").arg(7 + i),
                      QStringLiteral("/dev/sd") + QChar(u'd' + i),
                      QStringLiteral("Kingston DataTraveler %1").arg(i + 1), 32'010'000'000,
                      DiskBusProtocol::usb, true);
    disks[0].volumes = {volume(QStringLiteral("disk4s1"), QStringLiteral("ULTRA"),
                               QStringLiteral("/media/user/ULTRA"), false)};
    disks[2].volumes = {volume(QStringLiteral("disk6s1"), QStringLiteral("CAMERA"),
                               QStringLiteral("/media/user/CAMERA"), false)};
    SceneStudio studio(context, disks);
    DiskDiscoveryEngine::EjectAllResult result{{},
                                               {{QStringLiteral("disk4"), QStringLiteral("busy")},
                                                {QStringLiteral("disk5"), QStringLiteral("gone")},
                                                {QStringLiteral("disk6"), QStringLiteral("busy")}}};
    result.refusals.push_back(DiskOperationError::ejectFailed(
        QStringLiteral("disk4"),
        QStringLiteral("/media/user/ULTRA is busy; in use by bash (PID 4121)"), true,
        QStringLiteral("/media/user/ULTRA")));
    result.refusals.push_back(DiskOperationError::ejectFailed(
        QStringLiteral("disk6"),
        QStringLiteral("/media/user/CAMERA is busy; in use by sleep (PID 4188)"), true,
        QStringLiteral("/media/user/CAMERA")));
    std::static_pointer_cast<SceneEngines>(studio.engines)->ejectAllResult = result;
    waitFor(studio.model->ejectAllExternalDrives());
    return studio.render(context, view, size, extra);
}

VEXA_SCREENSHOT("studio", "popover", "eject-all-busy", VexaScreenshotLanguages::englishAndTurkish)
{
    return ejectAllBusy(context, "MenuBarDiskPopoverView", QSize(340, 520));
}

// Ten drives on a 768-pixel screen whose top panel leaves 742 pixels below the tray icon, with
// eject all's toast: the drive list gives way and scrolls; the toast and the buttons stay in view.
VEXA_SCREENSHOT("studio", "popover", "ten-drives-toast", VexaScreenshotLanguages::englishAndTurkish)
{
    return ejectAllBusy(context, "MenuBarDiskPopoverView", QSize(340, 742), "maximumHeight: 742",
                        7);
}

VEXA_SCREENSHOT("studio", "root", "eject-all-busy", VexaScreenshotLanguages::englishAndTurkish)
{
    return ejectAllBusy(context, "StudioWindowContent", QSize(1280, 820),
                        "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

VEXA_SCREENSHOT("studio", "root", "eject-all-busy-narrow",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return ejectAllBusy(context, "StudioWindowContent", QSize(798, 620),
                        "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

// The eject stopped while its volume still wrote back: the popover says the unmount goes on.
VEXA_SCREENSHOT("studio", "popover", "eject-stopped", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    const auto engines = std::static_pointer_cast<SceneEngines>(studio.engines);
    engines->ejectHangs = true;
    engines->stoppedSays = DiskToolReason(
        {{QStringLiteral("stopped-going-on"), {QStringLiteral("/media/user/ULTRA")}}});
    const QFuture<void> eject =
        studio.model->ejectDisk(QStringLiteral("disk4"), QStringLiteral("SanDisk Ultra Fit"));
    studio.model->stopEject(QStringLiteral("disk4"));
    waitFor(eject);
    return studio.render(context, "MenuBarDiskPopoverView", QSize(340, 420));
}

// Ten drives and an eject all's toast on a 768-pixel laptop screen less its 30-pixel panel: the
// popover keeps to the screen, its drive list scrolls, the buttons below it stay in view.
VEXA_SCREENSHOT("studio", "popover", "ten-drives-768", VexaScreenshotLanguages::englishAndTurkish)
{
    QList<PhysicalDiskInfo> disks;
    for (int i = 0; i < 10; ++i)
        disks << disk(QStringLiteral("disk%1").arg(10 + i),
                      QStringLiteral("/dev/sd%1").arg(QChar(u'b' + i)),
                      QStringLiteral("SanDisk Ultra Fit %1").arg(i + 1), 64'020'000'000,
                      DiskBusProtocol::usb, true);
    SceneStudio studio(context, disks);
    studio.model->showToast(
        vexaText(u"2 drives not ejected: SanDisk Ultra Fit 1 (/media/user/ULTRA1 is busy; in use "
                 u"by bash (PID 4121)), SanDisk Ultra Fit 2 (/media/user/ULTRA2 is busy; in use by "
                 u"sleep (PID 4188)). 8 safely ejected."_s,
                 u"2 disk çıkarılamadı: SanDisk Ultra Fit 1 (/media/user/ULTRA1 meşgul; bash (PID "
                 u"4121) kullanıyor), SanDisk Ultra Fit 2 (/media/user/ULTRA2 meşgul; sleep (PID "
                 u"4188) kullanıyor). 8 disk güvenle çıkarıldı."_s,
                 {}, context.language),
        true);
    return studio.render(context, "MenuBarDiskPopoverView", QSize(340, 738), "maximumHeight: 738");
}

VEXA_SCREENSHOT("studio", "popover", "empty", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, {});
    return studio.render(context, "MenuBarDiskPopoverView", QSize(340, 200));
}

// A drive list that ran out of time after one was read: the drives stay as last listed, and
// the screen's subtitle says what did not answer.
static QImage listFailed(const VexaScreenshotContext& context, const char* view, QSize size,
                         const char* extra = "")
{
    SceneStudio studio(context, sceneDisks());
    std::static_pointer_cast<SceneEngines>(studio.engines)->listTimesOut = true;
    waitFor(studio.model->refreshAll());
    return studio.render(context, view, size, extra);
}

VEXA_SCREENSHOT("studio", "root", "list-failed", VexaScreenshotLanguages::englishAndTurkish)
{
    return listFailed(context, "StudioWindowContent", QSize(1280, 820),
                      "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

VEXA_SCREENSHOT("studio", "root", "list-failed-narrow", VexaScreenshotLanguages::englishAndTurkish)
{
    return listFailed(context, "StudioWindowContent", QSize(600, 620),
                      "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

VEXA_SCREENSHOT("studio", "popover", "list-failed", VexaScreenshotLanguages::englishAndTurkish)
{
    return listFailed(context, "MenuBarDiskPopoverView", QSize(340, 330));
}

// The first drive list ran out of time: no drive is known, and the empty state says why.
VEXA_SCREENSHOT("studio", "root", "first-list-failed", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks(), false, true, true);
    return studio.render(context, "StudioWindowContent", QSize(1280, 820),
                         "shortVersion: \"1.4.0\"; buildNumber: \"112\"");
}

VEXA_SCREENSHOT("studio", "popover", "first-list-failed",
                VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks(), false, true, true);
    return studio.render(context, "MenuBarDiskPopoverView", QSize(340, 220));
}

namespace {

// The studio window on the drives screen as the app shows it, with a main menu like the app's
// (its items do nothing), for `desktop` (none: this one), at `size` (none: its own); with
// `ignoringMinimum`, the size as a window manager that disregards the window's minimum gives it.
// `arrange` sets the studio up further (a workspace, a sheet) before the window is made;
// `longName`: the first drive has a long name.
QImage studioWindow(const VexaScreenshotContext& context,
                    std::optional<DiskStudioWindowDesktop::Facts> desktop = {}, QSize size = {},
                    bool ignoringMinimum = false,
                    const std::function<void(SceneStudio&)>& arrange = {}, bool longName = false)
{
    QList<PhysicalDiskInfo> disks = sceneDisks();
    disks[0].volumes = {volume(QStringLiteral("disk4s1"), QStringLiteral("BACKUP"),
                               QStringLiteral("/media/user/BACKUP"), false)};
    if (longName) {
        disks[0].mediaName =
            QStringLiteral("SanDisk Extreme PRO USB 3.2 Gen 2 Solid State Flash Drive 1TB");
        disks[0].volumes[0].name =
            QStringLiteral("BACKUP Family Photos and Home Videos Archive from 2009 to 2026");
    }
    SceneStudio studio(context, disks);
    if (arrange)
        arrange(studio);
    VexaAppMenuController::Configuration menus;
    menus.appName = QStringLiteral("VexaDisk");
    menus.fileMenuItems = {
        VexaMenuElement::item([] { return QStringLiteral("Open ISO / IMG to Flash…"); },
                              QStringLiteral("o"), Qt::ControlModifier, {}, {}, false, [] {})};
    menus.customMenus = {VexaCustomMenu(QStringLiteral("Disks"), {})};
    VexaAppMenuController menuController(menus);
    DiskStudioWindowController controller(*studio.model);
    if (desktop)
        controller.setDesktop(*desktop);
    controller.setMenuBar(menuController.mainMenu());
    QMainWindow* window = controller.ensureWindow();
    if (size.isValid() && ignoringMinimum) {
        window->show();
        window->windowHandle()->resize(size);
        QCoreApplication::processEvents();
    } else if (size.isValid()) {
        window->resize(size);
    }
    return context.grab(*window);
}

} // namespace

VEXA_SCREENSHOT("app", "studio-window", "drives", VexaScreenshotLanguages::englishAndTurkish)
{
    return studioWindow(context);
}

// Half of a 1366 by 768 screen and of a 1920 by 1080 one in a tiling desktop (sway), less its
// bar: every button of the drives screen shows without scrolling sideways.
VEXA_SCREENSHOT("app", "studio-window", "tile-683", VexaScreenshotLanguages::englishAndTurkish)
{
    const DiskStudioWindowDesktop::Facts sway{QStringLiteral("wayland"), true, true};
    return studioWindow(context, sway, QSize(683, 740));
}

VEXA_SCREENSHOT("app", "studio-window", "tile-960", VexaScreenshotLanguages::englishAndTurkish)
{
    const DiskStudioWindowDesktop::Facts sway{QStringLiteral("wayland"), true, true};
    return studioWindow(context, sway, QSize(960, 1050));
}

// Narrow tiles of a tiling desktop (sway): a third of a 1366-pixel screen (less the tile's
// borders), three windows on a 1600-pixel one, 600 pixels, and half of it, with a drive
// whose long name gives way. Every button shows inside the window: the sidebar is a rail below
// the full column's room, rows wrap, long names end in an ellipsis.
const DiskStudioWindowDesktop::Facts swayTile{QStringLiteral("wayland"), true, true};

VEXA_SCREENSHOT("app", "studio-window", "tile-451", VexaScreenshotLanguages::englishAndTurkish)
{
    return studioWindow(context, swayTile, QSize(451, 740), false, {}, true);
}

VEXA_SCREENSHOT("app", "studio-window", "tile-534", VexaScreenshotLanguages::englishAndTurkish)
{
    return studioWindow(context, swayTile, QSize(534, 970), false, {}, true);
}

VEXA_SCREENSHOT("app", "studio-window", "tile-600", VexaScreenshotLanguages::englishAndTurkish)
{
    return studioWindow(context, swayTile, QSize(600, 970), false, {}, true);
}

VEXA_SCREENSHOT("app", "studio-window", "tile-800", VexaScreenshotLanguages::englishAndTurkish)
{
    return studioWindow(context, swayTile, QSize(800, 970), false, {}, true);
}

// The other workspaces and the settings sheet in the narrowest tile.
VEXA_SCREENSHOT("app", "studio-window", "tile-451-flasher",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return studioWindow(
        context, swayTile, QSize(451, 740), false,
        [](SceneStudio& studio) {
            loadImage(studio);
            studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
            studio.model->setActiveTab(DiskWorkspaceTab::flasher);
        },
        true);
}

// The lock resolver and the speed test with a volume whose long name ends in an ellipsis on
// its chip, inside the card.
QImage locksTile(const VexaScreenshotContext& context, QSize size)
{
    return studioWindow(
        context, swayTile, size, false,
        [](SceneStudio& studio) {
            waitFor(studio.model->inspectLocks(QStringLiteral("/media/user/BACKUP")));
            studio.model->setActiveTab(DiskWorkspaceTab::locks);
        },
        true);
}

QImage benchmarkTile(const VexaScreenshotContext& context, QSize size)
{
    return studioWindow(
        context, swayTile, size, false,
        [](SceneStudio& studio) { studio.model->setActiveTab(DiskWorkspaceTab::benchmark); }, true);
}

VEXA_SCREENSHOT("app", "studio-window", "tile-451-locks",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return locksTile(context, QSize(451, 740));
}

VEXA_SCREENSHOT("app", "studio-window", "tile-800-locks",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return locksTile(context, QSize(800, 740));
}

VEXA_SCREENSHOT("app", "studio-window", "tile-451-benchmark",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return benchmarkTile(context, QSize(451, 740));
}

VEXA_SCREENSHOT("app", "studio-window", "tile-534-benchmark",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return benchmarkTile(context, QSize(534, 740));
}

// A fast drive's speed test (two runs, the toast of the last one) in the narrowest tile and in
// wider ones: every figure whole, each label of the toast with its figure.
QImage longFiguresTile(const VexaScreenshotContext& context, QSize size)
{
    return studioWindow(context, swayTile, size, false, [](SceneStudio& studio) {
        // (No health card above: the results show without scrolling.)
        const auto engines = std::static_pointer_cast<SceneEngines>(studio.engines);
        engines->withHealth = false;
        engines->disks[0].volumes[0].freeBytes = 64'000'000'000;
        engines->disks[0].volumes[0].isFreeSpaceKnown = true;
        waitFor(studio.model->refreshAll());
        engines->benchmarkResult = DiskBenchmarkResult(
            QUuid(QStringLiteral("{6f1c2a4e-0000-4000-8000-0000000000a1}")),
            QStringLiteral("BACKUP"), QStringLiteral("/media/user/BACKUP"), 1024, 716.2, 4780.4,
            71.4, 86.7, 18283.0, 22197.3, 3.1, QDateTime());
        studio.model->setActiveTab(DiskWorkspaceTab::benchmark);
        for (int run = 0; run < 2; ++run) {
            const qsizetype before = studio.model->benchmarkHistory().size();
            studio.model->startBenchmark();
            waitUntil([&] { return studio.model->benchmarkHistory().size() > before; });
        }
    });
}

VEXA_SCREENSHOT("app", "studio-window", "tile-451-benchmark-long-figures",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return longFiguresTile(context, QSize(451, 740));
}

VEXA_SCREENSHOT("app", "studio-window", "tile-800-benchmark-long-figures",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return longFiguresTile(context, QSize(800, 740));
}

VEXA_SCREENSHOT("app", "studio-window", "tile-451-vaults",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return studioWindow(context, swayTile, QSize(451, 740), false, [](SceneStudio& studio) {
        studio.model->setActiveTab(DiskWorkspaceTab::vaults);
    });
}

VEXA_SCREENSHOT("app", "studio-window", "tile-451-settings",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return studioWindow(context, swayTile, QSize(451, 740), false,
                        [](SceneStudio& studio) { studio.model->setShowSettingsSheet(true); });
}

// An X11 window manager that ignores the window's minimum (or none at all) makes it as narrow:
// the screens lay out to that width, nothing cut off at the right.
VEXA_SCREENSHOT("app", "studio-window", "x11-below-minimum-683",
                VexaScreenshotLanguages::englishAndTurkish)
{
    const DiskStudioWindowDesktop::Facts x11{QStringLiteral("xcb"), false, false};
    return studioWindow(context, x11, QSize(683, 740), true);
}

VEXA_SCREENSHOT("app", "studio-window", "x11-below-minimum-960",
                VexaScreenshotLanguages::englishAndTurkish)
{
    const DiskStudioWindowDesktop::Facts x11{QStringLiteral("xcb"), false, false};
    return studioWindow(context, x11, QSize(960, 740), true);
}

// On GNOME (Wayland) the window draws its own buttons at the left of the menu bar.
VEXA_SCREENSHOT("app", "studio-window", "own-title-bar", VexaScreenshotLanguages::englishOnly)
{
    const DiskStudioWindowDesktop::Facts gnome{QStringLiteral("wayland"), false, false};
    return studioWindow(context, gnome);
}

VEXA_SCREENSHOT("app", "studio-window", "flasher", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    loadImage(studio);
    studio.model->setSelectedFlashDiskIDText(QStringLiteral("disk4"));
    DiskStudioWindowController controller(*studio.model);
    QMainWindow* window = controller.ensureWindow();
    return context.grab(*window);
}

VEXA_SCREENSHOT("app", "studio-window", "settings", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneStudio studio(context, sceneDisks());
    studio.model->setShowSettingsSheet(true);
    DiskStudioWindowController controller(*studio.model);
    QMainWindow* window = controller.ensureWindow();
    return context.grab(*window);
}

VEXA_SCREENSHOT("app", "tray-popover", "drives", VexaScreenshotLanguages::englishAndTurkish)
{
    // The popover's content as the tray hosts it (a status item needs a tray, which an
    // offscreen run has not).
    SceneStudio studio(context, sceneDisks());
    std::unique_ptr<QWidget> content(MenuBarDiskController::makePopoverContent(*studio.model));
    content->adjustSize();
    return context.grab(*content);
}

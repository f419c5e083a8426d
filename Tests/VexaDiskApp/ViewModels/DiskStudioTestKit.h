#pragma once

// What the view model's tests share: stand-ins for the engines, the clock and the open panel,
// and a fixture that builds a view model over them with a private home, log and telemetry
// folder.

#include "Localization/VexaLanguage.h"
#include "Models/DiskOperationError.h"
#include "Suite/VexaSuiteTelemetryBus.h"
#include "Utilities/VexaAppLogger.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioViewModel.h"

#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QFuture>
#include <QGuiApplication>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace vexa::test::studio {

// The program's application object: a QGuiApplication (offscreen unless the environment names a
// platform), so that views can be loaded too.
inline QCoreApplication& guiApplication()
{
    if (QCoreApplication* existing = QCoreApplication::instance())
        return *existing;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "DiskStudioTests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// Lets a piece of engine work wait on the worker thread until the test opens it (or, should the
// test fail before that, for half a minute).
class Gate {
public:
    void wait() { semaphore_.tryAcquire(1, 30000); }
    void open() { semaphore_.release(); }

private:
    QSemaphore semaphore_;
};

// Engines answering from what the test puts in, recording each call ("verb argument") in order.
// Each operation is a function the test may replace; the defaults answer plainly.
class FakeEngines final : public DiskStudioEngines {
public:
    std::function<QList<PhysicalDiskInfo>()> onScan = [this] { return disks; };
    std::function<std::vector<NVMeSmartReport>()> onSmart = [this] { return reports; };
    std::function<QString(const QString&)> onEject = [](const QString&) { return QString(); };
    // In place of onEject when set: an eject that tells its progress as it goes.
    std::function<QString(const QString&, const DiskStudioEngines::EjectProgress&)> onEjectTelling;
    std::function<QString(const QString&)> onMount = [](const QString&) { return QString(); };
    std::function<DiskDiscoveryEngine::EjectAllResult(const QList<PhysicalDiskInfo>&)> onEjectAll =
        [](const QList<PhysicalDiskInfo>&) { return DiskDiscoveryEngine::EjectAllResult(); };
    // In place of onEjectAll when set: an eject all that tells each drive's progress as it goes.
    std::function<DiskDiscoveryEngine::EjectAllResult(const QList<PhysicalDiskInfo>&,
                                                      const DiskStudioEngines::EjectAllProgress&)>
        onEjectAllTelling;
    std::function<std::vector<VolumeLockProcess>(const QString&)> onScanLocks = [](const QString&) {
        return std::vector<VolumeLockProcess>();
    };
    std::function<bool(const VolumeLockProcess&, bool)> onRelease = [](const VolumeLockProcess&,
                                                                       bool) { return true; };
    std::function<FlashImageInfo(const QString&, const std::optional<QString>&,
                                 VexaProcessCancellation*)>
        onInspect = [](const QString& path, const std::optional<QString>& expected,
                       VexaProcessCancellation*) {
            if (path.contains(QLatin1String("missing")))
                throw DiskOperationError::vaultOperationFailed(QStringLiteral("No such image"));
            return FlashImageInfo(path, path.section(QLatin1Char('/'), -1), 4096,
                                  DiskImageFormatKind::iso9660, std::nullopt, expected);
        };
    std::function<QString(const QString&, VexaProcessCancellation*,
                          const std::function<void(double)>&)>
        onHash = [](const QString& path, VexaProcessCancellation*,
                    const std::function<void(double)>& progress) {
            progress(1.0);
            return QStringLiteral("digest-of-") + path.section(QLatin1Char('/'), -1);
        };
    std::function<QString(const QString&)> onDeviceNode = [](const QString&) {
        return QStringLiteral("/dev/sdz");
    };
    std::function<QString(const FlashImageInfo&, const PhysicalDiskInfo&, bool)> onFlash =
        [](const FlashImageInfo&, const PhysicalDiskInfo&, bool dryRun) {
            return dryRun ? QStringLiteral("[DRY-RUN OK] dd ...") : QString();
        };
    std::function<std::optional<QString>(const FlashImageInfo&, const PhysicalDiskInfo&)>
        onPreview = [](const FlashImageInfo& image, const PhysicalDiskInfo& target) {
            return std::optional<QString>(QStringLiteral("write ") + image.url +
                                          QStringLiteral(" to ") + target.id);
        };
    std::function<DiskBenchmarkResult(const QString&, const QString&, int, VexaProcessCancellation*,
                                      const DiskBenchmarkEngine::ProgressHandler&)>
        onBenchmark = [](const QString& dir, const QString& name, int size,
                         VexaProcessCancellation*, const DiskBenchmarkEngine::ProgressHandler&) {
            DiskBenchmarkResult r;
            r.id = QUuid::createUuid();
            r.volumeName = name;
            r.targetPath = dir;
            r.sampleSizeMB = size;
            r.sequentialReadMBps = 1234.6;
            r.sequentialWriteMBps = 987.4;
            return r;
        };
    std::function<QString(const DiskVaultSpec&, const QString&)> onCreateVault =
        [](const DiskVaultSpec& spec, const QString&) { return spec.outputURL(); };
    // The steps a vault's creation announces before onCreateVault runs.
    std::vector<VaultCreatePhase> vaultPhases;
    std::function<QString(const QString&, const QString&)> onImageUtility =
        [](const QString&, const QString&) { return QString(); };
    // Opening an encrypted image: nothing stands for a passphrase that opens no key slot.
    std::function<std::optional<QString>(const QString&, const QString&)> onUnlock =
        [](const QString&, const QString&) { return std::optional<QString>(QString()); };
    // What a lock scan could see: false stands for a normal user's scan.
    bool seesEveryProcess = true;
    // Whether lock targets exist and scanned holders still run.
    bool lockTargetsExist = true;
    bool lockHoldersRun = true;
    // Whether a scanned holder still runs; unset: lockHoldersRun.
    std::function<bool(const VolumeLockProcess&)> onLockHolderRuns;
    // Where a lock target lies and what else holds it; unset: the engine's own look at this
    // machine.
    std::function<LockTargetFacts(const QString&)> onLockTargetFacts;

    QList<PhysicalDiskInfo> disks;
    std::vector<NVMeSmartReport> reports;

    QStringList calls() const
    {
        QMutexLocker locker(&lock_);
        return calls_;
    }
    int count(const QString& verb) const
    {
        int n = 0;
        for (const QString& call : calls())
            n += call == verb || call.startsWith(verb + QLatin1Char(' '));
        return n;
    }
    // The specs and passwords the vault engine got, the images the flash got, the lists the
    // eject-all got.
    QList<DiskVaultSpec> vaultSpecs;
    QList<FlashImageInfo> flashedImages;
    QList<QList<PhysicalDiskInfo>> ejectAllInputs;
    // The volume the last speed test was to stay on, set before onBenchmark runs.
    mutable std::optional<DiskBenchmarkVolume> benchmarkVolume;

    QList<PhysicalDiskInfo> scanAllDisks() const override
    {
        record(QStringLiteral("scan"));
        return onScan();
    }
    std::vector<NVMeSmartReport> readAllNVMeReports() const override
    {
        record(QStringLiteral("smart"));
        return onSmart();
    }
    QString eject(const QString& identifier, const EjectProgress& onProgress) const override
    {
        record(QStringLiteral("eject ") + identifier);
        if (onEjectTelling)
            return onEjectTelling(identifier, onProgress);
        return onEject(identifier);
    }
    QString mount(const QString& identifier) const override
    {
        record(QStringLiteral("mount ") + identifier);
        return onMount(identifier);
    }
    DiskDiscoveryEngine::EjectAllResult
    ejectAllExternal(const QList<PhysicalDiskInfo>& list,
                     const EjectAllProgress& onProgress) const override
    {
        record(QStringLiteral("ejectAll"));
        {
            QMutexLocker locker(&lock_);
            const_cast<FakeEngines*>(this)->ejectAllInputs << list;
        }
        if (onEjectAllTelling)
            return onEjectAllTelling(list, onProgress);
        return onEjectAll(list);
    }
    std::vector<VolumeLockProcess> scanLocks(const QString& path) const override
    {
        record(QStringLiteral("locks ") + path);
        return onScanLocks(path);
    }
    bool lockScanSeesEveryProcess() const override { return seesEveryProcess; }
    bool lockTargetExists(const QString&) const override { return lockTargetsExist; }
    bool lockHolderRuns(const VolumeLockProcess& process) const override
    {
        return onLockHolderRuns ? onLockHolderRuns(process) : lockHoldersRun;
    }
    LockTargetFacts lockTargetFacts(const QString& path) const override
    {
        return onLockTargetFacts ? onLockTargetFacts(path)
                                 : DiskStudioEngines::lockTargetFacts(path);
    }
    bool releaseProcess(const VolumeLockProcess& process, bool force) const override
    {
        record(QStringLiteral("release %1 %2").arg(process.pid).arg(force ? "KILL" : "TERM"));
        return onRelease(process, force);
    }
    FlashImageInfo inspectImage(const QString& path, const std::optional<QString>& expected,
                                VexaProcessCancellation* token) const override
    {
        record(QStringLiteral("inspect ") + path);
        return onInspect(path, expected, token);
    }
    QString computeSHA256(const QString& path, VexaProcessCancellation* token,
                          const std::function<void(double)>& progress) const override
    {
        record(QStringLiteral("hash ") + path);
        return onHash(path, token, progress);
    }
    QString deviceNode(const QString& identifier) const override
    {
        record(QStringLiteral("node ") + identifier);
        return onDeviceNode(identifier);
    }
    QString flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& target, bool dryRun,
                       std::optional<quint64>) const override
    {
        record(QStringLiteral("flash ") + target.id + (dryRun ? " dry" : " real"));
        {
            QMutexLocker locker(&lock_);
            const_cast<FakeEngines*>(this)->flashedImages << image;
        }
        return onFlash(image, target, dryRun);
    }
    std::optional<QString> flashCommandPreview(const FlashImageInfo& image,
                                               const PhysicalDiskInfo& target) const override
    {
        record(QStringLiteral("preview ") + target.id);
        return onPreview(image, target);
    }
    DiskBenchmarkResult
    runBenchmark(const QString& dir, const QString& name, int size, VexaProcessCancellation* token,
                 const DiskBenchmarkEngine::ProgressHandler& progress,
                 const std::optional<DiskBenchmarkVolume>& volume) const override
    {
        record(QStringLiteral("benchmark %1 %2 %3").arg(dir, name).arg(size));
        benchmarkVolume = volume;
        return onBenchmark(dir, name, size, token, progress);
    }
    QString createEncryptedVault(const DiskVaultSpec& spec, const QString& password,
                                 const EncryptedVaultEngine::PhaseHandler& onPhase) const override
    {
        record(QStringLiteral("vault"));
        for (const VaultCreatePhase phase : vaultPhases)
            onPhase(phase);
        {
            QMutexLocker locker(&lock_);
            const_cast<FakeEngines*>(this)->vaultSpecs << spec;
        }
        return onCreateVault(spec, password);
    }
    QString attachImage(const QString& path) const override
    {
        return utility(QStringLiteral("attach ") + path);
    }
    std::optional<QString> attachEncryptedImage(const QString& path,
                                                const QString& passphrase) const override
    {
        record(QStringLiteral("unlock ") + path);
        return onUnlock(path, passphrase);
    }
    QString verifyImage(const QString& path) const override
    {
        return utility(QStringLiteral("verify ") + path);
    }
    QString compactSparseImage(const QString& path) const override
    {
        return utility(QStringLiteral("compact ") + path);
    }
    QString convertImage(const QString& source, const QString& destination,
                         const QString& format) const override
    {
        return utility(QStringLiteral("convert %1 %2 %3").arg(source, destination, format));
    }

private:
    void record(const QString& call) const
    {
        QMutexLocker locker(&lock_);
        calls_ << call;
    }
    QString utility(const QString& call) const
    {
        record(call);
        return onImageUtility(call.section(QLatin1Char(' '), 0, 0), call);
    }

    mutable QMutex lock_;
    mutable QStringList calls_;
};

// Counts the emissions of one signal while it lives.
class SignalCount {
public:
    template <typename Sender, typename Signal> SignalCount(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &receiver_, [this] { ++count_; });
    }
    int size() const { return count_; }

private:
    QObject receiver_;
    int count_ = 0;
};

// A clock the test moves by hand: timers fire only when it is advanced past them.
class ManualClock {
public:
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

    void schedule(int milliseconds, QObject* context, std::function<void()> callback)
    {
        pending_.push_back(
            {elapsed_ + milliseconds, QPointer<QObject>(context), std::move(callback)});
    }
    // Moves time on, firing every timer that falls due, earliest first.
    void advance(int milliseconds)
    {
        const qint64 end = elapsed_ + milliseconds;
        for (;;) {
            auto next = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it)
                if (it->due <= end && (next == pending_.end() || it->due < next->due))
                    next = it;
            if (next == pending_.end())
                break;
            Timer timer = std::move(*next);
            pending_.erase(next);
            now = now.addMSecs(timer.due - elapsed_);
            elapsed_ = timer.due;
            if (timer.context)
                timer.callback();
        }
        now = now.addMSecs(end - elapsed_);
        elapsed_ = end;
    }
    int pendingCount() const { return int(pending_.size()); }

private:
    struct Timer {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    qint64 elapsed_ = 0;
    std::vector<Timer> pending_;
};

// A view model over fake engines, a manual clock and a scripted open panel, with its own home
// folder, log and telemetry folder. Its language is English unless a test says otherwise.
class Studio {
public:
    explicit Studio(std::shared_ptr<DiskStudioEngines> engines = nullptr, bool manualClock = true,
                    const DiskStudioServices::Deadlines& deadlines = {})
        : engines_(engines ? std::move(engines) : std::make_shared<FakeEngines>())
    {
        guiApplication();
        DiskStudioServices services;
        services.engines = engines_;
        services.deadlines = deadlines;
        if (manualClock) {
            services.now = [this] { return clock.now; };
            services.schedule = [this](int ms, QObject* context, std::function<void()> callback) {
                clock.schedule(ms, context, std::move(callback));
            };
        }
        services.chooseFile = [this](const DiskStudioFileRequest& request) {
            requests.push_back(request);
            if (answers.isEmpty())
                return std::optional<QString>();
            return answers.takeFirst();
        };
        services.revealInFileManager = [this](const QString& path) {
            revealed << path;
            return revealSucceeds;
        };
        services.logger = &logger;
        services.telemetry = &telemetry;
        model = std::make_unique<DiskStudioViewModel>(services);
        model->setLanguage(VexaLanguage::en);
    }

    FakeEngines& fake() { return *std::static_pointer_cast<FakeEngines>(engines_); }
    DiskStudioViewModel& vm() { return *model; }

    // Runs the event loop until `future` has finished.
    static bool wait(QFuture<void> future, int timeoutMs = 20000)
    {
        return processEventsUntil([&] { return future.isFinished(); }, timeoutMs);
    }
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        return processEventsUntil(condition, timeoutMs);
    }
    // The log lines as "level category message", oldest first.
    QStringList logLines() const
    {
        QStringList lines;
        const auto entries = logger.recentEntries(1000, VexaLogLevel::debug);
        for (auto it = entries.crbegin(); it != entries.crend(); ++it)
            lines << rawValue(it->level) + QLatin1Char(' ') + it->category + QLatin1Char(' ') +
                         it->message;
        return lines;
    }
    // The tile on the telemetry board, if one is there.
    std::optional<VexaLiveActivityTile> tile() const
    {
        const auto tiles = telemetry.readLiveTiles(clock.now, 1e9);
        if (tiles.isEmpty())
            return std::nullopt;
        return tiles.first();
    }

    TempHome home;
    QTemporaryDir scratch;
    VexaAppLogger logger{QStringLiteral("VexaDisk"), scratch.filePath(QStringLiteral("logs"))};
    VexaSuiteTelemetryBus telemetry{scratch.filePath(QStringLiteral("telemetry"))};
    ManualClock clock;
    QList<std::optional<QString>> answers;
    std::vector<DiskStudioFileRequest> requests;
    QStringList revealed;
    bool revealSucceeds = true; // whether the fake file manager opens
    std::unique_ptr<DiskStudioViewModel> model;

private:
    std::shared_ptr<DiskStudioEngines> engines_;
};

// --- Record builders -------------------------------------------------------------------------

inline DiskVolumeInfo volume(const QString& id, const std::optional<QString>& mountPoint,
                             bool mounted = true)
{
    DiskVolumeInfo v;
    v.id = id;
    v.wholeDiskID = id.left(id.lastIndexOf(QLatin1Char('s')));
    v.name = QStringLiteral("Vol ") + id;
    v.mountPoint = mountPoint;
    v.isMounted = mounted;
    v.fileSystem = DiskFileSystemKind::exFAT;
    v.totalBytes = 1000;
    v.freeBytes = 400;
    return v;
}

// An external USB stick that may be flashed.
inline PhysicalDiskInfo usbDisk(const QString& id, QList<DiskVolumeInfo> volumes = {})
{
    PhysicalDiskInfo d;
    d.id = id;
    d.mediaName = QStringLiteral("Stick ") + id;
    d.sizeBytes = 16LL * 1000 * 1000 * 1000;
    d.isRemovable = d.isEjectable = true;
    d.busProtocol = DiskBusProtocol::usb;
    d.volumes = std::move(volumes);
    return d;
}

inline PhysicalDiskInfo internalDisk(const QString& id, QList<DiskVolumeInfo> volumes = {})
{
    PhysicalDiskInfo d;
    d.id = id;
    d.mediaName = QStringLiteral("Internal ") + id;
    d.isInternal = true;
    d.busProtocol = DiskBusProtocol::appleFabric;
    for (DiskVolumeInfo& v : volumes)
        v.isInternal = true;
    d.volumes = std::move(volumes);
    return d;
}

inline PhysicalDiskInfo imageDisk(const QString& id, bool internal = false,
                                  QList<DiskVolumeInfo> volumes = {})
{
    PhysicalDiskInfo d;
    d.id = id;
    d.isDiskImage = true;
    d.isInternal = internal;
    d.busProtocol = DiskBusProtocol::diskImage;
    for (DiskVolumeInfo& v : volumes)
        v.isDiskImage = true;
    d.volumes = std::move(volumes);
    return d;
}

// The real engines over the built bundle's disk, admin-shell and disk-image tools.
inline DiskStudioSystemEngines::ToolPaths bundledTools()
{
    return {vexa::test::bundleHelper(QStringLiteral("diskutil")),
            vexa::test::bundleHelper(QStringLiteral("osascript")),
            vexa::test::bundleHelper(QStringLiteral("hdiutil")),
            vexa::test::bundleHelper(QStringLiteral("vexadisk-flash"))};
}

inline VolumeLockProcess lockHolder(qint32 pid, const QString& name)
{
    return VolumeLockProcess(pid, name, QStringLiteral("/usr/bin/") + name, QStringLiteral("3r"),
                             QStringLiteral("/media/USB/file"), QStringLiteral("root"));
}

} // namespace vexa::test::studio

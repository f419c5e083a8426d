#pragma once

#include "Engine/DiskBenchmarkEngine.h"
#include "Engine/DiskDiscoveryEngine.h"
#include "Engine/EncryptedVaultEngine.h"
#include "Engine/ImageFlashEngine.h"
#include "Engine/NVMeSmartEngine.h"
#include "Engine/VolumeLockResolver.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class VexaBundle;
class VexaProcessCancellation;

// Every disk operation the studio carries out, in one place. The studio calls these from worker
// threads (and the non-blocking ones from its own thread), so an implementation must be safe to
// call from any thread at once. Failures are thrown as the engines throw them.
class DiskStudioEngines {
public:
    virtual ~DiskStudioEngines() = default;

    // Disks, volumes and SMART health. A list the disk tool could not give throws (it is no
    // list without disks).
    virtual QList<PhysicalDiskInfo> scanAllDisks() const = 0;
    virtual std::vector<NVMeSmartReport> readAllNVMeReports() const = 0;
    // Why the last readAllNVMeReports() left an NVMe drive out.
    virtual NVMeHealthGap nvmeHealthGap() const { return NVMeHealthGap::none; }
    // `onProgress` receives, on the calling thread, what the tool tells while the eject waits
    // for a volume to write back (where, and how much the disk has taken in).
    using EjectProgress = DiskDiscoveryEngine::EjectProgress;
    virtual QString eject(const QString& identifier, const EjectProgress& onProgress) const = 0;
    virtual QString mount(const QString& identifier) const = 0;
    // `onProgress` receives, on the calling thread, each drive's eject's progress as eject()
    // tells it, with the drive's identifier, and one without a mount point once that eject has
    // ended.
    using EjectAllProgress = DiskDiscoveryEngine::EjectAllProgress;
    virtual DiskDiscoveryEngine::EjectAllResult
    ejectAllExternal(const QList<PhysicalDiskInfo>& disks,
                     const EjectAllProgress& onProgress) const = 0;

    // Processes that keep a path busy. Throws when the scan could not look everywhere the path
    // may be held (VolumeLockResolver::scanLocks): never an empty list for what it did not see.
    virtual std::vector<VolumeLockProcess> scanLocks(const QString& path) const = 0;
    virtual bool releaseProcess(const VolumeLockProcess& process, bool force) const = 0;
    // Whether a lock scan sees every process: a normal user's misses other users' ones.
    virtual bool lockScanSeesEveryProcess() const { return VolumeLockResolver::seesEveryProcess(); }
    // Whether anything exists at the path a lock scan is asked about. Never waits on a file
    // system that does not answer: throws VexaProcessError::timedOut naming it instead.
    virtual bool lockTargetExists(const QString& path) const
    {
        return VolumeLockResolver::targetExists(path);
    }
    // Where the target lies and the attached images and inner mounts that hold it.
    virtual LockTargetFacts lockTargetFacts(const QString& path) const
    {
        return VolumeLockResolver::targetFacts(path);
    }
    // Whether a scanned holder still runs (a release it refused may have come too late).
    virtual bool lockHolderRuns(const VolumeLockProcess& process) const
    {
        return VolumeLockResolver::isRunning(process);
    }

    // Images and flashing. Both reads of an image stop with VexaProcessError::cancelled once
    // their token is cancelled.
    virtual FlashImageInfo inspectImage(const QString& path,
                                        const std::optional<QString>& expectedSHA256,
                                        VexaProcessCancellation* cancellation) const = 0;
    virtual QString computeSHA256(const QString& path, VexaProcessCancellation* cancellation,
                                  const std::function<void(double)>& onProgress) const = 0;
    // The disk's real block device as the disk tool reports it now; empty when unknown.
    virtual QString deviceNode(const QString& identifier) const = 0;
    // `diskSequence`: the kernel's number of the disk the person confirmed
    // (ImageFlashEngine::diskSequenceOf); the write is refused when the node holds another.
    virtual QString flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& target,
                               bool dryRun, std::optional<quint64> diskSequence) const = 0;
    // The command the flash would run, for the confirmation; nothing when the target is
    // refused. May ask the disk tool and walk a packed image: never on the GUI thread.
    virtual std::optional<QString> flashCommandPreview(const FlashImageInfo& image,
                                                       const PhysicalDiskInfo& target) const = 0;

    // Speed test; `volume`: the volume the folder must stay on (DiskBenchmarkEngine).
    virtual DiskBenchmarkResult
    runBenchmark(const QString& targetDirectory, const QString& volumeName, int sampleSizeMB,
                 VexaProcessCancellation* cancellation,
                 const DiskBenchmarkEngine::ProgressHandler& onProgress,
                 const std::optional<DiskBenchmarkVolume>& volume) const = 0;

    // Vaults and image utilities. The password reaches only the vault engine.
    virtual QString
    createEncryptedVault(const DiskVaultSpec& spec, const QString& password,
                         const EncryptedVaultEngine::PhaseHandler& onPhase) const = 0;
    virtual QString attachImage(const QString& path) const = 0;
    // Whether the image is encrypted and so needs a passphrase to attach.
    virtual bool isEncryptedImage(const QString& path) const
    {
        return EncryptedVaultEngine::isEncryptedImage(path);
    }
    // Nothing when the passphrase opens none of the image's key slots.
    virtual std::optional<QString> attachEncryptedImage(const QString& path,
                                                        const QString& passphrase) const = 0;
    virtual QString verifyImage(const QString& path) const = 0;
    virtual QString compactSparseImage(const QString& path) const = 0;
    virtual QString convertImage(const QString& sourcePath, const QString& destinationPath,
                                 const QString& format) const = 0;
};

// The real engines over the tools of an app bundle.
class DiskStudioSystemEngines final : public DiskStudioEngines {
public:
    struct ToolPaths {
        QString diskutil;
        QString osascript;
        QString hdiutil;
        QString writer; // vexadisk-flash, the flash's writing step
        // The helpers of `bundle`; the running app's bundle by default.
        static ToolPaths bundled();
        static ToolPaths bundled(const VexaBundle& bundle);
    };

    explicit DiskStudioSystemEngines(const ToolPaths& tools = ToolPaths::bundled());

    QList<PhysicalDiskInfo> scanAllDisks() const override;
    std::vector<NVMeSmartReport> readAllNVMeReports() const override;
    NVMeHealthGap nvmeHealthGap() const override { return smart_.lastGap(); }
    QString eject(const QString& identifier, const EjectProgress& onProgress) const override;
    QString mount(const QString& identifier) const override;
    DiskDiscoveryEngine::EjectAllResult
    ejectAllExternal(const QList<PhysicalDiskInfo>& disks,
                     const EjectAllProgress& onProgress) const override;
    std::vector<VolumeLockProcess> scanLocks(const QString& path) const override;
    bool releaseProcess(const VolumeLockProcess& process, bool force) const override;
    FlashImageInfo inspectImage(const QString& path, const std::optional<QString>& expectedSHA256,
                                VexaProcessCancellation* cancellation) const override;
    QString computeSHA256(const QString& path, VexaProcessCancellation* cancellation,
                          const std::function<void(double)>& onProgress) const override;
    QString deviceNode(const QString& identifier) const override;
    QString flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& target, bool dryRun,
                       std::optional<quint64> diskSequence) const override;
    std::optional<QString> flashCommandPreview(const FlashImageInfo& image,
                                               const PhysicalDiskInfo& target) const override;
    DiskBenchmarkResult
    runBenchmark(const QString& targetDirectory, const QString& volumeName, int sampleSizeMB,
                 VexaProcessCancellation* cancellation,
                 const DiskBenchmarkEngine::ProgressHandler& onProgress,
                 const std::optional<DiskBenchmarkVolume>& volume) const override;
    QString createEncryptedVault(const DiskVaultSpec& spec, const QString& password,
                                 const EncryptedVaultEngine::PhaseHandler& onPhase) const override;
    QString attachImage(const QString& path) const override;
    std::optional<QString> attachEncryptedImage(const QString& path,
                                                const QString& passphrase) const override;
    QString verifyImage(const QString& path) const override;
    QString compactSparseImage(const QString& path) const override;
    QString convertImage(const QString& sourcePath, const QString& destinationPath,
                         const QString& format) const override;

private:
    static ImageFlashEngine::Tools flashTools(const ToolPaths& tools);

    DiskDiscoveryEngine discovery_;
    NVMeSmartEngine smart_;
    VolumeLockResolver locks_;
    DiskBenchmarkEngine benchmark_;
    ImageFlashEngine flash_;
    EncryptedVaultEngine vault_;
};

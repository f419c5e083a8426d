/*
 * Gathers the disk, flash, lock, benchmark and vault engines behind one object and hands each call
 * to the engine that does the work. Tool paths are settled once, at construction, from the
 * bundle's helpers or from paths the caller supplies. The calls after that add no checks, caching
 * or translation of their own, so results and error behaviour are those of the engine called.
 */
#include "ViewModels/DiskStudioEngines.h"

#include "Utilities/VexaBundle.h"

DiskStudioSystemEngines::ToolPaths DiskStudioSystemEngines::ToolPaths::bundled()
{
    return bundled(VexaBundle::main());
}

DiskStudioSystemEngines::ToolPaths
DiskStudioSystemEngines::ToolPaths::bundled(const VexaBundle& bundle)
{
    // Matched by position, so the order here has to follow that of the fields in ToolPaths; a
    // swapped pair would hand an engine the wrong tool.
    return {bundle.helperPath(QStringLiteral("diskutil")),
            bundle.helperPath(QStringLiteral("osascript")),
            bundle.helperPath(QStringLiteral("hdiutil")),
            bundle.helperPath(QStringLiteral("vexadisk-flash"))};
}

// Assigned by name, so the order of fields in the two structs need not agree. The hdiutil path is
// left out, as it goes to the vault engine alone.
ImageFlashEngine::Tools DiskStudioSystemEngines::flashTools(const ToolPaths& tools)
{
    ImageFlashEngine::Tools flash;
    flash.diskutil = tools.diskutil;
    flash.osascript = tools.osascript;
    flash.writer = tools.writer;
    return flash;
}

// The diskutil path goes to both discovery and flashing, so a replaced tool takes effect in both.
// The SMART, lock and benchmark engines are given no path here.
DiskStudioSystemEngines::DiskStudioSystemEngines(const ToolPaths& tools)
    : discovery_(tools.diskutil), flash_(flashTools(tools)), vault_(tools.hdiutil)
{
}

QList<PhysicalDiskInfo> DiskStudioSystemEngines::scanAllDisks() const
{
    return discovery_.listDisks();
}

std::vector<NVMeSmartReport> DiskStudioSystemEngines::readAllNVMeReports() const
{
    return smart_.readAllNVMeReports();
}

QString DiskStudioSystemEngines::eject(const QString& identifier,
                                       const EjectProgress& onProgress) const
{
    return discovery_.eject(identifier, onProgress);
}

QString DiskStudioSystemEngines::mount(const QString& identifier) const
{
    return discovery_.mount(identifier);
}

// Works from the list the caller passes and does not scan again here, so a drive plugged in since
// that scan is not in it.
DiskDiscoveryEngine::EjectAllResult
DiskStudioSystemEngines::ejectAllExternal(const QList<PhysicalDiskInfo>& disks,
                                          const EjectAllProgress& onProgress) const
{
    return discovery_.ejectAllExternal(disks, onProgress);
}

std::vector<VolumeLockProcess> DiskStudioSystemEngines::scanLocks(const QString& path) const
{
    return locks_.scanLocks(path);
}

// Takes a process entry of the type scanLocks() returns; whether to force is the caller's decision
// and goes on unchanged.
bool DiskStudioSystemEngines::releaseProcess(const VolumeLockProcess& process, bool force) const
{
    return locks_.releaseProcess(process, force);
}

// A missing checksum is passed on as none, not as an empty string. The cancellation object stays
// the caller's: it is neither stored nor deleted here.
FlashImageInfo DiskStudioSystemEngines::inspectImage(const QString& path,
                                                     const std::optional<QString>& expectedSHA256,
                                                     VexaProcessCancellation* cancellation) const
{
    return flash_.inspectImage(path, expectedSHA256, cancellation);
}

QString DiskStudioSystemEngines::computeSHA256(const QString& path,
                                               VexaProcessCancellation* cancellation,
                                               const std::function<void(double)>& onProgress) const
{
    return flash_.computeSHA256(path, cancellation, onProgress);
}

QString DiskStudioSystemEngines::deviceNode(const QString& identifier) const
{
    return flash_.deviceNode(identifier);
}

// The image description is of the type inspectImage() returns, so inspection comes first. The
// dry-run flag and the optional disk sequence reach the engine as given.
QString DiskStudioSystemEngines::flashImage(const FlashImageInfo& image,
                                            const PhysicalDiskInfo& target, bool dryRun,
                                            std::optional<quint64> diskSequence) const
{
    return flash_.flashImage(image, target, dryRun, diskSequence);
}

// Asks the same engine object as flashImage(), so the preview is built with the same tool paths.
// The result may be none, which callers have to handle.
std::optional<QString>
DiskStudioSystemEngines::flashCommandPreview(const FlashImageInfo& image,
                                             const PhysicalDiskInfo& target) const
{
    return flash_.commandPreview(image, target);
}

DiskBenchmarkResult
DiskStudioSystemEngines::runBenchmark(const QString& targetDirectory, const QString& volumeName,
                                      int sampleSizeMB, VexaProcessCancellation* cancellation,
                                      const DiskBenchmarkEngine::ProgressHandler& onProgress,
                                      const std::optional<DiskBenchmarkVolume>& volume) const
{
    return benchmark_.runBenchmark(targetDirectory, volumeName, sampleSizeMB, cancellation,
                                   onProgress, volume);
}

// The password goes straight to the vault engine and no copy is kept in this object.
QString DiskStudioSystemEngines::createEncryptedVault(
    const DiskVaultSpec& spec, const QString& password,
    const EncryptedVaultEngine::PhaseHandler& onPhase) const
{
    return vault_.createEncryptedVault(spec, password, onPhase);
}

QString DiskStudioSystemEngines::attachImage(const QString& path) const
{
    return vault_.attachImage(path);
}

// Unlike attachImage(), this can return none, so a caller has to test the result before using it
// as text.
std::optional<QString>
DiskStudioSystemEngines::attachEncryptedImage(const QString& path, const QString& passphrase) const
{
    return vault_.attachEncryptedImage(path, passphrase);
}

QString DiskStudioSystemEngines::verifyImage(const QString& path) const
{
    return vault_.verifyImage(path);
}

QString DiskStudioSystemEngines::compactSparseImage(const QString& path) const
{
    return vault_.compactSparseImage(path);
}

// The format is plain text handed on as it stands, so a misspelt one is not caught at this level.
QString DiskStudioSystemEngines::convertImage(const QString& sourcePath,
                                              const QString& destinationPath,
                                              const QString& format) const
{
    return vault_.convertImage(sourcePath, destinationPath, format);
}

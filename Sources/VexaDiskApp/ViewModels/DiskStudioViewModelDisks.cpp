// Disk scan, eject and mount.

#include "ViewModels/DiskStudioViewModel.h"

#include "Engine/ImageFlashEngine.h"
#include "Models/DiskOperationError.h"
#include "Models/DiskPersonName.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaAsync.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioViewModelDetail.h"

#include <QFileInfo>
#include <algorithm>
#include <utility>

using detail::deadlineToken;
using detail::DiskStudioCompletion;

namespace {

struct ScanResult {
    QList<PhysicalDiskInfo> disks;
    std::vector<NVMeSmartReport> reports;
    NVMeHealthGap healthGap = NVMeHealthGap::none;
};

// True when `folder` lies on the volume mounted at `mountPoint`.
bool isInside(const QString& folder, const QString& mountPoint)
{
    if (mountPoint == QLatin1String("/"))
        return folder.startsWith(QLatin1Char('/'));
    return folder == mountPoint || folder.startsWith(mountPoint + QLatin1Char('/'));
}

// The eject's refusal when it failed because a volume is busy.
std::optional<DiskOperationError> busyRefusal(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DiskOperationError& e) {
        if (e.cause() == DiskOperationError::Cause::busy)
            return e;
    } catch (...) {
    }
    return std::nullopt;
}

// True when `path` lies on one of the volumes of the disk `identifier` in `disks`.
bool liesOnDisk(const QString& path, const QList<PhysicalDiskInfo>& disks,
                const QString& identifier)
{
    for (const PhysicalDiskInfo& disk : disks)
        if (disk.id == identifier)
            for (const DiskVolumeInfo& volume : disk.volumes)
                if (volume.mountPoint && *volume.mountPoint != QLatin1String("/") &&
                    isInside(path, *volume.mountPoint))
                    return true;
    return false;
}

// An eject that leaves the disk attached until another program lets go: its volumes are
// unmounted already, which the list should show.
bool deferredEject(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DiskOperationError& e) {
        return e.errorCase() == DiskOperationError::Case::ejectDeferred;
    } catch (...) {
        return false;
    }
}

// Stopping once Stop was asked for (an eject out of time tells so when it comes back).
DiskEjectProgress progressOf(const VexaProcessCancellation& token)
{
    return token.isCancelled() && !token.hasTimedOut() ? DiskEjectProgress::stopping
                                                       : DiskEjectProgress::ejecting;
}

// A failed mount or eject, naming the disk the way the rows do; none for other failures.
std::optional<QString> describeDiskFailure(const std::exception_ptr& error,
                                           const QList<PhysicalDiskInfo>& disks)
{
    try {
        std::rethrow_exception(error);
    } catch (const DiskOperationError& e) {
        if (!e.identifier().isEmpty())
            return e.errorDescription(DiskPersonName::of(disks, e.identifier()));
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

QFuture<void> DiskStudioViewModel::refreshAll()
{
    assertGuiThread();
    if (isScanningDisks_) {
        // The running scan may have read the disks before the change this request is about: one
        // more scan follows it, shared by every request made meanwhile.
        if (!nextScan_)
            nextScan_ = std::make_shared<DiskStudioCompletion>();
        return nextScan_->future();
    }
    setIsScanningDisks(true);
    const DiskStudioCompletion completion;
    scanDisks(completion);
    return completion.future();
}

void DiskStudioViewModel::scanDisks(const DiskStudioCompletion& completion)
{
    VexaAsync::run(
        this,
        [engines = services_.engines, token = deadlineToken(services_.deadlines.listMs)] {
            const VexaProcessCancellationScope scope(token.get());
            ScanResult result;
            result.disks = engines->scanAllDisks();
            result.reports = engines->readAllNVMeReports();
            result.healthGap = engines->nvmeHealthGap();
            return result;
        },
        [this, completion](ScanResult result) {
            nvmeHealthGap_ = result.healthGap; // told with the reports
            applyScan(result.disks, result.reports);
            publishLiveTile();
            finishScan(completion);
        },
        [this, completion](std::exception_ptr) {
            // The engines report no scan failure; should one throw anyway, the last list stays.
            finishScan(completion);
        });
}

void DiskStudioViewModel::finishScan(const DiskStudioCompletion& completion)
{
    completion.finish();
    // Requests made while the scan ran get the next one; the busy flag stays up between them.
    if (const std::shared_ptr<DiskStudioCompletion> next = std::exchange(nextScan_, nullptr)) {
        scanDisks(*next);
        return;
    }
    setIsScanningDisks(false);
}

void DiskStudioViewModel::applyScan(const QList<PhysicalDiskInfo>& disks,
                                    const std::vector<NVMeSmartReport>& reports)
{
    const QList<DiskVolumeInfo> mountedBefore = allMountedVolumes();
    setPhysicalDisks(disks);
    forgetGoneBenchmarkTarget(mountedBefore);
    setSmartReports(reports);
    lastScanAt_ = services_.now();
    Q_EMIT lastScanAtChanged();

    // Lock resolver: the first mounted volume of the first external disk, while no target is set.
    if (lockTargetPath_.isEmpty()) {
        for (const PhysicalDiskInfo& disk : disks) {
            if (!disk.isExternalPhysical())
                continue;
            for (const DiskVolumeInfo& volume : disk.volumes) {
                if (!volume.isMounted)
                    continue;
                if (volume.mountPoint)
                    setLockTargetPath(*volume.mountPoint);
                break;
            }
            break;
        }
    }

    // Flasher: the first disk that may be flashed, while none was ever chosen. A chosen disk
    // that has left stays chosen (setPhysicalDisks), so no other disk takes its place.
    if (!selectedFlashDiskID_) {
        for (const PhysicalDiskInfo& disk : disks) {
            if (ImageFlashEngine::validateFlashTarget(disk, std::nullopt).isSafeToFlash) {
                setSelectedFlashDiskID(disk.id);
                break;
            }
        }
    }

    // Speed test, while it still points at the home folder: the first external volume it can
    // write to; else the name of the volume that holds the home folder, while it has none.
    if (benchmarkTargetPath_ != homePath_)
        return;
    const QList<DiskVolumeInfo> mounted = allMountedVolumes();
    for (const DiskVolumeInfo& volume : mounted) {
        if (volume.isInternal || volume.isDiskImage || volume.isReadOnly || !volume.mountPoint ||
            volume.mountPoint->isEmpty())
            continue;
        setBenchmarkTargetPath(*volume.mountPoint);
        setBenchmarkVolumeName(volume.name);
        return;
    }
    if (!benchmarkVolumeName_.isEmpty())
        return;
    const QString home = QFileInfo(homePath_).canonicalFilePath();
    const DiskVolumeInfo* holder = nullptr;
    for (const DiskVolumeInfo& volume : mounted) {
        if (!volume.mountPoint || !isInside(home, *volume.mountPoint))
            continue;
        if (!holder || volume.mountPoint->size() > holder->mountPoint->size())
            holder = &volume;
    }
    if (holder)
        setBenchmarkVolumeName(holder->name);
}

void DiskStudioViewModel::forgetGoneBenchmarkTarget(const QList<DiskVolumeInfo>& mountedBefore)
{
    // The speed test follows the drives list: a target on a volume the list showed mounted and
    // no longer does is no target (a folder left behind there, or none, is not that volume).
    const std::optional<DiskBenchmarkVolume> holder =
        DiskBenchmarkVolume::holding(benchmarkTargetPath_, mountedBefore);
    if (!holder)
        return;
    const QList<DiskVolumeInfo> mountedNow = allMountedVolumes();
    if (std::any_of(mountedNow.cbegin(), mountedNow.cend(), [&](const DiskVolumeInfo& volume) {
            return volume.mountPoint == holder->mountPoint;
        }))
        return;
    setBenchmarkTargetPath({});
    setBenchmarkVolumeName({});
}

DiskEjectProgress DiskStudioViewModel::ejectProgress(const QString& identifier) const
{
    if (const auto it = ejects_.constFind(identifier); it != ejects_.cend())
        return progressOf(*it->token);
    if (ejectAll_ && ejectAllDisks_.contains(identifier))
        return progressOf(*ejectAll_->token);
    return DiskEjectProgress::idle;
}

DiskEjectProgress DiskStudioViewModel::ejectAllProgress() const
{
    return ejectAll_ ? progressOf(*ejectAll_->token) : DiskEjectProgress::idle;
}

QFuture<void> DiskStudioViewModel::ejectDisk(const QString& identifier, const QString& displayName)
{
    assertGuiThread();
    if (const auto it = ejects_.constFind(identifier); it != ejects_.cend())
        return it->done;
    if (ejectAll_ && ejectAllDisks_.contains(identifier))
        return ejectAll_->done;
    const DiskStudioCompletion completion;
    const auto token = deadlineToken(services_.deadlines.ejectMs);
    ejects_.insert(identifier, {token, completion.future()});
    Q_EMIT ejectingChanged();
    VexaAsync::run(
        this,
        [engines = services_.engines, identifier, token] {
            const VexaProcessCancellationScope scope(token.get());
            return engines->eject(identifier);
        },
        [this, completion, identifier, displayName](const QString&) {
            endEject(identifier);
            services_.logger->info(QStringLiteral("Ejected ") + identifier + QStringLiteral(" (") +
                                       displayName + QLatin1Char(')'),
                                   QStringLiteral("eject"));
            showToast(text(QStringLiteral("Safely ejected ") + displayName + QLatin1Char('.'),
                           displayName + QStringLiteral(" güvenle çıkarıldı.")),
                      false);
            forgetLockTargetOn({identifier});
            completion.finishAfter(refreshAll(), this);
        },
        [this, completion, identifier, displayName, token](std::exception_ptr error) {
            endEject(identifier);
            // Out of time or stopped, the tool was ended: whatever it had done, the drive is not
            // known to be ejected.
            const QString message =
                token->hasTimedOut()
                    ? text(displayName + QStringLiteral(" was not ejected: the disk tool did not "
                                                        "answer in time, as a file system it "
                                                        "looks at does not answer. The drive may "
                                                        "still be in use."),
                           displayName + QStringLiteral(" çıkarılmadı: disk aracı zamanında "
                                                        "yanıt vermedi, çünkü baktığı bir dosya "
                                                        "sistemi yanıt vermiyor. Disk hâlâ "
                                                        "kullanımda olabilir."))
                : token->isCancelled()
                    ? text(displayName + QStringLiteral(" was not ejected: the eject was stopped. "
                                                        "The drive may still be in use."),
                           displayName + QStringLiteral(" çıkarılmadı: çıkarma durduruldu. Disk "
                                                        "hâlâ kullanımda olabilir."))
                    : describeDiskFailure(error, physicalDisks_).value_or(describe(error));
            services_.logger->warn(QStringLiteral("Eject failed for ") + identifier +
                                       QStringLiteral(": ") + message,
                                   QStringLiteral("eject"));
            showToast(message, true);
            // The volumes unmounted before the tool was ended, or before another program held
            // the disk back, are no longer mounted: the list shows it. Only a busy volume is
            // worth a look in the lock resolver; any other refusal is told by the toast alone.
            if (token->isCancelled() || deferredEject(error)) {
                completion.finishAfter(refreshAll(), this);
                return;
            }
            const std::optional<DiskOperationError> busy = busyRefusal(error);
            if (!busy) {
                completion.finish();
                return;
            }
            completion.finishAfter(inspectBusyVolume(identifier, *busy), this);
        });
    return completion.future();
}

void DiskStudioViewModel::stopEject(const QString& identifier)
{
    assertGuiThread();
    if (const auto it = ejects_.constFind(identifier); it != ejects_.cend()) {
        if (it->token->isCancelled())
            return;
        it->token->cancel();
        Q_EMIT ejectingChanged();
        return;
    }
    if (ejectAllDisks_.contains(identifier))
        stopEjectAll();
}

void DiskStudioViewModel::stopEjectAll()
{
    assertGuiThread();
    if (!ejectAll_ || ejectAll_->token->isCancelled())
        return;
    ejectAll_->token->cancel();
    Q_EMIT ejectingChanged();
}

void DiskStudioViewModel::endEject(const QString& identifier)
{
    if (ejects_.remove(identifier))
        Q_EMIT ejectingChanged();
}

void DiskStudioViewModel::endEjectAll()
{
    ejectAll_.reset();
    ejectAllDisks_.clear();
    Q_EMIT ejectingChanged();
}

QFuture<void> DiskStudioViewModel::inspectBusyVolume(const QString& identifier,
                                                     const DiskOperationError& refusal)
{
    // Lead the user to what keeps the drive busy: the mount the refusal names (the volumes
    // before it may have been unmounted by the eject already), else its first mounted volume
    // as the last scan saw it.
    QString point = refusal.busyMountPoint();
    if (point.isEmpty()) {
        for (const PhysicalDiskInfo& disk : physicalDisks_) {
            if (disk.id != identifier)
                continue;
            for (const DiskVolumeInfo& volume : disk.volumes) {
                if (!volume.isMounted)
                    continue;
                point = volume.mountPoint.value_or(QString());
                break;
            }
            break;
        }
    }
    if (point.isEmpty())
        return DiskStudioCompletion::finished();
    setLockTargetPath(point);
    setActiveTab(DiskWorkspaceTab::locks);
    return startLockScan(true);
}

void DiskStudioViewModel::forgetLockTargetOn(const QStringList& ejected)
{
    // The lock target went with an ejected volume: no verdict of a path that is gone stays.
    // (The rescan then offers the next mounted external volume, as at the start.)
    for (const QString& identifier : ejected)
        if (liesOnDisk(lockTargetPath_.trimmed(), physicalDisks_, identifier)) {
            ++lockScanGeneration_; // a scan of it still running is stale: its tools stop
            if (lockScanToken_)
                lockScanToken_->cancel();
            setLockTargetPath({});
            setLockProcesses({});
            setIsScanningLocks(false);
            return;
        }
}

QFuture<void> DiskStudioViewModel::ejectAllExternalDrives()
{
    assertGuiThread();
    if (ejectAll_)
        return ejectAll_->done;
    // A drive whose own eject runs is left to it.
    QList<PhysicalDiskInfo> disks;
    QStringList externals;
    for (const PhysicalDiskInfo& disk : physicalDisks_) {
        if (ejects_.contains(disk.id))
            continue;
        disks << disk;
        if (disk.isExternalPhysical())
            externals << disk.id;
    }
    if (externals.isEmpty() && disks.size() < physicalDisks_.size())
        return DiskStudioCompletion::finished();
    const DiskStudioCompletion completion;
    const auto token =
        deadlineToken(services_.deadlines.ejectMs * std::max<qint64>(1, externals.size()));
    ejectAll_ = RunningEject{token, completion.future()};
    ejectAllDisks_ = externals;
    Q_EMIT ejectingChanged();
    VexaAsync::run(
        this,
        [engines = services_.engines, disks, token] {
            const VexaProcessCancellationScope scope(token.get());
            return engines->ejectAllExternal(disks);
        },
        [this, completion, token](const DiskDiscoveryEngine::EjectAllResult& result) {
            endEjectAll();
            if (result.ejected.isEmpty() && result.failed.isEmpty()) {
                showToast(text(QStringLiteral("No external drives mounted."),
                               QStringLiteral("Bağlı harici disk yok.")),
                          false);
                completion.finish();
                return;
            }
            const QString ejected = QString::number(result.ejected.size());
            forgetLockTargetOn(result.ejected);
            if (!result.failed.isEmpty()) {
                // Each drive as a person knows it (the list's name and its node): the tools'
                // identifiers mean nothing here. A busy one with what holds it, as a single
                // eject tells it; once the time was up or Stop was asked for, one that is not
                // busy is one whose tool was ended (or not run any more).
                const bool stopped = token->isCancelled() && !token->hasTimedOut();
                const QString noAnswer =
                    token->hasTimedOut()
                        ? QStringLiteral(": ") +
                              text(QStringLiteral("the disk tool did not answer in time"),
                                   QStringLiteral("disk aracı zamanında yanıt vermedi"))
                    : stopped ? QStringLiteral(": ") + text(QStringLiteral("the eject was stopped"),
                                                            QStringLiteral("çıkarma durduruldu"))
                              : QString();
                QStringList locked;
                for (const auto& failure : result.failed) {
                    const QString name = DiskPersonName::of(physicalDisks_, failure.first);
                    const auto busy = std::find_if(result.busy.cbegin(), result.busy.cend(),
                                                   [&](const DiskOperationError& e) {
                                                       return e.identifier() == failure.first;
                                                   });
                    locked << (busy == result.busy.cend()
                                   ? name + noAnswer
                                   : name + QStringLiteral(": ") + busy->reasonDescription());
                }
                const QString list = locked.join(QStringLiteral(", "));
                showToast(
                    text(QStringLiteral("Ejected ") + ejected + QStringLiteral(", locked: ") + list,
                         ejected + QStringLiteral(" çıkarıldı, kilitli: ") + list),
                    true);
                // The first busy drive's volume opens in the lock resolver, as after a single
                // eject, unless the user stopped the ejects; the rescan goes first, so that the
                // list shows what is still mounted.
                if (!result.busy.empty() && !stopped) {
                    const DiskOperationError busy = result.busy.front();
                    VexaAsync::watch(
                        this, refreshAll(),
                        [this, completion, busy] {
                            completion.finishAfter(inspectBusyVolume(busy.identifier(), busy),
                                                   this);
                        },
                        [completion](std::exception_ptr) { completion.finish(); });
                    return;
                }
            } else {
                showToast(text(QStringLiteral("Safely ejected ") + ejected +
                                   QStringLiteral(" external drive(s)."),
                               ejected + QStringLiteral(" harici disk güvenle çıkarıldı.")),
                          false);
            }
            completion.finishAfter(refreshAll(), this);
        },
        [this, completion](std::exception_ptr error) {
            endEjectAll();
            showToast(describeDiskFailure(error, physicalDisks_).value_or(describe(error)), true);
            completion.finish();
        });
    return completion.future();
}

QFuture<void> DiskStudioViewModel::mountVolume(const QString& identifier,
                                               const QString& displayName)
{
    assertGuiThread();
    const DiskStudioCompletion completion;
    VexaAsync::run(
        this,
        [engines = services_.engines, identifier,
         token = deadlineToken(services_.deadlines.mountMs)] {
            const VexaProcessCancellationScope scope(token.get());
            return engines->mount(identifier);
        },
        [this, completion, displayName](const QString&) {
            showToast(text(QStringLiteral("Mounted ") + displayName + QLatin1Char('.'),
                           displayName + QStringLiteral(" bağlandı.")),
                      false);
            completion.finishAfter(refreshAll(), this);
        },
        [this, completion](std::exception_ptr error) {
            showToast(describeDiskFailure(error, physicalDisks_).value_or(describe(error)), true);
            completion.finish();
        });
    return completion.future();
}

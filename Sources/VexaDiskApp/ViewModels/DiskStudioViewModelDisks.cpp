// Disk scan, eject and mount.

#include "ViewModels/DiskStudioViewModel.h"

#include "Models/DiskOperationError.h"
#include "Models/DiskPersonName.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaAsync.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioViewModelDetail.h"
#include "Views/Presenters/ImageFlasherPresenter.h"

#include <QFileInfo>
#include <algorithm>
#include <utility>

using detail::deadlineToken;
using detail::DiskStudioCompletion;

// The disk tool gives up on an unmount that writes nothing for a while, and says so: the app's
// own deadline must leave it that time.
static_assert(DiskStudioServices::Deadlines{}.ejectMs > DiskDiscoveryEngine::kToolUnmountSilenceMs);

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

// The disk tool's refusal, when the failure is one.
std::optional<DiskOperationError> toolRefusal(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DiskOperationError& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// The eject's refusal when it failed because a volume is busy.
std::optional<DiskOperationError> busyRefusal(const std::exception_ptr& error)
{
    std::optional<DiskOperationError> refusal = toolRefusal(error);
    if (refusal && refusal->cause() != DiskOperationError::Cause::busy)
        refusal.reset();
    return refusal;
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

// The volumes of the disk `identifier` that `disks` lists as mounted: identifier and name;
// nothing when the disk is not listed.
std::optional<QList<QPair<QString, QString>>> mountedVolumesOf(const QList<PhysicalDiskInfo>& disks,
                                                               const QString& identifier)
{
    for (const PhysicalDiskInfo& disk : disks) {
        if (disk.id != identifier)
            continue;
        QList<QPair<QString, QString>> mounted;
        for (const DiskVolumeInfo& volume : disk.volumes)
            if (volume.isMounted)
                mounted.append({volume.id, DiskPersonName::title(volume)});
        return mounted;
    }
    return std::nullopt;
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

// `text` closed with a full stop, unless it ends with one (or another closing mark) already.
QString sentence(const QString& text)
{
    if (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('!')) ||
        text.endsWith(QLatin1Char('?')))
        return text;
    return text + QLatin1Char('.');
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
    const auto token = deadlineToken(services_.deadlines.listMs);
    VexaAsync::run(
        this,
        [engines = services_.engines, token] {
            const VexaProcessCancellationScope scope(token.get());
            ScanResult result;
            result.disks = engines->scanAllDisks();
            result.reports = engines->readAllNVMeReports();
            result.healthGap = engines->nvmeHealthGap();
            return result;
        },
        [this, completion](ScanResult result) {
            nvmeHealthGap_ = result.healthGap; // told with the reports
            setDiskListFailure(DiskListFailure::none, {});
            applyScan(result.disks, result.reports);
            publishLiveTile();
            finishScan(completion);
        },
        [this, completion, token](std::exception_ptr error) {
            // A list that failed is no list without drives: the last one read stays, with a
            // line saying what did not answer.
            if (token->hasTimedOut())
                setDiskListFailure(DiskListFailure::outOfTime, {});
            else
                setDiskListFailure(DiskListFailure::failed, describe(error));
            finishScan(completion);
        });
}

QString DiskStudioViewModel::diskListProblem() const
{
    if (diskListFailure_ == DiskListFailure::none)
        return {};
    const bool listed = lastScanAt_.isValid();
    const QString shown = listed ? text(QStringLiteral(" The drives are shown as last listed."),
                                        QStringLiteral(" Diskler son listelendikleri gibi "
                                                       "gösteriliyor."))
                                 : text(QStringLiteral(" No drive is known yet."),
                                        QStringLiteral(" Henüz bilinen disk yok."));
    if (diskListFailure_ == DiskListFailure::outOfTime)
        return text(QStringLiteral("The drive list did not answer in time: a disk or file system "
                                   "it looks at does not answer."),
                    QStringLiteral("Disk listesi zamanında yanıt vermedi: baktığı bir disk veya "
                                   "dosya sistemi yanıt vermiyor.")) +
               shown;
    return text(QStringLiteral("The drive list could not be read: "),
                QStringLiteral("Disk listesi okunamadı: ")) +
           sentence(diskListError_) + shown;
}

void DiskStudioViewModel::setDiskListFailure(DiskListFailure failure, const QString& error)
{
    if (failure == diskListFailure_ && error == diskListError_)
        return;
    diskListFailure_ = failure;
    diskListError_ = error;
    Q_EMIT diskListProblemChanged();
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
            // The flasher's own verdict: a drive waiting to be detached, which its user
            // ejected, is no target to offer either.
            if (ImageFlasherPresenter::verdict(disk, std::nullopt, detachWait(disk.id))
                    ->isSafeToFlash) {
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

const DiskStudioViewModel::RunningEject*
DiskStudioViewModel::runningEjectOf(const QString& identifier) const
{
    if (const auto it = ejects_.constFind(identifier); it != ejects_.cend())
        return &*it;
    if (ejectAll_ && ejectAllDisks_.contains(identifier))
        return &*ejectAll_;
    return nullptr;
}

DiskEjectProgress DiskStudioViewModel::ejectProgress(const QString& identifier) const
{
    const RunningEject* running = runningEjectOf(identifier);
    return running ? progressOf(*running->token) : DiskEjectProgress::idle;
}

QString DiskStudioViewModel::ejectProgressText(const QString& identifier) const
{
    const RunningEject* running = runningEjectOf(identifier);
    if (!running || running->saidFor != identifier ||
        progressOf(*running->token) != DiskEjectProgress::ejecting)
        return {};
    return running->said;
}

DiskUnmounting DiskStudioViewModel::unmounting(const QString& identifier) const
{
    DiskUnmounting known = unmountsGoingOn_.value(identifier);
    const auto disk = std::find_if(physicalDisks_.cbegin(), physicalDisks_.cend(),
                                   [&](const PhysicalDiskInfo& d) { return d.id == identifier; });
    if (const RunningEject* running = runningEjectOf(identifier); running) {
        known.tookWrites = known.tookWrites || running->tookWrites.contains(identifier);
        const QHash<QString, QString> atStart = running->mountedAtStart.value(identifier);
        if (disk != physicalDisks_.cend())
            for (const DiskVolumeInfo& volume : disk->volumes)
                if (!volume.isMounted &&
                    std::find(atStart.cbegin(), atStart.cend(), volume.id) != atStart.cend() &&
                    !known.volumeIds.contains(volume.id))
                    known.volumeIds << volume.id;
    }
    // Their file systems' sizes, also of those the disk tool lists as being unmounted.
    if (disk != physicalDisks_.cend())
        for (const DiskVolumeInfo& volume : disk->volumes)
            if (!volume.isMounted && (volume.isUnmounting || known.volumeIds.contains(volume.id)) &&
                fileSystemSizes_.contains(volume.id))
                known.fileSystemBytes.insert(volume.id, fileSystemSizes_.value(volume.id));
    return known;
}

void DiskStudioViewModel::noteFileSystemSizes()
{
    QHash<QString, qint64> sizes;
    for (const PhysicalDiskInfo& disk : physicalDisks_) {
        const DiskUnmounting going = unmounting(disk.id);
        for (const DiskVolumeInfo& volume : disk.volumes) {
            if (volume.isMounted && volume.totalBytes > 0)
                sizes.insert(volume.id, volume.totalBytes);
            else if (going.fileSystemBytes.contains(volume.id))
                sizes.insert(volume.id, going.fileSystemBytes.value(volume.id));
        }
    }
    fileSystemSizes_ = sizes;
}

QHash<QString, QHash<QString, QString>>
DiskStudioViewModel::mountedVolumes(const QStringList& drives) const
{
    QHash<QString, QHash<QString, QString>> mounted;
    for (const PhysicalDiskInfo& disk : physicalDisks_) {
        if (!drives.contains(disk.id))
            continue;
        QHash<QString, QString>& points = mounted[disk.id];
        for (const DiskVolumeInfo& volume : disk.volumes)
            if (volume.isMounted && volume.mountPoint)
                points.insert(*volume.mountPoint, volume.id);
    }
    return mounted;
}

void DiskStudioViewModel::keepUnmountGoingOn(const RunningEject& eject, const QString& identifier,
                                             const DiskOperationError& refusal)
{
    const QString point = refusal.unmountGoingOn();
    const QString volume = eject.mountedAtStart.value(identifier).value(point);
    if (point.isEmpty() || volume.isEmpty())
        return;
    DiskUnmounting& going = unmountsGoingOn_[identifier];
    if (!going.volumeIds.contains(volume))
        going.volumeIds << volume;
    going.tookWrites = going.tookWrites || eject.tookWrites.contains(identifier);
}

std::optional<QString> DiskStudioViewModel::detachWait(const QString& identifier) const
{
    if (const auto it = detachWaits_.constFind(identifier); it != detachWaits_.cend())
        return *it;
    return std::nullopt;
}

void DiskStudioViewModel::noteDetachWait(const DiskOperationError& refusal)
{
    if (refusal.errorCase() != DiskOperationError::Case::ejectDeferred)
        return;
    const QString identifier = refusal.identifier();
    detachWaits_.insert(identifier, refusal.reason().trimmed());
    // Whatever chose it, a drive its user has ejected is not to be written over.
    if (selectedFlashDiskID_ == identifier)
        setSelectedFlashDiskID(std::nullopt);
    Q_EMIT detachWaitsChanged();
}

void DiskStudioViewModel::forgetUnmountsOver()
{
    // A drive waiting to be detached waits no more once the list no longer shows it.
    const qsizetype waiting = detachWaits_.size();
    for (auto it = detachWaits_.begin(); it != detachWaits_.end();) {
        const bool listed =
            std::any_of(physicalDisks_.cbegin(), physicalDisks_.cend(),
                        [&](const PhysicalDiskInfo& disk) { return disk.id == it.key(); });
        it = listed ? std::next(it) : detachWaits_.erase(it);
    }
    if (detachWaits_.size() != waiting)
        Q_EMIT detachWaitsChanged();
    for (auto it = unmountsGoingOn_.begin(); it != unmountsGoingOn_.end();) {
        const auto disk = std::find_if(physicalDisks_.cbegin(), physicalDisks_.cend(),
                                       [&](const PhysicalDiskInfo& d) { return d.id == it.key(); });
        // Gone, or answering reads again: nothing of its unmount is left to wait for.
        if (disk == physicalDisks_.cend() || !disk->isNotAnswering) {
            it = unmountsGoingOn_.erase(it);
            continue;
        }
        // A volume mounted again is no longer being unmounted.
        for (const DiskVolumeInfo& volume : disk->volumes)
            if (volume.isMounted)
                it->volumeIds.removeAll(volume.id);
        it = it->volumeIds.isEmpty() ? unmountsGoingOn_.erase(it) : std::next(it);
    }
}

std::function<void(const QString&, const DiskDiscoveryEngine::WriteBack&)>
DiskStudioViewModel::ejectProgressRelay(const std::shared_ptr<VexaProcessCancellation>& token,
                                        const std::function<qint64(const QString&)>& deadlineMs)
{
    return [this, relay = relay_, token,
            deadlineMs](const QString& identifier, const DiskDiscoveryEngine::WriteBack& progress) {
        const bool ended = progress.mountPoint.isEmpty();
        if (!ended)
            token->setDeadline(deadlineMs(identifier));
        const QString said = ended ? QString() : progress.text();
        const bool wrote = progress.bytesWritten > 0;
        relay->post([this, token, identifier, said, wrote] {
            RunningEject* running = nullptr;
            if (ejectAll_ && ejectAll_->token == token)
                running = &*ejectAll_;
            else if (const auto it = ejects_.find(identifier);
                     it != ejects_.end() && it->token == token)
                running = &*it;
            // An empty line ends what its drive told, not what a drive after it tells.
            if (!running || (said.isEmpty() && running->saidFor != identifier))
                return;
            const QString saidFor = said.isEmpty() ? QString() : identifier;
            const bool firstWrites = wrote && !running->tookWrites.contains(identifier);
            if (firstWrites)
                running->tookWrites.insert(identifier);
            if (running->said == said && running->saidFor == saidFor && !firstWrites)
                return;
            running->said = said;
            running->saidFor = saidFor;
            Q_EMIT ejectingChanged();
        });
    };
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
    ejects_.insert(identifier,
                   {token, completion.future(), {}, {}, mountedVolumes({identifier}), {}});
    Q_EMIT ejectingChanged();
    // While a volume still writes back the eject goes on: each word of progress shows on the
    // drive, beside Stop, and moves the deadline, which counts from the last sign of life.
    const auto onProgress =
        [identifier,
         relay = ejectProgressRelay(token, [ms = services_.deadlines.ejectMs](const QString&) {
             return ms;
         })](const DiskDiscoveryEngine::WriteBack& said) { relay(identifier, said); };
    VexaAsync::run(
        this,
        [engines = services_.engines, identifier, token, onProgress] {
            const VexaProcessCancellationScope scope(token.get());
            return engines->eject(identifier, onProgress);
        },
        [this, completion, identifier, displayName](const QString&) {
            endEject(identifier);
            services_.logger->info(QStringLiteral("Ejected ") + identifier + QStringLiteral(" (") +
                                       displayName + QLatin1Char(')'),
                                   QStringLiteral("eject"));
            reportEject(identifier,
                        text(QStringLiteral("Safely ejected ") + displayName + QLatin1Char('.'),
                             displayName + QStringLiteral(" güvenle çıkarıldı.")),
                        false);
            forgetLockTargetOn({identifier});
            completion.finishAfter(refreshAll(), this);
        },
        [this, completion, identifier, displayName, token,
         before = mountedVolumesOf(physicalDisks_, identifier),
         named = physicalDisks_](std::exception_ptr error) {
            // The drive shows its eject (or its Stop) until the toast says how it ended: the
            // list is read again first, which may take a while beside a file system that does
            // not answer.
            // Out of time or stopped, the tool was ended: whatever it had done, the drive is not
            // known to be ejected. A tool that could still say what it had done (which volumes
            // it unmounted, which unmount goes on, whether the disk will still go) is taken at
            // its word.
            if (const std::optional<DiskOperationError> refusal = toolRefusal(error))
                noteDetachWait(*refusal);
            const std::optional<DiskOperationError> account =
                token->isCancelled() ? toolRefusal(error) : std::nullopt;
            if (const auto running = ejects_.constFind(identifier);
                account && running != ejects_.cend())
                keepUnmountGoingOn(*running, identifier, *account);
            const QString told =
                account ? QStringLiteral(" (") +
                              account->reasonDescription(DiskPersonName::of(named, identifier)) +
                              QLatin1Char(')')
                        : QString();
            const QString message =
                token->hasTimedOut()
                    ? text(displayName +
                               QStringLiteral(" was not ejected: the disk tool did not "
                                              "answer in time, as a file system it "
                                              "looks at does not answer") +
                               told + QLatin1Char('.'),
                           displayName +
                               QStringLiteral(" çıkarılmadı: disk aracı zamanında "
                                              "yanıt vermedi, çünkü baktığı bir dosya "
                                              "sistemi yanıt vermiyor") +
                               told + QLatin1Char('.'))
                : token->isCancelled()
                    ? text(displayName + QStringLiteral(" was not ejected: the eject was stopped") +
                               told + QLatin1Char('.'),
                           displayName + QStringLiteral(" çıkarılmadı: çıkarma durduruldu") + told +
                               QLatin1Char('.'))
                    : describeDiskFailure(error, named).value_or(describe(error));
            services_.logger->warn(QStringLiteral("Eject failed for ") + identifier +
                                       QStringLiteral(": ") + message,
                                   QStringLiteral("eject"));
            // Part of the eject may have been done (volumes unmounted before the tool was ended
            // or refused): the list is read again and the drive told as it stands now. Only a
            // busy volume that is still mounted is worth a look in the lock resolver; any other
            // refusal is told by the toast alone.
            const std::optional<DiskOperationError> busy =
                token->isCancelled() ? std::nullopt : busyRefusal(error);
            const bool toolEnded = token->isCancelled();
            const bool accounted = account.has_value();
            VexaAsync::watch(
                this, refreshAll(),
                [this, completion, identifier, message, before, busy, toolEnded, accounted] {
                    endEject(identifier);
                    const QString lockPath = busy ? busyVolumeOf(identifier, *busy) : QString();
                    reportEject(identifier,
                                accounted ? message
                                          : message + ejectLeftText(identifier, before, toolEnded),
                                true, lockPath);
                    completion.finishAfter(inspectBusyVolume(lockPath), this);
                },
                [this, completion, identifier](std::exception_ptr) {
                    endEject(identifier);
                    completion.finish();
                });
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

QString DiskStudioViewModel::busyVolumeOf(const QString& identifier,
                                          const DiskOperationError& refusal) const
{
    // Lead the user to what keeps the drive busy, as the list read after the refusal shows it:
    // the mount the refusal names while it is still mounted, else the disk's first volume still
    // mounted. A volume the eject unmounted before it was refused is gone; its folder may be
    // too. Only when that list could not be read is the refusal's own mount taken on its word.
    const bool listed = diskListFailure_ == DiskListFailure::none;
    const auto stillMounted = [this](const QString& point) {
        for (const PhysicalDiskInfo& disk : physicalDisks_)
            for (const DiskVolumeInfo& volume : disk.volumes)
                if (volume.isMounted && volume.mountPoint == point)
                    return true;
        return false;
    };
    QString point = refusal.busyMountPoint();
    if (listed && !point.isEmpty() && !stillMounted(point))
        point.clear();
    if (point.isEmpty() && listed) {
        for (const PhysicalDiskInfo& disk : physicalDisks_) {
            if (disk.id != identifier)
                continue;
            for (const DiskVolumeInfo& volume : disk.volumes) {
                if (!volume.isMounted || !volume.mountPoint)
                    continue;
                point = *volume.mountPoint;
                break;
            }
            break;
        }
    }
    return point;
}

QFuture<void> DiskStudioViewModel::inspectBusyVolume(const QString& mountPoint)
{
    if (mountPoint.isEmpty())
        return DiskStudioCompletion::finished();
    setLockTargetPath(mountPoint);
    setActiveTab(DiskWorkspaceTab::locks);
    return startLockScan(true);
}

void DiskStudioViewModel::reportEject(const QString& identifier, const QString& message,
                                      bool isError, const QString& lockPath)
{
    showToast(message, isError);
    Q_EMIT ejectReported(identifier, toastMessage_, isError, lockPath);
}

QString DiskStudioViewModel::ejectLeftText(
    const QString& identifier, const std::optional<QList<QPair<QString, QString>>>& mountedBefore,
    bool toolEnded) const
{
    const QString unknown = toolEnded ? text(QStringLiteral(" The drive may still be in use."),
                                             QStringLiteral(" Disk hâlâ kullanımda olabilir."))
                                      : QString();
    if (diskListFailure_ != DiskListFailure::none || !mountedBefore)
        return unknown;
    const std::optional<QList<QPair<QString, QString>>> mountedNow =
        mountedVolumesOf(physicalDisks_, identifier);
    if (!mountedNow)
        return text(QStringLiteral(" It is no longer attached."),
                    QStringLiteral(" Artık bağlı değil."));
    QStringList unmounted;
    for (const auto& volume : *mountedBefore)
        if (std::none_of(mountedNow->cbegin(), mountedNow->cend(),
                         [&](const auto& now) { return now.first == volume.first; }))
            unmounted << volume.second;
    if (unmounted.isEmpty())
        return unknown;
    QStringList still;
    for (const auto& volume : *mountedNow)
        still << volume.second;
    const QString list = unmounted.join(QStringLiteral(", "));
    QString told = text(QStringLiteral(" Unmounted: ") + list + QLatin1Char('.'),
                        QStringLiteral(" Ayrılan birimler: ") + list + QLatin1Char('.'));
    if (!still.isEmpty()) {
        const QString kept = still.join(QStringLiteral(", "));
        told += text(QStringLiteral(" Still mounted: ") + kept + QLatin1Char('.'),
                     QStringLiteral(" Hâlâ bağlı: ") + kept + QLatin1Char('.'));
    }
    return told;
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
    ejectAll_ = RunningEject{token, completion.future(), {}, {}, mountedVolumes(externals), {}};
    ejectAllDisks_ = externals;
    Q_EMIT ejectingChanged();
    // As a single eject, the drive being ejected shows its progress; each word of it gives
    // that drive and those after it their time again from now.
    const auto onProgress = ejectProgressRelay(
        token, [ms = services_.deadlines.ejectMs, externals](const QString& identifier) {
            const qsizetype at = externals.indexOf(identifier);
            return ms * (at < 0 ? 1 : externals.size() - at);
        });
    VexaAsync::run(
        this,
        [engines = services_.engines, disks, token, onProgress] {
            const VexaProcessCancellationScope scope(token.get());
            return engines->ejectAllExternal(disks, onProgress);
        },
        [this, completion, token, disks](const DiskDiscoveryEngine::EjectAllResult& result) {
            if (ejectAll_)
                for (const DiskOperationError& refusal : result.refusals)
                    keepUnmountGoingOn(*ejectAll_, refusal.identifier(), refusal);
            for (const DiskOperationError& refusal : result.refusals)
                noteDetachWait(refusal);
            endEjectAll();
            if (result.ejected.isEmpty() && result.failed.isEmpty()) {
                reportEject({},
                            text(QStringLiteral("No external drives mounted."),
                                 QStringLiteral("Bağlı harici disk yok.")),
                            false);
                completion.finish();
                return;
            }
            const QString ejected = QString::number(result.ejected.size());
            forgetLockTargetOn(result.ejected);
            if (!result.failed.isEmpty()) {
                // Each drive as a person knows it (the list's name and its node), as the run saw
                // it before it began: a rescan meanwhile (the unmounts change the mount table)
                // no longer lists the drives that went. Each with why it stays, as a single
                // eject tells it: what holds a busy one, the tool's reason for any other
                // refusal; once the time was up or Stop was asked for, one the tool did not
                // refuse is one whose tool was ended (or not run any more).
                const bool stopped = token->isCancelled() && !token->hasTimedOut();
                QStringList stayed;
                for (const auto& failure : result.failed) {
                    const auto refusal =
                        std::find_if(result.refusals.cbegin(), result.refusals.cend(),
                                     [&](const DiskOperationError& e) {
                                         return e.identifier() == failure.first;
                                     });
                    stayed << DiskPersonName::of(disks, failure.first) + QStringLiteral(": ") +
                                  notEjectedReason(disks,
                                                   refusal == result.refusals.cend() ? nullptr
                                                                                     : &*refusal,
                                                   failure.second, token->hasTimedOut(), stopped);
                }
                // The drives that went, by name too: the count alone leaves the user to work
                // out which of them are safe to pull.
                QStringList went;
                for (const QString& identifier : result.ejected)
                    went << DiskPersonName::of(disks, identifier);
                const QString message = ejectAllPartialText(stayed, went);
                QList<DiskOperationError> busy;
                for (const DiskOperationError& refusal : result.refusals)
                    if (refusal.cause() == DiskOperationError::Cause::busy)
                        busy << refusal;
                // The first volume a holder keeps opens in the lock resolver, as after a single
                // eject, unless the user stopped the ejects: the first busy drive's, or, when
                // that one has no volume mounted (its holder has the device itself open), the
                // next busy drive's. The rescan goes first, so that the list shows what is still
                // mounted. The toast shows at once; the report, which names that volume, follows
                // the rescan.
                if (!busy.isEmpty() && !stopped) {
                    showToast(message, true);
                    const QString shown = toastMessage_;
                    VexaAsync::watch(
                        this, refreshAll(),
                        [this, completion, busy, shown] {
                            QString lockPath;
                            for (const DiskOperationError& refusal : busy)
                                if (!(lockPath = busyVolumeOf(refusal.identifier(), refusal))
                                         .isEmpty())
                                    break;
                            Q_EMIT ejectReported({}, shown, true, lockPath);
                            completion.finishAfter(inspectBusyVolume(lockPath), this);
                        },
                        [this, completion, shown](std::exception_ptr) {
                            Q_EMIT ejectReported({}, shown, true, {});
                            completion.finish();
                        });
                    return;
                }
                reportEject({}, message, true);
            } else {
                reportEject({},
                            text(QStringLiteral("Safely ejected ") + ejected +
                                     QStringLiteral(" external drive(s)."),
                                 ejected + QStringLiteral(" harici disk güvenle çıkarıldı.")),
                            false);
            }
            completion.finishAfter(refreshAll(), this);
        },
        [this, completion, disks](std::exception_ptr error) {
            endEjectAll();
            reportEject({}, describeDiskFailure(error, disks).value_or(describe(error)), true);
            completion.finish();
        });
    return completion.future();
}

QString DiskStudioViewModel::ejectAllPartialText(const QStringList& stayed,
                                                 const QStringList& went) const
{
    // What stayed comes first: a notification shown on one line, or a toast read at a glance,
    // is cut at its end, and a drive still attached is what the user must not miss.
    const qsizetype count = stayed.size();
    const QString list = sentence(stayed.join(QStringLiteral(" · ")));
    QString message = text(QString::number(count) +
                               (count == 1 ? QStringLiteral(" drive not ejected: ")
                                           : QStringLiteral(" drives not ejected: ")) +
                               list,
                           QString::number(count) + QStringLiteral(" disk çıkarılmadı: ") + list);
    if (went.isEmpty())
        return message;
    const QString ejected = QString::number(went.size());
    const QString names = went.join(QStringLiteral(", ")) + QLatin1Char('.');
    return message + text(QStringLiteral(" Ejected ") + ejected + QStringLiteral(": ") + names,
                          QLatin1Char(' ') + ejected + QStringLiteral(" disk çıkarıldı: ") + names);
}

QString DiskStudioViewModel::notEjectedReason(const QList<PhysicalDiskInfo>& disks,
                                              const DiskOperationError* refusal,
                                              const QString& failure, bool timedOut,
                                              bool stopped) const
{
    if (refusal) {
        switch (refusal->cause()) {
        case DiskOperationError::Cause::notFound:
            return text(QStringLiteral("not found"), QStringLiteral("bulunamadı"));
        case DiskOperationError::Cause::notAuthorized:
            return text(QStringLiteral("no administrator approval was given"),
                        QStringLiteral("yönetici onayı verilmedi"));
        case DiskOperationError::Cause::busy:
        case DiskOperationError::Cause::other:
            break;
        }
        if (refusal->errorCase() == DiskOperationError::Case::ejectDeferred)
            return refusal->reason().isEmpty()
                       ? text(
                             QStringLiteral("still in use; detached when the last user closes it"),
                             QStringLiteral("hâlâ kullanımda; son kullanan kapattığında ayrılacak"))
                       : text(QStringLiteral("still in use by ") + refusal->reason() +
                                  QStringLiteral("; detached when the last user closes it"),
                              QStringLiteral("kullanan: ") + refusal->reason() +
                                  QStringLiteral("; son kullanan kapattığında ayrılacak"));
        if (!refusal->reason().trimmed().isEmpty()) {
            const QString name = DiskPersonName::of(disks, refusal->identifier());
            // Who holds the drive comes first: a notification is cut at its end, and the
            // tool names the holders after the mount or disk they hold.
            const DiskToolReason reason = refusal->toolReason().naming(refusal->identifier(), name);
            QList<DiskToolReason::Part> rest;
            QString holders;
            for (const DiskToolReason::Part& part : reason.parts()) {
                if (part.code == QLatin1String("in-use-by"))
                    holders = part.arguments.value(0);
                else if (part.code == QLatin1String("in-use-by-more"))
                    holders = text(part.arguments.value(0) + QStringLiteral(" and ") +
                                       part.arguments.value(1) + QStringLiteral(" more"),
                                   part.arguments.value(0) + QStringLiteral(" ve ") +
                                       part.arguments.value(1) + QStringLiteral(" tane daha"));
                else
                    rest << part;
            }
            if (reason.isKnown() && !holders.isEmpty() && !rest.isEmpty())
                return text(QStringLiteral("in use by "), QStringLiteral("kullanan: ")) + holders +
                       QStringLiteral("; ") + DiskToolReason(rest).text();
            return refusal->reasonDescription(name);
        }
    } else if (timedOut) {
        return text(QStringLiteral("the disk tool did not answer in time"),
                    QStringLiteral("disk aracı zamanında yanıt vermedi"));
    } else if (stopped) {
        return text(QStringLiteral("the eject was stopped"), QStringLiteral("çıkarma durduruldu"));
    } else if (!failure.trimmed().isEmpty()) {
        return failure;
    }
    return text(QStringLiteral("not ejected"), QStringLiteral("çıkarılmadı"));
}

QFuture<void> DiskStudioViewModel::mountVolume(const QString& identifier,
                                               const QString& displayName)
{
    assertGuiThread();
    // A mount may wait a long while (behind an unmount of the volume that still writes back):
    // the volume says it is being mounted meanwhile, and is not mounted twice.
    if (const auto running = mounts_.constFind(identifier); running != mounts_.cend())
        return *running;
    const DiskStudioCompletion completion;
    mounts_.insert(identifier, completion.future());
    Q_EMIT mountingChanged();
    const auto ended = [this, identifier] {
        if (mounts_.remove(identifier))
            Q_EMIT mountingChanged();
    };
    VexaAsync::run(
        this,
        [engines = services_.engines, identifier,
         token = deadlineToken(services_.deadlines.mountMs)] {
            const VexaProcessCancellationScope scope(token.get());
            return engines->mount(identifier);
        },
        [this, completion, displayName, ended](const QString&) {
            showToast(text(QStringLiteral("Mounted ") + displayName + QLatin1Char('.'),
                           displayName + QStringLiteral(" bağlandı.")),
                      false);
            // Told as mounted once the list shows it so.
            const auto finish = [completion, ended] {
                ended();
                completion.finish();
            };
            VexaAsync::watch(this, refreshAll(), finish,
                             [finish](std::exception_ptr) { finish(); });
        },
        [this, completion, ended](std::exception_ptr error) {
            ended();
            showToast(describeDiskFailure(error, physicalDisks_).value_or(describe(error)), true);
            completion.finish();
        });
    return completion.future();
}

// Lock resolver: what keeps a path busy, and ending it.

#include "ViewModels/DiskStudioViewModel.h"

#include "System/VexaProcessError.h"
#include "Utilities/VexaAsync.h"
#include "Utilities/VexaError.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioViewModelDetail.h"
#include "ViewModels/LockProcessListModel.h"

#include <QSet>
#include <algorithm>

using detail::deadlineToken;
using detail::DiskStudioCompletion;

QFuture<void> DiskStudioViewModel::inspectLocks(const QString& path)
{
    assertGuiThread();
    setLockTargetPath(path);
    setActiveTab(DiskWorkspaceTab::locks);
    return scanLocksForTarget();
}

void DiskStudioViewModel::pickFolderForLockInspection()
{
    assertGuiThread();
    DiskStudioFileRequest request;
    request.kind = DiskStudioFileRequest::Kind::fileOrFolder;
    request.prompt = text(QStringLiteral("Inspect Locks"), QStringLiteral("Kilitleri Tara"));
    const auto chosen = services_.chooseFile(request);
    if (!chosen)
        return;
    setLockTargetPath(*chosen);
    scanLocksForTarget();
}

QFuture<void> DiskStudioViewModel::scanLocksForTarget()
{
    // A rescan shows what it finds: a busy refusal told with an earlier scan is not carried on.
    return startLockScan(false);
}

QFuture<void> DiskStudioViewModel::startLockScan(bool reportedBusy)
{
    assertGuiThread();
    // Every scan makes the ones before it stale: the last one started decides the list.
    const quint64 generation = ++lockScanGeneration_;
    const QString path = lockTargetPath_.trimmed();
    if (path.isEmpty()) {
        setLockProcesses({});
        setIsScanningLocks(false); // a stale scan still running must not keep the flag up
        return DiskStudioCompletion::finished();
    }
    setIsScanningLocks(true);
    // The scan before this one is stale: its tools need not run on.
    if (lockScanToken_)
        lockScanToken_->cancel();
    const auto token = deadlineToken(services_.deadlines.lockScanMs);
    lockScanToken_ = token;
    const DiskStudioCompletion completion;
    // The records are parsed, sorted and grouped on the worker; the GUI thread only takes the
    // finished list over (a busy volume has tens of thousands of open files).
    struct Scan {
        std::vector<VolumeLockProcess> records;
        std::shared_ptr<const LockProcessList> list;
        bool sawEveryProcess = true;
        bool targetMissing = false;
        LockTargetFacts facts;
    };
    const auto apply = [this, completion, generation, reportedBusy, path](Scan scan) {
        // A scan of a path the target has changed from since tells nothing of the one shown.
        if (generation == lockScanGeneration_ && path != lockTargetPath_.trimmed()) {
            setIsScanningLocks(false);
        } else if (generation == lockScanGeneration_) {
            // A target once seen as a mount point that is none now: its volume has gone, and
            // what is left there (a plain folder, or nothing) is not what the user asked about.
            if (scan.facts.isMountPoint)
                lastMountedLockTarget_ = path;
            const bool volumeGone = !scan.facts.isMountPoint && lastMountedLockTarget_ == path;
            setLockScanFacts(scan.sawEveryProcess, reportedBusy && !scan.targetMissing,
                             scan.targetMissing, volumeGone, scan.facts.isMountPoint,
                             volumeGone ? QString() : scan.facts.fileSystemMountPoint,
                             std::move(scan.facts.holders));
            setLockProcesses(std::move(scan.records), std::move(scan.list));
            setLockScanEnd(false, std::nullopt);
            setLockTargetScanned(true);
            setIsScanningLocks(false);
        }
        completion.finish();
    };
    VexaAsync::run(
        this,
        [engines = services_.engines, path, token] {
            const VexaProcessCancellationScope scope(token.get());
            if (!engines->lockTargetExists(path))
                return Scan{
                    {}, LockProcessList::build({}), engines->lockScanSeesEveryProcess(), true, {}};
            std::vector<VolumeLockProcess> records = engines->scanLocks(path);
            auto list = LockProcessList::build(records);
            return Scan{std::move(records), std::move(list), engines->lockScanSeesEveryProcess(),
                        false, engines->lockTargetFacts(path)};
        },
        apply,
        [this, apply, completion, generation, token](std::exception_ptr error) {
            // A scan that did not finish in time knows nothing of its target: it names what did
            // not answer, and lists no process as if none held it. One that could not look
            // everywhere the target may be held (lsof missing, failed or killed) says why.
            std::optional<QString> noAnswer;
            std::optional<QString> failure;
            try {
                std::rethrow_exception(error);
            } catch (const VexaProcessError& e) {
                if (e.kind() == VexaProcessError::Kind::timedOut)
                    noAnswer = e.message();
                else if (e.kind() != VexaProcessError::Kind::cancelled)
                    failure = e.errorDescription();
            } catch (...) {
                failure = VexaError::describe(error);
            }
            if (token->hasTimedOut() && !noAnswer)
                noAnswer = QString();
            if (noAnswer)
                failure.reset();
            if (!noAnswer && !failure) {
                // Stopped by whoever asked: nothing was seen.
                apply({{}, LockProcessList::build({}), false, false, {}});
                return;
            }
            if (generation == lockScanGeneration_) {
                setLockProcesses({});
                setLockScanEnd(false, noAnswer, failure);
                setLockTargetScanned(true);
                setIsScanningLocks(false);
            }
            completion.finish();
        });
    return completion.future();
}

void DiskStudioViewModel::stopLockScan()
{
    assertGuiThread();
    if (!isScanningLocks_ || !lockScanToken_)
        return;
    lockScanToken_->cancel();
    ++lockScanGeneration_; // whatever the stopped scan still tells is stale
    setLockProcesses({});
    setLockScanEnd(true, std::nullopt);
    setLockTargetScanned(true);
    setIsScanningLocks(false);
}

void DiskStudioViewModel::setLockScanEnd(bool stopped, const std::optional<QString>& noAnswer,
                                         const std::optional<QString>& failure)
{
    if (stopped == lockScanStopped_ && noAnswer == lockScanNoAnswer_ && failure == lockScanFailure_)
        return;
    lockScanStopped_ = stopped;
    lockScanNoAnswer_ = noAnswer;
    lockScanFailure_ = failure;
    Q_EMIT lockScanFactsChanged();
}

void DiskStudioViewModel::setLockScanFacts(bool sawEveryProcess, bool reportedBusy,
                                           bool targetMissing, bool volumeGone, bool isMountPoint,
                                           const QString& fileSystem,
                                           std::vector<LockTargetHolder> holders)
{
    if (sawEveryProcess == lockScanSawEveryProcess_ && reportedBusy == lockTargetReportedBusy_ &&
        targetMissing == lockTargetMissing_ && volumeGone == lockTargetVolumeGone_ &&
        isMountPoint == lockTargetIsMountPoint_ && fileSystem == lockTargetFileSystem_ &&
        holders == lockTargetHolders_)
        return;
    lockScanSawEveryProcess_ = sawEveryProcess;
    lockTargetReportedBusy_ = reportedBusy;
    lockTargetMissing_ = targetMissing;
    lockTargetVolumeGone_ = volumeGone;
    lockTargetIsMountPoint_ = isMountPoint;
    lockTargetFileSystem_ = fileSystem;
    lockTargetHolders_ = std::move(holders);
    Q_EMIT lockScanFactsChanged();
}

bool DiskStudioViewModel::lockTargetOnEjectableDisk() const
{
    if (lockTargetFileSystem_.isEmpty())
        return false;
    // The disk list as it is now: a volume ejected since the scan is no longer offered.
    for (const PhysicalDiskInfo& disk : physicalDisks_)
        for (const DiskVolumeInfo& volume : disk.volumes)
            if (volume.isMounted && volume.mountPoint == lockTargetFileSystem_)
                return volume.canSafelyEject();
    return false; // a file system the disk list does not show (the root, tmpfs, a network share)
}

QFuture<void> DiskStudioViewModel::releaseLockProcess(const QString& processID, bool force)
{
    for (const VolumeLockProcess& process : lockProcesses_)
        if (process.id() == processID)
            return releaseLockProcess(process, force);
    return DiskStudioCompletion::finished();
}

QFuture<void> DiskStudioViewModel::releaseLockProcess(const VolumeLockProcess& process, bool force)
{
    assertGuiThread();
    if (process.isProtectedSystemProcess()) {
        showToast(text(QStringLiteral("Core Linux process cannot be terminated."),
                       QStringLiteral("Çekirdek Linux süreci sonlandırılamaz.")),
                  true);
        return DiskStudioCompletion::finished();
    }
    // Sending a signal does not block.
    if (!services_.engines->releaseProcess(process, force)) {
        // Refused because the holder is gone already: say so and show what holds the target now.
        if (!services_.engines->lockHolderRuns(process)) {
            showToast(text(process.processName + QStringLiteral(" (PID ") +
                               QString::number(process.pid) +
                               QStringLiteral(") has already exited."),
                           process.processName + QStringLiteral(" (PID ") +
                               QString::number(process.pid) + QStringLiteral(") zaten sonlanmış.")),
                      false);
            return scanLocksForTarget();
        }
        showToast(text(QStringLiteral("Permission denied releasing ") + process.processName +
                           QLatin1Char('.'),
                       process.processName + QStringLiteral(" sonlandırılırken yetki reddedildi.")),
                  true);
        return DiskStudioCompletion::finished();
    }
    // A kill cannot be refused by the process: it is said as done.
    const QString named =
        process.processName + QStringLiteral(" (PID ") + QString::number(process.pid);
    showToast(force ? text(QStringLiteral("Killed ") + named + QStringLiteral(")."),
                           named + QString::fromUtf8(") zorla sonlandırıldı."))
                    : text(QStringLiteral("Sent release signal to ") + named + QStringLiteral(")."),
                           named + QStringLiteral(") serbest bırakıldı.")),
              false);
    const DiskStudioCompletion completion;
    awaitReleasedProcess(process, force, 0, completion);
    return completion.future();
}

void DiskStudioViewModel::awaitReleasedProcess(const VolumeLockProcess& process, bool force,
                                               int waitedMs, const DiskStudioCompletion& completion)
{
    // A process asked to end may first save its work: it is looked at every kReleasePollMs,
    // and the target scanned again as soon as it has gone. One still running after
    // kReleaseGraceMs ignores the polite signal: the rescan says so, and what ends it.
    services_.schedule(kReleasePollMs, this, [this, completion, process, force, waitedMs] {
        const int waited = waitedMs + kReleasePollMs;
        if (waited < kReleaseGraceMs && services_.engines->lockHolderRuns(process)) {
            awaitReleasedProcess(process, force, waited, completion);
            return;
        }
        const auto told = [this, completion, process, force] {
            if (!force && lockScanStillFinds(process)) {
                const QString pid = QString::number(process.pid);
                showToast(text(process.processName + QStringLiteral(" (PID ") + pid +
                                   QString::fromUtf8(") has not ended — Force Kill ends it."),
                               process.processName + QStringLiteral(" (PID ") + pid +
                                   QString::fromUtf8(") sonlanmadı — Zorla Sonlandır onu "
                                                     "sonlandırır.")),
                          true);
            }
            completion.finish();
        };
        VexaAsync::watch(this, scanLocksForTarget(), told,
                         [completion](std::exception_ptr) { completion.finish(); });
    });
}

bool DiskStudioViewModel::lockScanStillFinds(const VolumeLockProcess& process) const
{
    // The same process: its pid, and its start where both records know it (a pid reused by a
    // later process is another one).
    return std::any_of(lockProcesses_.cbegin(), lockProcesses_.cend(),
                       [&](const VolumeLockProcess& found) {
                           return found.pid == process.pid &&
                                  (found.processStartTime == 0 || process.processStartTime == 0 ||
                                   found.processStartTime == process.processStartTime);
                       });
}

void DiskStudioViewModel::setLockTargetScanned(bool value)
{
    if (value == lockTargetScanned_)
        return;
    lockTargetScanned_ = value;
    Q_EMIT lockScanFactsChanged();
}

void DiskStudioViewModel::checkLockTargetExists()
{
    const quint64 generation = ++lockPathCheckGeneration_;
    const QString path = lockTargetPath_.trimmed();
    if (path.isEmpty())
        return;
    // Told only of the path still shown, and only until a scan of it tells more.
    const auto stale = [this, generation, path] {
        return generation != lockPathCheckGeneration_ || lockTargetScanned_ ||
               path != lockTargetPath_.trimmed();
    };
    services_.schedule(kLockPathSettleMs, this, [this, stale, path] {
        if (stale() || isScanningLocks_) // a scan on its way looks for itself
            return;
        VexaAsync::run(
            this, [engines = services_.engines, path] { return engines->lockTargetExists(path); },
            [this, stale](bool exists) {
                if (stale() || exists == !lockTargetMissing_)
                    return;
                lockTargetMissing_ = !exists;
                Q_EMIT lockScanFactsChanged();
            },
            [](std::exception_ptr) {});
    });
}

void DiskStudioViewModel::scheduleLockRowCheck()
{
    if (lockRowCheckPending_ || lockProcesses_.empty())
        return;
    lockRowCheckPending_ = true;
    services_.schedule(kLockRowCheckMs, this, [this] {
        lockRowCheckPending_ = false;
        checkLockRows();
    });
}

void DiskStudioViewModel::checkLockRows()
{
    if (lockProcesses_.empty())
        return;
    // A scan on its way lists the processes afresh; the check goes on after it.
    if (isScanningLocks_) {
        scheduleLockRowCheck();
        return;
    }
    // Each process once (a holder has a record per open file).
    QSet<qint32> looked;
    for (const VolumeLockProcess& process : lockProcesses_) {
        if (looked.contains(process.pid))
            continue;
        looked.insert(process.pid);
        if (!services_.engines->lockHolderRuns(process)) {
            scanLocksForTarget();
            return;
        }
    }
    scheduleLockRowCheck();
}

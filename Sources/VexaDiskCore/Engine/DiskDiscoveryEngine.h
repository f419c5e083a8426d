#pragma once

#include "Models/DiskOperationError.h"
#include "Models/DiskVolumeInfo.h"
#include "Models/PhysicalDiskInfo.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

// Finds the machine's disks through the disk tool and mounts, unmounts and ejects them. Keeps
// no state: every call asks the tool afresh and blocks until it has answered (a scan asks about
// several disks at once). Safe to use from any thread.
class DiskDiscoveryEngine {
public:
    // The disk tool bundled with the app: Contents/Helpers/diskutil of the running bundle.
    static QString defaultDiskutilPath();

    explicit DiskDiscoveryEngine(const QString& diskutilPath = defaultDiskutilPath());
    QString diskutilPath() const { return diskutilPath_; }

    // Every disk with its volumes, sorted: external physical disks first, then the other
    // non-internal ones, then internal ones, each group by identifier (disk4 before disk10).
    // Never fails: whatever goes wrong leaves a volume, a disk or everything out. One run of
    // the tool (list) when its list carries the info dictionaries, as the Linux tool's does;
    // else the list and info runs (infoForEach).
    QList<PhysicalDiskInfo> scanAllDisks() const;
    // The same, but a list the tool could not give fails instead of reading as no disks: it
    // throws VexaProcessError (missingHelper for a missing tool, nonZeroExit with the tool's
    // message for a failed or unreadable list, and the runner's cancelled() once the calling
    // thread's token ends the tool). A disk or volume the tool could not tell is left out, as
    // above.
    QList<PhysicalDiskInfo> listDisks() const;

    // --- Reading the tool's property lists ------------------------------------------------
    static QStringList parseWholeDiskIdentifiers(const QByteArray& listPlist);
    // The partitions and APFS volumes of one whole disk that are worth an info run, partitions
    // first. Unmounted EFI, ISC and recovery partitions and unmounted Preboot, Recovery, VM and
    // Update volumes are left out.
    static QStringList parsePartitionIdentifiers(const QByteArray& listPlist,
                                                 const QString& wholeDisk);
    static std::optional<DiskVolumeInfo> buildVolumeInfo(const QVariantMap& info,
                                                         const QString& fallbackWholeDisk);
    static std::optional<PhysicalDiskInfo>
    buildPhysicalDiskInfo(const QVariantMap& info, const QList<DiskVolumeInfo>& volumes);
    // The order of a scan result (stable).
    static void sortDisks(QList<PhysicalDiskInfo>& disks);

    // --- Actions ----------------------------------------------------------------------------
    // "/dev/rdisk4s1" -> "disk4s1"; the empty text for anything that is not a disk identifier.
    static QString sanitizeDiskIdentifier(const QString& identifier);

    // The identifier (diskN, diskNsM) of the disk or volume that a person names as Linux does
    // (sdb, /dev/sdb, /dev/sdb1, nvme0n1p2), as the disk tool answers for it; nothing when the
    // text is no such name or the tool lists no disk or volume there.
    std::optional<QString> identifierForDeviceName(const QString& name) const;

    // Each returns the tool's standard output, trimmed. They throw DiskOperationError
    // (invalidDiskIdentifier before anything runs; mountFailed / ejectFailed when the tool
    // fails; ejectDeferred when an eject leaves the disk attached until another program that
    // holds it lets go), VexaProcessError::missingHelper when the tool's bundle is not known, and
    // let the process runner's launch error through.
    QString mount(const QString& identifier) const;
    QString unmount(const QString& identifier, bool wholeDisk) const;
    // What the disk tool tells while an unmount writes back: the mount point, and what its disk
    // has taken in since the unmount began.
    struct WriteBack {
        QString mountPoint;
        qint64 bytesWritten = 0;
        // For a person, in the interface language: "Still writing to /media/USB: 12 MB written
        // so far…"; while the disk has taken in nothing yet, that the unmount waits for it.
        QString text() const;
        bool operator==(const WriteBack&) const = default;
    };
    using EjectProgress = std::function<void(const WriteBack&)>;
    // An eject waits as long as the disk takes in what its volumes still have to write (the
    // tool gives up only on an unmount that writes nothing for kToolUnmountSilenceMs), and
    // `onProgress`, when given, receives on the calling thread what the tool tells while it
    // does (WriteBack). A caller that bounds the eject with a deadline gives it longer than
    // kToolUnmountSilenceMs and counts it from the last progress. Stopped (the thread's or a given
    // cancellation token), the tool says what is true then (which volumes it unmounted, which
    // unmount goes on, whether the disk will still go); with that account the eject throws
    // ejectFailed carrying it, not the runner's cancel.
    QString eject(const QString& identifier, const EjectProgress& onProgress = {}) const;
    // How long the disk tool lets an unmount write nothing before it gives it up as not
    // answering (it never gives up on one that writes).
    static constexpr qint64 kToolUnmountSilenceMs = 60'000;
    // The line the disk tool writes on standard error while an unmount writes back, read;
    // nothing for any other line.
    static std::optional<WriteBack> writeBack(const QByteArray& toolLine);

    struct EjectAllResult {
        QStringList ejected;
        QList<QPair<QString, QString>> failed; // identifier, reason
        // The failures the disk tool refused, as they were thrown, in order: why each stays (a
        // busy one: what holds it and which mount stays).
        std::vector<DiskOperationError> refusals;
    };
    // Receives a disk's identifier and its eject's progress, as eject() tells it; once that
    // eject has ended after telling any, a WriteBack without a mount point for the disk.
    using EjectAllProgress =
        std::function<void(const QString& identifier, const WriteBack& progress)>;
    // Ejects every external physical disk of `disks`, one after the other; a failure does not
    // stop the others. Never throws. `onProgress`, when given, receives on the calling thread
    // what each eject tells of its progress while it waits for a volume to write back.
    EjectAllResult ejectAllExternal(const QList<PhysicalDiskInfo>& disks,
                                    const EjectAllProgress& onProgress = {}) const;

    // The most info runs of the tool that one scan keeps going at once.
    static constexpr int kConcurrentInfoRuns = 4;
    // The most identifiers one info run is asked about (the tool answers several at once).
    static constexpr int kIdentifiersPerInfoRun = 128;

private:
    // The tool's info dictionary for each identifier, in the same order; none where the tool
    // could not answer it or its answer is no dictionary. Asks about all of them in one run
    // (or a few, kIdentifiersPerInfoRun at most each); where the tool does not answer such a
    // run in its form, runs it once per identifier instead, up to kConcurrentInfoRuns at once.
    QList<std::optional<QVariantMap>> infoForEach(const QStringList& identifiers) const;

    QString diskutilPath_;
};

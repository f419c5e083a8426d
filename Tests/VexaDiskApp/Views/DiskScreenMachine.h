#pragma once

// A realistic machine for the studio's screens, shared by their tests and their screenshots:
// an external USB drive with two volumes, a second USB drive whose NTFS volume is mounted
// read-only, a mounted disk image, the NVMe boot disk, one SMART report and two speed tests.

#include "Models/DiskBenchmarkResult.h"
#include "Models/NVMeSmartReport.h"
#include "Models/PhysicalDiskInfo.h"
#include "ViewModels/DiskStudioEngines.h"

#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QUuid>
#include <functional>
#include <vector>

namespace vexa::sample {

inline constexpr qint64 GB = 1000LL * 1000 * 1000;

inline DiskVolumeInfo sampleVolume(const QString& id, const QString& name,
                                   std::optional<QString> mountPoint, DiskFileSystemKind fs,
                                   qint64 total, qint64 free, bool readOnly = false)
{
    DiskVolumeInfo v;
    v.id = id;
    v.wholeDiskID = id.left(id.lastIndexOf(QLatin1Char('s')));
    v.name = name;
    v.isMounted = mountPoint.has_value();
    v.mountPoint = std::move(mountPoint);
    v.fileSystem = fs;
    v.fileSystemRaw = rawValue(fs);
    v.totalBytes = total;
    v.freeBytes = free;
    v.isReadOnly = readOnly;
    return v;
}

// Gives each volume of `d` the node Linux gives a partition of its disk's node
// (/dev/sdb1, /dev/nvme0n1p2).
inline void nameVolumesAfter(PhysicalDiskInfo& d)
{
    const QString node = d.deviceNode.value_or(QString());
    const QString separator = node.back().isDigit() ? QStringLiteral("p") : QString();
    for (qsizetype i = 0; i < d.volumes.size(); ++i)
        d.volumes[i].deviceNode = node + separator + QString::number(i + 1);
}

// The USB drive: an exFAT volume with room and an almost full Linux one.
inline PhysicalDiskInfo usbDrive()
{
    PhysicalDiskInfo d;
    d.id = QStringLiteral("disk4");
    d.deviceNode = QStringLiteral("/dev/sdb");
    d.mediaName = QStringLiteral("SanDisk Extreme 55AE");
    d.sizeBytes = 1000204886016LL;
    d.isRemovable = d.isEjectable = true;
    d.busProtocol = DiskBusProtocol::usb;
    d.partitionScheme = QStringLiteral("GUID_partition_scheme");
    d.smartStatusText = QStringLiteral("Not Supported");
    d.volumes = {
        sampleVolume(QStringLiteral("disk4s1"), QStringLiteral("EXTREME"),
                     QStringLiteral("/media/alex/EXTREME"), DiskFileSystemKind::exFAT, 600 * GB,
                     412 * GB),
        sampleVolume(QStringLiteral("disk4s2"), QStringLiteral("Backups"),
                     QStringLiteral("/media/alex/Backups"), DiskFileSystemKind::linuxExt, 400 * GB,
                     31 * GB),
    };
    d.volumes[1].fileSystemRaw = QStringLiteral("ext4");
    nameVolumesAfter(d);
    return d;
}

// A Windows drive whose NTFS volume the system mounted read-only.
inline PhysicalDiskInfo windowsDrive()
{
    PhysicalDiskInfo d;
    d.id = QStringLiteral("disk5");
    d.deviceNode = QStringLiteral("/dev/sdc");
    d.mediaName = QStringLiteral("WD Elements 25A3");
    d.sizeBytes = 2000365289472LL;
    d.isRemovable = d.isEjectable = true;
    d.busProtocol = DiskBusProtocol::usb;
    d.partitionScheme = QStringLiteral("FDisk_partition_scheme");
    d.volumes = {sampleVolume(QStringLiteral("disk5s1"), QStringLiteral("WINDATA"),
                              QStringLiteral("/media/alex/WINDATA"), DiskFileSystemKind::ntfs,
                              2000 * GB, 1180 * GB, true),
                 // Not mounted: its size, and neither used nor free space.
                 sampleVolume(QStringLiteral("disk5s2"), QStringLiteral("TRANSFER"), std::nullopt,
                              DiskFileSystemKind::exFAT, 64 * GB, 0)};
    nameVolumesAfter(d);
    return d;
}

// A mounted installer image.
inline PhysicalDiskInfo diskImage()
{
    PhysicalDiskInfo d;
    d.id = QStringLiteral("disk6");
    d.deviceNode = QStringLiteral("/dev/loop0");
    d.deviceModel = QStringLiteral("Disk Image");
    d.mediaName = QStringLiteral("debian-12.5.0-amd64-netinst.iso");
    d.sizeBytes = 659554304LL;
    d.isDiskImage = d.isEjectable = true;
    d.busProtocol = DiskBusProtocol::diskImage;
    d.volumes = {sampleVolume(QStringLiteral("disk6s1"), QStringLiteral("Debian 12.5.0 amd64 n"),
                              QStringLiteral("/media/alex/Debian 12.5.0 amd64 n"),
                              DiskFileSystemKind::udfIso, 659554304LL, 0, true)};
    d.volumes[0].isDiskImage = true;
    nameVolumesAfter(d);
    return d;
}

// The internal NVMe disk the system runs from, with an unmounted swap partition.
inline PhysicalDiskInfo bootDisk()
{
    PhysicalDiskInfo d;
    d.id = QStringLiteral("disk0");
    d.deviceNode = QStringLiteral("/dev/nvme0n1");
    d.mediaName = QStringLiteral("Samsung SSD 990 PRO 1TB");
    d.sizeBytes = 1000204886016LL;
    d.isInternal = true;
    d.containsBootVolume = true;
    d.busProtocol = DiskBusProtocol::appleFabric;
    d.partitionScheme = QStringLiteral("GUID_partition_scheme");
    d.smartStatusText = QStringLiteral("Verified");
    d.volumes = {
        sampleVolume(QStringLiteral("disk0s1"), QStringLiteral("EFI"), QStringLiteral("/boot/efi"),
                     DiskFileSystemKind::fat32, 536870912LL, 530579456LL),
        sampleVolume(QStringLiteral("disk0s2"), QStringLiteral("Debian"), QStringLiteral("/"),
                     DiskFileSystemKind::linuxExt, 950 * GB, 512 * GB),
        sampleVolume(QStringLiteral("disk0s3"), QStringLiteral("swap"), std::nullopt,
                     DiskFileSystemKind::unknown, 0, 0),
    };
    for (DiskVolumeInfo& v : d.volumes)
        v.isInternal = true;
    d.volumes[1].isBootVolume = true;
    d.volumes[1].fileSystemRaw = QStringLiteral("ext4");
    nameVolumesAfter(d);
    return d;
}

inline QList<PhysicalDiskInfo> disks()
{
    return {usbDrive(), windowsDrive(), diskImage(), bootDisk()};
}

inline NVMeSmartReport nvmeReport()
{
    return NVMeSmartReport(QStringLiteral("nvme0"), true, QStringLiteral("Samsung SSD 990 PRO 1TB"),
                           0, 3, 100, 10, 41, 25.1e12, 18.4e12, 812, 2140, 12, 0, QDateTime());
}

inline std::vector<NVMeSmartReport> reports()
{
    return {nvmeReport()};
}

// Two finished speed tests, newest first.
inline QList<DiskBenchmarkResult> benchmarkResults()
{
    return {
        DiskBenchmarkResult(QUuid(QStringLiteral("{6f1c2a4e-0000-4000-8000-000000000002}")),
                            QStringLiteral("EXTREME"), QStringLiteral("/media/alex/EXTREME"), 256,
                            912.6, 1021.4, 41.7, 58.25, 10675.3, 14912.8, 4.2, QDateTime()),
        DiskBenchmarkResult(QUuid(QStringLiteral("{6f1c2a4e-0000-4000-8000-000000000001}")),
                            QStringLiteral("Debian (Home)"), QStringLiteral("/home/alex"), 128,
                            2710.2, 3150.9, 190.4, 62.1, 48742.0, 15897.6, 2.9, QDateTime()),
    };
}

// Two processes that keep the USB drive busy.
inline std::vector<VolumeLockProcess> lockHolders()
{
    return {
        VolumeLockProcess(4182, QStringLiteral("rsync"), QStringLiteral("/usr/bin/rsync"),
                          QStringLiteral("5r"), QStringLiteral("/media/alex/EXTREME/photos.tar"),
                          QStringLiteral("alex")),
        VolumeLockProcess(3977, QStringLiteral("bash"), QStringLiteral("/usr/bin/bash"),
                          QStringLiteral("cwd"), QStringLiteral("/media/alex/EXTREME"),
                          QStringLiteral("alex")),
    };
}

// Engines that answer from the sample machine: scans find it, lock scans find the two lock
// holders, speed tests hand out `results` (the last one first), every other operation
// succeeds at once with no output, an eject or a mount unless `onEject` or `onMount` says
// otherwise. With `holdRun` set, a speed test reports a read phase at 1523.4 MB/s and then waits
// until the semaphore is released.
class SampleEngines final : public DiskStudioEngines {
public:
    QList<PhysicalDiskInfo> disks = sample::disks();
    std::vector<NVMeSmartReport> reports = sample::reports();
    std::vector<VolumeLockProcess> locks = lockHolders();
    QList<DiskBenchmarkResult> results = benchmarkResults();
    QSemaphore* holdRun = nullptr;

    QList<PhysicalDiskInfo> scanAllDisks() const override { return disks; }
    std::vector<NVMeSmartReport> readAllNVMeReports() const override { return reports; }
    NVMeHealthGap healthGap = NVMeHealthGap::none; // why there are no reports, if so
    NVMeHealthGap nvmeHealthGap() const override { return healthGap; }
    // An eject that does more than succeed at once (tells progress, waits, fails); none: it does.
    std::function<QString(const QString&, const EjectProgress&)> onEject;
    QString eject(const QString& identifier, const EjectProgress& onProgress) const override
    {
        return onEject ? onEject(identifier, onProgress) : QString();
    }
    // A mount that does more than succeed at once (waits, fails); none: it does.
    std::function<QString(const QString&)> onMount;
    QString mount(const QString& identifier) const override
    {
        return onMount ? onMount(identifier) : QString();
    }
    DiskDiscoveryEngine::EjectAllResult ejectAllExternal(const QList<PhysicalDiskInfo>&,
                                                         const EjectAllProgress&) const override
    {
        return {};
    }
    std::vector<VolumeLockProcess> scanLocks(const QString&) const override { return locks; }
    bool releaseProcess(const VolumeLockProcess&, bool) const override { return true; }
    // The sample machine's paths exist there, not on this one.
    bool lockTargetExists(const QString&) const override { return true; }
    bool lockHolderRuns(const VolumeLockProcess&) const override { return true; }
    FlashImageInfo inspectImage(const QString& path, const std::optional<QString>& expected,
                                VexaProcessCancellation*) const override
    {
        return FlashImageInfo(path, path.section(QLatin1Char('/'), -1), 0,
                              DiskImageFormatKind::iso9660, std::nullopt, expected);
    }
    QString computeSHA256(const QString&, VexaProcessCancellation*,
                          const std::function<void(double)>&) const override
    {
        return {};
    }
    QString deviceNode(const QString&) const override { return {}; }
    QString flashImage(const FlashImageInfo&, const PhysicalDiskInfo&, bool,
                       std::optional<quint64>) const override
    {
        return {};
    }
    std::optional<QString> flashCommandPreview(const FlashImageInfo&,
                                               const PhysicalDiskInfo&) const override
    {
        return std::nullopt;
    }
    DiskBenchmarkResult runBenchmark(const QString&, const QString&, int, VexaProcessCancellation*,
                                     const DiskBenchmarkEngine::ProgressHandler& onProgress,
                                     const std::optional<DiskBenchmarkVolume>&) const override
    {
        if (holdRun) {
            if (onProgress)
                onProgress(DiskBenchmarkProgress(0.46, QStringLiteral("Sequential Read (1 MiB)…"),
                                                 QStringLiteral("Sıralı Okuma (1 MiB)…"), 1523.4));
            holdRun->acquire();
        }
        QMutexLocker locker(&lock_);
        return results[results.size() - 1 - (runs_++ % results.size())];
    }
    QString createEncryptedVault(const DiskVaultSpec&, const QString&,
                                 const EncryptedVaultEngine::PhaseHandler&) const override
    {
        return {};
    }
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

private:
    mutable QMutex lock_;
    mutable int runs_ = 0;
};

} // namespace vexa::sample

#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// One picture of the machine's memory for the suite's memory widgets: physical memory, swap, the
// kernel's pressure level, and the virtual memory the memory app adds on disk (pools, sparse disk
// images, RAM disks) with the apps it froze. In memory only; built by
// VexaSuiteTelemetryBus::readVirtualMemorySummary().
struct VexaVirtualMemorySummary {
    qint64 physicalTotalBytes = 0;
    qint64 physicalUsedBytes = 0;
    qint64 compressedBytes = 0;
    qint64 swapTotalBytes = 0;
    qint64 swapUsedBytes = 0;
    qint64 swapFileCount = 0;
    bool swapEncrypted = false;
    // "normal", "warning" or "critical" from the kernel; readers treat exactly "warning" and
    // "critical" as raised.
    QString pressureLevel;
    bool isVexaRAMRunning = false;
    qint64 activeDiskPoolCount = 0;
    qint64 diskPoolVirtualBytes = 0;
    qint64 diskPoolActualDiskBytes = 0;
    QStringList diskPoolNames;
    qint64 mountedSparseDiskCount = 0;
    qint64 sparseDiskVirtualBytes = 0;
    qint64 sparseDiskActualBytes = 0;
    QStringList sparseDiskNames;
    qint64 mountedRAMDiskCount = 0;
    qint64 ramDiskTotalBytes = 0;
    QStringList ramDiskNames;
    qint64 frozenAppCount = 0;
    QList<qint32> frozenPIDs;
    qint64 reclaimedFromFrozenBytes = 0;

    bool isSwapActive() const;
    bool isVexaRAMVirtualExpansionActive() const;
    bool isAnyVirtualMemoryActive() const;
    double physicalUsedPercent() const;
    double swapUsedPercent() const;
    qint64 totalVexaRAMVirtualCapacityBytes() const;
    // The memory app's capacity plus the larger of swap size and swap in use.
    qint64 totalVirtualAllocatedBytes() const;
    qint64 totalVirtualUsedBytes() const;
    qint64 totalEffectiveMemoryCapacityBytes() const;
    qint64 totalEffectiveUsedBytes() const;
    double virtualUsedPercent() const;
    // "1.50 GB / 8.00 GB" (used / capacity), or "0 B" without capacity.
    QString virtualSpaceUsageText() const;
    // "150G", "2.5G", "300M"; the capacity ("2.0G", "0G") when nothing is used.
    QString compactVirtualUsedToken() const;
    // "Pool 50.00 GB + Swap 1.00 GB"; empty when nothing applies.
    QString compactBadgeText() const;

    friend bool operator==(const VexaVirtualMemorySummary&,
                           const VexaVirtualMemorySummary&) = default;
};

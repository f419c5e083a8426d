/*
 * Derives percentages, totals and short display texts from the stored fields of a memory summary
 * without changing them. The totals build on one another: the memory app's capacity plus swap
 * gives the virtual allocation, and physical memory on top gives the effective capacity. The used
 * figures are summed the same way, and the percentages and texts read those sums.
 */
#include "Suite/VexaVirtualMemorySummary.h"

#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaNumberText.h"

#include <algorithm>

namespace {

// part / whole × 100 within 0...100; 0 without a whole.
double percent(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return 0;
    // The conversion to double keeps the fraction. A part above the whole is held at the top: 3 of
    // 2 gives 150, returned as 100.
    return std::clamp(double(part) / double(whole) * 100.0, 0.0, 100.0);
}

} // namespace

bool VexaVirtualMemorySummary::isSwapActive() const
{
    // Swap that exists but is unused counts here, while isAnyVirtualMemoryActive() needs swap in
    // use.
    return swapUsedBytes > 0 || swapTotalBytes > 0;
}

bool VexaVirtualMemorySummary::isVexaRAMVirtualExpansionActive() const
{
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}

bool VexaVirtualMemorySummary::isAnyVirtualMemoryActive() const
{
    return isVexaRAMVirtualExpansionActive() || swapUsedBytes > 0;
}

double VexaVirtualMemorySummary::physicalUsedPercent() const
{
    return percent(physicalUsedBytes, physicalTotalBytes);
}

double VexaVirtualMemorySummary::swapUsedPercent() const
{
    return percent(swapUsedBytes, swapTotalBytes);
}

qint64 VexaVirtualMemorySummary::totalVexaRAMVirtualCapacityBytes() const
{
    return diskPoolVirtualBytes + sparseDiskVirtualBytes + ramDiskTotalBytes;
}

qint64 VexaVirtualMemorySummary::totalVirtualAllocatedBytes() const
{
    // The larger value keeps capacity from falling below the swap in use: a total of 0 with 2 GB
    // used counts as 2 GB.
    return totalVexaRAMVirtualCapacityBytes() + std::max(swapTotalBytes, swapUsedBytes);
}

qint64 VexaVirtualMemorySummary::totalVirtualUsedBytes() const
{
    // A RAM disk counts as used in full, so its size enters usage and capacity alike.
    return swapUsedBytes + diskPoolActualDiskBytes + sparseDiskActualBytes + ramDiskTotalBytes;
}

qint64 VexaVirtualMemorySummary::totalEffectiveMemoryCapacityBytes() const
{
    return physicalTotalBytes + totalVirtualAllocatedBytes();
}

qint64 VexaVirtualMemorySummary::totalEffectiveUsedBytes() const
{
    return physicalUsedBytes + totalVirtualUsedBytes();
}

double VexaVirtualMemorySummary::virtualUsedPercent() const
{
    return percent(totalVirtualUsedBytes(), totalVirtualAllocatedBytes());
}

QString VexaVirtualMemorySummary::virtualSpaceUsageText() const
{
    const qint64 capacity = totalVirtualAllocatedBytes();
    if (capacity < 1)
        return QStringLiteral("0 B");
    return VexaByteFormatter::format(totalVirtualUsedBytes()) + QStringLiteral(" / ") +
           VexaByteFormatter::format(capacity);
}

QString VexaVirtualMemorySummary::compactVirtualUsedToken() const
{
    const qint64 used = totalVirtualUsedBytes();
    if (used > 0) {
        const double g = double(used) / 1e9;
        if (g >= 100)
            return vexaFixed(g, 0) + u'G';
        if (g >= 1)
            return vexaFixed(g, 1) + u'G';
        return vexaFixed(double(used) / 1e6, 0) + u'M';
    }
    // Reached only with nothing used, so with non-negative fields the RAM disk and used swap terms
    // are 0 here.
    const qint64 capacity = std::max(swapTotalBytes, swapUsedBytes) + diskPoolVirtualBytes +
                            sparseDiskVirtualBytes + ramDiskTotalBytes;
    if (capacity < 1)
        return QStringLiteral("0G");
    const double g = double(capacity) / 1e9;
    // One decimal below 10: 2e9 bytes give "2.0G", 16e9 give "16G".
    return vexaFixed(g, g < 10 ? 1 : 0) + u'G';
}

QString VexaVirtualMemorySummary::compactBadgeText() const
{
    QStringList parts;
    if (activeDiskPoolCount >= 1)
        parts << QStringLiteral("Pool ") + VexaByteFormatter::format(diskPoolVirtualBytes);
    if (mountedSparseDiskCount >= 1)
        parts << QStringLiteral("vDisk ") + VexaByteFormatter::format(sparseDiskVirtualBytes);
    if (mountedRAMDiskCount >= 1)
        parts << QStringLiteral("RAMDisk ") + VexaByteFormatter::format(ramDiskTotalBytes);
    // Idle swap is named only when no other part is, so a pool with idle swap shows just the pool.
    if (swapUsedBytes >= 1)
        parts << QStringLiteral("Swap ") + VexaByteFormatter::format(swapUsedBytes);
    else if (swapTotalBytes >= 1 && parts.isEmpty())
        parts << QStringLiteral("Swap 0 B / ") + VexaByteFormatter::format(swapTotalBytes);
    return parts.join(QStringLiteral(" + "));
}

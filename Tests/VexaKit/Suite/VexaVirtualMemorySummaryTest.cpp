/*
 * The tests fill a plain record of swap, disk pool, sparse disk and RAM disk figures and check
 * what it derives from them: sums, percentages and short texts. Each summary starts with all
 * figures at zero, so a test sets just the parts it is about. The derived values are computed from
 * the current fields, so a field can be changed between two checks.
 */
#include "Suite/VexaVirtualMemorySummary.h"

#include <gtest/gtest.h>

namespace {

// The texts count in decimal units, so 2 * GB reads as exactly "2.00 GB".
constexpr qint64 GB = 1000000000;
constexpr qint64 MB = 1000000;

} // namespace

TEST(VexaVirtualMemorySummary, EmptySummary)
{
    const VexaVirtualMemorySummary s;
    // Nothing is allocated, so the percentages must avoid dividing by zero and give 0.
    EXPECT_EQ(s.virtualUsedPercent(), 0);
    EXPECT_EQ(s.physicalUsedPercent(), 0);
    EXPECT_EQ(s.virtualSpaceUsageText(), QStringLiteral("0 B"));
    EXPECT_EQ(s.compactVirtualUsedToken(), QStringLiteral("0G"));
    EXPECT_EQ(s.compactBadgeText(), QString());
    EXPECT_FALSE(s.isSwapActive());
    EXPECT_FALSE(s.isVexaRAMVirtualExpansionActive());
    EXPECT_FALSE(s.isAnyVirtualMemoryActive());
}

TEST(VexaVirtualMemorySummary, FiguresAndTexts)
{
    VexaVirtualMemorySummary swapOnly;
    swapOnly.swapTotalBytes = 2 * GB;
    EXPECT_EQ(swapOnly.compactBadgeText(), QStringLiteral("Swap 0 B / 2.00 GB"));
    EXPECT_TRUE(swapOnly.isSwapActive());
    // Swap that exists but holds nothing makes swap active without counting as virtual memory in
    // use.
    EXPECT_FALSE(swapOnly.isAnyVirtualMemoryActive());
    // With nothing used, the token falls back to the swap's size. 2 GB keeps one decimal, while 20
    // GB below has none.
    EXPECT_EQ(swapOnly.compactVirtualUsedToken(), QStringLiteral("2.0G"));
    swapOnly.swapTotalBytes = 20 * GB;
    EXPECT_EQ(swapOnly.compactVirtualUsedToken(), QStringLiteral("20G"));

    VexaVirtualMemorySummary pool;
    pool.activeDiskPoolCount = 1;
    pool.diskPoolVirtualBytes = 50 * GB;
    pool.diskPoolActualDiskBytes = 2 * GB;
    pool.swapTotalBytes = 1 * GB;
    pool.swapUsedBytes = 1 * GB;
    EXPECT_EQ(pool.compactBadgeText(), QStringLiteral("Pool 50.00 GB + Swap 1.00 GB"));
    // A pool counts as used by what it takes on disk, 2 GB, plus 1 GB of swap. The allocated sum
    // takes its virtual size instead: 50 + 1 = 51.
    EXPECT_EQ(pool.totalVirtualUsedBytes(), 3 * GB);
    EXPECT_EQ(pool.totalVirtualAllocatedBytes(), 51 * GB);
    EXPECT_EQ(pool.virtualSpaceUsageText(), QStringLiteral("3.00 GB / 51.00 GB"));
    EXPECT_DOUBLE_EQ(pool.virtualUsedPercent(), 3.0 / 51.0 * 100.0);
    EXPECT_TRUE(pool.isAnyVirtualMemoryActive());

    VexaVirtualMemorySummary overSwap;
    overSwap.swapTotalBytes = 2 * GB;
    overSwap.swapUsedBytes = 3 * GB;
    // Use above the reported size raises the allocated figure to 3 GB, which holds the percentage
    // at 100.
    EXPECT_EQ(overSwap.totalVirtualAllocatedBytes(), 3 * GB);
    EXPECT_EQ(overSwap.virtualUsedPercent(), 100);
    EXPECT_EQ(overSwap.swapUsedPercent(), 100);

    VexaVirtualMemorySummary ramDisk;
    ramDisk.mountedRAMDiskCount = 1;
    ramDisk.ramDiskTotalBytes = 4 * GB;
    // A RAM disk counts as used in full, whatever it holds.
    EXPECT_EQ(ramDisk.totalVirtualUsedBytes(), 4 * GB);
    EXPECT_EQ(ramDisk.totalVirtualAllocatedBytes(), 4 * GB);
    EXPECT_EQ(ramDisk.virtualUsedPercent(), 100);
    EXPECT_EQ(ramDisk.compactBadgeText(), QStringLiteral("RAMDisk 4.00 GB"));

    VexaVirtualMemorySummary all;
    all.activeDiskPoolCount = 2;
    all.diskPoolVirtualBytes = 10 * GB;
    all.mountedSparseDiskCount = 1;
    all.sparseDiskVirtualBytes = 500 * MB;
    all.mountedRAMDiskCount = 1;
    all.ramDiskTotalBytes = 1 * GB;
    all.swapTotalBytes = 2 * GB; // swap size alone is not shown beside other parts
    EXPECT_EQ(all.compactBadgeText(),
              QStringLiteral("Pool 10.00 GB + vDisk 500.0 MB + RAMDisk 1.00 GB"));
    all.physicalTotalBytes = 16 * GB;
    all.physicalUsedBytes = 20 * GB;
    // The percentage is capped, but the effective use below still adds the uncapped 20 GB.
    EXPECT_EQ(all.physicalUsedPercent(), 100);
    EXPECT_EQ(all.totalEffectiveMemoryCapacityBytes(), 16 * GB + all.totalVirtualAllocatedBytes());
    EXPECT_EQ(all.totalEffectiveUsedBytes(), 20 * GB + all.totalVirtualUsedBytes());

    struct Token {
        qint64 used;
        const char* text;
    } tokens[] = {
        {150 * GB, "150G"}, {2500 * MB, "2.5G"}, {300 * MB, "300M"}, {999999999, "1000M"}};
    // The unit is chosen before rounding: 999999999 is below 1 GB, so it is shown in M and rounds
    // up to 1000M.
    for (const Token& t : tokens) {
        VexaVirtualMemorySummary s;
        s.swapUsedBytes = t.used;
        EXPECT_EQ(s.compactVirtualUsedToken(), QLatin1String(t.text)) << t.used;
    }
}

// The values lie exactly halfway and have exact binary forms, so printf rounds them to the even
// digit: 2.25 gives 2.2, 100.5 gives 100 and 12.5 gives 12. Rounding half up would give 2.3, 101
// and 13. The last two cases take the path through the swap's size.
TEST(VexaVirtualMemorySummary, CompactTokenRoundsHalfwayValuesAsPrintf)
{
    struct Case {
        qint64 swapUsed;
        qint64 swapTotal;
        const char* expected;
    } cases[] = {
        {2'250'000'000, 0, "2.2G"}, {100'500'000'000, 0, "100G"}, {12'500'000, 0, "12M"},
        {0, 2'250'000'000, "2.2G"}, {0, 12'500'000'000, "12G"},
    };
    for (const Case& c : cases) {
        VexaVirtualMemorySummary s;
        s.swapUsedBytes = c.swapUsed;
        s.swapTotalBytes = c.swapTotal;
        EXPECT_EQ(s.compactVirtualUsedToken(), QString::fromLatin1(c.expected)) << c.expected;
    }
}

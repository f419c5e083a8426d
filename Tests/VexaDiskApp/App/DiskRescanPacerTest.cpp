#include "App/DiskRescanPacer.h"

#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <vector>

using namespace std::chrono_literals;

TEST(DiskRescanPacer, ABurstOfChangesIsServedByFewScansAndItsLastChangeIsScanned)
{
    vexa::test::coreApplication();
    int scans = 0;
    DiskRescanPacer pacer([&] { ++scans; }, 300ms);

    // A first change after a quiet spell is scanned at once, with those that came with it.
    for (int i = 0; i < 10; ++i)
        pacer.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(scans, 1);

    // Changes right after that scan wait for the spacing, all of them for one scan.
    for (int i = 0; i < 10; ++i)
        pacer.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(scans, 1) << "the next scan waits for the spacing";
    EXPECT_TRUE(pacer.isRescanPending()) << "and is not dropped";
    EXPECT_TRUE(QTest::qWaitFor([&] { return scans == 2; }, 5000));
    EXPECT_FALSE(pacer.isRescanPending());

    // Quiet again: no scan without a change, and a change long after is scanned at once.
    QTest::qWait(400);
    EXPECT_EQ(scans, 2);
    pacer.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(scans, 3);
}

TEST(DiskRescanPacer, AChurnThatGoesOnIsScannedLessOftenUntilItStops)
{
    vexa::test::coreApplication();
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> scans;
    DiskRescanPacer pacer([&] { scans.push_back(clock.elapsed()); }, 200ms);

    // Another program changes disks every 50 ms for 3 s.
    qint64 lastChange = 0;
    while (clock.elapsed() < 3000) {
        pacer.changed();
        lastChange = clock.elapsed();
        QTest::qWait(50);
    }
    ASSERT_GE(scans.size(), 3u);
    EXPECT_LE(scans.size(), 9u) << "a fixed spacing would have scanned 15 times";
    for (std::size_t i = 1; i < scans.size(); ++i)
        EXPECT_GE(scans[i] - scans[i - 1], 190) << "scan " << i;
    for (std::size_t i = 3; i < scans.size(); ++i)
        EXPECT_GE(scans[i] - scans[i - 1], 500) << "scan " << i << " is spaced the longest";
    EXPECT_EQ(pacer.currentSpacing(), 600ms);

    // The last change is scanned, within the longest spacing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return scans.back() >= lastChange; }, 5000));
    EXPECT_FALSE(pacer.isRescanPending());

    // A quiet spell ends the churn: the next change is scanned at once, spaced as at first.
    QTest::qWait(250);
    const std::size_t before = scans.size();
    pacer.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(scans.size(), before + 1);
    EXPECT_EQ(pacer.currentSpacing(), 200ms);
}

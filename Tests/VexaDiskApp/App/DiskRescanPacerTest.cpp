#include "App/DiskRescanPacer.h"

#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QTest>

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

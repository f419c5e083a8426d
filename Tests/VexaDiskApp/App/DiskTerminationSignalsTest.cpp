/*
 * Raises each termination signal in the test's own process and checks that it comes out as a Qt
 * signal carrying its number, but only once the event loop runs.
 */
#include "App/DiskTerminationSignals.h"

#include "VexaTestSupport.h"

#include <QSignalSpy>
#include <csignal>

TEST(DiskTerminationSignals, SignalsToEndArriveOnTheEventLoop)
{
    vexa::test::coreApplication();
    DiskTerminationSignals signals;
    QSignalSpy requests(&signals, &DiskTerminationSignals::terminationRequested);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        requests.clear();
        ASSERT_EQ(::raise(number), 0);
        // raise() returns after the handler has run.
        EXPECT_EQ(requests.count(), 0) << "nothing runs inside the handler";
        ASSERT_TRUE(vexa::test::processEventsUntil([&] { return requests.count() == 1; }))
            << number;
        EXPECT_EQ(requests.first().first().toInt(), number);
    }
}

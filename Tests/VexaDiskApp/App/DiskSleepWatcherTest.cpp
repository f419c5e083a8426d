/*
 * Runs DiskSleepWatcher against a fake login manager on a private bus, so that no real sleep or
 * system service is involved. The fake announces sleep (true) and wake (false), which the watcher
 * turns into willSleep and didWake; in the other direction the watcher asks the fake for delay
 * locks, and the fake records each request and counts the locks still held. Both sides talk over
 * the bus, so the tests process events until an expected state is reached rather than check it
 * right after a call.
 */
#include "App/DiskSleepWatcher.h"

#include "FakeLogin.h"
#include "VexaTestBus.h"
#include "VexaTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using vexa::test::processEventsUntil;

namespace {

// Members are destroyed in reverse order, so the private bus, declared first, outlives the fake
// login manager and the connection that use it.
struct LoginFixture {
    vexa::test::PrivateBus bus;
    std::unique_ptr<vexa::test::FakeLogin> login;
    // QDBusConnection has no default constructor; this unconnected one holds the place until
    // start() assigns the real one.
    QDBusConnection watcherBus{QString()};

    // Has to succeed before a test builds its watcher, which takes watcherBus as it is then. The
    // fake and the watcher get separate connections, so they are different senders on the bus, as
    // the login manager and the app are.
    bool start()
    {
        vexa::test::coreApplication();
        if (!bus.isValid())
            return false;
        login = std::make_unique<vexa::test::FakeLogin>(bus.connect(u"login"_s));
        watcherBus = bus.connect(u"app"_s);
        return login->start();
    }
};

} // namespace

TEST(DiskSleepWatcher, AnnouncesSleepAndWakeFromTheLoginManager)
{
    LoginFixture f;
    VEXA_REQUIRE(f.start(), "no private bus: " + f.bus.error().toStdString());
    DiskSleepWatcher watcher(f.watcherBus);
    ASSERT_TRUE(watcher.isListening());
    QSignalSpy sleeps(&watcher, &DiskSleepWatcher::willSleep);
    QSignalSpy wakes(&watcher, &DiskSleepWatcher::didWake);

    f.login->announce(true);
    ASSERT_TRUE(processEventsUntil([&] { return sleeps.count() == 1; }));
    f.login->announce(false);
    ASSERT_TRUE(processEventsUntil([&] { return wakes.count() == 1; }));
    EXPECT_EQ(sleeps.count(), 1);

    // Without a wish for a delay no lock is ever taken.
    EXPECT_TRUE(f.login->locks.isEmpty());

    // Another sender's PrepareForSleep on the same bus is not the login manager's.
    QDBusConnection impostor = f.bus.connect(u"impostor"_s);
    // The path, interface and member are the genuine ones, so only the sender can tell this signal
    // apart. It says sleep while the marker says wake, so the two would be counted by different
    // spies.
    QDBusMessage signal = QDBusMessage::createSignal(
        DiskSleepWatcher::loginPath, DiskSleepWatcher::loginInterface, u"PrepareForSleep"_s);
    signal << true;
    impostor.send(signal);
    f.login->announce(false); // a marker after it
    ASSERT_TRUE(processEventsUntil([&] { return wakes.count() == 2; }));
    EXPECT_EQ(sleeps.count(), 1);
}

TEST(DiskSleepWatcher, HoldsADelayLockUntilTheWorkBeforeSleepIsDone)
{
    LoginFixture f;
    VEXA_REQUIRE(f.start(), "no private bus: " + f.bus.error().toStdString());
    DiskSleepWatcher watcher(f.watcherBus);
    watcher.setHoldsSleepDelay(true);
    // The lock is asked for over the bus, so it is held only once the answer has been processed.
    ASSERT_TRUE(processEventsUntil([&] { return watcher.holdsSleepDelay(); }));
    ASSERT_EQ(f.login->locks.size(), 1);
    // The arguments of logind's Inhibit call in order: what, who, why and mode. Mode delay only
    // postpones sleep, where block would forbid it.
    EXPECT_EQ(f.login->locks.first().arguments,
              (QStringList{u"sleep"_s, u"VexaDisk"_s, u"Ejecting external drives before sleep"_s,
                           u"delay"_s}));
    EXPECT_EQ(f.login->heldLocks(), 1);

    // Sleep: the lock stays until the receiver is done.
    bool released = false;
    const auto whileAsleep = QObject::connect(&watcher, &DiskSleepWatcher::willSleep, [&] {
        EXPECT_EQ(f.login->heldLocks(), 1) << "the lock is held while the work runs";
        // The work ends 100 ms after the slot has returned, so the lock has to last until
        // releaseSleepDelay() and not merely until willSleep has been delivered.
        QTimer::singleShot(100, [&] {
            watcher.releaseSleepDelay();
            released = true;
        });
    });
    f.login->announce(true);
    ASSERT_TRUE(processEventsUntil([&] { return released; }));
    // The slot would otherwise run again at the second sleep below, where no lock is held and its
    // check for one would fail.
    QObject::disconnect(whileAsleep);
    EXPECT_TRUE(processEventsUntil([&] { return f.login->heldLocks() == 0; }));
    EXPECT_FALSE(watcher.holdsSleepDelay());

    // Wake: a new lock for the next sleep.
    f.login->announce(false);
    // locks keeps released entries as well, so the second request makes its size 2 while
    // heldLocks() is 1.
    ASSERT_TRUE(processEventsUntil([&] { return f.login->locks.size() == 2; }));
    ASSERT_TRUE(processEventsUntil([&] { return watcher.holdsSleepDelay(); }));
    EXPECT_EQ(f.login->heldLocks(), 1);

    // No longer wanted: released at once, and not taken again at the next wake.
    watcher.setHoldsSleepDelay(false);
    EXPECT_TRUE(processEventsUntil([&] { return f.login->heldLocks() == 0; }));
    f.login->announce(true);
    f.login->announce(false);
    // The spy still sees the wake announced above, as the signals reach the watcher only when
    // events are processed.
    QSignalSpy wakes(&watcher, &DiskSleepWatcher::didWake);
    ASSERT_TRUE(processEventsUntil([&] { return wakes.count() == 1; }));
    // Leaves time for a wrongly repeated request to arrive; the size staying at 2 shows that there
    // was none.
    QTest::qWait(100);
    EXPECT_EQ(f.login->locks.size(), 2);
}

TEST(DiskSleepWatcher, ALockGrantedAfterItIsNoLongerWantedIsClosedAtOnce)
{
    LoginFixture f;
    VEXA_REQUIRE(f.start(), "no private bus: " + f.bus.error().toStdString());
    DiskSleepWatcher watcher(f.watcherBus);
    watcher.setHoldsSleepDelay(true);
    watcher.setHoldsSleepDelay(false); // before the answer arrives
    // The request is already on its way when the wish is withdrawn, so the fake still records it.
    // The watcher must close the lock it is then granted, or sleep would stay delayed for nobody.
    ASSERT_TRUE(processEventsUntil([&] { return f.login->locks.size() == 1; }));
    EXPECT_TRUE(processEventsUntil([&] { return f.login->heldLocks() == 0; }));
    EXPECT_FALSE(watcher.holdsSleepDelay());
}

TEST(DiskSleepWatcher, ARefusedLockLeavesSleepUndelayed)
{
    LoginFixture f;
    VEXA_REQUIRE(f.start(), "no private bus: " + f.bus.error().toStdString());
    f.login->refuse = true;
    DiskSleepWatcher watcher(f.watcherBus);
    QSignalSpy sleeps(&watcher, &DiskSleepWatcher::willSleep);
    watcher.setHoldsSleepDelay(true);
    f.login->announce(true);
    ASSERT_TRUE(processEventsUntil([&] { return sleeps.count() == 1; }));
    EXPECT_FALSE(watcher.holdsSleepDelay());
    watcher.releaseSleepDelay(); // nothing to release: no harm
}

TEST(DiskSleepWatcher, WithoutABusNothingHappens)
{
    vexa::test::coreApplication();
    // A QDBusConnection made from a name that was never registered is simply not connected.
    DiskSleepWatcher watcher(QDBusConnection(u"no-such-connection"_s));
    EXPECT_FALSE(watcher.isListening());
    watcher.setHoldsSleepDelay(true);
    EXPECT_FALSE(watcher.holdsSleepDelay());
}

#include "App/DiskSleepWatcher.h"

#include "VexaTestBus.h"
#include "VexaTestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <poll.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using vexa::test::processEventsUntil;

namespace {

// Plays the login manager on a private bus: hands out inhibitor locks (pipes whose far end it
// keeps, so it sees when a lock is closed) and announces sleep and wake.
class FakeLogin : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Lock {
        QStringList arguments;
        int farEnd = -1;
        // True once every copy of the lock handed out is closed.
        bool isReleased() const
        {
            pollfd p{farEnd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
        }
    };

    explicit FakeLogin(QDBusConnection bus) : bus_(bus) {}
    ~FakeLogin() override
    {
        for (const Lock& lock : std::as_const(locks))
            ::close(lock.farEnd);
    }

    bool start()
    {
        return bus_.registerObject(DiskSleepWatcher::loginPath, this,
                                   QDBusConnection::ExportScriptableSlots) &&
               bus_.registerService(DiskSleepWatcher::loginService);
    }
    void announce(bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            DiskSleepWatcher::loginPath, DiskSleepWatcher::loginInterface, u"PrepareForSleep"_s);
        signal << start;
        bus_.send(signal);
    }
    int heldLocks() const
    {
        int held = 0;
        for (const Lock& lock : locks)
            held += lock.isReleased() ? 0 : 1;
        return held;
    }

    QList<Lock> locks;
    bool refuse = false;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who,
                                                 const QString& why, const QString& mode)
    {
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, u"not allowed"_s);
            return {};
        }
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        locks.append({{what, who, why, mode}, ends[0]});
        QDBusUnixFileDescriptor handed(ends[1]); // a copy; ours closes now
        ::close(ends[1]);
        return handed;
    }

private:
    QDBusConnection bus_;
};

struct LoginFixture {
    vexa::test::PrivateBus bus;
    std::unique_ptr<FakeLogin> login;
    QDBusConnection watcherBus{QString()};

    bool start()
    {
        vexa::test::coreApplication();
        if (!bus.isValid())
            return false;
        login = std::make_unique<FakeLogin>(bus.connect(u"login"_s));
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
    ASSERT_TRUE(processEventsUntil([&] { return watcher.holdsSleepDelay(); }));
    ASSERT_EQ(f.login->locks.size(), 1);
    EXPECT_EQ(f.login->locks.first().arguments,
              (QStringList{u"sleep"_s, u"VexaDisk"_s, u"Ejecting external drives before sleep"_s,
                           u"delay"_s}));
    EXPECT_EQ(f.login->heldLocks(), 1);

    // Sleep: the lock stays until the receiver is done.
    bool released = false;
    const auto whileAsleep = QObject::connect(&watcher, &DiskSleepWatcher::willSleep, [&] {
        EXPECT_EQ(f.login->heldLocks(), 1) << "the lock is held while the work runs";
        QTimer::singleShot(100, [&] {
            watcher.releaseSleepDelay();
            released = true;
        });
    });
    f.login->announce(true);
    ASSERT_TRUE(processEventsUntil([&] { return released; }));
    QObject::disconnect(whileAsleep);
    EXPECT_TRUE(processEventsUntil([&] { return f.login->heldLocks() == 0; }));
    EXPECT_FALSE(watcher.holdsSleepDelay());

    // Wake: a new lock for the next sleep.
    f.login->announce(false);
    ASSERT_TRUE(processEventsUntil([&] { return f.login->locks.size() == 2; }));
    ASSERT_TRUE(processEventsUntil([&] { return watcher.holdsSleepDelay(); }));
    EXPECT_EQ(f.login->heldLocks(), 1);

    // No longer wanted: released at once, and not taken again at the next wake.
    watcher.setHoldsSleepDelay(false);
    EXPECT_TRUE(processEventsUntil([&] { return f.login->heldLocks() == 0; }));
    f.login->announce(true);
    f.login->announce(false);
    QSignalSpy wakes(&watcher, &DiskSleepWatcher::didWake);
    ASSERT_TRUE(processEventsUntil([&] { return wakes.count() == 1; }));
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
    DiskSleepWatcher watcher(QDBusConnection(u"no-such-connection"_s));
    EXPECT_FALSE(watcher.isListening());
    watcher.setHoldsSleepDelay(true);
    EXPECT_FALSE(watcher.holdsSleepDelay());
}

#include "DiskSleepWatcherTest.moc"

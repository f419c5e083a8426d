/*
 * Exercises a center that spreads named posts between processes over the D-Bus session bus,
 * against the real bus and not a fake. Handlers run when the event loop of their context's thread
 * turns, so a test registers observers, posts, and then pumps events until a counter or list shows
 * the delivery. The names carry the process id, which keeps test programs that share one session
 * bus out of each other's way. The center is one shared object, so observations have to end with
 * their context or token, or handlers would go on using locals of a test that is over.
 */
#include "System/VexaDistributedNotificationCenter.h"

#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

using vexa::test::processEventsUntil;

// Lets pending bus traffic arrive, for checks that something did NOT happen.
void settle()
{
    // A condition cannot show that nothing came, so this turns the event loop for a fixed 300 ms;
    // a stray delivery later than that goes unnoticed.
    QDeadlineTimer deadline(300);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

TEST(VexaDistributedNotificationCenter, ObserversReceiveOnlyTheirNameFromAnyProcess)
{
    vexa::test::coreApplication();
    VEXA_REQUIRE(VexaDistributedNotificationCenter::isAvailable(), "no D-Bus session bus");
    auto& center = VexaDistributedNotificationCenter::shared();
    const QString name =
        QStringLiteral("com.corvanton.test.ping.%1").arg(QCoreApplication::applicationPid());

    QObject context;
    QStringList received, other;
    // A token of 0 stands for no observation, so both must differ from it before the counts below
    // mean anything.
    ASSERT_NE(
        center.addObserver(name, &context, [&](const QString& object) { received << object; }), 0u);
    // This name extends the first, which catches matching by prefix: a post to the shorter name
    // must not arrive here.
    ASSERT_NE(center.addObserver(name + ".other", &context,
                                 [&](const QString& object) { other << object; }),
              0u);

    // From this process...
    ASSERT_TRUE(center.post(name, QStringLiteral("one")));
    // Waiting here fixes the order: the second signal is sent only once the first is in the list.
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));
    // ...and from another one, speaking the wire form directly.
    const auto sent =
        vexa::test::run(QStringLiteral("/usr/bin/dbus-send"),
                        {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                         QStringLiteral("/com/corvanton/Notifications"),
                         QStringLiteral("com.corvanton.Notifications.Posted"),
                         QStringLiteral("string:") + name, QStringLiteral("string:two")});
    // The signal carries two strings, first the name and then the object, so "two" arrives as the
    // object.
    ASSERT_TRUE(sent.ok()) << sent.err.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    // Posting succeeds although nobody observes this name. The counts prove something only after
    // the wait, when a wrongly matched delivery would have come in.
    ASSERT_TRUE(center.post(name + QStringLiteral(".unrelated")));
    settle();
    EXPECT_EQ(received.size(), 2);
    EXPECT_TRUE(other.isEmpty());
}

TEST(VexaDistributedNotificationCenter, ObservationEndsWithItsContextOrToken)
{
    vexa::test::coreApplication();
    VEXA_REQUIRE(VexaDistributedNotificationCenter::isAvailable(), "no D-Bus session bus");
    auto& center = VexaDistributedNotificationCenter::shared();
    const QString name =
        QStringLiteral("com.corvanton.test.end.%1").arg(QCoreApplication::applicationPid());

    // kept is the control: its observer lives for the whole test, so its count reaching 1 shows
    // that the post was delivered and that the two zeros are not due to a silent bus.
    int byToken = 0, byContext = 0, kept = 0;
    QObject keptContext;
    center.addObserver(name, &keptContext, [&](const QString&) { ++kept; });
    QObject tokenContext;
    const quint64 token =
        center.addObserver(name, &tokenContext, [&](const QString&) { ++byToken; });
    {
        // No removeObserver() call here: the end of this scope alone has to end the observation.
        QObject shortLived;
        center.addObserver(name, &shortLived, [&](const QString&) { ++byContext; });
    }
    center.removeObserver(token);
    center.removeObserver(token); // twice is harmless

    ASSERT_TRUE(center.post(name));
    ASSERT_TRUE(processEventsUntil([&] { return kept == 1; }));
    // The kept handler may run before the others would, so a wrong delivery still gets time to
    // show up.
    settle();
    EXPECT_EQ(byToken, 0);
    EXPECT_EQ(byContext, 0);
}

// A post the bus has already handed over for delivery, but which the context's thread has not
// handled yet, must not reach the handler once the context is gone: the handler may refer to
// what went with the context.
TEST(VexaDistributedNotificationCenter, APostOnItsWayIsDroppedWithTheContext)
{
    vexa::test::coreApplication();
    VEXA_REQUIRE(VexaDistributedNotificationCenter::isAvailable(), "no D-Bus session bus");
    auto& center = VexaDistributedNotificationCenter::shared();
    const QString name =
        QStringLiteral("com.corvanton.test.late.%1").arg(QCoreApplication::applicationPid());

    int late = 0, kept = 0;
    QObject keptContext;
    center.addObserver(name, &keptContext, [&](const QString&) { ++kept; });
    // Held by pointer so that it can be destroyed at a chosen moment, after the post and before
    // the event loop turns.
    auto context = std::make_unique<QObject>();
    center.addObserver(name, context.get(), [&](const QString&) { ++late; });
    ASSERT_TRUE(center.post(name));
    QThread::msleep(300); // the bus queues the deliveries meanwhile; none is handled yet
    // msleep() blocks this thread without turning its event loop. A wait that pumps events would
    // run the handler while the context still lives, and late would be 1.
    context.reset();
    ASSERT_TRUE(processEventsUntil([&] { return kept == 1; }));
    settle();
    EXPECT_EQ(late, 0);
}

TEST(VexaDistributedNotificationCenter, HandlersRunOnTheContextThread)
{
    vexa::test::coreApplication();
    VEXA_REQUIRE(VexaDistributedNotificationCenter::isAvailable(), "no D-Bus session bus");
    const QString name =
        QStringLiteral("com.corvanton.test.thread.%1").arg(QCoreApplication::applicationPid());
    QThread worker;
    worker.start();
    QObject context;
    // The handler follows the context to the worker, where start() runs QThread's default event
    // loop; without that loop a delivery would stay queued.
    context.moveToThread(&worker);
    // Written on the worker and read here, hence atomic. It starts as null so that the wait can
    // tell when the handler has run.
    std::atomic<QThread*> ranOn{nullptr};
    VexaDistributedNotificationCenter::shared().addObserver(
        name, &context, [&](const QString&) { ranOn = QThread::currentThread(); });
    ASSERT_TRUE(VexaDistributedNotificationCenter::shared().post(name));
    EXPECT_TRUE(processEventsUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), &worker);
    // The thread must be stopped before the scope ends: context is destroyed first, from this
    // thread, and destroying a QThread that still runs aborts the program.
    worker.quit();
    worker.wait();
}

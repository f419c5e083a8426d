#include "System/VexaDesktopNotifier.h"

#include "VexaTestBus.h"
#include "VexaTestNotifications.h"
#include "VexaTestSupport.h"

using namespace Qt::StringLiterals;
using vexa::test::FakeNotificationService;
using vexa::test::processEventsUntil;

// A name with "<" and "&" reaches the user as written: escaped for a service that reads the body
// as markup, as it is for one that does not.
TEST(VexaDesktopNotifier, TheBodyReachesTheUserAsWritten)
{
    vexa::test::coreApplication();
    const QString body = u"Safely ejected <Photos & Films>."_s;
    const struct {
        QStringList capabilities;
        QString sent;
    } cases[] = {
        {{u"body"_s, u"actions"_s}, body},
        {{u"body"_s, u"body-markup"_s}, u"Safely ejected &lt;Photos &amp; Films&gt;."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities.join(u' ').toStdString());
        vexa::test::PrivateBus bus;
        ASSERT_TRUE(bus.isValid()) << bus.error().toStdString();
        FakeNotificationService service(bus.connect(u"service"_s), c.capabilities);
        ASSERT_TRUE(service.isRegistered());
        VexaDesktopNotifier notifier(bus.connect(u"app"_s), u"VexaDisk"_s, u"app.test"_s);
        QString failed;
        notifier.notify(u"VexaDisk"_s, body, {}, [&](const QString& why) { failed = why; });
        ASSERT_TRUE(processEventsUntil([&] { return !service.sent().isEmpty(); }))
            << failed.toStdString();
        EXPECT_EQ(service.sent().constFirst().body, c.sent);
        EXPECT_EQ(service.sent().constFirst().hints.value(u"desktop-entry"_s).toString(),
                  u"app.test"_s);
        EXPECT_EQ(service.sent().constFirst().appIcon, u"app.test"_s) << "the app's own icon";
    }
}

// Each notification runs its own action, once, with the token of the click, whether the button
// or the notification itself (its default action) is clicked; a notification closed since runs
// none.
TEST(VexaDesktopNotifier, APickedActionRunsWithItsClicksToken)
{
    vexa::test::coreApplication();
    vexa::test::PrivateBus bus;
    ASSERT_TRUE(bus.isValid()) << bus.error().toStdString();
    FakeNotificationService service(bus.connect(u"service"_s));
    VexaDesktopNotifier notifier(bus.connect(u"app"_s), u"VexaDisk"_s, u"app.test"_s);
    QStringList ran;
    for (const QString& drive : {u"A"_s, u"B"_s})
        notifier.notify(u"VexaDisk"_s, drive + u" is busy"_s,
                        {{u"Lock Resolver"_s,
                          [&ran, drive](const QString& token) { ran << drive + u":"_s + token; }}});
    ASSERT_TRUE(processEventsUntil([&] { return service.sent().size() == 2; }));
    EXPECT_EQ(FakeNotificationService::labels(service.sent().at(1)),
              QStringList{u"Lock Resolver"_s});
    EXPECT_EQ(FakeNotificationService::defaultLabel(service.sent().at(1)), u"Lock Resolver"_s);
    ASSERT_TRUE(service.invoke(service.sent().at(1).id, u"Lock Resolver"_s, u"t-1"_s));
    ASSERT_TRUE(processEventsUntil([&] { return !ran.isEmpty(); }));
    // Picked again after it closed: nothing more.
    service.invoke(service.sent().at(1).id, u"Lock Resolver"_s);
    ASSERT_TRUE(service.invokeDefault(service.sent().at(0).id, u"t-2"_s));
    ASSERT_TRUE(processEventsUntil([&] { return ran.size() >= 2; }));
    service.invoke(service.sent().at(0).id, u"Lock Resolver"_s);
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(ran, (QStringList{u"B:t-1"_s, u"A:t-2"_s}));
}

// Notifications of one tag stand for one thing: the next replaces the last in place, also when
// it is sent before the service has answered the last; a withdrawn one goes, also when it is
// withdrawn on its way; those without a tag stand beside each other.
TEST(VexaDesktopNotifier, ATagsNextNotificationReplacesItsLastAndAWithdrawnOneGoes)
{
    vexa::test::coreApplication();
    vexa::test::PrivateBus bus;
    ASSERT_TRUE(bus.isValid()) << bus.error().toStdString();
    FakeNotificationService service(bus.connect(u"service"_s));
    ASSERT_TRUE(service.isRegistered());
    VexaDesktopNotifier notifier(bus.connect(u"app"_s), u"VexaDisk"_s, u"app.test"_s);
    const auto shown = [&] {
        QStringList bodies;
        for (const auto& notification : service.shown())
            bodies << notification.body;
        return bodies;
    };
    notifier.notify(u"VexaDisk"_s, u"A is busy"_s, {}, {}, u"A"_s);
    notifier.notify(u"VexaDisk"_s, u"A was ejected"_s, {}, {}, u"A"_s);
    notifier.notify(u"VexaDisk"_s, u"B is busy"_s, {}, {}, u"B"_s);
    notifier.withdraw(u"B"_s);
    notifier.notify(u"VexaDisk"_s, u"opened"_s);
    notifier.notify(u"VexaDisk"_s, u"opened again"_s);
    ASSERT_TRUE(processEventsUntil([&] {
        return shown() == QStringList{u"A was ejected"_s, u"opened"_s, u"opened again"_s};
    })) << shown().join(u" | "_s).toStdString();
    EXPECT_TRUE(notifier.isShown(u"A"_s));
    EXPECT_FALSE(notifier.isShown(u"B"_s));
    notifier.withdraw(u"A"_s);
    ASSERT_TRUE(processEventsUntil([&] {
        return shown() == QStringList{u"opened"_s, u"opened again"_s};
    })) << shown().join(u" | "_s).toStdString();
    // Shown anew once withdrawn.
    notifier.notify(u"VexaDisk"_s, u"A is busy again"_s, {}, {}, u"A"_s);
    ASSERT_TRUE(processEventsUntil([&] { return shown().size() == 3; }));
    EXPECT_EQ(shown().constLast(), u"A is busy again"_s);
}

// A notification that tells of what others told (a run's, of the drives it covers) takes the
// place of the first of them still shown, in place, and the others go; the same the other way
// round. withdrawAll() takes every notification shown off the desktop, those without a tag too.
TEST(VexaDesktopNotifier, ANotificationTakesThePlaceOfThoseItOvertakesAndAllGoAtTheEnd)
{
    vexa::test::coreApplication();
    vexa::test::PrivateBus bus;
    ASSERT_TRUE(bus.isValid()) << bus.error().toStdString();
    FakeNotificationService service(bus.connect(u"service"_s));
    ASSERT_TRUE(service.isRegistered());
    VexaDesktopNotifier notifier(bus.connect(u"app"_s), u"VexaDisk"_s, u"app.test"_s);
    const auto shown = [&] {
        QStringList bodies;
        for (const auto& notification : service.shown())
            bodies << notification.body;
        bodies.sort();
        return bodies;
    };
    const auto idOf = [&](const QString& body) {
        for (const auto& notification : service.shown())
            if (notification.body == body)
                return notification.id;
        return 0u;
    };
    notifier.notify(u"VexaDisk"_s, u"A is busy"_s, {}, {}, u"A"_s);
    notifier.notify(u"VexaDisk"_s, u"B is busy"_s, {}, {}, u"B"_s);
    notifier.notify(u"VexaDisk"_s, u"C was ejected"_s, {}, {}, u"C"_s);
    ASSERT_TRUE(processEventsUntil([&] { return shown().size() == 3; }));
    const uint placeOfA = service.sent().at(0).id;

    notifier.notify(u"VexaDisk"_s, u"A and B not ejected"_s, {}, {}, u"all"_s,
                    {u"A"_s, u"B"_s, u"gone"_s});
    ASSERT_TRUE(processEventsUntil([&] {
        return shown() == QStringList{u"A and B not ejected"_s, u"C was ejected"_s};
    })) << shown().join(u" | "_s).toStdString();
    EXPECT_EQ(idOf(u"A and B not ejected"_s), placeOfA);
    EXPECT_FALSE(notifier.isShown(u"A"_s));
    EXPECT_FALSE(notifier.isShown(u"B"_s));
    EXPECT_TRUE(notifier.isShown(u"all"_s));

    notifier.notify(u"VexaDisk"_s, u"A is busy again"_s, {}, {}, u"A"_s, {u"all"_s});
    ASSERT_TRUE(processEventsUntil([&] {
        return shown() == QStringList{u"A is busy again"_s, u"C was ejected"_s};
    })) << shown().join(u" | "_s).toStdString();
    EXPECT_EQ(idOf(u"A is busy again"_s), placeOfA);
    EXPECT_FALSE(notifier.isShown(u"all"_s));

    // Two without a tag; the first one's action is picked once both are shown (their answers
    // have reached the app before the service's word of the pick), which takes it away.
    bool picked = false;
    notifier.notify(u"VexaDisk"_s, u"opened"_s,
                    {{u"Open"_s, [&](const QString&) { picked = true; }}});
    notifier.notify(u"VexaDisk"_s, u"opened again"_s);
    ASSERT_TRUE(processEventsUntil([&] { return shown().size() == 4; }));
    ASSERT_TRUE(service.invoke(service.sent().at(service.sent().size() - 2).id, u"Open"_s));
    ASSERT_TRUE(processEventsUntil([&] { return picked; }));
    notifier.withdrawAll();
    EXPECT_TRUE(processEventsUntil([&] { return shown().isEmpty(); }))
        << shown().join(u" | "_s).toStdString();
    EXPECT_FALSE(notifier.isShown(u"A"_s));
}

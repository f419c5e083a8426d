/*
 * Exercises the one process-wide notification center: a post reaches the observers of its name,
 * directly on the same thread and through the event loop of the observer's thread otherwise. An
 * observer lasts until it is disconnected or its context object dies. Each test posts under names
 * of its own, as the center is shared between them.
 */
#include "Utilities/VexaNotificationCenter.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

TEST(VexaNotificationCenter, DeliversByNameSynchronouslyOnThePostingThread)
{
    auto& center = VexaNotificationCenter::shared();
    QObject context;
    QList<QVariant> objects;
    QVariantMap info;
    const auto connection =
        center.observe(QStringLiteral("com.corvanton.test.a"), &context,
                       [&](const QVariant& object, const QVariantMap& userInfo) {
                           objects << object;
                           info = userInfo;
                       });
    center.post(QStringLiteral("com.corvanton.test.a"), 7, {{QStringLiteral("k"), true}});
    // Nobody observes this name, so 8 must not turn up in the list.
    center.post(QStringLiteral("com.corvanton.test.b"), 8);
    // No event loop runs in this test, so the 7 can be here only if post() called the observer
    // before it returned.
    EXPECT_EQ(objects, QList<QVariant>{QVariant(7)});
    EXPECT_EQ(info.value(QStringLiteral("k")), QVariant(true));

    QObject::disconnect(connection);
    center.post(QStringLiteral("com.corvanton.test.a"), 9);
    EXPECT_EQ(objects.size(), 1);
}

TEST(VexaNotificationCenter, ObserversEndWithTheirContext)
{
    int calls = 0;
    {
        QObject context;
        VexaNotificationCenter::shared().observe(
            QStringLiteral("com.corvanton.test.c"), &context,
            [&](const QVariant&, const QVariantMap&) { ++calls; });
        VexaNotificationCenter::shared().post(QStringLiteral("com.corvanton.test.c"));
    }
    VexaNotificationCenter::shared().post(QStringLiteral("com.corvanton.test.c"));
    EXPECT_EQ(calls, 1);
}

TEST(VexaNotificationCenter, PostsFromOtherThreadsReachTheObserversThread)
{
    // QCoreApplication keeps using argc and argv, so they are declared first and outlive it.
    int argc = 1;
    char name[] = "notifier-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QObject context;
    QThread* ranOn = nullptr;
    // The context belongs to the test's thread, so the call waits until exec() below processes it;
    // quit() then ends that loop.
    VexaNotificationCenter::shared().observe(QStringLiteral("com.corvanton.test.d"), &context,
                                             [&](const QVariant&, const QVariantMap&) {
                                                 ranOn = QThread::currentThread();
                                                 QCoreApplication::quit();
                                             });
    QThread* poster = QThread::create(
        [] { VexaNotificationCenter::shared().post(QStringLiteral("com.corvanton.test.d")); });
    poster->start();
    QTimer::singleShot(5000, &app, &QCoreApplication::quit); // never hang on a lost post
    QCoreApplication::exec();
    // A QThread must have finished before it is deleted.
    poster->wait();
    delete poster;
    // If the timeout ended the loop, ranOn is still null and this fails.
    EXPECT_EQ(ranOn, QThread::currentThread());
}

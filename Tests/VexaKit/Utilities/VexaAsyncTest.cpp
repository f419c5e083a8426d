#include "Utilities/VexaAsync.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {

struct App {
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// Spins the event loop until `done` holds or a generous limit passes.
template <typename Pred> bool spinUntil(Pred done, int rounds = 5000)
{
    QEventLoop loop;
    for (int i = 0; i < rounds && !done(); ++i) {
        loop.processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

} // namespace

TEST(VexaAsync, WorkRunsOffTheContextThreadAndResultComesBackOnIt)
{
    App app;
    QObject context;
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    int value = 0;
    VexaAsync::run(
        &context,
        [&] {
            workThread = QThread::currentThread();
            return 41 + 1;
        },
        [&](int result) {
            doneThread = QThread::currentThread();
            value = result;
        });
    ASSERT_TRUE(spinUntil([&] { return value != 0; }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(workThread, app.app.thread());
    EXPECT_EQ(doneThread, app.app.thread());
}

TEST(VexaAsync, VoidAndMoveOnlyResults)
{
    App app;
    QObject context;
    bool voidDone = false;
    std::unique_ptr<int> moved;
    VexaAsync::run(
        &context, [] {}, [&] { voidDone = true; });
    VexaAsync::run(
        &context, [] { return std::make_unique<int>(7); },
        [&](std::unique_ptr<int> p) { moved = std::move(p); });
    ASSERT_TRUE(spinUntil([&] { return voidDone && moved; }));
    EXPECT_EQ(*moved, 7);
}

TEST(VexaAsync, ExceptionReachesTheFailureHandlerNotDone)
{
    App app;
    QObject context;
    bool doneCalled = false;
    QString message;
    bool voidFailed = false;
    VexaAsync::run(
        &context, []() -> int { throw std::runtime_error("disk gone"); },
        [&](int) { doneCalled = true; },
        [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::runtime_error& e) {
                message = QString::fromUtf8(e.what());
            }
        });
    VexaAsync::run(
        &context, [] { throw std::runtime_error("void work"); }, [&] { doneCalled = true; },
        [&](std::exception_ptr) { voidFailed = true; });
    spinUntil([&] { return !message.isEmpty() && voidFailed; });
    EXPECT_TRUE(voidFailed);
    EXPECT_EQ(message, QStringLiteral("disk gone"));
    EXPECT_FALSE(doneCalled);
}

TEST(VexaAsync, NothingRunsForADestroyedContext)
{
    App app;
    std::atomic<bool> release{false};
    std::atomic<bool> workFinished{false};
    bool doneCalled = false;
    auto context = std::make_unique<QObject>();
    VexaAsync::run(
        context.get(),
        [&] {
            while (!release)
                QThread::msleep(1);
            workFinished = true;
            return 1;
        },
        [&](int) { doneCalled = true; });
    context.reset();
    release = true;
    ASSERT_TRUE(spinUntil([&] { return workFinished.load(); }));
    spinUntil([] { return false; }, 50); // let any queued continuation run
    EXPECT_FALSE(doneCalled);
}

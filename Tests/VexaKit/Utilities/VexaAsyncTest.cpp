#include "Utilities/VexaAsync.h"

#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPromise>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {

// The process's one application object: one made and destroyed per test would leave Qt's
// global thread pool gone for the tests after it.
struct App {
    QCoreApplication& app = vexa::test::coreApplication();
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

// Watches a future whose promise is dropped unfinished (which cancels it) and tells whether
// `failed` got Canceled while `done` never ran.
template <typename Result> bool droppedPromiseReachesFailedAsCanceled()
{
    QObject context;
    auto promise = std::make_unique<QPromise<Result>>();
    promise->start();
    bool doneCalled = false;
    bool canceled = false;
    const QFuture<void> handled = VexaAsync::watch(
        &context, promise->future(), [&](auto&&...) { doneCalled = true; },
        [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const VexaAsync::Canceled&) {
                canceled = true;
            } catch (...) {
            }
        });
    promise.reset();
    return spinUntil([&] { return handled.isFinished(); }) && canceled && !doneCalled;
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

TEST(VexaAsync, WorkGivenAPoolRunsThereAndComesBackTheSameWay)
{
    App app;
    QObject context;
    QThreadPool pool;
    QSemaphore release;
    std::atomic<QThread*> workThread = nullptr;
    QThread* doneThread = nullptr;
    int value = 0;
    QString error;
    VexaAsync::runOn(
        &pool, &context,
        [&] {
            workThread = QThread::currentThread();
            release.acquire();
            return 42;
        },
        [&](int result) {
            doneThread = QThread::currentThread();
            value = result;
        },
        [](std::exception_ptr) {});
    ASSERT_TRUE(spinUntil([&] { return workThread.load() != nullptr; }));
    EXPECT_EQ(pool.activeThreadCount(), 1) << "the work holds a thread of the pool it was given";
    release.release();
    ASSERT_TRUE(spinUntil([&] { return value != 0; }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(workThread.load(), app.app.thread());
    EXPECT_EQ(doneThread, app.app.thread());

    VexaAsync::runOn(
        &pool, &context, []() -> int { throw std::runtime_error("no image"); }, [](int) {},
        [&](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::runtime_error& e) {
                error = QString::fromUtf8(e.what());
            }
        });
    ASSERT_TRUE(spinUntil([&] { return !error.isEmpty(); }));
    EXPECT_EQ(error, QStringLiteral("no image"));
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

// The context may go while the work runs, or after the work has finished but before its
// result was handed over; either way nothing runs and the returned future ends canceled.
TEST(VexaAsync, NothingRunsForADestroyedContext)
{
    App app;
    for (const bool workFinishesFirst : {false, true}) {
        SCOPED_TRACE(workFinishesFirst ? "context destroyed after the work"
                                       : "context destroyed during the work");
        std::atomic<bool> release{false};
        std::atomic<bool> workFinished{false};
        bool doneCalled = false;
        bool failedCalled = false;
        auto context = std::make_unique<QObject>();
        const QFuture<void> handled = VexaAsync::run(
            context.get(),
            [&] {
                while (!release)
                    QThread::msleep(1);
                workFinished = true;
                return 1;
            },
            [&](int) { doneCalled = true; }, [&](std::exception_ptr) { failedCalled = true; });
        if (workFinishesFirst) {
            release = true;
            while (!workFinished)
                QThread::msleep(1);
            QThread::msleep(20); // let the pool report the result (no events handled meanwhile)
        }
        context.reset();
        release = true;
        ASSERT_TRUE(spinUntil([&] { return workFinished.load() && handled.isFinished(); }));
        spinUntil([] { return false; }, 50); // let any queued continuation run
        EXPECT_FALSE(doneCalled);
        EXPECT_FALSE(failedCalled);
        EXPECT_TRUE(handled.isCanceled());
    }
}

TEST(VexaAsync, ReturnedFutureFinishesAfterTheHandler)
{
    App app;
    QObject context;
    bool doneCalled = false;
    const QFuture<void> handled = VexaAsync::run(
        &context, [] { return 5; }, [&](int) { doneCalled = true; });
    ASSERT_TRUE(spinUntil([&] { return handled.isFinished(); }));
    EXPECT_TRUE(doneCalled);
    EXPECT_FALSE(handled.isCanceled());
}

// A handler may end its context's life (a dialog closing itself, say).
TEST(VexaAsync, DoneMayDestroyItsContext)
{
    App app;
    auto* context = new QObject;
    bool destroyed = false;
    QObject::connect(context, &QObject::destroyed, [&] { destroyed = true; });
    const QFuture<void> handled = VexaAsync::run(
        context, [] { return 1; }, [&](int) { delete context; });
    ASSERT_TRUE(spinUntil([&] { return handled.isFinished(); }));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(handled.isCanceled());
}

// Work already under way, such as a network reply, that ends canceled without an error has no
// result: the failure handler hears of it.
TEST(VexaAsync, AWatchedFutureCanceledWithoutAnErrorReachesTheFailureHandler)
{
    App app;
    EXPECT_TRUE(droppedPromiseReachesFailedAsCanceled<int>());
    EXPECT_TRUE(droppedPromiseReachesFailedAsCanceled<void>());
}

// A context living on a thread of its own gets its result there, also when run() is called
// from another thread.
TEST(VexaAsync, ResultComesBackOnTheContextsOwnThread)
{
    App app;
    QThread other;
    other.start();
    auto* context = new QObject;
    context->moveToThread(&other);
    std::atomic<QThread*> doneThread{nullptr};
    VexaAsync::run(
        context, [] { return 3; }, [&](int) { doneThread = QThread::currentThread(); });
    ASSERT_TRUE(spinUntil([&] { return doneThread.load() != nullptr; }));
    EXPECT_EQ(doneThread.load(), &other);
    // Deleted on its own thread before that thread stops (a queued call still pending when the
    // thread quits is dropped, and the context with it).
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    other.quit();
    other.wait();
}

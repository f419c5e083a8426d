#pragma once

#include <QDebug>
#include <QException>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The one way long work leaves the GUI thread and comes back:
//
//   VexaAsync::run(this, [disks] { return engine.ejectAll(disks); },
//                  [this](EjectAllResult result) { showToast(result); },
//                  [this](std::exception_ptr error) { showError(error); });
//
// `work` runs on Qt's global thread pool. `done` (with the work's result, or with nothing when
// the work returns void) then runs on the thread of `context`, usually the GUI thread; when
// `work` throws, `failed` runs there instead with the exception. Nothing runs there once
// `context` is destroyed. Without a `failed` handler an exception is reported with qWarning.
namespace VexaAsync {

// What `failed` gets for work that was canceled without an error of its own.
struct Canceled : std::exception {
    const char* what() const noexcept override { return "Operation canceled"; }
};

namespace detail {

inline void warnUnhandled(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("VexaAsync: unhandled error in background work: %s", e.what());
    } catch (...) {
        qWarning("VexaAsync: unhandled error in background work");
    }
}

// QtConcurrent wraps an exception that is not a QException into QUnhandledException; the
// handler gets the work's own exception back.
inline std::exception_ptr unwrap(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception())
            return wrapped.exception();
    } catch (...) {
    }
    return error;
}

// Hands the finished work's result, or its exception, to the handlers. A future canceled
// without an exception has no result to take.
template <typename Result, typename Done, typename Failed>
void deliver(QFuture<Result>& future, Done& done, Failed& failed)
{
    try {
        future.waitForFinished(); // rethrows the work's exception
    } catch (...) {
        failed(unwrap(std::current_exception()));
        return;
    }
    if (future.isCanceled()) {
        failed(std::make_exception_ptr(Canceled()));
        return;
    }
    if constexpr (std::is_void_v<Result>)
        done();
    else
        done(future.takeResult());
}

} // namespace detail

// Hands the result of `future`, work already under way (a network reply, say), to `done` or
// `failed` on the thread of `context`, the way run() hands over its work's. A future that ends
// canceled without an exception reaches `failed` with `Canceled`. The returned future finishes
// once `done` or `failed` has run, or, canceled, once `context` is gone without either having
// run.
template <typename Result, typename Done, typename Failed>
QFuture<void> watch(QObject* context, QFuture<Result> future, Done&& done, Failed&& failed)
{
    auto handled = std::make_shared<QPromise<void>>();
    handled->start();
    QFuture<void> handledFuture = handled->future();
    // The watcher is a child of `context`: it goes with the context, and its connection with
    // it, so nothing runs once the context is gone (whatever the build type; Qt's own
    // then(context, ...) asserts in that case in debug builds). The handlers then run in an
    // event of the context's own, not inside the watcher's signal, so they may delete the
    // context; should the context go before that event, the event goes with it.
    auto start = [context, future, handled, done = std::forward<Done>(done),
                  failed = std::forward<Failed>(failed)]() mutable {
        auto* watcher = new QFutureWatcher<Result>(context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                         [context, watcher, future, handled, done = std::move(done),
                          failed = std::move(failed)]() mutable {
                             watcher->deleteLater();
                             QMetaObject::invokeMethod(
                                 context,
                                 [future, handled, done = std::move(done),
                                  failed = std::move(failed)]() mutable {
                                     detail::deliver(future, done, failed);
                                     handled->finish();
                                 },
                                 Qt::QueuedConnection);
                         });
        watcher->setFuture(future);
    };
    if (context->thread() == QThread::currentThread())
        start();
    else // the watcher must be made on the context's thread; dropped if the context goes first
        QMetaObject::invokeMethod(context, std::move(start), Qt::QueuedConnection);
    return handledFuture;
}

// The returned future finishes once `done` or `failed` has run, or, canceled, once `context`
// is gone without either having run.
template <typename Work, typename Done, typename Failed>
QFuture<void> run(QObject* context, Work&& work, Done&& done, Failed&& failed)
{
    return watch(context, QtConcurrent::run(std::forward<Work>(work)), std::forward<Done>(done),
                 std::forward<Failed>(failed));
}

// A pool the application does not wait for as it ends, for runOn(): work still under way at
// exit (a read on a mount that hangs) ends with the process. An idle pool keeps no threads, as
// the global pool. Never destroyed.
inline QThreadPool* unwaitedPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setExpiryTimeout(2000);
        return p;
    }();
    return pool;
}

// run() with the work on `pool` instead of the global pool. The application waits for the
// global pool's work as it ends; work that may not end soon (reading a file on a mount that
// hangs) goes to a pool of its own, which the application does not wait for.
template <typename Work, typename Done, typename Failed>
QFuture<void> runOn(QThreadPool* pool, QObject* context, Work&& work, Done&& done, Failed&& failed)
{
    return watch(context, QtConcurrent::run(pool, std::forward<Work>(work)),
                 std::forward<Done>(done), std::forward<Failed>(failed));
}

template <typename Work, typename Done>
QFuture<void> run(QObject* context, Work&& work, Done&& done)
{
    return run(context, std::forward<Work>(work), std::forward<Done>(done),
               [](std::exception_ptr error) { detail::warnUnhandled(error); });
}

} // namespace VexaAsync

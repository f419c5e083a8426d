#pragma once

#include <QDebug>
#include <QException>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThread>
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

// Hands the finished work's result, or its exception, to the handlers.
template <typename Result, typename Done, typename Failed>
void deliver(QFuture<Result>& future, Done& done, Failed& failed)
{
    if constexpr (std::is_void_v<Result>) {
        try {
            future.waitForFinished(); // rethrows the work's exception
        } catch (...) {
            failed(unwrap(std::current_exception()));
            return;
        }
        done();
    } else {
        std::optional<Result> value;
        try {
            value.emplace(future.takeResult());
        } catch (...) {
            failed(unwrap(std::current_exception()));
            return;
        }
        done(std::move(*value));
    }
}

} // namespace detail

// The returned future finishes once `done` or `failed` has run, or, canceled, once `context`
// is gone without either having run.
template <typename Work, typename Done, typename Failed>
QFuture<void> run(QObject* context, Work&& work, Done&& done, Failed&& failed)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    auto handled = std::make_shared<QPromise<void>>();
    handled->start();
    QFuture<void> handledFuture = handled->future();
    QFuture<Result> future = QtConcurrent::run(std::forward<Work>(work));
    // The watcher is a child of `context`: it goes with the context, and its connection with
    // it, so nothing runs once the context is gone (whatever the build type; Qt's own
    // then(context, ...) asserts in that case in debug builds). The handlers then run in an
    // event of the context's own, not inside the watcher's signal, so they may delete the
    // context; should the context go before that event, the event goes with it.
    auto watch = [context, future, handled, done = std::forward<Done>(done),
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
        watch();
    else // the watcher must be made on the context's thread; dropped if the context goes first
        QMetaObject::invokeMethod(context, std::move(watch), Qt::QueuedConnection);
    return handledFuture;
}

template <typename Work, typename Done>
QFuture<void> run(QObject* context, Work&& work, Done&& done)
{
    return run(context, std::forward<Work>(work), std::forward<Done>(done),
               [](std::exception_ptr error) { detail::warnUnhandled(error); });
}

} // namespace VexaAsync

#pragma once

#include <QDebug>
#include <QException>
#include <QFuture>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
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

} // namespace detail

template <typename Work, typename Done, typename Failed>
QFuture<void> run(QObject* context, Work&& work, Done&& done, Failed&& failed)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    QFuture<Result> future = QtConcurrent::run(std::forward<Work>(work));
    return future.then(context, [done = std::forward<Done>(done),
                                 failed = std::forward<Failed>(failed)](QFuture<Result> f) mutable {
        if constexpr (std::is_void_v<Result>) {
            try {
                f.waitForFinished(); // rethrows the work's exception
            } catch (...) {
                failed(detail::unwrap(std::current_exception()));
                return;
            }
            done();
        } else {
            std::optional<Result> value;
            try {
                value.emplace(f.takeResult());
            } catch (...) {
                failed(detail::unwrap(std::current_exception()));
                return;
            }
            done(std::move(*value));
        }
    });
}

template <typename Work, typename Done>
QFuture<void> run(QObject* context, Work&& work, Done&& done)
{
    return run(context, std::forward<Work>(work), std::forward<Done>(done),
               [](std::exception_ptr error) { detail::warnUnhandled(error); });
}

} // namespace VexaAsync

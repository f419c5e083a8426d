#pragma once

// Helpers shared by the view model's source files.

#include "Utilities/VexaAsync.h"
#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <functional>
#include <memory>

#include "System/VexaProcessCancellation.h"

namespace detail {

// The token of one action's tools, cancelled by itself `milliseconds` from now; the worker
// makes it its thread's token (VexaProcessCancellationScope) while it runs the engines.
inline std::shared_ptr<VexaProcessCancellation> deadlineToken(qint64 milliseconds)
{
    auto token = std::make_shared<VexaProcessCancellation>();
    token->setDeadline(milliseconds);
    return token;
}

// Hands calls from worker threads to the view model's thread, in the order they were posted.
// Once detached (the view model is going away) nothing more is posted.
class DiskStudioRelay {
public:
    explicit DiskStudioRelay(QObject* target) : target_(target) {}

    void post(std::function<void()> call)
    {
        QMutexLocker locker(&lock_);
        if (target_)
            QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
    }
    void detach()
    {
        QMutexLocker locker(&lock_);
        target_ = nullptr;
    }

private:
    QMutex lock_;
    QObject* target_;
};

// The future an action returns, finished by the action's last step. Should the action never get
// there (its view model destroyed), the future ends cancelled.
class DiskStudioCompletion {
public:
    DiskStudioCompletion() : promise_(std::make_shared<QPromise<void>>()) { promise_->start(); }

    QFuture<void> future() const { return promise_->future(); }
    void finish() const { promise_->finish(); }
    // Finishes once `step` has finished, on the thread of `context`; should `context` go first,
    // the future ends cancelled with the promise.
    void finishAfter(QFuture<void> step, QObject* context) const
    {
        const auto finish = [promise = promise_] { promise->finish(); };
        VexaAsync::watch(context, std::move(step), finish,
                         [finish](std::exception_ptr) { finish(); });
    }

    static QFuture<void> finished() { return QtFuture::makeReadyFuture(); }

private:
    std::shared_ptr<QPromise<void>> promise_;
};

} // namespace detail

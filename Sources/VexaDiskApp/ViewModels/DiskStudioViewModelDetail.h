#pragma once

// Helpers shared by the view model's source files.

#include "Utilities/VexaAsync.h"
#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <functional>
#include <memory>
#include <vector>

#include "System/VexaProcessCancellation.h"

namespace detail {

// The tokens of the actions' tools while any of them is in use, process-wide: quitting ends
// every tool that runs at once (endAll).
class DiskStudioTokens {
public:
    static std::shared_ptr<VexaProcessCancellation> make()
    {
        auto token = std::make_shared<VexaProcessCancellation>();
        QMutexLocker locker(&lock());
        std::erase_if(live(), [](const std::weak_ptr<VexaProcessCancellation>& known) {
            return known.expired();
        });
        live().push_back(token);
        return token;
    }
    static void endAll()
    {
        std::vector<std::shared_ptr<VexaProcessCancellation>> running;
        {
            QMutexLocker locker(&lock());
            for (const std::weak_ptr<VexaProcessCancellation>& known : live())
                if (auto token = known.lock())
                    running.push_back(std::move(token));
        }
        // Outside the lock: a cancel signals the token's child.
        for (const std::shared_ptr<VexaProcessCancellation>& token : running)
            token->cancel();
    }

private:
    static QMutex& lock()
    {
        static QMutex mutex;
        return mutex;
    }
    static std::vector<std::weak_ptr<VexaProcessCancellation>>& live()
    {
        static std::vector<std::weak_ptr<VexaProcessCancellation>> tokens;
        return tokens;
    }
};

// The token of one action's tools, cancelled by itself `milliseconds` from now; the worker
// makes it its thread's token (VexaProcessCancellationScope) while it runs the engines.
inline std::shared_ptr<VexaProcessCancellation> deadlineToken(qint64 milliseconds)
{
    auto token = DiskStudioTokens::make();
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

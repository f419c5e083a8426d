#pragma once

#include <QDeadlineTimer>
#include <QMutex>
#include <atomic>
#include <memory>

namespace detail {
class VexaProcessChild;
}

// A cancellation token shared between whoever may cancel and the work that watches it. The
// process runner terminates its child when the token is cancelled; long loops read
// isCancelled() between their steps. Once cancelled, a token stays cancelled.
// Every member may be called from any thread.
class VexaProcessCancellation {
public:
    VexaProcessCancellation() = default;
    VexaProcessCancellation(const VexaProcessCancellation&) = delete;
    VexaProcessCancellation& operator=(const VexaProcessCancellation&) = delete;

    // True once cancel() was called or the deadline has passed.
    bool isCancelled() const;
    // Sets the flag and sends the attached child, when it still runs, a terminate request.
    // Calling it again is harmless.
    void cancel();
    // Cancels the token by itself `milliseconds` from now (a time limit for work that may never
    // end: a tool waiting on a file system that does not answer). The process runner looks at
    // the clock while its child runs.
    void setDeadline(qint64 milliseconds);
    // Cancels the token as cancel() does, from a signal handler: it only marks the token (no
    // lock, nothing allocated); the cancel takes effect, the child's terminate request too, when
    // the token is next looked at (the process runner looks while its child runs).
    void cancelFromSignalHandler() noexcept { requested_.store(true, std::memory_order_relaxed); }
    // Whether the token was cancelled by its deadline rather than by cancel().
    bool hasTimedOut() const;
    // Remembers the child without keeping it alive; terminates it at once when the token is
    // already cancelled.
    void attach(const std::shared_ptr<detail::VexaProcessChild>& process);

private:
    // Under the lock: cancels a token whose deadline has passed, or that a signal handler
    // cancelled.
    void checkDeadline() const;

    mutable QMutex lock_;
    mutable bool cancelled_ = false;
    mutable bool timedOut_ = false;
    std::atomic<bool> requested_{false}; // by a signal handler
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};
    std::weak_ptr<detail::VexaProcessChild> process_;
};

// Makes `token` the calling thread's token for as long as it lives: every tool the process
// runner starts on this thread meanwhile watches it too, besides a token the call passes
// itself. So the work of one screen action (a disk tool run, a lock scan) is given a deadline
// and can be stopped without each layer in between passing the token on. Scopes nest; the
// inner one stands until it ends.
class VexaProcessCancellationScope {
public:
    explicit VexaProcessCancellationScope(VexaProcessCancellation* token);
    ~VexaProcessCancellationScope();
    VexaProcessCancellationScope(const VexaProcessCancellationScope&) = delete;
    VexaProcessCancellationScope& operator=(const VexaProcessCancellationScope&) = delete;

    // The calling thread's token; none outside every scope.
    static VexaProcessCancellation* current();

private:
    VexaProcessCancellation* outer_;
};

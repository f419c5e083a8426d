#pragma once

#include <QMutex>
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

    bool isCancelled() const;
    // Sets the flag and sends the attached child, when it still runs, a terminate request.
    // Calling it again is harmless.
    void cancel();
    // Remembers the child without keeping it alive; terminates it at once when the token is
    // already cancelled.
    void attach(const std::shared_ptr<detail::VexaProcessChild>& process);

private:
    mutable QMutex lock_;
    bool cancelled_ = false;
    std::weak_ptr<detail::VexaProcessChild> process_;
};

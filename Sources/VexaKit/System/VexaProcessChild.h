#pragma once

#include <QMutex>
#include <sys/types.h>

namespace detail {

// A child started by the process runner, as the runner and a cancellation token share it. The
// child leads a process group of its own, and a signal goes to that whole group. It is sent only
// while the child has not been reaped: until then its pid, and so its group's id, cannot be
// taken by another process, so a late terminate request can never reach a stranger.
class VexaProcessChild {
public:
    explicit VexaProcessChild(pid_t pid) : pid_(pid) {}
    VexaProcessChild(const VexaProcessChild&) = delete;
    VexaProcessChild& operator=(const VexaProcessChild&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // Sends the group SIGTERM while the child is still running; does nothing after it has ended.
    void terminate();
    // Sends the group SIGKILL while the child is still running.
    void kill();
    // Sends SIGKILL to what is left of the group of a child that has ended but is not reaped
    // yet (processes it started and left behind).
    void killLeftovers();
    // Called by the runner once the child has ended and before it is reaped.
    void markEnded();

private:
    void signal(int signalNumber);

    mutable QMutex mutex_;
    const pid_t pid_;
    bool ended_ = false;
};

} // namespace detail

#pragma once

#include <QMutex>
#include <sys/types.h>

namespace detail {

// A child started by the process runner, as the runner and a cancellation token share it.
// The pid is signalled only while the child has not been reaped, so a late terminate request
// can never reach another process that reuses the pid.
class VexaProcessChild {
public:
    explicit VexaProcessChild(pid_t pid) : pid_(pid) {}
    VexaProcessChild(const VexaProcessChild&) = delete;
    VexaProcessChild& operator=(const VexaProcessChild&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;
    // Sends SIGTERM while the child is still running; does nothing after it has ended.
    void terminate();
    // Sends SIGKILL while the child is still running.
    void kill();
    // Called by the runner once the child has ended and before it is reaped.
    void markEnded();

private:
    void signal(int signalNumber);

    mutable QMutex mutex_;
    const pid_t pid_;
    bool ended_ = false;
};

} // namespace detail

#pragma once

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace detail {

// Process file descriptors through the raw system calls. glibc's own wrappers are not usable
// from C++ on every Debian 12 point release (early 2.36 builds declare them without C
// linkage), and the kernel call is all they do anyway.

// A pidfd for `pid`, or -1 with errno set (ENOSYS where the kernel has none).
inline int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Sends `signal` to the process behind `pidfd`; false (errno set) when it could not.
inline bool pidfdSendSignal(int pidfd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
    (void)pidfd;
    (void)signal;
    errno = ENOSYS;
    return false;
#endif
}

} // namespace detail

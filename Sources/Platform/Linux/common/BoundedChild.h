#pragma once

// Asking a file system something that may never be answered (a FUSE daemon that hangs, a
// network file system whose server went) without waiting for it. Header only, plain C++.
//
// The question is asked by a forked child, never by a thread: a thread stuck in an
// uninterruptible wait keeps its whole process from exiting, and whoever waits for this program
// to end would wait too. The parent waits for the answer up to a deadline, then kills the child
// and reaps it if it can (one stuck in the kernel ends when the file system lets it go, and is
// then init's). The child holds no descriptor of the parent's standard streams: a reader waiting
// for their end does not wait for the child.

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vexa::bounded {

// A monotonic clock in milliseconds.
inline long long nowMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Reaps `child` if it has ended or ends within a moment; never waits longer.
inline void reapSoon(pid_t child)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const pid_t done = ::waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        ::usleep(5000);
    }
}

// What `question()` (run in a forked child; it returns the answer as text) answers within
// `deadlineMs`; nothing when the child does not answer in time (it is killed) or cannot be
// started. `question` may use only what is safe after fork in the calling program.
template <class Question> std::optional<std::string> ask(int deadlineMs, Question&& question)
{
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int pipe[2] = {-1, -1};
    if (devNull < 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
        if (devNull >= 0)
            ::close(devNull);
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        // The answer, then a mark that it is whole: a child killed half way leaves none.
        const std::string answer = std::string(question()) + '.';
        for (size_t at = 0; at < answer.size();) {
            const ssize_t put = ::write(pipe[1], answer.data() + at, answer.size() - at);
            if (put < 0 && errno != EINTR)
                ::_exit(1);
            at += put > 0 ? size_t(put) : 0;
        }
        ::_exit(0);
    }
    ::close(devNull);
    ::close(pipe[1]);
    if (child < 0) {
        ::close(pipe[0]);
        return std::nullopt;
    }
    std::string got;
    bool ended = false;
    const long long until = nowMs() + deadlineMs;
    for (long long left = deadlineMs; !ended && left > 0; left = until - nowMs()) {
        pollfd fd = {pipe[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, int(left));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            ended = true;
    }
    ::close(pipe[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    reapSoon(child);
    if (!ended || got.empty() || got.back() != '.')
        return std::nullopt;
    got.pop_back();
    return got;
}

} // namespace vexa::bounded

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
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vexa::bounded {

// A monotonic clock in milliseconds.
inline long long nowMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Reaps `child` if it has ended or ends within a moment; never waits longer. A child that
// closed its end of a pipe may still be on its way out: its pidfd tells when it has ended.
inline void reapSoon(pid_t child)
{
    const int ended = int(::syscall(SYS_pidfd_open, child, 0));
    for (int attempt = 0; attempt < 20; ++attempt) {
        const pid_t done = ::waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            break;
        pollfd gone = {ended, POLLIN, 0};
        if (ended < 0 || ::poll(&gone, 1, 5) < 0)
            ::usleep(5000);
    }
    if (ended >= 0)
        ::close(ended);
}

// What `question(i)` answers for each i below `count` (`question` returns the answer as text),
// by index. The questions are asked in turn by a forked child, which tells each answer as it
// has it; an answer that does not come within `deadlineMs` of the one before (or of the start)
// is nothing: that child is killed, and a new one asks the questions after it, so that one
// question that is never answered holds up none of the others. Nothing, too, for the answers
// of a child that ends early or cannot be started. `question` may use only what is safe after
// fork in the calling program.
template <class Question>
std::vector<std::optional<std::string>> askEach(int deadlineMs, size_t count, Question&& question)
{
    std::vector<std::optional<std::string>> answers(count);
    for (size_t next = 0; next < count;) {
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int pipe[2] = {-1, -1};
        if (devNull < 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
            if (devNull >= 0)
                ::close(devNull);
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            for (size_t i = next; i < count; ++i) {
                // Each answer after its length: one cut off half way is no answer.
                const std::string answer = question(i);
                const uint64_t size = answer.size();
                const std::string frame =
                    std::string(reinterpret_cast<const char*>(&size), sizeof size) + answer;
                for (size_t at = 0; at < frame.size();) {
                    const ssize_t put = ::write(pipe[1], frame.data() + at, frame.size() - at);
                    if (put < 0 && errno != EINTR)
                        ::_exit(1);
                    at += put > 0 ? size_t(put) : 0;
                }
            }
            ::_exit(0);
        }
        ::close(devNull);
        ::close(pipe[1]);
        if (child < 0) {
            ::close(pipe[0]);
            break;
        }
        std::string got;
        bool ended = false;
        long long until = nowMs() + deadlineMs;
        for (long long left = deadlineMs; !ended && next < count && left > 0;
             left = until - nowMs()) {
            pollfd fd = {pipe[0], POLLIN, 0};
            const int ready = ::poll(&fd, 1, int(left));
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR))
                ended = true;
            if (n <= 0)
                continue;
            got.append(buffer, size_t(n));
            for (uint64_t size = 0; got.size() >= sizeof size && next < count;) {
                std::memcpy(&size, got.data(), sizeof size);
                if (got.size() - sizeof size < size)
                    break;
                answers[next++] = got.substr(sizeof size, size);
                got.erase(0, sizeof size + size);
                until = nowMs() + deadlineMs;
            }
        }
        ::close(pipe[0]);
        if (!ended)
            ::kill(child, SIGKILL);
        reapSoon(child);
        // A child that ended early tells no more; the question that was not answered in time is
        // passed by.
        if (ended || next >= count)
            break;
        ++next;
    }
    return answers;
}

// What `question()` (run in a forked child; it returns the answer as text) answers within
// `deadlineMs`; nothing when the child does not answer in time (it is killed) or cannot be
// started. `question` may use only what is safe after fork in the calling program.
template <class Question> std::optional<std::string> ask(int deadlineMs, Question&& question)
{
    return std::move(
        askEach(deadlineMs, 1, [&](size_t) { return std::string(question()); }).front());
}

} // namespace vexa::bounded

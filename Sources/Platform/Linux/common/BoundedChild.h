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
#include <vector>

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

// What `question(i)` answers for each i below `count`, each asked by a forked child of its own
// (all at once, so that one that does not answer holds up none of the others; `question`
// returns the answer as text), within `deadlineMs` for all of them: by index, nothing for an
// answer that did not come in time (its child is killed) or whose child could not be started.
// `question` may use only what is safe after fork in the calling program.
template <class Question>
std::vector<std::optional<std::string>> askEach(int deadlineMs, size_t count, Question&& question)
{
    struct Child {
        pid_t pid = -1;
        int pipe = -1;
        std::string got;
        bool ended = false;
    };
    std::vector<Child> children(count);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (size_t i = 0; i < count && devNull >= 0; ++i) {
        int pipe[2] = {-1, -1};
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            break;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            // The answer, then a mark that it is whole: a child killed half way leaves none.
            const std::string answer = std::string(question(i)) + '.';
            for (size_t at = 0; at < answer.size();) {
                const ssize_t put = ::write(pipe[1], answer.data() + at, answer.size() - at);
                if (put < 0 && errno != EINTR)
                    ::_exit(1);
                at += put > 0 ? size_t(put) : 0;
            }
            ::_exit(0);
        }
        ::close(pipe[1]);
        if (child < 0) {
            ::close(pipe[0]);
            break;
        }
        children[i].pid = child;
        children[i].pipe = pipe[0];
    }
    if (devNull >= 0)
        ::close(devNull);
    const long long until = nowMs() + deadlineMs;
    for (long long left = deadlineMs; left > 0; left = until - nowMs()) {
        std::vector<pollfd> waiting;
        std::vector<Child*> of;
        for (Child& child : children)
            if (child.pid > 0 && !child.ended) {
                waiting.push_back({child.pipe, POLLIN, 0});
                of.push_back(&child);
            }
        if (waiting.empty())
            break;
        const int ready = ::poll(waiting.data(), nfds_t(waiting.size()), int(left));
        if (ready < 0 && errno != EINTR)
            break;
        for (size_t w = 0; ready > 0 && w < waiting.size(); ++w) {
            if (waiting[w].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(waiting[w].fd, buffer, sizeof buffer);
            if (n > 0)
                of[w]->got.append(buffer, size_t(n));
            else if (n == 0 || errno != EINTR)
                of[w]->ended = true;
        }
    }
    std::vector<std::optional<std::string>> answers(count);
    for (size_t i = 0; i < count; ++i) {
        Child& child = children[i];
        if (child.pid <= 0)
            continue;
        ::close(child.pipe);
        if (!child.ended)
            ::kill(child.pid, SIGKILL);
    }
    for (size_t i = 0; i < count; ++i) {
        Child& child = children[i];
        if (child.pid <= 0)
            continue;
        reapSoon(child.pid);
        if (child.ended && !child.got.empty() && child.got.back() == '.') {
            child.got.pop_back();
            answers[i] = std::move(child.got);
        }
    }
    return answers;
}

// What `question()` (run in a forked child; it returns the answer as text) answers within
// `deadlineMs`; nothing when the child does not answer in time (it is killed) or cannot be
// started. `question` may use only what is safe after fork in the calling program.
template <class Question> std::optional<std::string> ask(int deadlineMs, Question&& question)
{
    return std::move(askEach(deadlineMs, 1, [&](size_t) { return question(); }).front());
}

} // namespace vexa::bounded

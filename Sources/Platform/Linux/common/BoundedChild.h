#pragma once

// Asking something that may never be answered (a file system whose FUSE daemon hangs or whose
// server went, a disk whose I/O does not complete) without waiting for it: the one way every
// program of the bundle does it. Header only, plain C++.
//
// The question is asked by a forked child, never by a thread: a thread stuck in an
// uninterruptible wait keeps its whole process from exiting, and whoever waits for this program
// to end would wait too. The parent waits for each answer up to a deadline, then kills the
// child. A child is always reaped: at once when it has ended, else (one stuck in the kernel ends
// only when the file system lets it go) it is kept in this process's list of strays, which each
// later question and the program's exit reap.
//
// A child keeps no descriptor of its parent but the pipe it answers on (and those the caller
// names): a file the program has open on another volume is not held open by a child stuck on
// this one, and a reader waiting for the program's output does not wait for the child. Its
// standard streams are /dev/null. It allocates nothing: everything it needs is made before the
// fork, and a question must itself do only what is safe after a fork in the calling program
// (system calls, no allocation, no lock) unless that program has no other thread.
//
// Many questions are asked side by side, yet cheaply: one child asks them in turn and tells
// each answer as it has it. Only when a question keeps it waiting (kStallMs), or it has asked
// for long, are the questions after it handed to new children, a few of them, each asking its
// share in turn and handing on the same way. With nothing stalled that is one child; with many
// questions that are never answered the wait is about one deadline, whatever their number.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vexa::bounded {

// How long a question may keep a child that asks in turn before the questions after it go to
// children of their own.
inline constexpr int kStallMs = 100;
// How many new children share the questions a child hands on.
inline constexpr size_t kFanOut = 8;

// A monotonic clock in milliseconds.
inline long long nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

namespace detail {

// The children that were killed but had not ended yet: reaped later. Never destroyed, so that
// the exit's reaping finds it whole.
struct Strays {
    std::mutex lock;
    std::vector<pid_t> children;
};

inline Strays& strays()
{
    static Strays* const list = new Strays;
    return *list;
}

inline void reapStraysNow()
{
    Strays& list = strays();
    const std::lock_guard<std::mutex> hold(list.lock);
    list.children.erase(std::remove_if(list.children.begin(), list.children.end(),
                                       [](pid_t child) {
                                           const pid_t done = ::waitpid(child, nullptr, WNOHANG);
                                           return done == child || (done < 0 && errno == ECHILD);
                                       }),
                        list.children.end());
}

inline void keepStray(pid_t child)
{
    static const bool atExit = [] { return std::atexit(reapStraysNow) == 0; }();
    (void)atExit;
    Strays& list = strays();
    const std::lock_guard<std::mutex> hold(list.lock);
    list.children.push_back(child);
}

// An answer's frame: `size` bytes of the answer to question `index` follow; `last` says the
// answer is whole.
struct Frame {
    uint32_t index = 0;
    uint32_t last = 0;
    uint64_t size = 0;
};

// In the child: writes all of `parts`, or ends the child when the parent no longer reads.
inline void sendAll(int out, iovec* parts, int count)
{
    while (count > 0) {
        const ssize_t put = ::writev(out, parts, count);
        if (put < 0 && errno != EINTR)
            ::_exit(1);
        size_t done = put > 0 ? size_t(put) : 0;
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
}

inline void sendFrame(int out, uint32_t index, bool last, const void* data, size_t size)
{
    Frame frame;
    frame.index = index;
    frame.last = last ? 1 : 0;
    frame.size = size;
    iovec parts[2] = {{&frame, sizeof frame}, {const_cast<void*>(data), size}};
    sendAll(out, parts, size > 0 ? 2 : 1);
}

// A descriptor at 3 or above (the child's standard streams take 0 to 2), close-on-exec.
inline int aboveStreams(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

} // namespace detail

// Reaps `child` if it has ended or ends within a moment (one just killed is on its way out);
// else keeps it to be reaped later. Earlier strays that have ended since are reaped too.
inline void reapSoon(pid_t child)
{
    detail::reapStraysNow();
    if (child <= 0)
        return;
    const int ended = int(::syscall(SYS_pidfd_open, child, 0));
    for (int attempt = 0; attempt < 4; ++attempt) {
        const pid_t done = ::waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            if (ended >= 0)
                ::close(ended);
            return;
        }
        pollfd gone = {ended, POLLIN, 0};
        if (ended < 0 || ::poll(&gone, 1, 5) < 0)
            ::usleep(5000);
    }
    if (ended >= 0)
        ::close(ended);
    detail::keepStray(child);
}

// What a question tells, from the child: `put` sends bytes of the answer as they come (nothing
// is gathered in the child); the answer is whole when the question returns.
class Reply {
public:
    Reply(int out, uint32_t index) : out_(out), index_(index) {}
    void put(const void* data, size_t size)
    {
        if (size > 0)
            detail::sendFrame(out_, index_, false, data, size);
    }

private:
    int out_;
    uint32_t index_;
};

// What `question(i, reply)` answers for each i below `count`, by index: nothing for a question
// not answered within `deadlineMs` of being asked, or whose child ended early or could not be
// started. The questions are asked by forked children (see the top of this file); `keep` are
// descriptors of this process (3 and above) the questions use, left open in the children.
// `question` may use only what is safe after fork in the calling program.
template <class Question>
std::vector<std::optional<std::string>>
askEachInto(int deadlineMs, size_t count, Question&& question, const std::vector<int>& keep = {})
{
    std::vector<std::optional<std::string>> answers(count);
    detail::reapStraysNow();
    if (count == 0)
        return answers;
    const int devNull = detail::aboveStreams(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull < 0)
        return answers;

    // A child asks [next, end) in turn; `askedAt`: when it was given `next` to ask.
    struct Child {
        pid_t pid = -1;
        int pipe = -1;
        size_t next = 0, end = 0;
        long long startedAt = 0, askedAt = 0;
        std::string got;
        std::vector<std::string> parts; // of the answer to `next` so far
        bool done = false;
    };
    std::vector<Child> children;
    children.reserve(count);
    std::vector<unsigned> kept; // the descriptors a child keeps, in order: streams, pipe, `keep`
    kept.reserve(keep.size() + 4);

    const auto start = [&](size_t from, size_t to) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        ends[0] = detail::aboveStreams(ends[0]);
        ends[1] = detail::aboveStreams(ends[1]);
        if (ends[0] < 0 || ends[1] < 0) {
            for (int fd : ends)
                if (fd >= 0)
                    ::close(fd);
            return false;
        }
        kept.assign({0, 1, 2, unsigned(ends[1])});
        for (int fd : keep)
            if (fd > STDERR_FILENO)
                kept.push_back(unsigned(fd));
        std::sort(kept.begin(), kept.end());
        kept.push_back(~0U); // the end of the gaps
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            // Every descriptor between the kept ones is closed.
            for (size_t i = 0; i + 1 < kept.size(); ++i)
                if (kept[i + 1] > kept[i] + 1)
                    ::syscall(SYS_close_range, kept[i] + 1,
                              kept[i + 1] == ~0U ? ~0U : kept[i + 1] - 1, 0);
            for (size_t i = from; i < to; ++i) {
                Reply reply(ends[1], uint32_t(i));
                question(i, reply);
                detail::sendFrame(ends[1], uint32_t(i), true, nullptr, 0);
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        if (pid < 0) {
            ::close(ends[0]);
            return false;
        }
        Child child;
        child.pid = pid;
        child.pipe = ends[0];
        child.next = from;
        child.end = to;
        child.startedAt = child.askedAt = nowMs();
        children.push_back(std::move(child));
        return true;
    };
    // The questions [from, to) shared out among up to kFanOut new children.
    const auto handOn = [&](size_t from, size_t to) {
        const size_t share = (to - from + kFanOut - 1) / kFanOut;
        for (size_t at = from; at < to; at += share)
            start(at, std::min(to, at + share));
    };
    const auto stop = [](Child& child) {
        child.done = true;
        ::close(child.pipe);
        child.pipe = -1;
        ::kill(child.pid, SIGKILL);
    };

    start(0, count);
    std::vector<pollfd> ready;
    std::vector<size_t> which;
    for (;;) {
        const long long now = nowMs();
        long long wake = -1;
        ready.clear();
        which.clear();
        for (size_t c = 0; c < children.size(); ++c) {
            if (children[c].done)
                continue;
            // Kept waiting, or asking for long: the questions after the one in hand go on.
            const bool late = now - children[c].askedAt >= deadlineMs;
            if (children[c].end - children[c].next > 1 &&
                (late || now - children[c].askedAt >= kStallMs ||
                 now - children[c].startedAt >= 4 * kStallMs)) {
                const size_t from = children[c].next + 1, to = children[c].end;
                children[c].end = from;
                handOn(from, to); // may move the children
            }
            Child& child = children[c];
            if (child.next >= child.end || late) {
                stop(child); // everything asked, or the question in hand not answered in time
                continue;
            }
            long long until = child.askedAt + deadlineMs;
            if (child.end - child.next > 1)
                until = std::min(
                    until, std::min(child.askedAt + kStallMs, child.startedAt + 4 * kStallMs));
            wake = wake < 0 ? until : std::min(wake, until);
            ready.push_back({child.pipe, POLLIN, 0});
            which.push_back(c);
        }
        if (ready.empty())
            break;
        const int polled = ::poll(ready.data(), ready.size(), int(std::max(0LL, wake - nowMs())));
        if (polled < 0 && errno != EINTR)
            break;
        for (size_t r = 0; polled > 0 && r < ready.size(); ++r) {
            if (!ready[r].revents)
                continue;
            Child& child = children[which[r]];
            char buffer[65536];
            const ssize_t n = ::read(child.pipe, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Ended: what it has not told is nothing.
                child.done = true;
                ::close(child.pipe);
                child.pipe = -1;
                continue;
            }
            child.got.append(buffer, size_t(n));
            size_t at = 0;
            detail::Frame frame;
            while (child.got.size() - at >= sizeof frame) {
                std::memcpy(&frame, child.got.data() + at, sizeof frame);
                if (child.got.size() - at - sizeof frame < frame.size)
                    break;
                if (frame.index == child.next && child.next < child.end) {
                    child.parts.push_back(child.got.substr(at + sizeof frame, frame.size));
                    if (frame.last) {
                        std::string whole;
                        for (const std::string& part : child.parts)
                            whole += part;
                        answers[child.next++] = std::move(whole);
                        child.parts.clear();
                        child.askedAt = nowMs();
                    }
                }
                at += sizeof frame + frame.size;
            }
            child.got.erase(0, at);
        }
    }
    ::close(devNull);
    for (Child& child : children) {
        if (child.pipe >= 0)
            ::close(child.pipe);
        if (!child.done)
            ::kill(child.pid, SIGKILL);
    }
    // Killed ones end at once unless the kernel holds them: given one moment together.
    const long long until = nowMs() + 20;
    for (Child& child : children) {
        for (pid_t done = 0; done == 0 || (done < 0 && errno == EINTR);) {
            done = ::waitpid(child.pid, nullptr, WNOHANG);
            if (done == 0 && nowMs() >= until) {
                detail::keepStray(child.pid);
                break;
            }
            if (done == 0)
                ::usleep(1000);
        }
    }
    return answers;
}

// What `question(i)` answers (as text) for each i below `count`, by index (see askEachInto).
// The text is made in the child: an answer longer than a short string allocates there, which
// only a program with no other thread may do.
template <class Question>
std::vector<std::optional<std::string>> askEach(int deadlineMs, size_t count, Question&& question)
{
    return askEachInto(deadlineMs, count, [&](size_t i, Reply& reply) {
        const std::string answer = question(i);
        reply.put(answer.data(), answer.size());
    });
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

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
// share in turn and handing on the same way. With nothing stalled that is one child. No more
// than kMaxChildren ask at once (each costs a process and a pipe): with more questions that
// are never answered the others wait their turn, and those not reached within the time all
// of them are given are told as not asked, never as not answering. A child that ends early
// (it crashed on its question) takes only that question with it: the ones after it are asked
// by a fresh child.
//
// A question may name what it waits on (a device, a mount): then only one child at a time,
// in any program of this user, asks it. The child that asks holds a record lock on a byte of
// a lock file of the user's (in $XDG_RUNTIME_DIR) while it asks; the kernel drops it when the
// child ends, however it ends, so the mark is never stale. A child that was killed for not
// answering but is still held in the kernel (a file system that took the question and never
// answers) keeps its byte locked: the next question of the same thing, from this program or
// any other, is told as not answering at once, and no second child is left stuck beside it.
// One still being asked within its own deadline is waited for (the lock), as the answer may
// come. Record locks rather than files of our own: nothing to clean up, nothing left behind
// by a crash, and a lock of another user's cannot mark ours (the file is the user's own).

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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vexa::bounded {

// How long a question may keep a child that asks in turn before the questions after it go to
// children of their own.
inline constexpr int kStallMs = 100;
// How many new children share the questions a child hands on.
inline constexpr size_t kFanOut = 8;
// How many children this program has at once, at most: those asking, and those killed for not
// answering that the kernel still holds. With that many held, a few (kMinAsking) may still
// ask, so that a question of a file system that answers is not refused for those that do not.
inline constexpr size_t kMaxChildren = 64;
inline constexpr size_t kMinAsking = 4;
// How long the questions of one call are given in all, in deadlines of one question, unless
// the caller says otherwise.
inline constexpr int kTotalDeadlines = 6;
// How often the children that were killed but had not ended are looked at again, at most, in a
// program that runs threads of its own (one that does not reaps them at each later question
// and at its exit).
inline constexpr int kReapEveryMs = 500;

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
    bool reaping = false; // a thread of ours looks at them every kReapEveryMs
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

// Whether this process runs other threads than the calling one.
inline bool runsThreads()
{
    struct stat task {};
    // A folder's link count is two plus its subfolders: one per thread.
    return ::stat("/proc/self/task", &task) == 0 && task.st_nlink > 3;
}

inline void keepStray(pid_t child)
{
    static const bool atExit = [] { return std::atexit(reapStraysNow) == 0; }();
    (void)atExit;
    Strays& list = strays();
    const std::lock_guard<std::mutex> hold(list.lock);
    list.children.push_back(child);
    // A program with threads may ask nothing more for long (the app after one scan): a thread
    // reaps its strays as they end, and ends itself once none is left. A program without
    // threads gets none (its children may rely on that): it reaps at each question and at exit.
    if (list.reaping || !runsThreads())
        return;
    try {
        std::thread([] {
            for (;;) {
                ::usleep(kReapEveryMs * 1000);
                reapStraysNow();
                Strays& list = strays();
                const std::lock_guard<std::mutex> hold(list.lock);
                if (list.children.empty()) {
                    list.reaping = false;
                    return;
                }
            }
        }).detach();
        list.reaping = true;
    } catch (...) {
        // No thread to be had: reaped at the next question and at exit, as without threads.
    }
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

// The lock file whose bytes mark what is being asked (see the top of this file), open for the
// program's lifetime; -1 when there is none. The user's own, so that the user's programs share
// the marks: in the user's runtime folder, else (outside a session) in a folder of the user's
// made for it, root's under /run, another user's under /tmp. A folder anyone else may write in
// (or that is not the user's) is never used: where none is to be had, a file of this
// program's own, whose marks hold within it only.
inline int markFile()
{
    static const int marks = [] {
        const uid_t me = ::geteuid();
        std::vector<std::string> folders;
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
            folders.emplace_back(runtime);
        folders.push_back("/run/user/" + std::to_string(me));
        folders.push_back(me == 0 ? std::string("/run/vexadisk")
                                  : "/tmp/vexadisk-" + std::to_string(me));
        for (const std::string& folder : folders) {
            if (&folder == &folders.back())
                ::mkdir(folder.c_str(), 0700);
            const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dir < 0)
                continue;
            struct stat st {};
            int fd = -1;
            if (::fstat(dir, &st) == 0 && st.st_uid == me && (st.st_mode & 022) == 0)
                fd = ::openat(dir, "vexadisk-askers.lock",
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            ::close(dir);
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me)
                return aboveStreams(fd);
            if (fd >= 0)
                ::close(fd);
        }
        return aboveStreams(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    }();
    return marks;
}

// The byte of the lock file that marks `what` (a hash of it).
inline off_t markOf(const std::string& what)
{
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : what)
        hash = (hash ^ uint8_t(c)) * 1099511628211ULL;
    return off_t(hash >> 2);
}

inline flock markLock(short type, off_t at)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    return lock;
}

// Whether the byte `at` is held by a child that was killed for not answering and is still held
// in the kernel (SIGKILL pending): what it asks does not answer. One still asking within its
// deadline is not: its answer may come.
inline bool askerStuck(int marks, off_t at)
{
    flock held = markLock(F_WRLCK, at);
    if (marks < 0 || ::fcntl(marks, F_GETLK, &held) != 0 || held.l_type == F_UNLCK ||
        held.l_pid <= 0)
        return false;
    const std::string path = "/proc/" + std::to_string(held.l_pid) + "/status";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string status;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        status.append(buffer, size_t(n));
    ::close(fd);
    for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
        const size_t at = status.find(field);
        if (at != std::string::npos &&
            std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16) &
                (1ULL << (SIGKILL - 1)))
            return true;
    }
    return false;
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

// How a question came out.
struct Told {
    enum class Kind {
        answered,  // `answer` is what it told
        noAnswer,  // not answered within its deadline, or a child is still held asking it
        notAsked,  // not reached within the time all the questions were given
        ended,     // its child ended while asking it (it crashed on the question)
        cannotAsk, // no child could be started (out of descriptors or processes): `error`
    };
    Kind kind = Kind::notAsked;
    std::string answer;
    int error = 0; // cannotAsk: the errno of what failed
};

// How questions are asked.
struct Asking {
    int deadlineMs = 3000; // each question, from when it is asked
    int totalMs = 0;       // all of them (0: kTotalDeadlines deadlines)
    // Descriptors of this process (3 and above) the questions use, left open in the children.
    std::vector<int> keep;
    // What each question waits on (a device, a mount), by index: one child at a time, in any
    // of the user's programs, asks it (see the top of this file). An empty text: nothing.
    std::vector<std::string> waitsOn;
};

// How `question(i, reply)` comes out for each i below `count`, by index. The questions are
// asked by forked children (see the top of this file); `question` may use only what is safe
// after fork in the calling program.
template <class Question>
std::vector<Told> askEachTold(const Asking& asking, size_t count, Question&& question)
{
    std::vector<Told> told(count);
    detail::reapStraysNow();
    if (count == 0)
        return told;
    const long long until =
        nowMs() + (asking.totalMs > 0 ? asking.totalMs : kTotalDeadlines * asking.deadlineMs);
    const auto cannotAsk = [&](size_t i, int error) {
        told[i].kind = Told::Kind::cannotAsk;
        told[i].error = error;
    };
    const int devNull = detail::aboveStreams(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull < 0) {
        const int error = errno;
        for (size_t i = 0; i < count; ++i)
            cannotAsk(i, error);
        return told;
    }

    // The questions a child is held on elsewhere are not asked again; the others are, in turn:
    // `order` holds them, and a child asks a stretch of it.
    const int marks = asking.waitsOn.empty() ? -1 : detail::markFile();
    std::vector<off_t> markAt(count, -1);
    std::vector<size_t> order;
    order.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (marks >= 0 && i < asking.waitsOn.size() && !asking.waitsOn[i].empty()) {
            markAt[i] = detail::markOf(asking.waitsOn[i]);
            if (detail::askerStuck(marks, markAt[i])) {
                told[i].kind = Told::Kind::noAnswer;
                continue;
            }
        }
        order.push_back(i);
    }

    // A child asks order[next, end) in turn; `askedAt`: when it was given `next` to ask.
    struct Child {
        pid_t pid = -1;
        int pipe = -1;
        size_t next = 0, end = 0;
        long long startedAt = 0, askedAt = 0;
        std::string got;
        std::vector<std::string> parts; // of the answer to `next` so far
        bool done = false;
        bool reaped = false;
    };
    // Stretches of `order` no child has: one child each, or (`share`) shared out among up to
    // kFanOut of them.
    struct Stretch {
        size_t from, to;
        bool share;
    };
    std::vector<Child> children;
    std::vector<Stretch> waiting;
    // The children killed here that have not been reaped yet (by index), and those of earlier
    // questions.
    std::vector<size_t> killed;
    const size_t heldBefore = [] {
        detail::Strays& list = detail::strays();
        const std::lock_guard<std::mutex> hold(list.lock);
        return list.children.size();
    }();
    if (!order.empty())
        waiting.push_back({0, order.size(), false});
    size_t running = 0;
    int startError = 0; // why the last child could not be started; tried again once one ends
    std::vector<unsigned> kept; // the descriptors a child keeps, in order: streams, pipe, keep

    // Starts a child for order[from, to); 0, or the errno of what failed.
    const auto start = [&](size_t from, size_t to) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return errno;
        ends[0] = detail::aboveStreams(ends[0]);
        ends[1] = detail::aboveStreams(ends[1]);
        if (ends[0] < 0 || ends[1] < 0) {
            const int error = errno;
            for (int fd : ends)
                if (fd >= 0)
                    ::close(fd);
            return error;
        }
        kept.assign({0, 1, 2, unsigned(ends[1])});
        for (int fd : asking.keep)
            if (fd > STDERR_FILENO)
                kept.push_back(unsigned(fd));
        if (marks > STDERR_FILENO)
            kept.push_back(unsigned(marks));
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
            for (size_t k = from; k < to; ++k) {
                const size_t i = order[k];
                // Asked while this child holds its mark: one asking elsewhere is waited for.
                flock mark = detail::markLock(F_WRLCK, markAt[i]);
                if (markAt[i] >= 0)
                    while (::fcntl(marks, F_SETLKW, &mark) != 0 && errno == EINTR) {
                    }
                Reply reply(ends[1], uint32_t(k));
                question(i, reply);
                detail::sendFrame(ends[1], uint32_t(k), true, nullptr, 0);
                if (markAt[i] >= 0) {
                    mark.l_type = F_UNLCK;
                    ::fcntl(marks, F_SETLK, &mark);
                }
            }
            ::_exit(0);
        }
        const int forkError = errno;
        ::close(ends[1]);
        if (pid < 0) {
            ::close(ends[0]);
            return forkError;
        }
        Child child;
        child.pid = pid;
        child.pipe = ends[0];
        child.next = from;
        child.end = to;
        child.startedAt = child.askedAt = nowMs();
        children.push_back(std::move(child));
        ++running;
        return 0;
    };
    const auto ended = [&](Child& child) {
        child.done = true;
        ::close(child.pipe);
        child.pipe = -1;
        --running;
        startError = 0; // room for another
    };
    const auto stop = [&](Child& child) {
        ended(child);
        ::kill(child.pid, SIGKILL);
        killed.push_back(size_t(&child - children.data()));
    };
    // How many may ask now.
    const auto room = [&] {
        killed.erase(std::remove_if(killed.begin(), killed.end(),
                                    [&](size_t c) {
                                        Child& child = children[c];
                                        const pid_t done = ::waitpid(child.pid, nullptr, WNOHANG);
                                        child.reaped =
                                            done == child.pid || (done < 0 && errno == ECHILD);
                                        return child.reaped;
                                    }),
                     killed.end());
        const size_t held = std::min(kMaxChildren, heldBefore + killed.size());
        return std::max(kMinAsking, kMaxChildren - held);
    };

    std::vector<pollfd> ready;
    std::vector<size_t> which;
    for (;;) {
        const long long now = nowMs();
        for (Child& child : children) {
            if (child.done)
                continue;
            // Kept waiting, or asking for long: the questions after the one in hand go on.
            const bool late = now - child.askedAt >= asking.deadlineMs || now >= until;
            if (child.end - child.next > 1 && (late || now - child.askedAt >= kStallMs ||
                                               now - child.startedAt >= 4 * kStallMs)) {
                waiting.push_back({child.next + 1, child.end, true});
                child.end = child.next + 1;
            }
            if (child.next < child.end && late)
                told[order[child.next]].kind = Told::Kind::noAnswer;
            if (child.next >= child.end || late)
                stop(child); // everything asked, or the question in hand not answered in time
        }
        // What no child has yet goes to new children while there is room and time.
        if (now >= until) {
            for (const Stretch& stretch : waiting)
                for (size_t k = stretch.from; k < stretch.to; ++k)
                    told[order[k]].kind = Told::Kind::notAsked;
            waiting.clear();
        }
        for (size_t free = room(); !waiting.empty() && running < free && startError == 0;) {
            const Stretch stretch = waiting.front();
            waiting.erase(waiting.begin());
            const size_t shares =
                stretch.share ? std::min({kFanOut, free - running, stretch.to - stretch.from}) : 1;
            const size_t share = (stretch.to - stretch.from + shares - 1) / shares;
            for (size_t at = stretch.from; at < stretch.to; at += share) {
                const size_t to = std::min(stretch.to, at + share);
                if (startError == 0)
                    startError = start(at, to);
                if (startError != 0)
                    waiting.push_back({at, to, false});
            }
        }
        // Nothing can be started, and no child runs that would make room when it ends.
        if (startError != 0 && running == 0) {
            for (const Stretch& stretch : waiting)
                for (size_t k = stretch.from; k < stretch.to; ++k)
                    cannotAsk(order[k], startError);
            waiting.clear();
        }

        long long wake = until;
        ready.clear();
        which.clear();
        for (size_t c = 0; c < children.size(); ++c) {
            const Child& child = children[c];
            if (child.done)
                continue;
            wake = std::min(wake, child.askedAt + asking.deadlineMs);
            if (child.end - child.next > 1)
                wake = std::min(wake,
                                std::min(child.askedAt + kStallMs, child.startedAt + 4 * kStallMs));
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
                // Ended early: the question in hand took it down; the ones after it are asked
                // by a fresh child.
                if (child.next < child.end) {
                    told[order[child.next]].kind = Told::Kind::ended;
                    if (child.next + 1 < child.end)
                        waiting.push_back({child.next + 1, child.end, false});
                }
                ended(child);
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
                        Told& answer = told[order[child.next++]];
                        answer.kind = Told::Kind::answered;
                        for (const std::string& part : child.parts)
                            answer.answer += part;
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
    const long long reapUntil = nowMs() + 20;
    for (Child& child : children) {
        for (pid_t done = child.reaped ? child.pid : 0;
             done == 0 || (done < 0 && errno == EINTR);) {
            done = ::waitpid(child.pid, nullptr, WNOHANG);
            if (done == 0 && nowMs() >= reapUntil) {
                detail::keepStray(child.pid);
                break;
            }
            if (done == 0)
                ::usleep(1000);
        }
    }
    return told;
}

// What `question(i, reply)` answers for each i below `count`, by index: nothing for a question
// that was not answered (see Told), told apart only by askEachTold. `keep` are descriptors of
// this process (3 and above) the questions use, left open in the children. `question` may use
// only what is safe after fork in the calling program.
template <class Question>
std::vector<std::optional<std::string>>
askEachInto(int deadlineMs, size_t count, Question&& question, const std::vector<int>& keep = {})
{
    Asking asking;
    asking.deadlineMs = deadlineMs;
    asking.keep = keep;
    std::vector<Told> told = askEachTold(asking, count, question);
    std::vector<std::optional<std::string>> answers(count);
    for (size_t i = 0; i < count; ++i)
        if (told[i].kind == Told::Kind::answered)
            answers[i] = std::move(told[i].answer);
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

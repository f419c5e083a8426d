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
// share in turn and handing on the same way; a child sees where its stretch now ends before
// each question it takes (detail::Claim), so no question is asked by two children. With nothing
// stalled that is one child. No more than kMaxChildren ask at once (each costs a process and a
// pipe): with more questions that are never answered the others wait their turn, and those not
// reached within the time all of them are given are told as not asked, never as not answering. A
// child that ends early (it crashed on its question) takes only that question with it: the ones
// after it are asked by a fresh child.
//
// No more than kMaxChildren are alive at once in the whole program, however many threads ask
// (one count for all of them): those asking and those killed but still held in the kernel.
// Questions a caller names as leading (Asking::leading: the target's own file system, those on
// its way) may take the last kMinAsking places; the others leave them free, so that a few
// held children of many silent file systems never keep the target itself from being asked.
//
// What is being asked may be marked, so that one child at a time, in any program of this user,
// asks it, and one held in the kernel keeps others from asking again: FileSystemMarks.h, which
// this file includes at its end (the lock file in a home is found by a bounded child).

#include "MountTable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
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
// How many children this program has at once, at most, all its threads together: those
// asking, and those killed for not answering that the kernel still holds. The last kMinAsking
// places are kept for leading questions (Asking::leading), so that a question of the file
// system a caller is after is not refused for others that do not answer.
inline constexpr size_t kMaxChildren = 64;
inline constexpr size_t kMinAsking = 4;
// How often a question that finds no place free looks again, while its time lasts.
inline constexpr int kNoRoomWaitMs = 20;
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

// The askers' children of this program that have not been reaped, all threads together: the
// one count kMaxChildren bounds. Never destroyed.
struct Census {
    std::mutex lock;
    size_t alive = 0;
};

inline Census& census()
{
    static Census* const count = new Census;
    return *count;
}

// Takes a place for one more child when fewer than `limit` are alive.
inline bool takePlace(size_t limit)
{
    Census& count = census();
    const std::lock_guard<std::mutex> hold(count.lock);
    if (count.alive >= limit)
        return false;
    ++count.alive;
    return true;
}

// A child that held a place was reaped (or never started).
inline void givePlaceBack()
{
    Census& count = census();
    const std::lock_guard<std::mutex> hold(count.lock);
    if (count.alive > 0)
        --count.alive;
}

// How many more children may start now, below `limit`.
inline size_t placesFree(size_t limit)
{
    Census& count = census();
    const std::lock_guard<std::mutex> hold(count.lock);
    return count.alive < limit ? limit - count.alive : 0;
}

// The children that were killed but had not ended yet: reaped later (`counted`: an asker's,
// which holds a place). Never destroyed, so that the exit's reaping finds it whole.
struct Stray {
    pid_t pid;
    bool counted;
};
struct Strays {
    std::mutex lock;
    std::vector<Stray> children;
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
                                       [](const Stray& child) {
                                           const pid_t done =
                                               ::waitpid(child.pid, nullptr, WNOHANG);
                                           const bool gone =
                                               done == child.pid || (done < 0 && errno == ECHILD);
                                           if (gone && child.counted)
                                               givePlaceBack();
                                           return gone;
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

inline void keepStray(pid_t child, bool counted = false)
{
    static const bool atExit = [] { return std::atexit(reapStraysNow) == 0; }();
    (void)atExit;
    Strays& list = strays();
    const std::lock_guard<std::mutex> hold(list.lock);
    list.children.push_back({child, counted});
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

// Which questions of its stretch a child has taken, shared between the child and the process
// that started it (one word in memory both see, changed only by compare and swap): the low half
// counts up to the first it has not taken, the high half is where its stretch ends. The child
// takes each question before it asks it, only while it lies before the end; the parent cuts the
// stretch short at a question the child has not taken. So no question is asked by two children,
// and a child whose stretch was cut ends there instead of asking on.
struct Claim {
    std::atomic<uint64_t> word;

    // A claim for the stretch [from, to) in memory a forked child shares; nothing (errno set)
    // when there is none to be had.
    static Claim* make(size_t from, size_t to)
    {
        void* shared = ::mmap(nullptr, sizeof(Claim), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return nullptr;
        return new (shared) Claim{{(uint64_t(to) << 32) | uint64_t(from)}};
    }
    static void drop(Claim* claim)
    {
        if (claim)
            ::munmap(claim, sizeof(Claim));
    }
    // In the child: takes question `k` (the one after the last taken); false when the stretch
    // ends before it.
    bool take(size_t k)
    {
        uint64_t now = word.load();
        do {
            if (k >= (now >> 32))
                return false;
        } while (!word.compare_exchange_weak(now, (now & ~0xffffffffULL) | uint64_t(k + 1)));
        return true;
    }
    // In the parent: ends the stretch (now ending at `end`) at `at`, or after the last question
    // already taken when that is later; where it ends now.
    size_t cut(size_t at, size_t end)
    {
        uint64_t now = word.load();
        for (;;) {
            const size_t taken = size_t(now & 0xffffffffULL);
            const size_t cutAt = std::max(at, taken);
            if (cutAt >= end)
                return end;
            if (word.compare_exchange_weak(now, (uint64_t(cutAt) << 32) | uint64_t(taken)))
                return cutAt;
        }
    }
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared with a forked child");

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

// Whether a file system of `type` (as the mount table names it) is answered by a daemon or a
// server (FUSE, network and cluster file systems), which may never answer.
inline bool answeredFromAfar(const std::string& type)
{
    for (const char* prefix : {"fuse", "nfs"})
        if (type.rfind(prefix, 0) == 0)
            return true;
    for (const char* kind :
         {"cifs", "smb3", "9p", "ceph", "afs", "glusterfs", "virtiofs", "coda", "lustre"})
        if (type == kind)
            return true;
    return false;
}

// The marks of what is being asked (FileSystemMarks.h).
struct Marks;
inline const Marks& markFile();
inline int markDescriptor(const Marks& marks);
inline off_t markOf(const Marks& marks, std::string_view what);
inline flock markLock(short type, off_t at);
inline bool askerStuck(int marks, off_t at);

} // namespace detail

using detail::answeredFromAfar;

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
        noAnswer,  // not answered within its deadline (`answer`: what it told so far), or a
                   // child is still held asking it
        notAsked,  // not reached within the time all the questions were given
        ended,     // its child ended while asking it (it crashed on the question)
        cannotAsk, // no child could be started (out of descriptors or processes): `error`
    };
    Kind kind = Kind::notAsked;
    std::string answer;
    int error = 0; // cannotAsk: the errno of what failed
};

// No child could be started to ask at all (out of descriptors or processes; `error`: the errno
// of what failed): no answer of any kind, never one that reads as a question not answered in
// time. Thrown by the calls that tell only an answer or none (askEachInto and those built on
// it), so that no caller of theirs takes it for a file system or a disk that does not answer.
struct CannotAsk : std::exception {
    explicit CannotAsk(int errorNumber)
        : error(errorNumber), text(std::string("cannot ask: ") + std::strerror(errorNumber))
    {
    }
    const char* what() const noexcept override { return text.c_str(); }
    int error;
    std::string text;
};

// Throws CannotAsk when one of `told` could not be asked at all.
inline void throwIfCannotAsk(const std::vector<Told>& told)
{
    for (const Told& one : told)
        if (one.kind == Told::Kind::cannotAsk)
            throw CannotAsk(one.error);
}

// How questions are asked.
struct Asking {
    int deadlineMs = 3000; // each question, from when it is asked
    int totalMs = 0;       // all of them (0: kTotalDeadlines deadlines)
    // Descriptors of this process (3 and above) the questions use, left open in the children.
    std::vector<int> keep;
    // What each question waits on (a device, a mount), by index: one child at a time, in any
    // of the user's programs, asks it (FileSystemMarks.h). An empty text: nothing.
    std::vector<std::string> waitsOn;
    // The questions below this index are the caller's leading ones (the file system it is
    // after, those on its way): asked first, and they may take the places kept for them (see
    // kMinAsking).
    size_t leading = 0;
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
    const long long placeUntil = std::min(until, nowMs() + asking.deadlineMs);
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
    const detail::Marks* const markFile = asking.waitsOn.empty() ? nullptr : &detail::markFile();
    const int marks = markFile ? detail::markDescriptor(*markFile) : -1;
    std::vector<off_t> markAt(count, -1);
    std::vector<size_t> order;
    order.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (marks >= 0 && i < asking.waitsOn.size() && !asking.waitsOn[i].empty()) {
            markAt[i] = detail::markOf(*markFile, asking.waitsOn[i]);
            if (detail::askerStuck(marks, markAt[i])) {
                told[i].kind = Told::Kind::noAnswer;
                continue;
            }
        }
        order.push_back(i);
    }

    // A child asks order[next, end) in turn; `askedAt`: when it was given `next` to ask. Which
    // of them it has taken so far, and where its stretch ends, it shares with this process in
    // `claim` (detail::Claim): a stretch cut short here is seen by the child before its next
    // question, and one it has taken already is never handed to another.
    struct Child {
        pid_t pid = -1;
        int pipe = -1;
        detail::Claim* claim = nullptr;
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
    // The children here that ended or were killed and have not been reaped yet (by index).
    std::vector<size_t> killed;
    if (!order.empty())
        waiting.push_back({0, order.size(), false});
    size_t running = 0;
    int startError = 0; // why the last child could not be started; tried again once one ends
    std::vector<unsigned> kept; // the descriptors a child keeps, in order: streams, pipe, keep

    // The most children that may be alive in the program for a stretch starting at `from`.
    const auto limitFor = [&](size_t from) {
        return order[from] < asking.leading ? kMaxChildren : kMaxChildren - kMinAsking;
    };
    // Starts a child for order[from, to); 0, kNoPlace when the program has no place for it,
    // or the errno of what failed.
    constexpr int kNoPlace = -1;
    const auto start = [&](size_t from, size_t to) {
        if (!detail::takePlace(limitFor(from)))
            return kNoPlace;
        detail::Claim* const claim = detail::Claim::make(from, to);
        if (!claim) {
            const int error = errno;
            detail::givePlaceBack();
            return error;
        }
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            const int error = errno;
            detail::Claim::drop(claim);
            detail::givePlaceBack();
            return error;
        }
        ends[0] = detail::aboveStreams(ends[0]);
        ends[1] = detail::aboveStreams(ends[1]);
        if (ends[0] < 0 || ends[1] < 0) {
            const int error = errno;
            for (int fd : ends)
                if (fd >= 0)
                    ::close(fd);
            detail::Claim::drop(claim);
            detail::givePlaceBack();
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
            for (size_t k = from; claim->take(k); ++k) {
                const size_t i = order[k];
                // Asked while this child holds its mark: one asking elsewhere is waited for.
                flock mark = detail::markLock(F_WRLCK, markAt[i]);
                if (markAt[i] >= 0)
                    while (::fcntl(marks, F_SETLKW, &mark) != 0 && errno == EINTR) {
                    }
                Reply reply(ends[1], uint32_t(k));
                question(i, reply);
                // The mark goes before the answer is told: told, the child is ended at once,
                // and one ended while it still held the mark would read as held in the kernel.
                if (markAt[i] >= 0) {
                    mark.l_type = F_UNLCK;
                    ::fcntl(marks, F_SETLK, &mark);
                }
                detail::sendFrame(ends[1], uint32_t(k), true, nullptr, 0);
            }
            ::_exit(0);
        }
        const int forkError = errno;
        ::close(ends[1]);
        if (pid < 0) {
            ::close(ends[0]);
            detail::Claim::drop(claim);
            detail::givePlaceBack();
            return forkError;
        }
        Child child;
        child.pid = pid;
        child.pipe = ends[0];
        child.claim = claim;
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
        detail::Claim::drop(child.claim);
        child.claim = nullptr;
        --running;
        startError = 0; // room for another
        killed.push_back(size_t(&child - children.data()));
    };
    const auto stop = [&](Child& child) {
        ended(child);
        ::kill(child.pid, SIGKILL);
    };
    // How many more children the program may have now, below `limit`: those of this call that
    // ended are reaped first, and those of earlier ones.
    const auto room = [&](size_t limit) {
        killed.erase(std::remove_if(killed.begin(), killed.end(),
                                    [&](size_t c) {
                                        Child& child = children[c];
                                        const pid_t done = ::waitpid(child.pid, nullptr, WNOHANG);
                                        child.reaped =
                                            done == child.pid || (done < 0 && errno == ECHILD);
                                        if (child.reaped)
                                            detail::givePlaceBack();
                                        return child.reaped;
                                    }),
                     killed.end());
        if (detail::placesFree(limit) == 0)
            detail::reapStraysNow();
        return detail::placesFree(limit);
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
                // Cut after the one in hand, or after the last it has taken already (answered,
                // its answer not read yet).
                const size_t end = child.claim->cut(child.next + 1, child.end);
                if (end < child.end)
                    waiting.push_back({end, child.end, true});
                child.end = end;
            }
            // Not answered in time: the one in hand (with what it told so far), and any it took
            // after it.
            for (size_t k = child.next; late && k < child.end; ++k)
                told[order[k]].kind = Told::Kind::noAnswer;
            if (late && child.next < child.end)
                for (const std::string& part : child.parts)
                    told[order[child.next]].answer += part;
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
        // Leading stretches first; one the program has no place for waits for one.
        const auto leads = [&](const Stretch& x) { return order[x.from] < asking.leading; };
        std::stable_sort(waiting.begin(), waiting.end(),
                         [&](const Stretch& a, const Stretch& b) { return leads(a) && !leads(b); });
        bool noPlace = false;
        {
            std::vector<Stretch> still;
            for (const Stretch& stretch : waiting) {
                const size_t free = startError == 0 ? room(limitFor(stretch.from)) : 0;
                if (free == 0) {
                    noPlace = noPlace || startError == 0;
                    still.push_back(stretch);
                    continue;
                }
                const size_t shares =
                    stretch.share ? std::min({kFanOut, free, stretch.to - stretch.from}) : 1;
                const size_t share = (stretch.to - stretch.from + shares - 1) / shares;
                for (size_t at = stretch.from; at < stretch.to; at += share) {
                    const size_t to = std::min(stretch.to, at + share);
                    const int error = startError == 0 ? start(at, to) : startError;
                    if (error == kNoPlace)
                        noPlace = true;
                    else if (error != 0)
                        startError = error;
                    if (error != 0)
                        still.push_back({at, to, false});
                }
            }
            waiting = std::move(still);
        }
        // No place, and none of this call's children runs: the places are held by other
        // threads' children, waited for one deadline at most (those held in the kernel may
        // never give theirs back).
        if (noPlace && running == 0 && nowMs() >= placeUntil) {
            for (const Stretch& stretch : waiting)
                for (size_t k = stretch.from; k < stretch.to; ++k)
                    told[order[k]].kind = Told::Kind::notAsked;
            waiting.clear();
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
        if (ready.empty() && (waiting.empty() || !noPlace))
            break;
        // Waiting for a place another thread's children hold: looked at again a little later.
        if (noPlace && !waiting.empty())
            wake = std::min(wake, nowMs() + kNoRoomWaitMs);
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
        detail::Claim::drop(child.claim);
        if (!child.done)
            ::kill(child.pid, SIGKILL);
    }
    // Killed ones end at once unless the kernel holds them: given one moment together.
    const long long reapUntil = nowMs() + 20;
    for (Child& child : children) {
        if (child.reaped)
            continue;
        for (pid_t done = 0; done == 0 || (done < 0 && errno == EINTR);) {
            done = ::waitpid(child.pid, nullptr, WNOHANG);
            if (done == 0 && nowMs() >= reapUntil) {
                detail::keepStray(child.pid, true);
                break;
            }
            if (done == 0)
                ::usleep(1000);
            else if (done == child.pid || (done < 0 && errno != EINTR))
                detail::givePlaceBack();
        }
    }
    return told;
}

// What `question(i, reply)` answers for each i below `count`, by index: nothing for a question
// that was not answered (see Told), told apart only by askEachTold; throws CannotAsk when a
// question could not be asked at all. `keep` are descriptors of this process (3 and above) the
// questions use, left open in the children. `question` may use only what is safe after fork in
// the calling program.
template <class Question>
std::vector<std::optional<std::string>>
askEachInto(int deadlineMs, size_t count, Question&& question, const std::vector<int>& keep = {})
{
    Asking asking;
    asking.deadlineMs = deadlineMs;
    asking.keep = keep;
    std::vector<Told> told = askEachTold(asking, count, question);
    throwIfCannotAsk(told);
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
// `deadlineMs`; nothing when the child does not answer in time (it is killed); CannotAsk when
// it cannot be started. `question` may use only what is safe after fork in the calling program.
template <class Question> std::optional<std::string> ask(int deadlineMs, Question&& question)
{
    return std::move(
        askEach(deadlineMs, 1, [&](size_t) { return std::string(question()); }).front());
}

} // namespace vexa::bounded

// After the askers: finding the lock file in a home asks one.
#include "FileSystemMarks.h"

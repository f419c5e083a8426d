#pragma once

// Whether file systems answer at all: the one probe every program of the bundle uses before it
// asks a file system anything it would wait on. Header only, plain C++.

#include "BoundedChild.h"
#include "MountTable.h"

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <utility>
#include <vector>

namespace vexa::bounded {

// How long a file system has to answer a statfs before it is told as not answering: long
// enough for a loaded FUSE daemon or a distant server, affordable as the file systems are asked
// side by side.
inline constexpr int kFileSystemAnswerMs = 3000;

// What a question that waits on the file system mounted as `entry` is marked by (Asking::
// waitsOn): one child at a time asks such a file system anything. The file system itself, by its
// device, not the place it is mounted at: a file system unmounted lazily while a child is still
// held on it keeps its device for as long as that child is held, and another mounted at the same
// folder since (a new stick of the same label) is another device, asked as any other. Every
// mount of one file system (binds, other namespaces) shares its mark.
namespace detail {

// That mark's text for the file system of device major:minor, written into `text` without
// allocating (a child may work it out); its length.
inline size_t fileSystemMarkText(char (&text)[48], uint32_t major, uint32_t minor)
{
    const char kind[] = "file system\n";
    std::memcpy(text, kind, sizeof kind - 1);
    size_t at = sizeof kind - 1;
    const auto number = [&](uint32_t n) {
        char digits[12];
        size_t count = 0;
        do
            digits[count++] = char('0' + n % 10);
        while ((n /= 10) > 0);
        while (count > 0)
            text[at++] = digits[--count];
    };
    number(major);
    text[at++] = ':';
    number(minor);
    return at;
}

} // namespace detail

inline std::string waitingOnFileSystem(dev_t device)
{
    char text[48];
    return std::string(text, detail::fileSystemMarkText(text, major(device), minor(device)));
}

inline std::string waitingOnFileSystem(const mounts::Entry& entry)
{
    return waitingOnFileSystem(entry.device);
}

// The same for the file system mounted on top at `point` in `table` (a mount table); one that
// is not there any more is marked by the place.
inline std::string waitingOnFileSystem(const std::string& point,
                                       const std::vector<mounts::Entry>& table)
{
    for (auto entry = table.rbegin(); entry != table.rend(); ++entry)
        if (entry->mountPoint == point)
            return waitingOnFileSystem(*entry);
    return std::string("file system at\n") + point;
}

// Questions that find their way to a file one step at a time (a path may lead through links
// into any file system, as the kernel follows them): each step is asked while the child holds
// the mark of the file system that step waits on (that of the folder looked into, or of the
// link read), the same mark waitingOnFileSystem gives it. A step whose file system is marked by
// a child held there in the kernel is not taken: the question ends at once, told as waiting
// there. Before each wait the child tells where it waits (WaitingOn), so that one given up on
// is told by the file system that held it, never by the one its path's text names.
struct WaitingOn {
    enum Tag : char { step = 'W', stuck = 'S', done = 'R' };
    char tag = step;
    uint32_t major = 0, minor = 0;
    uint64_t mountId = 0; // the kernel's mount id (statx), 0 when not known
};

namespace detail {

// The mark of the file system of device major:minor (as waitingOnFileSystem words it), made
// without allocating: in a child.
inline off_t fileSystemMark(const Marks& marks, uint32_t major, uint32_t minor)
{
    char text[48];
    return markOf(marks, std::string_view(text, fileSystemMarkText(text, major, minor)));
}

// In a child: the mark held while a step is asked, let go of when the next is taken.
class StepMark {
public:
    StepMark(const Marks& marks, Reply& reply) : marks_(marks), reply_(reply) {}
    ~StepMark() { release(); }
    StepMark(const StepMark&) = delete;
    StepMark& operator=(const StepMark&) = delete;

    // Tells that what follows waits on the file system of `fd`, and holds its mark; false (told
    // as stuck) when a child held there in the kernel marks it.
    bool waitOn(int fd)
    {
        struct statx where {};
        WaitingOn told;
        if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID,
                    &where) == 0) {
            told.major = where.stx_dev_major;
            told.minor = where.stx_dev_minor;
            told.mountId = (where.stx_mask & STATX_MNT_ID) ? where.stx_mnt_id : 0;
        }
        const off_t at = marks_.fd >= 0 ? fileSystemMark(marks_, told.major, told.minor) : -1;
        if (at != held_) {
            release();
            if (at >= 0 && askerStuck(marks_.fd, at)) {
                told.tag = WaitingOn::stuck;
                reply_.put(&told, sizeof told);
                return false;
            }
            reply_.put(&told, sizeof told);
            flock mark = markLock(F_WRLCK, at);
            while (at >= 0 && ::fcntl(marks_.fd, F_SETLKW, &mark) != 0 && errno == EINTR) {
            }
            held_ = at;
        } else {
            reply_.put(&told, sizeof told);
        }
        return true;
    }
    // Lets go of the mark before the answer is told (see askEachTold).
    void release()
    {
        if (held_ < 0)
            return;
        flock mark = markLock(F_UNLCK, held_);
        ::fcntl(marks_.fd, F_SETLK, &mark);
        held_ = -1;
    }

private:
    const Marks& marks_;
    Reply& reply_;
    off_t held_ = -1;
};

// In a child: `path` (absolute) opened O_PATH as the kernel would find it (links followed, the
// last one too when `followLast`; ".." as the kernel goes), one step at a time, each under the
// mark of the file system it waits on (StepMark). The descriptor, or -1 with errno set (EAGAIN:
// a step's file system is held, told as stuck). Nothing is allocated.
inline int openStepByStep(StepMark& mark, const char* path, bool followLast)
{
    char rest[2][8192];
    int now = 0;
    size_t length = std::strlen(path);
    if (length == 0 || path[0] != '/' || length >= sizeof rest[0]) {
        errno = length == 0 || path[0] != '/' ? EINVAL : ENAMETOOLONG;
        return -1;
    }
    std::memcpy(rest[now], path, length + 1);
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t at = 0;
    for (int links = 0; dir >= 0;) {
        while (rest[now][at] == '/')
            ++at;
        if (rest[now][at] == '\0')
            return dir;
        size_t end = at;
        while (rest[now][end] != '\0' && rest[now][end] != '/')
            ++end;
        size_t after = end;
        while (rest[now][after] == '/')
            ++after;
        const bool last = rest[now][after] == '\0';
        char name[256];
        if (end - at >= sizeof name) {
            ::close(dir);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(name, rest[now] + at, end - at);
        name[end - at] = '\0';
        if (!mark.waitOn(dir)) {
            ::close(dir);
            errno = EAGAIN;
            return -1;
        }
        int next = ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct statx kind {};
        if (next >= 0 &&
            ::statx(next, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC | AT_SYMLINK_NOFOLLOW, STATX_TYPE,
                    &kind) == 0 &&
            (kind.stx_attributes & STATX_ATTR_AUTOMOUNT) && !(last && !followLast)) {
            // A place the automounter mounts on when it is looked into: looked into.
            ::close(next);
            next = ::openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
            kind.stx_mode = S_IFDIR;
        }
        if (next < 0) {
            const int error = errno;
            ::close(dir);
            errno = error;
            return -1;
        }
        if (!S_ISLNK(kind.stx_mode) || (last && !followLast)) {
            ::close(dir);
            dir = next;
            at = after;
            if (last)
                return dir;
            continue;
        }
        // A link: its text, then the rest of the path after it, found anew from where it
        // leads (the root for an absolute one, else the folder it lies in).
        char target[4096];
        ssize_t got = -1;
        if (++links <= 40) {
            if (!mark.waitOn(next)) {
                ::close(next);
                ::close(dir);
                errno = EAGAIN;
                return -1;
            }
            got = ::readlinkat(next, "", target, sizeof target);
        }
        const int error = links > 40 ? ELOOP : errno;
        ::close(next);
        const size_t left = std::strlen(rest[now] + end);
        if (got <= 0 || size_t(got) >= sizeof target || size_t(got) + left >= sizeof rest[0]) {
            ::close(dir);
            errno = got < 0 ? error : got == 0 ? ENOENT : ENAMETOOLONG;
            return -1;
        }
        std::memcpy(rest[1 - now], target, size_t(got));
        std::memcpy(rest[1 - now] + got, rest[now] + end, left + 1);
        now = 1 - now;
        at = 0;
        if (target[0] == '/') {
            ::close(dir);
            dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
    }
    return -1;
}

} // namespace detail

// What the child of a question that found its way step by step told, read back: where it last
// waited (`where`: nothing when it told nothing), whether it stopped at once at a file system a
// held child marks (`stuck`), and what it answered after its steps (`answer`: nothing when it did
// not finish them).
struct StepsTold {
    std::optional<WaitingOn> where;
    bool stuck = false;
    std::optional<std::string> answer;
};
inline StepsTold readSteps(const std::string& told)
{
    StepsTold steps;
    size_t at = 0;
    WaitingOn record;
    while (told.size() - at >= sizeof record) {
        std::memcpy(&record, told.data() + at, sizeof record);
        at += sizeof record;
        if (record.tag == WaitingOn::done) {
            steps.answer = told.substr(at);
            break;
        }
        steps.where = record;
        steps.stuck = record.tag == WaitingOn::stuck;
    }
    return steps;
}

// In a child: tells that the steps are over; what follows is the answer.
inline void endSteps(Reply& reply)
{
    WaitingOn record;
    record.tag = WaitingOn::done;
    reply.put(&record, sizeof record);
}

// Where the file system a question waited on is mounted, by this process's mount table (`table`):
// the mount it was found on, else another of the same device; nothing when none is.
inline std::optional<std::string> mountPointOf(const WaitingOn& where,
                                               const std::vector<mounts::Entry>& table)
{
    const mounts::Entry* same = nullptr;
    for (const mounts::Entry& entry : table) {
        if (where.mountId != 0 && uint64_t(unsigned(entry.id)) == where.mountId)
            return entry.mountPoint;
        if (!same && entry.device == makedev(where.major, where.minor))
            same = &entry;
    }
    return same ? std::optional<std::string>(same->mountPoint) : std::nullopt;
}

// What the kernel says of the file `path` (absolute; links followed), found step by step (see
// WaitingOn): `answer` holds the struct stat when it was answered and something is there, is
// empty when nothing is; not answered when a file system on the way does not answer, `where`
// then telling which. Asked by a bounded child within `deadlineMs`; the `leading` question of
// its caller.
struct StatTold {
    Told::Kind kind = Told::Kind::notAsked;
    int error = 0; // cannotAsk: the errno
    std::optional<struct stat> st;
    std::optional<WaitingOn> where; // not answered: where it waited
};
inline StatTold statStepByStep(const std::string& path, int deadlineMs = kFileSystemAnswerMs)
{
    const detail::Marks& marks = detail::markFile();
    Asking asking;
    asking.deadlineMs = deadlineMs;
    asking.leading = 1;
    if (marks.fd >= 0)
        asking.keep = {marks.fd};
    const std::vector<Told> told = askEachTold(asking, 1, [&](size_t, Reply& reply) {
        detail::StepMark mark(marks, reply);
        const int fd = detail::openStepByStep(mark, path.c_str(), true);
        // Told as stuck: a file system on the way, or the file's own, is held.
        const bool stuck = fd < 0 ? errno == EAGAIN : !mark.waitOn(fd);
        struct stat st {};
        const bool found = fd >= 0 && !stuck && ::fstat(fd, &st) == 0;
        mark.release();
        if (stuck)
            return;
        endSteps(reply);
        if (found)
            reply.put(&st, sizeof st);
    });
    StatTold result;
    result.kind = told.front().kind;
    result.error = told.front().error;
    const StepsTold steps = readSteps(told.front().answer);
    result.where = steps.where;
    if (result.kind == Told::Kind::answered && !steps.answer)
        result.kind = Told::Kind::noAnswer; // stopped at a file system a held child marks
    if (steps.answer && steps.answer->size() == sizeof(struct stat)) {
        struct stat st {};
        std::memcpy(&st, steps.answer->data(), sizeof st);
        result.st = st;
    }
    return result;
}

namespace detail {

// Whether the file system each of `paths` lies on answers a statfs and a stat of that path, each
// question marked by `waitsOn` (see fileSystemsTold).
inline std::vector<Told> answersAt(const std::vector<std::string>& paths,
                                   std::vector<std::string> waitsOn, int deadlineMs, int totalMs,
                                   size_t leading)
{
    Asking asking;
    asking.deadlineMs = deadlineMs;
    asking.totalMs = totalMs;
    asking.leading = leading;
    asking.waitsOn = std::move(waitsOn);
    return askEachTold(asking, paths.size(), [&](size_t i, Reply&) {
        struct statfs fs {};
        ::statfs(paths[i].c_str(), &fs);
        struct stat st {};
        ::stat(paths[i].c_str(), &st);
    });
}

} // namespace detail

// For each of `points` (where file systems are mounted), whether the file system there answers
// a statfs and a stat of its mount point (what any look at it begins with: a daemon half hung
// may answer the one and hold the other) within `deadlineMs` (Told::Kind::answered; a failed
// call is an answer too), or not, or was not asked. Asked by bounded children (askEachTold),
// each file system by one child at a time in all the user's programs (one still held on it
// from an earlier question is told as not answering at once, and not asked again): the wait is
// about one deadline for a few that do not answer, and bounded (`totalMs`, 0: the default)
// however many do not. The first `leading` points are the caller's own (see Asking::leading).
inline std::vector<Told> fileSystemsTold(const std::vector<std::string>& points,
                                         int deadlineMs = kFileSystemAnswerMs, int totalMs = 0,
                                         size_t leading = 0)
{
    const std::vector<mounts::Entry> table = mounts::read();
    std::vector<std::string> waitsOn;
    for (const std::string& point : points)
        waitsOn.push_back(waitingOnFileSystem(point, table));
    return detail::answersAt(points, std::move(waitsOn), deadlineMs, totalMs, leading);
}

// The same for file systems that no mount table here shows (one unmounted lazily while files on
// it are still held, another mount namespace's), each reached through `files`: a path to one of
// its files (a process's link in /proc) and the file system's device, by which it is marked as a
// mounted one is (one a child is still held on is told as not answering at once, and not asked
// again, whoever asked it and however it was reached).
inline std::vector<Told>
heldFileSystemsTold(const std::vector<std::pair<std::string, dev_t>>& files,
                    int deadlineMs = kFileSystemAnswerMs, int totalMs = 0)
{
    std::vector<std::string> paths;
    std::vector<std::string> waitsOn;
    for (const auto& [path, device] : files) {
        paths.push_back(path);
        waitsOn.push_back(waitingOnFileSystem(device));
    }
    return detail::answersAt(paths, std::move(waitsOn), deadlineMs, totalMs, 0);
}

// For each of `points`, whether the file system there answers (see fileSystemsTold): one that
// was not asked counts as not answering; throws CannotAsk when one could not be asked at all.
inline std::vector<bool> fileSystemsAnswer(const std::vector<std::string>& points,
                                           int deadlineMs = kFileSystemAnswerMs)
{
    const std::vector<Told> told = fileSystemsTold(points, deadlineMs);
    throwIfCannotAsk(told);
    std::vector<bool> answered(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        answered[i] = told[i].kind == Told::Kind::answered;
    return answered;
}

// Whether the file system mounted at `point` answers (see fileSystemsAnswer).
inline bool fileSystemAnswers(const std::string& point, int deadlineMs = kFileSystemAnswerMs)
{
    return fileSystemsAnswer({point}, deadlineMs).front();
}

} // namespace vexa::bounded

#pragma once

// Whether the kernel would let a mount go now: the question an unmount answers, asked without
// unmounting anything. Header only, plain C++.

#include "BoundedChild.h"
#include "FileSystemAnswers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexa::mounts {

// How long the question of one mount is given. It walks the way to the mount three times (to
// reach it before it is asked, to ask, to reach it after): each walk is given what one answer
// of a file system is given, so that a file system on the way that is only slow is waited for
// and only one that does not answer is told as such. Another question of the same mount, by
// any program, is waited for within it.
inline constexpr int kMountInUseDeadlineMs = 3 * vexa::bounded::kFileSystemAnswerMs;

// The file whose record locks keep questions of one mount apart, whichever program asks: a
// byte of it per mount id. Only root may ask (and so lock); it is root's own.
inline constexpr const char* kMountQuestionLocks = "/run/vexadisk-mount-questions.lock";

enum class MountUse {
    free,      // nothing uses it: an unmount would take it away
    inUse,     // the kernel keeps it: a file or folder open through it (held by a process, in
               // flight in a socket, registered with io_uring...), a working folder, a mount on it
    unasked,   // the kernel would not be asked: no right to unmount it
    noAnswer,  // not answered in time: a file system on the way to it does not answer, or
               // another question of it has not ended
    unknown,   // no sound answer: the way no longer reaches the mount asked about (another mount
               // on top of it, its folder gone), the mount went while it was asked, or its
               // questions cannot be kept apart from others'
    unmounted, // the question itself unmounted it: another program's expire had marked it
               // between the reach that clears such a mark and the question
};

// A mount as the question reaches it: `name` looked up in the folder `above` holds (the folder
// its mount point lies in, held open, so that no path text anyone may change is followed above
// it), or a whole path with AT_FDCWD. `id`: the kernel's id of the mount meant; 0 for whatever
// is mounted on top there.
struct MountReach {
    int above = AT_FDCWD;
    std::string name;
    uint64_t id = 0;
};

namespace detail {

// The id of the mount on top at `name` in `above` (reaching its root, without opening it, so
// nothing is asked of the file system; the reach is a use that clears an expiry mark); 0 when
// it cannot be reached or is no mount's root.
inline uint64_t reachedMount(int above, const char* name)
{
    const int root = ::openat(above, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        return 0;
    struct statx sx {};
    const bool told =
        ::statx(root, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID) && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    ::close(root);
    return told ? sx.stx_mnt_id : 0;
}

} // namespace detail

// For each of `reaches`, whether the kernel keeps the mount there because something uses it.
// Asked without unmounting: the kernel refuses to mark a mount in use as expired (EBUSY); one
// not in use it marks, and a second expire would unmount it, whoever asked for it. Only root
// may mark a mount of its namespace, so the question of one mount is kept apart from every other
// one root asks of it, in any program (an eject, a lock scan, another copy of the app, for any
// user), by a record lock on the mount's byte of kMountQuestionLocks, held from before the mount
// is reached until after it is reached again; and no mark is left: any use of the mount clears one,
// and reaching its root is such a use; it is reached before the question (a mark another program
// left must not turn the question into an unmount) and after it. A question the kernel says
// unmounted the mount anyway (another program's expire between the two) is told as such, never
// as free; one whose mount is not the same before and after, or is not the one meant, is not
// known. Asked by bounded children, as reaching a mount point may wait on a file system above
// it; a child killed at its deadline may have left its mark, which is cleared as far as the
// mount can be reached in time (and by the next question, before it asks). `whileAsking`, when
// given, runs in the child just before it asks question i (false) and once it has (true): a test
// marks the mount there as another program would, or holds the child.
inline std::vector<MountUse> mountsInUse(const std::vector<MountReach>& reaches,
                                         int deadlineMs = kMountInUseDeadlineMs,
                                         const std::function<void(size_t, bool)>& whileAsking = {})
{
    std::vector<MountUse> uses(reaches.size(), MountUse::noAnswer);
    if (reaches.empty())
        return uses;
    // Made before the children start: they allocate nothing.
    std::vector<std::string> paths;
    std::vector<int> keep;
    for (const MountReach& reach : reaches) {
        paths.push_back(reach.above == AT_FDCWD
                            ? reach.name
                            : "/proc/self/fd/" + std::to_string(reach.above) + "/" + reach.name);
        if (reach.above >= 0 && std::find(keep.begin(), keep.end(), reach.above) == keep.end())
            keep.push_back(reach.above);
    }
    // Root's questions are kept apart from each other's; another user's are refused by the
    // kernel (EPERM) before anything is marked, and ask without it.
    int locks = -1;
    if (::geteuid() == 0) {
        locks = ::open(kMountQuestionLocks, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        if (locks >= 0 && (::fstat(locks, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0)) {
            ::close(locks);
            locks = -1;
        }
        if (locks >= 0)
            keep.push_back(locks);
    }
    const bool mustLock = ::geteuid() == 0;
    const auto lockByte = [&](short type, uint64_t id, int command) {
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = off_t(id);
        lock.l_len = 1;
        return ::fcntl(locks, command, &lock) == 0;
    };
    const std::vector<std::optional<std::string>> told = vexa::bounded::askEachInto(
        deadlineMs, reaches.size(),
        [&](size_t i, vexa::bounded::Reply& reply) {
            const MountReach& reach = reaches[i];
            const char* name = reach.name.c_str();
            char use = 'c';
            // Another question of this mount, by any program, ends before this one reaches it.
            if (reach.id != 0 &&
                (!mustLock || (locks >= 0 && lockByte(F_WRLCK, reach.id, F_OFD_SETLKW)))) {
                if (detail::reachedMount(reach.above, name) == reach.id) {
                    if (whileAsking)
                        whileAsking(i, false);
                    const int done = ::umount2(paths[i].c_str(), MNT_EXPIRE | UMOUNT_NOFOLLOW);
                    const int error = errno;
                    if (whileAsking)
                        whileAsking(i, true);
                    const bool same = detail::reachedMount(reach.above, name) == reach.id;
                    use = done == 0         ? 'x'
                          : !same           ? 'c'
                          : error == EBUSY  ? 'b'
                          : error == EAGAIN ? 'f'
                          : error == EPERM  ? 'u'
                                            : 'c';
                }
                if (locks >= 0)
                    lockByte(F_UNLCK, reach.id, F_OFD_SETLK);
            }
            reply.put(&use, 1);
        },
        keep);
    std::vector<size_t> unanswered;
    for (size_t i = 0; i < reaches.size(); ++i) {
        if (!told[i] || told[i]->size() != 1) {
            unanswered.push_back(i);
            continue;
        }
        switch (told[i]->front()) {
        case 'f':
            uses[i] = MountUse::free;
            break;
        case 'b':
            uses[i] = MountUse::inUse;
            break;
        case 'u':
            uses[i] = MountUse::unasked;
            break;
        case 'x':
            uses[i] = MountUse::unmounted;
            break;
        default:
            uses[i] = MountUse::unknown;
            break;
        }
    }
    if (!unanswered.empty())
        vexa::bounded::askEachInto(
            deadlineMs, unanswered.size(),
            [&](size_t i, vexa::bounded::Reply&) {
                const MountReach& reach = reaches[unanswered[i]];
                detail::reachedMount(reach.above, reach.name.c_str());
            },
            keep);
    if (locks >= 0)
        ::close(locks);
    return uses;
}

// The same for mount points as this process reaches them (whatever is mounted on top there).
inline std::vector<MountUse> mountsInUse(const std::vector<std::string>& points,
                                         int deadlineMs = kMountInUseDeadlineMs)
{
    // Each asked as the mount the table has on top there (the last one mounted at it).
    const std::vector<Entry> table = read();
    std::vector<MountReach> reaches;
    for (const std::string& point : points) {
        uint64_t id = 0;
        for (const Entry& entry : table)
            if (entry.mountPoint == point)
                id = uint64_t(entry.id);
        reaches.push_back({AT_FDCWD, point, id});
    }
    return mountsInUse(reaches, deadlineMs);
}

} // namespace vexa::mounts

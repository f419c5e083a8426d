#pragma once

// Whether the kernel would let a mount go now: the question an unmount answers, asked without
// unmounting anything. Header only, plain C++.

#include "BoundedChild.h"
#include "FileSystemAnswers.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace vexa::mounts {

// How long the question of one mount is given. It walks the way to the mount three times (to
// reach it before it is asked, to ask, to reach it after): each walk is given what one answer
// of a file system is given, so that a file system on the way that is only slow is waited for
// and only one that does not answer is told as such.
inline constexpr int kMountInUseDeadlineMs = 3 * vexa::bounded::kFileSystemAnswerMs;

enum class MountUse {
    free,     // nothing uses it: an unmount would take it away
    inUse,    // the kernel keeps it: a file or folder open through it (held by a process, in
              // flight in a socket, registered with io_uring...), a working folder, a mount on it
    unasked,  // the kernel would not be asked: no right to unmount it, or no mount is there
    noAnswer, // not answered in time: a file system on the way to it does not answer
};

// For each of `points` (mount points as this process reaches them), whether the kernel keeps
// the mount there because something uses it. Asked without unmounting: the kernel refuses to
// mark a mount in use as expired (EBUSY); one not in use it marks, and a second expire would
// unmount it, whoever asked for it. So no mark is left: any use of the mount clears one, and
// reaching its root (without opening it, so nothing is asked of the file system) is such a use;
// it is reached before the question (a mark another program left must not turn the question
// into an unmount) and after it. Asked by bounded children, as reaching a mount point may wait
// on a file system above it; a child killed at its deadline may have left its mark, which is
// cleared as far as the mount can be reached in time. `afterAsking`, when given, runs in the
// child once it has asked (a test holds the child there).
inline std::vector<MountUse>
mountsInUse(const std::vector<std::string>& points, int deadlineMs = kMountInUseDeadlineMs,
            const std::function<void(const std::string&)>& afterAsking = {})
{
    std::vector<MountUse> uses(points.size(), MountUse::noAnswer);
    if (points.empty())
        return uses;
    const auto touch = [](const char* point) {
        const int root = ::open(point, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (root >= 0)
            ::close(root);
    };
    const std::vector<std::optional<std::string>> told = vexa::bounded::askEachInto(
        deadlineMs, points.size(), [&](size_t i, vexa::bounded::Reply& reply) {
            const char* point = points[i].c_str();
            touch(point);
            const int done = ::umount2(point, MNT_EXPIRE | UMOUNT_NOFOLLOW);
            const int error = errno;
            if (afterAsking)
                afterAsking(points[i]);
            touch(point);
            const char use = done == 0 || error == EAGAIN ? 'f' : error == EBUSY ? 'b' : 'u';
            reply.put(&use, 1);
        });
    std::vector<std::string> unanswered;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!told[i] || told[i]->size() != 1) {
            unanswered.push_back(points[i]);
            continue;
        }
        const char use = told[i]->front();
        uses[i] = use == 'f' ? MountUse::free : use == 'b' ? MountUse::inUse : MountUse::unasked;
    }
    if (!unanswered.empty())
        vexa::bounded::askEachInto(
            deadlineMs, unanswered.size(),
            [&](size_t i, vexa::bounded::Reply&) { touch(unanswered[i].c_str()); });
    return uses;
}

} // namespace vexa::mounts

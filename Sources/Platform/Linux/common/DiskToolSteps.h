#pragma once

// The steps of an unmount or eject that leave the disk changed, told by the disk tool as it
// goes, before each: whoever runs it knows what may have been done even when the tool never
// comes to say (it was killed), and asks the kernel which of them were. Header only, plain C++
// (no Qt): the tool writes these lines and the disk core reads them.
//
// Each is a progress line on standard error (the tool's framed lines, DiskToolReasons.h):
//
//   progress: unmounting <major>:<minor> <mount point>   before a mount of that device goes
//   progress: removing <partition>                       before a partition (its kernel name)
//                                                        is taken out of the kernel's table
//
// the mount point escaped as the mount table escapes a field but for its blanks.

#include "MountTable.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace vexa::steps {

inline constexpr std::string_view kUnmounting = "progress: unmounting ";
inline constexpr std::string_view kRemoving = "progress: removing ";

inline std::string unmountingLine(dev_t device, const std::string& point)
{
    return std::string(kUnmounting) + std::to_string(major(device)) + ":" +
           std::to_string(minor(device)) + " " + vexa::mounts::escape(point, false);
}

inline std::string removingLine(const std::string& partition)
{
    return std::string(kRemoving) + partition;
}

// One step as a reader takes it from a line: none for any other line.
struct Step {
    enum class Kind { unmounting, removing } kind = Kind::unmounting;
    dev_t device = 0;  // unmounting
    std::string point; // unmounting: the mount point; removing: the partition's kernel name
};

inline bool readLine(std::string_view line, Step& step)
{
    if (line.substr(0, kRemoving.size()) == kRemoving) {
        line.remove_prefix(kRemoving.size());
        if (line.empty() || line.find_first_of(" /") != std::string_view::npos)
            return false;
        step = {Step::Kind::removing, 0, std::string(line)};
        return true;
    }
    if (line.substr(0, kUnmounting.size()) != kUnmounting)
        return false;
    line.remove_prefix(kUnmounting.size());
    const size_t blank = line.find(' ');
    unsigned maj = 0, min = 0;
    char end = 0;
    if (blank == std::string_view::npos ||
        std::sscanf(std::string(line.substr(0, blank)).c_str(), "%u:%u%c", &maj, &min, &end) != 2)
        return false;
    step = {Step::Kind::unmounting, makedev(maj, min),
            vexa::mounts::unescape(line.substr(blank + 1))};
    return !step.point.empty();
}

// Writes `line` and a line break on standard error at once. A reader that has gone (a closed
// pipe) does not end the tool half way through its work: the write fails, and the SIGPIPE it
// raises is taken here, never delivered.
inline void tell(const std::string& line)
{
    const std::string whole = line + '\n';
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
    std::fflush(stderr);
    const bool broken = ::write(STDERR_FILENO, whole.data(), whole.size()) < 0 && errno == EPIPE;
    if (broken && !sigismember(&before, SIGPIPE)) {
        const timespec now{};
        while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace vexa::steps

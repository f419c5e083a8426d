#pragma once

// Whether this program sees every process of the machine: the one test every program of the
// bundle makes before it takes "no process was seen" for "no process is there". Header only,
// plain C++ (no Qt).

#include "WholeFile.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::processes {

namespace detail {

// Whether the status text of a process (/proc/<pid>/status) places it in the machine's first
// pid namespace: its "NSpid:" line names one pid, its pid there. A process in a pid namespace
// of its own (a container, `unshare -pf`) has one per namespace it is nested in; a kernel that
// writes no such line, or a text without one, tells nothing.
inline bool inFirstPidNamespace(std::string_view status)
{
    constexpr std::string_view field = "\nNSpid:";
    const size_t at = status.find(field);
    if (at == std::string_view::npos)
        return false;
    const size_t end = status.find('\n', at + 1);
    const std::string_view pids = status.substr(
        at + field.size(), end == std::string_view::npos ? end : end - at - field.size());
    int count = 0;
    for (size_t i = 0; i < pids.size(); ++i)
        if (pids[i] != ' ' && pids[i] != '\t' &&
            (i == 0 || pids[i - 1] == ' ' || pids[i - 1] == '\t'))
            ++count;
    return count == 1;
}

// The inode numbers the kernel gives the machine's first pid and user namespaces (their nsfs
// files, /proc/<pid>/ns/pid and ns/user), the same on every machine.
inline constexpr ino_t kFirstPidNamespace = 0xEFFFFFFCu;
inline constexpr ino_t kFirstUserNamespace = 0xEFFFFFFDu;

// Whether this process's namespace of `kind` ("pid", "user") is the machine's first, `first`.
inline bool inNamespace(const char* kind, ino_t first)
{
    struct stat st {};
    return ::stat((std::string("/proc/self/ns/") + kind).c_str(), &st) == 0 && st.st_ino == first;
}

} // namespace detail

// Whether this program sees every process's open files, working folders and mount namespaces:
// only as root (another user's processes are not shown to a normal user), in the machine's first
// pid namespace (a pid namespace shows only the processes born in it: root in a container sees
// its own) and its first user namespace (root of another user namespace may not look into the
// machine's processes). Whatever cannot be read counts as not seeing: "nothing seen" then proves
// nothing.
//
// The status's "NSpid:" line counts the pid namespaces only from the one the /proc read belongs
// to: a container with a /proc of its own (`unshare -pf --mount-proc`) reads one there. So the
// namespaces themselves are asked as well.
inline bool seesEveryProcess()
{
    if (::geteuid() != 0)
        return false;
    const std::string status = vexa::readWholeFile("/proc/self/status").value_or(std::string());
    return detail::inFirstPidNamespace(status) &&
           detail::inNamespace("pid", detail::kFirstPidNamespace) &&
           detail::inNamespace("user", detail::kFirstUserNamespace);
}

} // namespace vexa::processes

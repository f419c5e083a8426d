#pragma once

// Finding and naming the processes that hold something (a file, a disk), for the bundled tools'
// messages and the lock scan. Header only, plain C++: each caller decides what "holds" means
// and how a name is shown; the walk over /proc and the short list people read are the same
// everywhere.

#include "WholeFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vexa::holders {

// How many holders a message names; the others are counted ("and 12 more"), so that a disk or
// file held by thousands of programs still gets a message of a few lines' length.
inline constexpr size_t kNamed = 5;

// The processes other than this one for which `holds(pid)` ("1234") is true, in PID order, as
// far as this user may look.
template <class Holds> std::vector<long> processesThat(Holds&& holds)
{
    std::vector<long> pids;
    if (DIR* proc = opendir("/proc")) {
        const long self = getpid();
        while (const dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid > 0 && *end == '\0' && pid != self && holds(std::string(entry->d_name)))
                pids.push_back(pid);
        }
        closedir(proc);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// What the kernel knows of the file `path` names (relative to `dirfd`, following links, also
// /proc's links to a process's files) without asking its file system: a FUSE daemon or a
// network server that does not answer would hold a stat up for ever, and the device, inode and
// type a holder search needs never change under a file. False when it cannot be looked at.
// `mountId`, when given: the id of the mount the file was reached through (0 when the kernel
// does not tell it), which places a file whose device number is its file system's own (btrfs
// gives each subvolume's files an anonymous device the mount table does not show).
inline bool statKnown(int dirfd, const char* path, struct stat* st, uint64_t* mountId = nullptr)
{
    struct statx known {};
    if (::statx(dirfd, path, AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_MODE | STATX_INO | (mountId ? STATX_MNT_ID : 0), &known) != 0)
        return false;
    *st = {};
    st->st_dev = makedev(known.stx_dev_major, known.stx_dev_minor);
    st->st_rdev = makedev(known.stx_rdev_major, known.stx_rdev_minor);
    st->st_ino = known.stx_ino;
    st->st_mode = known.stx_mode;
    if (mountId)
        *mountId = (known.stx_mask & STATX_MNT_ID) ? known.stx_mnt_id : 0;
    return true;
}

// Whether process `pid` ("1234") has a descriptor open on something for which `match(st)` (its
// device, inode and type as statKnown gives them, following the descriptor's link without
// opening what it names) is true, as far as this user may look. A `match(st, mountId)` is also
// given the id of the mount the descriptor reaches it through (see statKnown); a
// `match(st, descriptor)` the descriptor's number as its link in /proc/<pid>/fd is named.
template <class Match> bool anyOpen(const std::string& pid, Match&& match)
{
    DIR* dir = opendir(("/proc/" + pid + "/fd").c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat st {};
        bool matched = false;
        if constexpr (std::is_invocable_v<Match&, const struct stat&, uint64_t>) {
            uint64_t mountId = 0;
            matched = statKnown(dirfd(dir), entry->d_name, &st, &mountId) && match(st, mountId);
        } else if constexpr (std::is_invocable_v<Match&, const struct stat&, const char*>) {
            matched = statKnown(dirfd(dir), entry->d_name, &st) && match(st, entry->d_name);
        } else {
            matched = statKnown(dirfd(dir), entry->d_name, &st) && match(st);
        }
        if (matched) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Whether process `pid` has a file mapped for which `match(device, inode)` is true; a mapping
// outlives the descriptor it was made from. Anonymous mappings (inode 0) are not looked at.
template <class Match> bool anyMapped(const std::string& pid, Match&& match)
{
    // "address perms offset major:minor inode path", the numbers of the device in hex.
    std::ifstream maps("/proc/" + pid + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3 &&
            inode != 0 && match(makedev(major, minor), ino_t(inode)))
            return true;
    }
    return false;
}

// A process's own name (its comm) as it is; none when it cannot be read (the process has
// ended).
inline std::optional<std::string> processName(long pid)
{
    std::optional<std::string> name = vexa::readWholeFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name)
        return std::nullopt;
    if (!name->empty() && name->back() == '\n')
        name->pop_back();
    return name;
}

// Holders as a message names them: the first kNamed, and how many more there are.
struct Described {
    std::string named; // "sleep (PID 812), dm-0", comma-separated
    size_t more = 0;   // the holders counted, not named
    // "sleep (PID 812), dm-0 and 12 more"
    std::string text() const
    {
        return more ? named + " and " + std::to_string(more) + " more" : named;
    }
};

// `names` (holders that are not processes, such as the kernel's own), then "name (PID n)" for
// each of `pids`, its name as `show` gives it; only the first kNamed are named, and only their
// names are read, the others counted. A process that has ended since it was found holds
// nothing any more and is left out.
template <class Show>
Described describeParts(const std::vector<long>& pids, std::vector<std::string> names, Show&& show)
{
    size_t total = names.size() + pids.size();
    for (size_t i = 0; i < pids.size() && names.size() < kNamed; ++i) {
        if (const std::optional<std::string> name = processName(pids[i]))
            names.push_back(show(*name) + " (PID " + std::to_string(pids[i]) + ")");
        else
            --total;
    }
    Described out;
    for (size_t i = 0; i < names.size() && i < kNamed; ++i)
        out.named += (i ? ", " : "") + names[i];
    if (total > kNamed)
        out.more = total - kNamed;
    return out;
}

// The same as one text: "sleep (PID 812), dm-0 and 12 more".
template <class Show>
std::string describe(const std::vector<long>& pids, std::vector<std::string> names, Show&& show)
{
    return describeParts(pids, std::move(names), std::forward<Show>(show)).text();
}

} // namespace vexa::holders

#pragma once

// The kernel's mount table (/proc/<pid>/mountinfo), read the one way every program of the
// bundle reads it. Header only, plain C++ (no Qt): the standalone tools and the disk core
// share it.
//
// A line: "id parent major:minor root mount-point options [optional fields...] - type source
// super-options". Blanks, tabs, line breaks and backslashes in the paths are written as \ooo.

#include "BoundedChild.h"
#include "FileSystemAnswers.h"
#include "MountTable.h"
#include "WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vexa::mounts {

// The folders an overlay stacks, as its file system options (`superOptions`) name them:
// upperdir and workdir, the layers of lowerdir (separated by ':', a '\:' is a colon in a
// name; "::" leads to data-only layers), and each lowerdir+ and datadir+. Each value has its
// \ooo escapes undone.
inline std::vector<std::string> overlayLayers(std::string_view superOptions)
{
    std::vector<std::string> layers;
    size_t at = 0;
    while (at <= superOptions.size()) {
        size_t comma = superOptions.find(',', at);
        if (comma == std::string_view::npos)
            comma = superOptions.size();
        const std::string_view option = superOptions.substr(at, comma - at);
        at = comma + 1;
        const size_t eq = option.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = option.substr(0, eq);
        const std::string value = unescape(option.substr(eq + 1));
        if (key == "upperdir" || key == "workdir" || key == "lowerdir+" || key == "datadir+") {
            layers.push_back(value);
        } else if (key == "lowerdir") {
            std::string layer;
            for (size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) {
                    layer += value[++i];
                } else if (value[i] == ':') {
                    if (!layer.empty())
                        layers.push_back(layer);
                    layer.clear();
                } else {
                    layer += value[i];
                }
            }
            if (!layer.empty())
                layers.push_back(layer);
        }
    }
    return layers;
}

// The entries that mount a file system of device `device`, in table order.
inline std::vector<const Entry*> mountsOf(const std::vector<Entry>& entries, dev_t device)
{
    std::vector<const Entry*> found;
    for (const Entry& entry : entries)
        if (entry.device == device)
            found.push_back(&entry);
    return found;
}

// Milliseconds since the machine started, on the clock a process's start time is counted on
// (CLOCK_BOOTTIME).
inline long long sinceBootMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// When process `pid` started, in milliseconds since the machine started: field 22 of
// /proc/<pid>/stat, counted after the command name (which may hold blanks and parentheses);
// -1 when not known.
inline long long processStartMs(long pid)
{
    const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t nameEnd = stat.rfind(')');
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (nameEnd == std::string::npos || hz <= 0)
        return -1;
    const char* at = stat.c_str() + nameEnd + 1;
    for (int field = 3; field < 22; ++field) {
        while (*at == ' ')
            ++at;
        while (*at != '\0' && *at != ' ')
            ++at;
    }
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(at, &end, 10);
    return end == at ? -1 : (long long)(ticks * 1000 / (unsigned long long)hz);
}

// The mount namespaces other than this process's, each with the first process (in PID order)
// found in it, as far as this user may look.
struct Namespace {
    ino_t inode = 0; // of its nsfs file; 0 for one this user may not name (another user's)
    long pid = 0;
    // A namespace no process may be in, kept alive by its nsfs file bound at this path (as this
    // process reaches it): `unshare --mount=FILE`. Empty for a process's namespace.
    std::string keeper;
    // A process's namespace: when the oldest process found in it started (milliseconds since
    // the machine started); -1 when not known.
    long long bornMs = -1;
    // A kept namespace: the mount point of its nsfs file in the table it was found in, and the
    // process whose root that table's paths start from (0: this process).
    std::string point;
    long via = 0;
};
inline std::vector<Namespace> otherNamespaces()
{
    std::vector<Namespace> found;
    struct stat own {};
    if (::stat("/proc/self/ns/mnt", &own) != 0)
        return found;
    std::vector<long> pids;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid > 0 && *end == '\0')
                pids.push_back(pid);
        }
        ::closedir(proc);
    }
    std::sort(pids.begin(), pids.end());
    std::map<ino_t, size_t> at{{own.st_ino, size_t(-1)}};
    // The namespace of another user's process cannot be named (its nsfs link is refused), but
    // its mount table can be read by anyone: a mount belongs to one namespace only, so a table
    // that shares the id of a mount with one already seen is that namespace's. Such a namespace
    // has no inode here (0).
    std::map<int, size_t> byMount;
    size_t idsKnown = 0; // the namespaces found so far whose mounts are in byMount
    bool ownMountsRead = false;
    const auto learnMounts = [&] {
        if (!ownMountsRead)
            for (const Entry& entry : read())
                byMount.emplace(entry.id, size_t(-1));
        ownMountsRead = true;
        for (; idsKnown < found.size(); ++idsKnown)
            for (const Entry& entry : read(std::to_string(found[idsKnown].pid)))
                byMount.emplace(entry.id, idsKnown);
    };
    for (long pid : pids) {
        struct stat ns {};
        size_t index = 0;
        bool fresh = false;
        if (::stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &ns) == 0) {
            const auto [it, added] = at.emplace(ns.st_ino, found.size());
            index = it->second;
            fresh = added;
        } else if (errno == EACCES) {
            const std::vector<Entry> table = read(std::to_string(pid));
            if (table.empty())
                continue;
            learnMounts();
            const auto seen = std::find_if(table.begin(), table.end(), [&](const Entry& entry) {
                return byMount.count(entry.id) != 0;
            });
            fresh = seen == table.end();
            index = fresh ? found.size() : byMount.at(seen->id);
            if (fresh)
                for (const Entry& entry : table)
                    byMount.emplace(entry.id, index);
        } else {
            continue;
        }
        if (index == size_t(-1))
            continue;
        const long long born = processStartMs(pid);
        if (fresh) {
            found.push_back({ns.st_ino, pid, {}, born, {}, 0});
            if (ns.st_ino == 0) // its mounts are known already
                idsKnown = found.size();
        } else if (long long& oldest = found[index].bornMs;
                   born >= 0 && (oldest < 0 || born < oldest)) {
            oldest = born;
        }
    }
    return found;
}

// The mount namespace an nsfs entry of a mount table keeps (its root "mnt:[4026532001]"); 0 for
// any other entry.
inline ino_t keptNamespaceOf(const Entry& entry)
{
    constexpr std::string_view kind = "mnt:[";
    if (entry.fsType != "nsfs" || entry.root.size() <= kind.size() ||
        entry.root.compare(0, kind.size(), kind) != 0)
        return 0;
    char* end = nullptr;
    const unsigned long long inode = std::strtoull(entry.root.c_str() + kind.size(), &end, 10);
    return *end == ']' ? ino_t(inode) : 0;
}

// What became of a kept namespace's table.
enum class KeptRead {
    read,
    notChecked, // what is at the keeper's path is not the nsfs file of that namespace
    noAnswer,   // not reached in time: a file system on the way does not answer
};
struct KeptTable {
    KeptRead how = KeptRead::noAnswer;
    std::string table;
};

namespace detail {

// In a child: reaches the keeper of `kept` from the root it is seen from (`root`) without
// following a link and without opening what is there (a normal user may have put a link, a FIFO
// or a device node there), accepts it only as the nsfs file of that very namespace, then opens
// that file and enters the namespace; whether it did. Only system calls: the child may be forked
// from a program with threads.
inline bool enterKeptInChild(int proc, int root, const Namespace& kept)
{
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int found =
        root >= 0 ? int(::syscall(SYS_openat2, root, kept.point.c_str(), &how, sizeof how)) : -1;
    struct statfs fs {};
    struct stat st {};
    int ns = -1;
    if (found >= 0 && ::fstatfs(found, &fs) == 0 && fs.f_type == NSFS_MAGIC &&
        ::fstat(found, &st) == 0 && st.st_ino == kept.inode) {
        // setns takes no O_PATH descriptor: the checked nsfs file is opened through it.
        char path[32] = "self/fd/";
        char digits[16];
        int count = 0;
        for (unsigned n = unsigned(found); count == 0 || n > 0; n /= 10)
            digits[count++] = char('0' + n % 10);
        for (size_t at = 8; count > 0;)
            path[at++] = digits[--count], path[at] = '\0';
        ns = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    }
    if (found >= 0)
        ::close(found);
    const bool entered = ns >= 0 && ::setns(ns, CLONE_NEWNS) == 0;
    if (ns >= 0)
        ::close(ns);
    return entered;
}

// In a child: enters the namespace `kept` (enterKeptInChild) and tells its table, then '1' when
// it was read whole, '0' when it was not checked.
inline void readKeptTableInChild(vexa::bounded::Reply& reply, int proc, int root,
                                 const Namespace& kept)
{
    const bool entered = enterKeptInChild(proc, root, kept);
    // Entered, the child's /proc/self/mountinfo is the namespace's table (reached through this
    // namespace's /proc: the other one may have none).
    const int table = entered ? ::openat(proc, "self/mountinfo", O_RDONLY | O_CLOEXEC) : -1;
    char whole = '0';
    char buffer[8192];
    while (table >= 0) {
        const ssize_t got = ::read(table, buffer, sizeof buffer);
        if (got > 0)
            reply.put(buffer, size_t(got));
        else if (got == 0 || errno != EINTR) {
            whole = got == 0 ? '1' : '0';
            break;
        }
    }
    if (table >= 0)
        ::close(table);
    reply.put(&whole, 1);
}

} // namespace detail

// How long the table of each kept namespace is waited for.
inline constexpr int kKeptTablesDeadlineMs = 2000;

// The mount tables of kept namespaces (`kept`, from keptNamespaces), in their order, read by
// bounded children (vexa::bounded::askEachInto) that enter each (setns needs CAP_SYS_ADMIN:
// root): one that does not answer within `deadlineMs` holds up none of the others. The
// children keep nothing of this process open but the pipe they answer on, /proc and the root.
inline std::vector<KeptTable> readKeptTables(const std::vector<Namespace>& kept,
                                             int deadlineMs = kKeptTablesDeadlineMs)
{
    std::vector<KeptTable> tables(kept.size());
    if (kept.empty())
        return tables;
    const int proc =
        vexa::bounded::detail::aboveStreams(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int ownRoot =
        vexa::bounded::detail::aboveStreams(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The roots the keepers are seen from: this one's, or a process's (opened in the child, as
    // reaching it may wait).
    std::vector<std::string> via;
    for (const Namespace& ns : kept)
        via.push_back(ns.via > 0 ? std::to_string(ns.via) + "/root" : std::string());
    std::vector<std::optional<std::string>> told(kept.size());
    if (proc >= 0 && ownRoot >= 0)
        told = vexa::bounded::askEachInto(
            deadlineMs, kept.size(),
            [&](size_t i, vexa::bounded::Reply& reply) {
                const int root = via[i].empty() ? ownRoot
                                                : ::openat(proc, via[i].c_str(),
                                                           O_PATH | O_DIRECTORY | O_CLOEXEC);
                detail::readKeptTableInChild(reply, proc, root, kept[i]);
                if (root >= 0 && root != ownRoot)
                    ::close(root);
            },
            {proc, ownRoot});
    for (const int fd : {proc, ownRoot})
        if (fd >= 0)
            ::close(fd);
    for (size_t i = 0; i < kept.size(); ++i) {
        KeptTable& table = tables[i];
        if (!told[i]) {
            // Not told in time (or not asked at all: nothing could be opened).
            table.how = proc >= 0 && ownRoot >= 0 ? KeptRead::noAnswer : KeptRead::notChecked;
        } else if (told[i]->empty() || told[i]->back() != '1') {
            table.how = KeptRead::notChecked;
        } else {
            table.how = KeptRead::read;
            table.table = told[i]->substr(0, told[i]->size() - 1);
        }
    }
    return tables;
}

// Another mount namespace and its mount table.
struct NamespaceTable {
    Namespace ns;
    std::vector<Entry> table;
};

// The mount namespaces no process is in that nsfs files keep, bound in this namespace's table
// `here` or in one of `others` (the processes' namespaces: reached through a process's root),
// other than this one and those.
inline std::vector<Namespace> keptNamespaces(const std::vector<Entry>& here,
                                             const std::vector<NamespaceTable>& others)
{
    std::set<ino_t> seen;
    struct stat own {};
    if (::stat("/proc/self/ns/mnt", &own) == 0)
        seen.insert(own.st_ino);
    for (const NamespaceTable& other : others)
        seen.insert(other.ns.inode);
    std::vector<Namespace> kept;
    const auto look = [&](const std::vector<Entry>& table, long via) {
        const std::string root = via > 0 ? "/proc/" + std::to_string(via) + "/root" : "";
        for (const Entry& entry : table)
            if (const ino_t inode = keptNamespaceOf(entry); inode && seen.insert(inode).second)
                kept.push_back({inode, 0, root + entry.mountPoint, -1, entry.mountPoint, via});
    };
    look(here, 0);
    for (const NamespaceTable& other : others)
        if (other.ns.pid > 0)
            look(other.table, other.ns.pid);
    return kept;
}

// The kernel's number of the attachment of the disk that block device descriptor `fd` is of
// (a loop device attached anew, a stick plugged in again get a new one), told since Linux 5.15.
inline constexpr unsigned long kGetDiskSeq = _IOR(0x12, 128, uint64_t); // BLKGETDISKSEQ

// Whether `fd` is open on the block device `device` of the disk whose attachment number is
// `diskseq` (0: not known, any).
inline bool nodeOf(int fd, dev_t device, uint64_t diskseq)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device)
        return false;
    uint64_t seq = 0;
    return diskseq == 0 || ::ioctl(fd, kGetDiskSeq, &seq) != 0 || seq == diskseq;
}

// The block device node `node` opened without a claim, only while it is still `device` of the
// disk `diskseq` (nodeOf): a descriptor, or -1 with errno (ENODEV: the name stands for another
// disk by now).
inline int openChecked(const std::string& node, dev_t device, uint64_t diskseq, int flags = 0)
{
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
    if (fd < 0 || nodeOf(fd, device, diskseq))
        return fd;
    ::close(fd);
    errno = ENODEV;
    return -1;
}

#ifdef VEXA_TEST_HOOKS
// Test hook (compiled only into test builds): when set, claimNode calls it once it has looked at
// the node and before it claims it, so that a test can change the disk in between.
inline std::function<void()> betweenLookAndClaimForTest;
#endif

// An exclusive claim on the block device node `node`, only while it is still `device` of the disk
// whose attachment number is `diskseq` (0: not known, any): a descriptor, or -1 with errno (EBUSY:
// another holds it; ENODEV: the name stands for another disk by now). The name is opened first
// without a claim and checked: a disk gone and another attached under its name (a loop device
// bound anew) is never claimed, not even for a moment, which would fail its mount or mkfs. The
// claim then taken by the name is checked the same way on its own descriptor: the device can be
// another disk by then although it was held open since the look (a read-only loop device given
// another image, LOOP_CHANGE_FD; an unbound one bound anew).
inline int claimNode(const std::string& node, dev_t device, uint64_t diskseq)
{
    const int fd = openChecked(node, device, diskseq);
    if (fd < 0)
        return -1;
#ifdef VEXA_TEST_HOOKS
    if (betweenLookAndClaimForTest)
        betweenLookAndClaimForTest();
#endif
    const int claim = openChecked(node, device, diskseq, O_EXCL);
    const int error = errno;
    ::close(fd);
    errno = error;
    return claim;
}

// Whether the block device node `node` is held: a file system mounted from it (in any mount
// namespace) or built on it, or any other exclusive holder, all of which make its exclusive
// open fail (claimNode, for a moment). A node that cannot be opened, or that is not `device` of
// the disk `diskseq` (0: any), counts as held: nothing says otherwise.
inline bool nodeHeld(const std::string& node, dev_t device, uint64_t diskseq = 0)
{
    const int fd = claimNode(node, device, diskseq);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

// Whether any of `devices` is mounted anywhere as far as can be told without looking into other
// namespaces: mounted here (`here`, this process's table), or a block device the kernel holds
// (nodeHeld, its node found by the kernel's name for it). Only then can another namespace have
// a mount of it: a file system the kernel mounts from a block device holds it in every
// namespace.
inline bool appearsAnywhere(const std::set<dev_t>& devices, const std::vector<Entry>& here)
{
    for (dev_t device : devices) {
        if (!mountsOf(here, device).empty())
            return true;
        if (major(device) == 0)
            continue; // no node: a file system of no device is seen only in a table
        const std::string uevent = readWholeFile("/sys/dev/block/" + std::to_string(major(device)) +
                                                 ":" + std::to_string(minor(device)) + "/uevent");
        const size_t name = uevent.find("DEVNAME=");
        const size_t end = uevent.find('\n', name);
        if (name == std::string::npos ||
            nodeHeld("/dev/" + uevent.substr(name + 8, end == std::string::npos ? std::string::npos
                                                                                : end - name - 8),
                     device))
            return true;
    }
    return false;
}

// A mount of one of the file systems asked about in another mount namespace that an unmount
// here leaves in place: the file system (and the disk under it) stays in use there.
struct KeptElsewhere {
    long pid = 0; // a process in that namespace; 0 when none is
    Entry entry;
    std::string keeper; // with no process: where the nsfs file that keeps the namespace is bound
};

// An overlay with a layer (an upper, work or lower folder) on one of the file systems asked
// about: its files carry the overlay's device, never theirs, and it keeps them in use for as
// long as it is mounted, in whichever namespace that is, unmounted there or not.
struct LayerHolder {
    long pid = 0;       // a process in that namespace; 0 for this one, or when none is
    bool here = false;  // the overlay is mounted in this process's namespace
    Entry overlay;      // the overlay's mount
    std::string layer;  // its folder on one of the file systems
    std::string keeper; // with no process: where the nsfs file that keeps the namespace is bound
    // False for an overlay none of whose folders lies on them as far as can be seen, but one of
    // which cannot be placed at all (see LayerPlace): it may stack a folder of any file system,
    // theirs too, and no check can tell. `layer` is then that folder as the overlay names it.
    bool placed = true;
    int mountId = 0; // placed: the mount its folder was found on (0: by the text of its path)
};

// A kept namespace whose table could not be read: whether it has a mount of the disk is not
// known.
struct UncheckedKeeper {
    std::string keeper;    // where its nsfs file is bound, as this process reaches it
    bool noAnswer = false; // the way there or its table did not come in time
};

struct ElsewhereReport {
    std::vector<KeptElsewhere> kept;
    // Overlays stacked on them, here or in another namespace, and (not `placed`) those that may
    // be: with a folder that cannot be placed.
    std::vector<LayerHolder> layers;
    std::vector<UncheckedKeeper> unchecked;
    // The wait was given up because `stop` said so: what is above is not the whole answer.
    bool stopped = false;
};

// The mount `entry` of `table` is mounted on (none for the table's root), and where: the path
// below the root of that mount's file system.
inline const Entry* parentOf(const std::vector<Entry>& table, const Entry& entry)
{
    for (const Entry& parent : table)
        if (parent.id == entry.parentId && parent.id != entry.id)
            return &parent;
    return nullptr;
}
inline std::string placeIn(const Entry& parent, const Entry& entry)
{
    const std::string below = parent.mountPoint == "/"
                                  ? entry.mountPoint
                                  : entry.mountPoint.substr(parent.mountPoint.size());
    return parent.root == "/" ? below : parent.root + below;
}

// The mounts of `devices` in the namespace of `other` that unmounting them here (`here`, this
// process's table) would not take away. An unmount here reaches a mount there only as the
// kernel propagates it: from the mount's parent here, when that is shared, to the peers and
// slaves of that parent, at the same place in their file system, and only to a mount of the
// same subtree with nothing mounted on it. A bind of it elsewhere, though in the same peer group
// or a slave of it, is never reached; neither is a copy under a parent that receives nothing
// from here, nor one with something mounted on it there (the kernel then refuses the unmount
// here as busy).
inline void addKeptIn(const std::set<dev_t>& devices, const std::vector<Entry>& here,
                      const NamespaceTable& other, std::vector<KeptElsewhere>& kept)
{
    for (const Entry& entry : other.table) {
        if (!devices.count(entry.device))
            continue;
        const Entry* parent = parentOf(other.table, entry);
        bool propagated = false;
        for (const Entry& mine : here) {
            const Entry* myParent = mine.device == entry.device && mine.root == entry.root
                                        ? parentOf(here, mine)
                                        : nullptr;
            const int group = myParent ? myParent->group("shared") : 0;
            propagated = propagated ||
                         (group != 0 && parent &&
                          (parent->group("shared") == group || parent->group("master") == group ||
                           parent->group("propagate_from") == group) &&
                          placeIn(*myParent, mine) == placeIn(*parent, entry));
        }
        bool hasChildren = false;
        for (const Entry& inner : other.table)
            hasChildren = hasChildren || inner.parentId == entry.id;
        if (!propagated || hasChildren)
            kept.push_back({other.ns.pid, entry, other.ns.keeper});
    }
}

// The mount of `table` that the path `path` (links resolved) lies on: the one with the longest
// mount point that is it or a folder above it, the later of two at the same place (mounted on
// top); none when none is.
inline const Entry* fileSystemAt(const std::vector<Entry>& table, const std::string& path)
{
    const Entry* found = nullptr;
    for (const Entry& entry : table) {
        const std::string& point = entry.mountPoint;
        const bool above = point == "/"
                               ? !path.empty() && path[0] == '/'
                               : path.compare(0, point.size(), point) == 0 &&
                                     (path.size() == point.size() || path[point.size()] == '/');
        if (above && (!found || point.size() >= found->mountPoint.size()))
            found = &entry;
    }
    return found;
}

// Where a folder that an overlay stacks lies. The kernel shows the folders as the mounter typed
// them and found them then: from the mounter's root (links and ".." followed), a relative one from
// its working folder. So a folder is placed by finding its path again the kernel's way, from the
// root of the overlay's namespace, and by the mount it leads to now (mount ids are the machine's),
// never by the text of its path.
struct LayerPlace {
    enum class Kind {
        found,    // `mountId` and `device` say where
        relative, // named from the mounter's working folder, which is not known
        gone,     // its path leads nowhere now: the namespace let go of what it lay on
        denied,   // this user may not look along its path
        unknown,  // not found out: a file system on the way does not answer, a link of /proc...
        ended,    // the namespace ended (its process left it) before the folder was looked for
    };
    Kind kind = Kind::unknown;
    int mountId = 0;
    dev_t device = 0; // the file system's, as a stat of the folder gives it
};
// Places each of `layers` (absolute or not) of one namespace's overlays.
using LayerPlacer = std::function<std::vector<LayerPlace>(const std::vector<std::string>& layers)>;

namespace detail {

struct LayerAnswer {
    int error = 0;
    bool noRoot = false; // the root to look from could not be reached
    uint64_t mountId = 0;
    uint32_t major = 0, minor = 0;
};

// In a child: finds `layer` from the folder `root` as that root's own processes would (links
// and ".." kept inside it; no link of /proc), and tells the mount and device it leads to. The
// attributes are taken as the kernel has them, not asked of the file system again. Only system
// calls.
inline void placeLayerInChild(vexa::bounded::Reply& reply, int root, int rootError,
                              const char* layer)
{
    LayerAnswer answer;
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const int found = root >= 0 ? int(::syscall(SYS_openat2, root, layer, &how, sizeof how)) : -1;
    answer.error = root < 0 ? rootError : found < 0 ? errno : 0;
    answer.noRoot = root < 0;
    struct statx st {};
    if (found >= 0) {
        if (::statx(found, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0)
            answer.error = errno;
        else if (!(st.stx_mask & STATX_MNT_ID))
            answer.error = EINVAL;
        answer.mountId = st.stx_mnt_id;
        answer.major = st.stx_dev_major;
        answer.minor = st.stx_dev_minor;
        ::close(found);
    }
    reply.put(&answer, sizeof answer);
}

// `path` (absolute) with "." and ".." taken away by its text, as the kernel would read it with
// no link on the way.
inline std::string lexicallyClean(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += "/" + part;
    return clean.empty() ? "/" : clean;
}

} // namespace detail

// How long each folder of an overlay is given to be found.
inline constexpr int kLayerPlaceDeadlineMs = vexa::bounded::kFileSystemAnswerMs;

// Places `layers`, the folders of overlays of the namespace `ns` (this process's with `here`),
// each found from that namespace's root: this process's, the root of a process in it, or (a
// namespace only an nsfs file keeps, root only) the namespace's own, entered. Asked by bounded
// children, each folder marked by itself (vexa::bounded::Asking::waitsOn): a path through a file
// system that does not answer holds up nothing, and is asked by one child at a time.
inline std::vector<LayerPlace> placeLayers(const Namespace& ns, bool here,
                                           const std::vector<std::string>& layers)
{
    std::vector<LayerPlace> places(layers.size());
    std::vector<size_t> asked;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].empty() || layers[i][0] != '/')
            places[i].kind = LayerPlace::Kind::relative;
        else
            asked.push_back(i);
    }
    if (asked.empty())
        return places;
    const bool kept = !here && ns.pid <= 0;
    const std::string root = here ? "/" : kept ? "" : "/proc/" + std::to_string(ns.pid) + "/root";
    const std::string via = ns.via > 0 ? std::to_string(ns.via) + "/root" : std::string();
    int proc = -1, ownRoot = -1;
    vexa::bounded::Asking asking;
    asking.deadlineMs = kLayerPlaceDeadlineMs;
    if (kept) {
        proc =
            vexa::bounded::detail::aboveStreams(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
        ownRoot =
            vexa::bounded::detail::aboveStreams(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (proc < 0 || ownRoot < 0) {
            for (const int fd : {proc, ownRoot})
                if (fd >= 0)
                    ::close(fd);
            return places; // unknown
        }
        asking.keep = {proc, ownRoot};
    }
    for (const size_t i : asked)
        asking.waitsOn.push_back("overlay layer\n" + (kept ? ns.keeper : root) + "\n" + layers[i]);
    const std::vector<vexa::bounded::Told> told = vexa::bounded::askEachTold(
        asking, asked.size(), [&](size_t k, vexa::bounded::Reply& reply) {
            int from = -1;
            int error = EACCES;
            if (!kept) {
                from = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                error = errno;
            } else {
                const int seen =
                    via.empty() ? ownRoot
                                : ::openat(proc, via.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (detail::enterKeptInChild(proc, seen, ns))
                    from = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (seen >= 0 && seen != ownRoot)
                    ::close(seen);
                error = EINVAL; // not entered: not known
            }
            detail::placeLayerInChild(reply, from, error, layers[asked[k]].c_str());
            if (from >= 0)
                ::close(from);
        });
    for (const int fd : {proc, ownRoot})
        if (fd >= 0)
            ::close(fd);
    for (size_t k = 0; k < asked.size(); ++k) {
        LayerPlace& place = places[asked[k]];
        detail::LayerAnswer answer;
        if (told[k].kind != vexa::bounded::Told::Kind::answered ||
            told[k].answer.size() != sizeof answer)
            continue; // unknown
        std::memcpy(&answer, told[k].answer.data(), sizeof answer);
        // A process's root that cannot be reached: the process has left the namespace since it
        // was read (ended), or this user may not look there.
        struct stat now {};
        if (answer.noRoot && !here && !kept &&
            (::stat(("/proc/" + std::to_string(ns.pid) + "/ns/mnt").c_str(), &now) != 0 ||
             now.st_ino != ns.inode)) {
            // Its other folders, relative ones too, went with it.
            for (LayerPlace& each : places)
                each.kind = LayerPlace::Kind::ended;
            break;
        }
        switch (answer.error) {
        case 0:
            place.kind = LayerPlace::Kind::found;
            place.mountId = int(answer.mountId);
            place.device = makedev(answer.major, answer.minor);
            break;
        case ENOENT:
        case ENOTDIR:
            place.kind = LayerPlace::Kind::gone;
            break;
        case EACCES:
        case EPERM:
            place.kind = LayerPlace::Kind::denied;
            break;
        default:
            break;
        }
    }
    return places;
}

// One mount namespace's table as overlays are placed from: the namespace (this process's with
// `here`), and whether its overlays are told as holders (false: it only helps to place the folders
// of overlays that it shows too).
struct OverlayView {
    const Namespace* ns = nullptr;
    bool here = false;
    const std::vector<Entry>* table = nullptr;
    bool holds = true;
};
// Places folders of overlays from the root of a namespace (placeLayers unless told otherwise).
using NamespaceLayerPlacer = std::function<std::vector<LayerPlace>(
    const Namespace& ns, bool here, const std::vector<std::string>& layers)>;

// The overlays of `views` that stack a folder of a file system of `devices`, for each view that
// `holds`, in the views' order (see LayerHolder). One overlay is one file system however many
// namespaces show it (the same device number in each table): a container engine mounts it in its
// own namespace and the container pivots into it and lets go of the old root, so that its folders
// lead nowhere from the container's root. So each folder is placed (by `place`, placeLayers unless
// told otherwise) from the namespaces that show the overlay other than as their root, then from
// this one (a container that mounted its overlay itself, after copying this namespace), then from
// those that show it as their root, until one finds it: on them when the mount it leads to is one
// of theirs in that namespace's table or its device is one of them. An overlay none of whose
// folders is placed on them, but one of which no namespace can place at all, is added as not
// `placed`: a relative folder, one whose path leads nowhere now in any of them, one not found out.
// Its view's namespace ended meanwhile: that view's overlays hold nothing. A normal user, who may
// not look along another's paths (a container engine's folders), places such a folder by the text
// of its path in that namespace's table, as far as that goes; root, who may look everywhere, does
// not (what refuses root is a file system of someone else's that another user may have built the
// path through).
inline void addLayersAcross(const std::set<dev_t>& devices, const std::vector<OverlayView>& views,
                            std::vector<LayerHolder>& layers,
                            const NamespaceLayerPlacer& place = {})
{
    struct Folder {
        std::string path;
        LayerPlace::Kind kind = LayerPlace::Kind::unknown;
        bool placed = false; // found, or placed by its path's text
        bool onThem = false;
        int mountId = 0;
        size_t next = 0; // the next of the overlay's namespaces to look from
    };
    struct Overlay {
        std::vector<Folder> folders;
        std::vector<size_t> from; // the views to place its folders from, in order
    };
    std::map<dev_t, Overlay> overlays;
    for (size_t v = 0; v < views.size(); ++v) {
        for (const Entry& entry : *views[v].table) {
            if (entry.fsType != "overlay")
                continue;
            Overlay& overlay = overlays[entry.device];
            if (overlay.folders.empty() && overlay.from.empty())
                for (std::string& layer : overlayLayers(entry.superOptions))
                    overlay.folders.push_back({std::move(layer)});
            overlay.from.push_back(v);
        }
    }
    if (overlays.empty())
        return;
    // Its namespaces' order: those that show it at a place of theirs, this one, those that show
    // it as their root.
    size_t hereView = views.size();
    for (size_t v = 0; v < views.size() && hereView == views.size(); ++v)
        if (views[v].here)
            hereView = v;
    for (auto& [device, overlay] : overlays) {
        std::vector<size_t> inner, asRoot;
        for (size_t v : overlay.from) {
            bool root = false;
            for (const Entry& entry : *views[v].table)
                root = root || (entry.device == device && entry.mountPoint == "/");
            std::vector<size_t>& to = root ? asRoot : inner;
            if (std::find(to.begin(), to.end(), v) == to.end())
                to.push_back(v);
        }
        std::vector<size_t> order = inner;
        if (hereView < views.size() &&
            std::find(order.begin(), order.end(), hereView) == order.end())
            order.push_back(hereView);
        for (size_t v : asRoot)
            if (std::find(order.begin(), order.end(), v) == order.end())
                order.push_back(v);
        overlay.from = std::move(order);
    }
    const bool root = ::geteuid() == 0;
    std::vector<bool> ended(views.size(), false);
    // Rounds: each folder not placed yet is asked of its overlay's next namespace, every folder
    // of one namespace at once. The first round asks every folder (the placer tells a relative
    // one); later rounds only those whose paths may lead elsewhere from another root.
    for (bool first = true;; first = false) {
        std::map<size_t, std::vector<Folder*>> asked;
        for (auto& [device, overlay] : overlays)
            for (Folder& folder : overlay.folders) {
                const bool open =
                    first || (!folder.placed && folder.kind != LayerPlace::Kind::relative);
                while (open && folder.next < overlay.from.size() &&
                       ended[overlay.from[folder.next]])
                    ++folder.next;
                if (open && folder.next < overlay.from.size())
                    asked[overlay.from[folder.next++]].push_back(&folder);
            }
        if (asked.empty())
            break;
        for (auto& [v, folders] : asked) {
            const OverlayView& view = views[v];
            std::vector<std::string> paths;
            for (const Folder* folder : folders)
                paths.push_back(folder->path);
            const std::vector<LayerPlace> places =
                place ? place(*view.ns, view.here, paths) : placeLayers(*view.ns, view.here, paths);
            for (size_t i = 0; i < folders.size(); ++i) {
                Folder& folder = *folders[i];
                const LayerPlace found = i < places.size() ? places[i] : LayerPlace{};
                folder.kind = found.kind;
                if (found.kind == LayerPlace::Kind::found) {
                    folder.placed = true;
                    folder.mountId = found.mountId;
                    folder.onThem = devices.count(found.device) > 0;
                    for (const Entry& entry : *view.table)
                        folder.onThem = folder.onThem ||
                                        (entry.id == found.mountId && devices.count(entry.device));
                } else if (found.kind == LayerPlace::Kind::ended) {
                    ended[v] = true;
                } else if (found.kind == LayerPlace::Kind::denied && !root) {
                    const Entry* under =
                        fileSystemAt(*view.table, detail::lexicallyClean(folder.path));
                    folder.placed = true;
                    folder.onThem = under && devices.count(under->device);
                }
            }
        }
    }
    for (size_t v = 0; v < views.size(); ++v) {
        const OverlayView& view = views[v];
        if (!view.holds || ended[v])
            continue; // gone with its namespace: it holds nothing any more
        for (const Entry& entry : *view.table) {
            if (entry.fsType != "overlay")
                continue;
            const Folder* on = nullptr;
            const Folder* unplaced = nullptr;
            for (const Folder& folder : overlays[entry.device].folders) {
                if (folder.onThem && !on)
                    on = &folder;
                if (!folder.placed && !unplaced)
                    unplaced = &folder;
            }
            if (on || unplaced)
                layers.push_back({view.here ? 0 : view.ns->pid, view.here, entry,
                                  on ? on->path : unplaced->path, view.here ? "" : view.ns->keeper,
                                  on != nullptr,
                                  on && on->kind == LayerPlace::Kind::found ? on->mountId : 0});
        }
    }
}

// The overlays of `table` (the mount table of the namespace `ns`, this process's with `here`)
// that stack a folder of a file system of `devices`, each folder placed from that namespace
// alone by `place` (placeLayers unless told otherwise): see addLayersAcross.
inline void addLayersIn(const std::set<dev_t>& devices, const std::vector<Entry>& table,
                        const Namespace& ns, bool here, std::vector<LayerHolder>& layers,
                        const LayerPlacer& place = {})
{
    addLayersAcross(devices, {{&ns, here, &table, true}}, layers,
                    [&](const Namespace& from, bool fromHere, const std::vector<std::string>& l) {
                        return place ? place(l) : placeLayers(from, fromHere, l);
                    });
}

// The mounts of `devices` in other mount namespaces that unmounting them here would not take
// away (see addKeptIn), and the overlays with a layer on one of them in any namespace (see
// addLayersIn), once namespaces being set up have had their moment: a sandbox or a
// container starts with a copy of every mount and lets go of those it does not need shortly
// after (some seconds on a busy machine).
//
// Nothing is looked into unless the devices appear at all (appearsAnywhere). The first pass
// reads every process's namespace, and as root the namespaces no process is in that nsfs files
// keep, by bounded children (readKeptTables); a kept table that cannot be read is told in
// `unchecked`. When every namespace that keeps a mount is a process's and younger than
// `graceMs` (by its oldest process), the processes' namespaces that young are read again every
// 50 ms until they let go or the youngest of them is `graceMs` old; never past `graceMs` from
// the start. A namespace an nsfs file keeps has no process that could let go: read once. The
// wait ends at once, `stopped`, when `stop` (asked before each read again) says so.
inline ElsewhereReport keptElsewhereAfterGrace(const std::set<dev_t>& devices, int graceMs = 5000,
                                               const std::function<bool()>& stop = {})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    // Namespaces born since: being set up when asked, or after (read again while waiting).
    const long long young = sinceBootMs() - graceMs;
    ElsewhereReport report;
    std::vector<Entry> here = read();
    if (devices.empty() || !appearsAnywhere(devices, here))
        return report;
    std::vector<NamespaceTable> others;
    for (Namespace& ns : otherNamespaces())
        others.push_back({ns, read(std::to_string(ns.pid))});
    // Only root may enter another namespace: a normal user's look ends at the processes'.
    const std::vector<Namespace> kept =
        ::geteuid() == 0 ? keptNamespaces(here, others) : std::vector<Namespace>();
    const std::vector<KeptTable> tables = readKeptTables(kept);
    std::vector<NamespaceTable> keptTables;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (tables[i].how == KeptRead::read)
            keptTables.push_back({kept[i], parse(tables[i].table)});
        else
            report.unchecked.push_back({kept[i].keeper, tables[i].how == KeptRead::noAnswer});
    }
    // The namespaces read first: those not read again still help to place the folders of an
    // overlay that a namespace read again shows too (a container's, set up by an older one).
    const std::vector<NamespaceTable> firstRead = others;
    for (;;) {
        report.kept.clear();
        report.layers.clear();
        long long waitUntil = -1; // since boot: when the youngest keeping namespace is graceMs old
        bool wait = true;
        const long long now = sinceBootMs();
        // Whether a namespace that keeps something lets go of it by waiting.
        const auto keeps = [&](const Namespace& ns) {
            if (!ns.keeper.empty() || ns.bornMs < 0 || ns.bornMs + graceMs <= now)
                wait = false;
            else
                waitUntil = std::max(waitUntil, ns.bornMs + graceMs);
        };
        const Namespace hereNs{};
        std::vector<OverlayView> views{{&hereNs, true, &here, true}};
        for (const std::vector<NamespaceTable>* tableSet : {&others, &keptTables}) {
            for (const NamespaceTable& other : *tableSet) {
                const size_t before = report.kept.size();
                addKeptIn(devices, here, other, report.kept);
                if (report.kept.size() != before)
                    keeps(other.ns);
                views.push_back({&other.ns, false, &other.table, true});
            }
        }
        for (const NamespaceTable& old : firstRead)
            if (std::none_of(others.begin(), others.end(), [&](const NamespaceTable& other) {
                    return other.ns.inode == old.ns.inode;
                }))
                views.push_back({&old.ns, false, &old.table, false});
        addLayersAcross(devices, views, report.layers);
        for (const LayerHolder& layer : report.layers) {
            // An overlay of this namespace lets go of nothing by waiting.
            if (layer.here) {
                wait = false;
                continue;
            }
            for (const OverlayView& view : views)
                if (view.holds && !view.here &&
                    (layer.pid > 0 ? view.ns->pid == layer.pid : view.ns->keeper == layer.keeper))
                    keeps(*view.ns);
        }
        const auto left = std::min(std::chrono::milliseconds(waitUntil - now),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()));
        if ((report.kept.empty() && report.layers.empty()) || !wait || left.count() <= 0)
            return report;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
        if (stop && stop()) {
            report.stopped = true;
            return report;
        }
        here = read();
        others.clear();
        for (Namespace& ns : otherNamespaces())
            if (ns.bornMs > young)
                others.push_back({ns, read(std::to_string(ns.pid))});
    }
}

} // namespace vexa::mounts

#pragma once

// The kernel's mount table (/proc/<pid>/mountinfo), read the one way every program of the
// bundle reads it. Header only, plain C++ (no Qt): the standalone tools and the disk core
// share it.
//
// A line: "id parent major:minor root mount-point options [optional fields...] - type source
// super-options". Blanks, tabs, line breaks and backslashes in the paths are written as \ooo.

#include "WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vexa::mounts {

struct Entry {
    int id = 0;
    int parentId = 0;
    dev_t device = 0;       // major:minor as the table gives it (0:N for FUSE and btrfs)
    std::string root;       // the mounted subtree of the file system ("/" unless a bind mount)
    std::string mountPoint; // unescaped
    std::string options;    // per mount: rw,nosuid,...
    std::vector<std::string> optionalFields; // shared:N, master:N, propagate_from:N, unbindable
    std::string fsType;
    std::string source;       // unescaped
    std::string superOptions; // per file system

    // The peer group an optional field names ("shared:N" with "shared"); 0 when none.
    int group(std::string_view tag) const
    {
        for (const std::string& field : optionalFields)
            if (field.size() > tag.size() + 1 && field.compare(0, tag.size(), tag) == 0 &&
                field[tag.size()] == ':')
                return std::atoi(field.c_str() + tag.size() + 1);
        return 0;
    }
    bool readOnly() const { return hasOption(options, "ro") || hasOption(superOptions, "ro"); }

    static bool hasOption(std::string_view list, std::string_view option)
    {
        size_t at = 0;
        while (at <= list.size()) {
            size_t end = list.find(',', at);
            if (end == std::string_view::npos)
                end = list.size();
            if (list.substr(at, end - at) == option)
                return true;
            at = end + 1;
        }
        return false;
    }
};

// A field of the table with its \ooo escapes undone.
inline std::string unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// One line of the table; false when it is not one.
inline bool parseLine(std::string_view line, Entry& entry)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        if (at > start)
            fields.emplace_back(line.substr(start, at - start));
    }
    if (fields.size() < 6)
        return false;
    unsigned major = 0, minor = 0;
    const std::string numbers(fields[2]);
    if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2)
        return false;
    entry = Entry{};
    entry.id = std::atoi(std::string(fields[0]).c_str());
    entry.parentId = std::atoi(std::string(fields[1]).c_str());
    entry.device = makedev(major, minor);
    entry.root = unescape(fields[3]);
    entry.mountPoint = unescape(fields[4]);
    entry.options = std::string(fields[5]);
    size_t i = 6;
    while (i < fields.size() && fields[i] != "-")
        entry.optionalFields.emplace_back(fields[i++]);
    const auto after = [&](size_t n) {
        return i + n < fields.size() ? fields[i + n] : std::string_view();
    };
    entry.fsType = std::string(after(1));
    entry.source = unescape(after(2));
    entry.superOptions = std::string(after(3));
    return true;
}

inline std::vector<Entry> parse(std::string_view text)
{
    std::vector<Entry> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        Entry entry;
        if (parseLine(text.substr(at, end - at), entry))
            entries.push_back(std::move(entry));
        at = end + 1;
    }
    return entries;
}

inline std::string readWholeFile(const std::string& path)
{
    return vexa::readWholeFile(path).value_or(std::string());
}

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

// This process's mount table, or another process's (`pid` "1234").
inline std::vector<Entry> read(const std::string& pid = "self")
{
    return parse(readWholeFile("/proc/" + pid + "/mountinfo"));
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

// The mount namespaces other than this process's, each with the first process (in PID order)
// found in it, as far as this user may look.
struct Namespace {
    ino_t inode = 0;
    long pid = 0;
    // A namespace no process may be in, kept alive by its nsfs file bound at this path (as this
    // process reaches it): `unshare --mount=FILE`. Empty for a process's namespace.
    std::string keeper;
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
    std::set<ino_t> seen{own.st_ino};
    for (long pid : pids) {
        struct stat ns {};
        if (::stat(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), &ns) == 0 &&
            seen.insert(ns.st_ino).second)
            found.push_back({ns.st_ino, pid, {}});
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

// The mount table of the namespace whose nsfs file is at `keeper`, read by a short-lived child
// that enters it (setns needs CAP_SYS_ADMIN: root); empty when it cannot be read. The child does
// nothing but system calls (it may be forked from a program with threads).
inline std::string readKeptTable(const std::string& keeper)
{
    std::string table;
    const int proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int ns = ::open(keeper.c_str(), O_RDONLY | O_CLOEXEC);
    int pipe[2] = {-1, -1};
    if (proc >= 0 && ns >= 0 && ::pipe2(pipe, O_CLOEXEC) == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            // Entered, the child's /proc/self/mountinfo is the namespace's table (reached
            // through this namespace's /proc: the other one may have none).
            if (::setns(ns, CLONE_NEWNS) == 0) {
                const int fd = ::openat(proc, "self/mountinfo", O_RDONLY | O_CLOEXEC);
                char buffer[8192];
                ssize_t got = 0;
                while (fd >= 0 && ((got = ::read(fd, buffer, sizeof buffer)) > 0 ||
                                   (got < 0 && errno == EINTR)))
                    for (ssize_t at = 0; got > 0 && at < got;) {
                        const ssize_t put = ::write(pipe[1], buffer + at, size_t(got - at));
                        if (put < 0 && errno != EINTR)
                            ::_exit(1);
                        at += put > 0 ? put : 0;
                    }
            }
            ::_exit(0);
        }
        ::close(pipe[1]);
        if (child > 0) {
            table = vexa::readWholeFile(pipe[0]).value_or(std::string());
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        } else {
            ::close(pipe[0]);
        }
    }
    if (ns >= 0)
        ::close(ns);
    if (proc >= 0)
        ::close(proc);
    return table;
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
    const auto look = [&](const std::vector<Entry>& table, const std::string& root) {
        for (const Entry& entry : table)
            if (const ino_t inode = keptNamespaceOf(entry); inode && seen.insert(inode).second)
                kept.push_back({inode, 0, root + entry.mountPoint});
    };
    look(here, {});
    for (const NamespaceTable& other : others)
        if (other.ns.pid > 0)
            look(other.table, "/proc/" + std::to_string(other.ns.pid) + "/root");
    return kept;
}

// A mount of one of the file systems asked about in another mount namespace that an unmount
// here leaves in place: the file system (and the disk under it) stays in use there.
struct KeptElsewhere {
    long pid = 0; // a process in that namespace; 0 when none is
    Entry entry;
    std::string keeper; // with no process: where the nsfs file that keeps the namespace is bound
};

// The mounts of `devices` in other mount namespaces that unmounting them here (`here`, this
// process's table) would not take away: those that receive no unmount from here (not in a
// peer group of a mount here, nor its slave), and those that do but have something mounted
// on them there (the kernel then refuses the unmount here as busy). Namespaces that no process
// is in are read too (as root), when an nsfs file keeps them.
inline std::vector<KeptElsewhere> keptElsewhere(const std::set<dev_t>& devices,
                                                const std::vector<Entry>& here)
{
    std::vector<KeptElsewhere> kept;
    if (devices.empty())
        return kept;
    std::set<int> groups; // peer groups of the mounts here, the ones an unmount here reaches
    for (const Entry& entry : here)
        if (devices.count(entry.device))
            if (const int group = entry.group("shared"))
                groups.insert(group);
    std::vector<NamespaceTable> others;
    for (Namespace& ns : otherNamespaces())
        others.push_back({ns, read(std::to_string(ns.pid))});
    for (Namespace& ns : keptNamespaces(here, others))
        others.push_back({ns, parse(readKeptTable(ns.keeper))});
    for (const auto& [ns, table] : others) {
        for (const Entry& entry : table) {
            if (!devices.count(entry.device))
                continue;
            const bool propagated =
                groups.count(entry.group("shared")) || groups.count(entry.group("master"));
            bool hasChildren = false;
            for (const Entry& other : table)
                hasChildren = hasChildren || other.parentId == entry.id;
            if (!propagated || hasChildren)
                kept.push_back({ns.pid, entry, ns.keeper});
        }
    }
    return kept;
}

// keptElsewhere, once namespaces being set up have had their moment: a sandbox or a container
// starts with a copy of every mount and lets go of those it does not need shortly after (some
// seconds on a busy machine). Asked again every 50 ms while any is kept, for up to `graceMs`.
inline std::vector<KeptElsewhere> keptElsewhereAfterGrace(const std::set<dev_t>& devices,
                                                          int graceMs = 5000)
{
    for (int waited = 0;; waited += 50) {
        std::vector<KeptElsewhere> kept = keptElsewhere(devices, read());
        if (kept.empty() || waited >= graceMs)
            return kept;
        ::usleep(50000);
    }
}

} // namespace vexa::mounts

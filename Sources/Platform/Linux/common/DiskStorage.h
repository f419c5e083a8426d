#pragma once

// Where data lies and what writing a disk changes: the walks from a file or a file system down
// to the whole disks and the files behind loop devices that store it, and from a disk down to
// everything writing it reaches, and the disks the running system stands on. The flash writer
// (root), the app's checks before a flash and the disk tool share them, so that all judge a
// disk alike. Header only, plain C++ (no Qt).

#include "BoundedChild.h"
#include "LoopDevices.h"
#include "MountInfo.h"
#include "WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vexa::storage {

// The first line of a kernel file, without its line break; "" when it cannot be read.
inline std::string readFirstLine(const std::string& path)
{
    std::string text = vexa::readWholeFile(path).value_or(std::string());
    const size_t end = text.find('\n');
    if (end != std::string::npos)
        text.erase(end);
    return text;
}

namespace detail {

namespace fs = std::filesystem;

inline std::string sysEntry(dev_t device)
{
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

} // namespace detail

// The sysfs entry of the block device `device` as its canonical path (/sys/devices/.../sdb);
// "" when there is none.
inline std::string sysPathOf(dev_t device)
{
    std::error_code ec;
    const detail::fs::path sys = detail::fs::canonical(detail::sysEntry(device), ec);
    return ec ? std::string() : sys.string();
}

// The kernel's name of the block device `device` (sdb, loop3); "" when there is none.
inline std::string sysNameOf(dev_t device)
{
    const std::string sys = sysPathOf(device);
    return sys.empty() ? sys : detail::fs::path(sys).filename().string();
}

// The whole disks under a block device (kernel name): itself, or for a partition and for a
// device-mapper / md device the disks under the device it is part of or built on, down to the
// bottom (a partition of an md array: the disks of the array's members). `sys` is where sysfs
// is mounted.
inline void wholeDisksOf(const std::string& name, std::set<std::string>& disks,
                         const std::string& sys = "/sys", int depth = 0)
{
    namespace fs = detail::fs;
    if (depth > 8)
        return;
    const fs::path block = fs::path(sys) / "class/block" / name;
    std::error_code ec;
    if (fs::exists(block / "partition", ec)) {
        const fs::path whole = fs::canonical(block, ec).parent_path();
        if (!ec)
            wholeDisksOf(whole.filename(), disks, sys, depth + 1);
        return;
    }
    bool any = false;
    for (const auto& slave : fs::directory_iterator(block / "slaves", ec)) {
        any = true;
        wholeDisksOf(slave.path().filename(), disks, sys, depth + 1);
    }
    if (!any)
        disks.insert(name);
}

// A file as the kernel names it: its file system's device and its inode.
using FileId = std::pair<uint64_t, uint64_t>;

// Where data lies: whole disks (kernel names) and the files behind loop devices on the way.
// `untold` names a file system on the way whose storage cannot be told (FUSE, a network file
// system, a layer that cannot be found), and `loops` says whether a loop device is among the
// disks.
struct Storage {
    std::set<std::string> disks;
    std::set<FileId> files;
    std::string untold;
    bool loops = false;
};

// What a loop device reads and writes: the file behind it as its sysfs entry names it and as
// the kernel keeps it (device and inode; the path may be gone or name another file by now),
// both count; and, when that is a block device (a loop over /dev/sdb or over another loop),
// that device. `untold` says why none of that could be learnt: the file system the file lies on
// does not answer.
struct LoopBacking {
    std::vector<FileId> files;
    std::vector<dev_t> devices;
    std::string untold;
};

// What the file system of a loop device's file that does not answer is told as: by the mount
// the file lies on, placed from the mount table by its path (nothing of that file system is
// asked); by the file's path when none is found.
inline std::string notAnswering(const vexa::loops::LoopDevice& loop)
{
    const std::vector<vexa::mounts::Entry> table = vexa::mounts::read();
    const vexa::mounts::Entry* under = vexa::mounts::fileSystemAt(table, loop.backingFile);
    return "the file system at " + (under ? under->mountPoint : loop.backingFile) +
           " does not answer";
}

inline LoopBacking loopBacking(const std::string& name)
{
    LoopBacking backing;
    const std::optional<vexa::loops::LoopDevice> loop = vexa::loops::query(name, true);
    if (!loop)
        return backing; // not a loop device, or nothing attached
    if (loop->noAnswer) {
        backing.untold = notAnswering(*loop);
        return backing;
    }
    if (const std::optional<struct stat>& st = loop->pathStat) {
        backing.files.emplace_back(uint64_t(st->st_dev), uint64_t(st->st_ino));
        if (S_ISBLK(st->st_mode))
            backing.devices.push_back(st->st_rdev);
    }
    if (loop->fromStatus) {
        backing.files.emplace_back(uint64_t(loop->backingDevice), uint64_t(loop->backingInode));
        // A regular file has no device number of its own.
        if (loop->backingBlockDevice != 0)
            backing.devices.push_back(loop->backingBlockDevice);
    }
    return backing;
}

// The mount whose mount ID is `mountId`, or when that is not known the first one of the file
// system whose device number is `device`, if this process sees it.
inline std::optional<vexa::mounts::Entry> mountOf(dev_t device, std::optional<uint64_t> mountId)
{
    for (vexa::mounts::Entry& entry : vexa::mounts::read())
        if (mountId ? entry.id >= 0 && uint64_t(entry.id) == *mountId : entry.device == device)
            return std::move(entry);
    return std::nullopt;
}

// The devices of the btrfs file system that has the block device `member` among its devices,
// as /sys/fs/btrfs/<fsid>/devices/ lists them: a btrfs stores its data on all of them, while
// its mount names one. Just `member` when no btrfs lists it.
inline std::vector<dev_t> btrfsDevicesWith(dev_t member)
{
    namespace fs = detail::fs;
    const std::string name = sysNameOf(member);
    std::error_code ec;
    for (const auto& fsid : fs::directory_iterator("/sys/fs/btrfs", ec)) {
        const fs::path devices = fsid.path() / "devices";
        if (name.empty() || !fs::exists(devices / name, ec))
            continue;
        std::vector<dev_t> found;
        for (const auto& device : fs::directory_iterator(devices, ec)) {
            unsigned ma = 0, mi = 0;
            if (std::sscanf(readFirstLine((device.path() / "dev").string()).c_str(), "%u:%u", &ma,
                            &mi) == 2)
                found.push_back(makedev(ma, mi));
        }
        if (!found.empty())
            return found;
    }
    return {member};
}

inline void storageOf(dev_t device, Storage& storage, int depth = 0,
                      std::optional<uint64_t> mountId = std::nullopt);

// Where the file system of the file at `path` from `dirfd` (with AT_EMPTY_PATH and "": of the
// descriptor itself) stores its data. The mount the file is reached through tells its file
// system: an overlay gives its files device numbers of their own that no mount lists.
inline void storageOfFile(int dirfd, const char* path, int flags, Storage& storage, int depth = 0)
{
    struct statx sx {};
    if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) {
        storage.untold = "unknown";
        return;
    }
    storageOf(makedev(sx.stx_dev_major, sx.stx_dev_minor), storage, depth,
              (sx.stx_mask & STATX_MNT_ID) ? std::optional<uint64_t>(sx.stx_mnt_id) : std::nullopt);
}

// Where a file system without a block device of its own (its device number is anonymous)
// stores its data: nowhere for one in memory (/dev's device nodes too), in its layers' file
// systems for an overlay, on every device of a btrfs, on the device its mount names as its
// source for others; anything else cannot be told.
inline void anonymousStorageOf(dev_t device, std::optional<uint64_t> mountId, Storage& storage,
                               int depth)
{
    const std::optional<vexa::mounts::Entry> mount = mountOf(device, mountId);
    if (!mount) {
        storage.untold = "unknown";
        return;
    }
    const std::string type = vexa::mounts::unescape(mount->fsType);
    if (type == "tmpfs" || type == "ramfs" || type == "devtmpfs")
        return; // in memory
    if (type == "overlay") {
        const std::vector<std::string> layers = vexa::mounts::overlayLayers(mount->superOptions);
        if (layers.empty())
            storage.untold = type;
        for (const std::string& layer : layers) {
            if (layer.empty() || layer[0] != '/') {
                storage.untold = type;
                return;
            }
            storageOfFile(AT_FDCWD, layer.c_str(), 0, storage, depth + 1);
        }
        return;
    }
    struct stat st {};
    if (mount->source.rfind("/dev/", 0) == 0 && ::stat(mount->source.c_str(), &st) == 0 &&
        S_ISBLK(st.st_mode)) {
        if (type == "btrfs") {
            for (const dev_t member : btrfsDevicesWith(st.st_rdev))
                storageOf(member, storage, depth + 1);
            return;
        }
        storageOf(st.st_rdev, storage, depth + 1);
        return;
    }
    storage.untold = type;
}

// Where a file system on `device` stores its data: through partitions, device-mapper and md
// members, overlay layers, btrfs devices, and loop devices to the files and block devices
// behind them and on to the disks under those.
inline void storageOf(dev_t device, Storage& storage, int depth, std::optional<uint64_t> mountId)
{
    if (depth > 8) {
        storage.untold = "too deeply stacked";
        return;
    }
    if (major(device) == 0) {
        anonymousStorageOf(device, mountId, storage, depth);
        return;
    }
    const std::string name = sysNameOf(device);
    if (name.empty()) {
        storage.untold = "unknown";
        return;
    }
    std::set<std::string> whole;
    wholeDisksOf(name, whole);
    for (const std::string& disk : whole) {
        if (!storage.disks.insert(disk).second)
            continue;
        const LoopBacking backing = loopBacking(disk);
        storage.loops = storage.loops || disk.rfind("loop", 0) == 0;
        if (!backing.untold.empty())
            storage.untold = backing.untold;
        for (const FileId& file : backing.files)
            if (storage.files.insert(file).second)
                storageOf(dev_t(file.first), storage, depth + 1);
        for (const dev_t under : backing.devices)
            storageOf(under, storage, depth + 1);
    }
}

namespace detail {

inline void addWritten(const std::string& name, Storage& storage, int depth)
{
    if (depth > 8) {
        storage.untold = "too deeply stacked";
        return;
    }
    std::set<std::string> disks;
    wholeDisksOf(name, disks);
    disks.insert(name);
    for (const std::string& disk : disks) {
        if (!storage.disks.insert(disk).second)
            continue;
        const LoopBacking backing = loopBacking(disk);
        storage.loops = storage.loops || disk.rfind("loop", 0) == 0;
        if (!backing.untold.empty())
            storage.untold = backing.untold;
        storage.files.insert(backing.files.begin(), backing.files.end());
        for (const dev_t under : backing.devices) {
            const std::string underName = sysNameOf(under);
            if (underName.empty())
                storage.untold = "unknown";
            else
                addWritten(underName, storage, depth + 1);
        }
    }
}

} // namespace detail

// What writing the block device `name` (kernel name) changes: the disk, the disks it is built
// on (device-mapper and md members; the whole disk of a partition), and through its loop
// devices the files behind them and the block devices under them (a loop over /dev/sdb writes
// sdb), and so on down.
inline Storage writtenBy(const std::string& name)
{
    Storage storage;
    detail::addWritten(name, storage, 0);
    return storage;
}

// The active swap areas as /proc/swaps (`table`) lists them: a device node or a swap file each.
inline std::vector<std::string> swapAreas(const std::string& table)
{
    std::vector<std::string> areas;
    size_t start = table.find('\n'); // after the header
    while (start != std::string::npos && ++start < table.size()) {
        const size_t end = table.find('\n', start);
        const std::string line = table.substr(start, end == std::string::npos ? end : end - start);
        const std::string path = line.substr(0, line.find_first_of(" \t"));
        if (!path.empty())
            areas.push_back(vexa::mounts::unescape(path));
        start = end;
    }
    return areas;
}

// Where what `path` names stands: the device for a block device's node, else the file system of
// the file. An automount point not yet mounted is left so (nothing to follow yet).
inline void storageOfPath(const std::string& path, Storage& storage)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        storageOf(st.st_rdev, storage);
    else
        storageOfFile(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, storage);
}

// The whole disks under the file system of "/".
inline std::set<std::string> rootDisks()
{
    Storage storage;
    storageOfPath("/", storage);
    return storage.disks;
}

// The whole disks the running system stands on: those under "/", /boot, /boot/efi, /efi and
// every active swap area, through partitions, md arrays and device-mapper stacks (LVM,
// dm-crypt), btrfs devices, overlay layers and loop devices. Writing, erasing or ejecting
// any of them takes the system down.
inline std::set<std::string> systemDisks()
{
    Storage storage;
    for (const char* path : {"/", "/boot", "/boot/efi", "/efi"})
        if (::access(path, F_OK) == 0)
            storageOfPath(path, storage);
    for (const std::string& swap :
         swapAreas(vexa::readWholeFile("/proc/swaps").value_or(std::string())))
        storageOfPath(swap, storage);
    return storage.disks;
}

template <typename A, typename B> bool shareAny(const A& a, const B& b)
{
    return std::any_of(a.begin(), a.end(), [&](const auto& x) { return b.count(x); });
}

// Whether something holds the loop device `loop`: a file system mounted from it or built on it
// (a btrfs member, an ext4 journal, an XFS log), or any other exclusive holder, all of which
// make its exclusive open fail. A node that cannot be opened, or that is no longer that
// attachment, counts as held: nothing says otherwise.
inline bool isHeld(const vexa::loops::LoopDevice& loop)
{
    return vexa::mounts::nodeHeld(loop.node(), loop.device, loop.diskseq);
}

namespace detail {

// Whether a file on the mount `mount` may be one of the files of `written` (their file systems'
// device numbers: `writtenFileSystems`): a btrfs gives its subvolumes' files, an overlay its
// layers' files, device numbers their mounts do not show.
inline bool mayHoldWritten(const vexa::mounts::Entry& mount,
                           const std::set<uint64_t>& writtenFileSystems)
{
    const std::string type = vexa::mounts::unescape(mount.fsType);
    return type == "btrfs" || type == "overlay" ||
           writtenFileSystems.count(uint64_t(mount.device)) > 0;
}

// For each of `roots` (a namespace's root as this process reaches it: "/" or /proc/<pid>/root),
// whether the kernel's name `path` of a file names nothing there: a folder on the way is
// missing, is no folder, or is a link (the kernel's names hold none). Asked by bounded children
// (reaching the path asks each file system on the way); false where one did not answer in time
// or the path could not be looked up; vexa::bounded::CannotAsk when none could be asked.
inline std::vector<bool> namesNothingIn(const std::vector<std::string>& roots,
                                        const std::string& path)
{
    vexa::bounded::Asking asking;
    asking.deadlineMs = vexa::bounded::kFileSystemAnswerMs;
    const char* name = path.c_str();
    const std::vector<vexa::bounded::Told> told = vexa::bounded::askEachTold(
        asking, roots.size(), [&](size_t i, vexa::bounded::Reply& reply) {
            const int root = ::open(roots[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            open_how how{};
            how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
            how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
            const int fd =
                root < 0 ? -1 : int(::syscall(SYS_openat2, root, name, &how, sizeof how));
            const int error = root < 0 ? EBADF : fd < 0 ? errno : 0;
            if (fd >= 0)
                ::close(fd);
            if (root >= 0)
                ::close(root);
            reply.put(&error, sizeof error);
        });
    vexa::bounded::throwIfCannotAsk(told);
    std::vector<bool> nothing(roots.size());
    for (size_t i = 0; i < roots.size(); ++i) {
        int error = 0;
        if (told[i].kind != vexa::bounded::Told::Kind::answered ||
            told[i].answer.size() != sizeof error)
            continue;
        std::memcpy(&error, told[i].answer.data(), sizeof error);
        nothing[i] = error == ENOENT || error == ENOTDIR || error == ELOOP;
    }
    return nothing;
}

} // namespace detail

// Whether the held loop device `loop`, whose file did not answer (LoopDevice::noAnswer), may
// read and write one of the files of `written`. The kernel names the file by its path from the
// root of the mount namespace its mount is in: this process's (`here`, its mount table), or
// another's (`others`), such as a sandbox's or a test's own FUSE volume that only that
// namespace has mounted. So the path is placed in each namespace's table: where it lies on a
// file system that may hold one of those files (detail::mayHoldWritten), it may share, unless
// the path names nothing in that namespace (one mount seen in several namespaces, as copies of
// a table have it, is asked once); where it lies on a file system that holds none of them, it
// may be that file, which shares nothing. It may share as well when no namespace places it at
// all, or none of those seen where it may lie (its mount is in a namespace no process is in, or
// unmounted already).
inline bool mayShareFile(const vexa::loops::LoopDevice& loop, const Storage& written,
                         const std::vector<vexa::mounts::Entry>& here,
                         const std::vector<vexa::mounts::NamespaceTable>& others)
{
    std::set<uint64_t> writtenFileSystems;
    for (const FileId& file : written.files)
        writtenFileSystems.insert(file.first);
    const std::string& path = loop.backingFile;
    // The namespaces' roots whose mount there may share, each mount once.
    std::vector<std::string> roots;
    std::set<std::tuple<dev_t, std::string, std::string>> asked;
    bool mayLieApart = false;
    for (size_t i = 0; i <= others.size(); ++i) {
        const std::vector<vexa::mounts::Entry>& table = i == 0 ? here : others[i - 1].table;
        const vexa::mounts::Entry* mount = vexa::mounts::fileSystemAt(table, path);
        if (!mount)
            return true;
        if (!detail::mayHoldWritten(*mount, writtenFileSystems))
            mayLieApart = true;
        else if (asked.emplace(mount->device, mount->root, mount->mountPoint).second)
            roots.push_back(i == 0 ? std::string("/")
                                   : "/proc/" + std::to_string(others[i - 1].ns.pid) + "/root");
    }
    const std::vector<bool> nothing = detail::namesNothingIn(roots, path);
    if (std::find(nothing.begin(), nothing.end(), false) != nothing.end())
        return true;
    return !mayLieApart;
}

// An attached loop device outside `written` (what writing a disk changes) whose backing file
// is one of the files writing that disk changes and that is held (isHeld): writing the disk
// changes data in use there, whichever file systems, layers or names stand in between. A held
// loop device whose file did not answer (LoopDevice::noAnswer) may be one when its file may be
// (mayShareFile, by this process's mount table and the other namespaces' of its processes): the
// first of those is given when no other is found. One whose file lies elsewhere cannot share a
// file with the disk, however long its file system keeps silent. The loop device, or nothing.
inline std::optional<vexa::loops::LoopDevice> heldLoopSharing(const Storage& written)
{
    if (written.files.empty())
        return std::nullopt; // no loop device on the way: no file is written
    std::optional<std::vector<vexa::mounts::Entry>> here;
    std::vector<vexa::mounts::NamespaceTable> others;
    std::optional<vexa::loops::LoopDevice> untold;
    for (vexa::loops::LoopDevice& loop : vexa::loops::attached()) {
        if (written.disks.count(loop.name))
            continue;
        const bool sharing =
            loop.identityKnown &&
            written.files.count(FileId(uint64_t(loop.backingDevice), uint64_t(loop.backingInode)));
        if (sharing) {
            if (isHeld(loop))
                return loop;
            continue;
        }
        if (!loop.noAnswer || untold || !isHeld(loop))
            continue;
        if (!here) {
            here = vexa::mounts::read();
            for (vexa::mounts::Namespace& ns : vexa::mounts::otherNamespaces()) {
                std::vector<vexa::mounts::Entry> table = vexa::mounts::read(std::to_string(ns.pid));
                others.push_back({std::move(ns), std::move(table)});
            }
        }
        if (mayShareFile(loop, written, *here, others))
            untold = std::move(loop);
    }
    return untold;
}

// Why writing a disk would change the image, judged before the disk is opened for writing.
enum class ImageRisk {
    none,
    isBackingFile,  // the image is a file behind one of the disk's loop devices
    storedOn,       // the image is stored on what writing the disk changes
    imageUntold,    // a loop device is written and where the image lies cannot be told
    writtenUntold,  // what writing the disk changes cannot be told
    sharedWithHeld, // the disk writes a file behind another loop device that is held
};

struct ImageRiskFound {
    ImageRisk risk = ImageRisk::none;
    std::string detail; // the file system that cannot be told, or the held loop device's node
};

// The risk of writing the disk whose writes reach `written` (writtenBy) for the image `image`
// (its status) whose file lies where `dirfd`, `path` and `flags` name it (as storageOfFile
// takes them). The first of the risks in the order above.
inline ImageRiskFound imageRisk(const struct stat& image, int dirfd, const char* path, int flags,
                                const Storage& written)
{
    const FileId own(uint64_t(image.st_dev), uint64_t(image.st_ino));
    if (written.files.count(own))
        return {ImageRisk::isBackingFile, {}};
    Storage stored;
    stored.files.insert(own);
    storageOfFile(dirfd, path, flags, stored);
    if (shareAny(written.disks, stored.disks) || shareAny(written.files, stored.files))
        return {ImageRisk::storedOn, {}};
    // Where the image's storage cannot be told, a loop device may write it whatever its file.
    if (written.loops && !stored.untold.empty())
        return {ImageRisk::imageUntold, stored.untold};
    if (!written.untold.empty())
        return {ImageRisk::writtenUntold, written.untold};
    if (const std::optional<vexa::loops::LoopDevice> held = heldLoopSharing(written)) {
        if (held->noAnswer)
            return {ImageRisk::writtenUntold, notAnswering(*held)};
        return {ImageRisk::sharedWithHeld, held->node()};
    }
    return {};
}

} // namespace vexa::storage

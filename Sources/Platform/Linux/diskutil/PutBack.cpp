#include "PutBack.h"

#include "ActionResults.h"
#include "MountFolders.h"
#include "UDisksClient.h"
#include "Unmounting.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace diskutil {

namespace {

// The mount(2) flags of a mount's own options as mountinfo gives them ("rw,nosuid,relatime").
unsigned long mountFlags(const std::string& options)
{
    static const std::pair<const char*, unsigned long> kFlags[] = {
        {"ro", MS_RDONLY},         {"nosuid", MS_NOSUID},           {"nodev", MS_NODEV},
        {"noexec", MS_NOEXEC},     {"noatime", MS_NOATIME},         {"nodiratime", MS_NODIRATIME},
        {"relatime", MS_RELATIME}, {"strictatime", MS_STRICTATIME}, {"nosymfollow", MS_NOSYMFOLLOW},
    };
    unsigned long flags = 0;
    size_t at = 0;
    while (at <= options.size()) {
        const size_t end = std::min(options.find(',', at), options.size());
        const std::string option = options.substr(at, end - at);
        for (const auto& [name, flag] : kFlags)
            if (option == name)
                flags |= flag;
        at = end + 1;
    }
    return flags;
}

// Mounts `volume` again where its mount `mount` was, with that mount's options and file system
// type: an unmount that left the file system alive must not take the volume out of view while
// it lives on. As root onto the folder held before the unmount (heldFolders), through its
// descriptor, wherever it is now (the kernel gives the new mount the file system that lives on);
// as another user through UDisks2, which chooses the folder and the options. Read-only when the
// mount or its file system was (the kernel refuses a writable mount of a file system living on
// read-only).
MountedBack mountBack(const Volume& volume, const MountEntry& mount)
{
    MountedBack back;
    if (!isRoot()) {
        const udisks::Reply reply = udisks::mount(volume.kname, mount.readOnly);
        back.ok = reply.ok;
        back.point = reply.ok ? reply.value : mount.mountPoint;
        if (!reply.ok)
            back.reason = reply.value;
        return back;
    }
    back.point = mount.mountPoint;
    const auto held = heldFolders.find(mount.id);
    if (held == heldFolders.end() || held->second.folder.get() < 0) {
        back.unheld = true;
        back.reason = held == heldFolders.end() ? errnoText(ENOENT) : held->second.why;
        return back;
    }
    const std::string through = "/proc/self/fd/" + std::to_string(held->second.folder.get());
    // Read-only also where only the file system is (a squashfs on a writable loop device shows
    // "rw" for its mount): the kernel refuses a writable mount of it while it lives on.
    if (::mount(volume.node.c_str(), through.c_str(), mount.fsType.c_str(),
                mountFlags(mount.options) | (mount.readOnly ? MS_RDONLY : 0), nullptr) != 0) {
        back.reason = errnoText(errno);
        return back;
    }
    back.ok = held->second.mountedBack = true;
    // Named where it is now: the folder may have been renamed since.
    char path[PATH_MAX];
    const ssize_t length = ::readlink(through.c_str(), path, sizeof path);
    if (length > 0 && size_t(length) < sizeof path)
        back.point.assign(path, size_t(length));
    return back;
}

} // namespace

bool holdingFolders = false;

std::map<int, HeldFolder> heldFolders;

HeldFolder holdFolder(const std::string& point)
{
    HeldFolder held;
    held.point = point;
    const size_t slash = point.rfind('/');
    const std::string name = slash == std::string::npos ? std::string() : point.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        held.why = errnoText(EINVAL);
        return held;
    }
    const std::string parent = slash == 0 ? "/" : point.substr(0, slash);
    // Opened for reading, not as a path: the kernel finds a handle's file only through a
    // descriptor opened so.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const Descriptor above(int(::syscall(SYS_openat2, AT_FDCWD, parent.c_str(), &how, sizeof how)));
    const Descriptor copy(
        above.get() < 0 ? -1
                        : int(::open_tree(above.get(), "",
                                          OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH)));
    struct stat st {};
    union {
        file_handle handle;
        char space[sizeof(file_handle) + MAX_HANDLE_SZ];
    } found{};
    found.handle.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (copy.get() < 0 || ::fstatat(copy.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        held.why = errnoText(errno);
        return held;
    }
    if (!S_ISDIR(st.st_mode)) {
        held.why = errnoText(ENOTDIR);
        return held;
    }
    if (::name_to_handle_at(copy.get(), name.c_str(), &found.handle, &mountId, 0) != 0) {
        held.why = errnoText(errno);
        return held;
    }
    held.folder = Descriptor(
        ::open_by_handle_at(above.get(), &found.handle, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (held.folder.get() < 0)
        held.why = errnoText(errno);
    return held;
}

void mountAgain(const std::vector<const Volume*>& volumes, PutBack& back)
{
    for (const Volume* volume : volumes) {
        std::vector<MountEntry> mounts = volume->mounts;
        std::stable_sort(mounts.begin(), mounts.end(),
                         [](const MountEntry& a, const MountEntry& b) {
                             return a.mountPoint.size() < b.mountPoint.size();
                         });
        for (const MountEntry& m : mounts) {
            // Not the volume's own: a mount of a folder of its file system (a bind), of a device
            // stacked on it, or by a FUSE daemon (a second daemon would write the device beside
            // the first).
            if (m.device != volume->devno || m.root != "/" || stillMounted(m))
                continue;
            MountedBack mounted = mountBack(*volume, m);
            if (mounted.ok)
                back.returned.push_back(m.mountPoint);
            if (!mounted.ok && !back.notMounted)
                back.notMounted = std::move(mounted);
            else if (mounted.ok && std::find(back.mounted.begin(), back.mounted.end(),
                                             mounted.point) == back.mounted.end())
                back.mounted.push_back(mounted.point);
        }
    }
}

FoldersHeld::FoldersHeld()
{
    holdingFolders = isRoot();
}

FoldersHeld::~FoldersHeld()
{
    holdingFolders = false;
    for (auto& [id, held] : heldFolders) {
        held.folder.reset();
        if (held.unmounted && !held.mountedBack)
            removeMountPoint(held.point);
    }
    heldFolders.clear();
}

} // namespace diskutil

#include "Holds.h"

#include "ActionResults.h"
#include "Actions.h"
#include "MountFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace diskutil {

namespace {

// The mount the file `fd` lies in; 0 when not told.
int mountOf(int fd)
{
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return 0;
    return int(sx.stx_mnt_id);
}

// `point` split into the folder it lies in and its name there; false for a point with no name.
bool splitPoint(const std::string& point, std::string& parent, std::string& name)
{
    const size_t slash = point.rfind('/');
    name = slash == std::string::npos ? std::string() : point.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    parent = slash == 0 ? "/" : point.substr(0, slash);
    return true;
}

// The folder `path`, opened through no link (`flags`: how it is opened).
int openFolder(const std::string& path, int flags)
{
    open_how how{};
    how.flags = uint64_t(flags | O_DIRECTORY | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    return int(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

// Holds the folder the mount at `point` is mounted on (see HeldFolder). A descriptor of the
// mount point reaches the volume's root and would keep the volume busy; the folder under it is
// reached through a copy of the mount above without the mounts on it (its handle), then opened
// in the mount above itself, or, when that mount is one of `going`, kept as its handle.
HeldFolder holdFolderAt(const std::string& point, const std::set<int>& going)
{
    HeldFolder held;
    held.point = point;
    std::string parent, name;
    if (!splitPoint(point, parent, name)) {
        held.why = errnoText(EINVAL);
        return held;
    }
    // Opened for reading, not as a path: the kernel finds a handle's file only through a
    // descriptor opened so.
    const Descriptor above(openFolder(parent, O_RDONLY));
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
    if (const int in = mountOf(above.get()); in != 0 && going.count(in)) {
        const char* bytes = found.space;
        held.handle.assign(bytes, bytes + sizeof(file_handle) + found.handle.handle_bytes);
        held.handleIn = in;
        return held;
    }
    held.folder = Descriptor(
        ::open_by_handle_at(above.get(), &found.handle, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (held.folder.get() < 0)
        held.why = errnoText(errno);
    return held;
}

} // namespace

bool stillMounted(const MountEntry& mount)
{
    for (const MountEntry& m : readMountInfo())
        if (m.id == mount.id && m.device == mount.device)
            return true;
    return false;
}

vexa::mounts::MountReach HeldMount::reach() const
{
    return {above.get(), name, uint64_t(id)};
}

int HeldMount::onTop() const
{
    return above.get() < 0 ? 0 : int(vexa::mounts::detail::reachedMount(above.get(), name.c_str()));
}

Holds::Holds(bool folders) : folders_(folders) {}

Holds::~Holds()
{
    for (auto& [id, held] : heldFolders_) {
        held.folder.reset();
        if (held.unmounted && !held.mountedBack)
            removeMountPoint(held.point);
    }
}

HeldMount& Holds::mount(const MountEntry& m)
{
    if (const auto found = mounts_.find(m.id); found != mounts_.end())
        return found->second;
    HeldMount& held = mounts_[m.id];
    held.id = m.id;
    devices_[m.id] = m.device;
    std::string parent;
    if (!splitPoint(m.mountPoint, parent, held.name)) {
        held.why = errnoText(EINVAL);
        return held;
    }
    held.above = Descriptor(openFolder(parent, O_PATH));
    if (held.above.get() < 0)
        held.why = errnoText(errno);
    else
        held.aboveIn = mountOf(held.above.get());
    return held;
}

void Holds::letGo(int id)
{
    const auto found = mounts_.find(id);
    if (found != mounts_.end() && mounts_.count(found->second.aboveIn))
        found->second.above.reset();
}

void Holds::holdFolder(const Volume& volume, const MountEntry& m, const std::set<int>& going)
{
    if (!folders_ || heldFolders_.count(m.id))
        return;
    heldFolders_.emplace(m.id, holdFolderAt(m.mountPoint, going));
    owners_[m.id] = {&volume, m};
}

std::optional<std::pair<const Volume*, MountEntry>> Holds::folderLiesIn(int id) const
{
    const auto held = heldFolders_.find(id);
    if (held == heldFolders_.end() || held->second.handle.empty())
        return std::nullopt;
    const auto owner = owners_.find(held->second.handleIn);
    if (owner == owners_.end())
        return std::nullopt;
    return owner->second;
}

int Holds::folderOf(int id, std::string& why)
{
    const auto found = heldFolders_.find(id);
    if (found == heldFolders_.end()) {
        why = errnoText(ENOENT);
        return -1;
    }
    HeldFolder& held = found->second;
    if (held.folder.get() >= 0 || held.handle.empty()) {
        why = held.why;
        return held.folder.get();
    }
    // Held by its handle: opened through the mount it lay in, mounted back by now where it was.
    const auto in = mounts_.find(held.handleIn);
    const Descriptor root(in == mounts_.end() || in->second.above.get() < 0
                              ? -1
                              : ::openat(in->second.above.get(), in->second.name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (root.get() < 0 || ::fstat(root.get(), &st) != 0 || st.st_dev != devices_[held.handleIn]) {
        why = errnoText(root.get() < 0 ? errno : ENOENT);
        return -1;
    }
    std::vector<char> handle = held.handle;
    held.folder =
        Descriptor(::open_by_handle_at(root.get(), reinterpret_cast<file_handle*>(handle.data()),
                                       O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (held.folder.get() < 0)
        why = errnoText(errno);
    return held.folder.get();
}

bool Holds::markUnmounted(int id)
{
    const auto found = heldFolders_.find(id);
    if (found == heldFolders_.end())
        return false;
    found->second.unmounted = true;
    return true;
}

bool Holds::unmountedHere(int id) const
{
    const auto found = heldFolders_.find(id);
    return found != heldFolders_.end() && found->second.unmounted && !found->second.mountedBack;
}

void Holds::markMountedBack(int id)
{
    if (const auto found = heldFolders_.find(id); found != heldFolders_.end())
        found->second.mountedBack = true;
}

void Holds::replaceFolder(int id, Descriptor folder)
{
    if (const auto found = heldFolders_.find(id); found != heldFolders_.end()) {
        found->second.folder = std::move(folder);
        found->second.handle.clear();
    }
}

} // namespace diskutil

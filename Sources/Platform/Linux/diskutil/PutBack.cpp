#include "PutBack.h"

#include "ActionResults.h"
#include "MountFolders.h"
#include "UDisksClient.h"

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
// it lives on. As root onto the folder held before the unmount (`holds`), through its
// descriptor, wherever it is now (the kernel gives the new mount the file system that lives on);
// as another user through UDisks2, which chooses the folder and the options. Read-only when the
// mount or its file system was (the kernel refuses a writable mount of a file system living on
// read-only).
MountedBack mountBack(const Volume& volume, const MountEntry& mount, Holds& holds)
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
    const int folder = holds.folderOf(mount.id, back.reason);
    if (folder < 0) {
        back.unheld = true;
        return back;
    }
    const std::string through = "/proc/self/fd/" + std::to_string(folder);
    // Read-only also where only the file system is (a squashfs on a writable loop device shows
    // "rw" for its mount): the kernel refuses a writable mount of it while it lives on.
    if (::mount(volume.node.c_str(), through.c_str(), mount.fsType.c_str(),
                mountFlags(mount.options) | (mount.readOnly ? MS_RDONLY : 0), nullptr) != 0) {
        back.reason = errnoText(errno);
        return back;
    }
    back.ok = true;
    holds.markMountedBack(mount.id);
    // Named where it is now: the folder may have been renamed since.
    char path[PATH_MAX];
    const ssize_t length = ::readlink(through.c_str(), path, sizeof path);
    if (length > 0 && size_t(length) < sizeof path)
        back.point.assign(path, size_t(length));
    return back;
}

} // namespace

void mountAgain(const std::vector<const Volume*>& volumes, PutBack& back, Holds& holds)
{
    // Shallowest first across the volumes: one mounted inside another's goes back onto it.
    std::vector<std::pair<const Volume*, MountEntry>> mounts;
    for (const Volume* volume : volumes)
        for (const MountEntry& m : volume->mounts)
            mounts.emplace_back(volume, m);
    // A mount whose folder lies in another volume's file system needs that volume back first.
    for (size_t i = 0; i < mounts.size(); ++i) {
        const auto in = holds.folderLiesIn(mounts[i].second.id);
        if (in && std::none_of(mounts.begin(), mounts.end(),
                               [&](const auto& each) { return each.second.id == in->second.id; }))
            mounts.push_back(*in);
    }
    std::stable_sort(mounts.begin(), mounts.end(), [](const auto& a, const auto& b) {
        return a.second.mountPoint.size() < b.second.mountPoint.size();
    });
    for (const auto& [volume, m] : mounts) {
        // Not the volume's own: a mount of a folder of its file system (a bind), of a device
        // stacked on it, or by a FUSE daemon (a second daemon would write the device beside
        // the first).
        if (m.device != volume->devno || m.root != "/" || stillMounted(m))
            continue;
        MountedBack mounted = mountBack(*volume, m, holds);
        if (mounted.ok)
            back.returned.push_back(m.mountPoint);
        if (!mounted.ok && !back.notMounted)
            back.notMounted = std::move(mounted);
        else if (mounted.ok && std::find(back.mounted.begin(), back.mounted.end(), mounted.point) ==
                                   back.mounted.end())
            back.mounted.push_back(mounted.point);
    }
}

} // namespace diskutil

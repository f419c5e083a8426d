#include "PutBack.h"

#include "ActionResults.h"
#include "MountFolders.h"
#include "MountInfo.h"
#include "MountTable.h"
#include "SysfsFolder.h"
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

// The attributes of a mount's own options as mountinfo gives them ("ro,nosuid,relatime").
uint64_t mountAttributes(const std::string& options)
{
    static const std::pair<const char*, uint64_t> kAttributes[] = {
        {"ro", MOUNT_ATTR_RDONLY},
        {"nosuid", MOUNT_ATTR_NOSUID},
        {"nodev", MOUNT_ATTR_NODEV},
        {"noexec", MOUNT_ATTR_NOEXEC},
        {"noatime", MOUNT_ATTR_NOATIME},
        {"nodiratime", MOUNT_ATTR_NODIRATIME},
        {"relatime", MOUNT_ATTR_RELATIME},
        {"strictatime", MOUNT_ATTR_STRICTATIME},
        {"nosymfollow", MOUNT_ATTR_NOSYMFOLLOW},
    };
    uint64_t attributes = 0;
    size_t at = 0;
    while (at <= options.size()) {
        const size_t end = std::min(options.find(',', at), options.size());
        const std::string option = options.substr(at, end - at);
        for (const auto& [name, attribute] : kAttributes)
            if (option == name)
                attributes |= attribute;
        at = end + 1;
    }
    return attributes;
}

// Mounts `node`, a file system of type `type`, onto the folder open on `folder`: the file
// system with its own options as mountinfo gave them (`superOptions`, read-only among them when
// it was), the mount with its own (`options`: read-only also where only the mount was, made so by
// a bind remount). 0 or the error.
int mountWithOptions(const std::string& node, const std::string& type,
                     const std::string& superOptions, const std::string& options, int folder)
{
    const Descriptor context(::fsopen(type.c_str(), FSOPEN_CLOEXEC));
    if (context.get() < 0)
        return errno;
    if (::fsconfig(context.get(), FSCONFIG_SET_STRING, "source", node.c_str(), 0) != 0)
        return errno;
    size_t at = 0;
    while (at < superOptions.size()) {
        const size_t end = std::min(superOptions.find(',', at), superOptions.size());
        const std::string option = superOptions.substr(at, end - at);
        at = end + 1;
        if (option.empty() || option == "rw")
            continue;
        const size_t equals = option.find('=');
        const std::string key = vexa::mounts::unescape(option.substr(0, equals));
        const int set =
            equals == std::string::npos
                ? ::fsconfig(context.get(), FSCONFIG_SET_FLAG, key.c_str(), nullptr, 0)
                : ::fsconfig(context.get(), FSCONFIG_SET_STRING, key.c_str(),
                             vexa::mounts::unescape(option.substr(equals + 1)).c_str(), 0);
        if (set != 0)
            return errno;
    }
    if (::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0)
        return errno;
    const Descriptor mount(
        ::fsmount(context.get(), FSMOUNT_CLOEXEC, unsigned(mountAttributes(options))));
    if (mount.get() < 0)
        return errno;
    if (::move_mount(mount.get(), "", folder, "",
                     MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0)
        return errno;
    return 0;
}

// The folder at `point` made again as `was` (a descriptor of the folder that was there) was, and
// held (O_PATH), when it is gone: a program that made a mount's folder may remove it as soon as it
// sees the mount go (UDisks2 does). Only where none but root can change a folder on the way to it,
// so that the path leads where it led; -1 when not.
int remakeFolder(const std::string& point, int was)
{
    struct stat old {};
    if (point.empty() || point[0] != '/' || ::fstat(was, &old) != 0 || old.st_nlink != 0)
        return -1;
    Descriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    size_t start = 1;
    for (;;) {
        struct stat st {};
        if (at.get() < 0 || ::fstat(at.get(), &st) != 0 || st.st_uid != 0 ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return -1;
        const size_t slash = point.find('/', start);
        const std::string name =
            point.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (name.empty() || name == "." || name == "..")
            return -1;
        if (slash == std::string::npos) {
            if (::mkdirat(at.get(), name.c_str(), old.st_mode & 07777) != 0)
                return -1;
            const int made =
                ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (made >= 0 && ::fchownat(made, "", old.st_uid, old.st_gid, AT_EMPTY_PATH) == 0)
                return made;
            if (made >= 0)
                ::close(made);
            ::unlinkat(at.get(), name.c_str(), AT_REMOVEDIR);
            return -1;
        }
        at = Descriptor(
            ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        start = slash + 1;
    }
}

// Mounts `volume` again where its mount `mount` was, as it was: the file system with its own
// options and state (read-only or not), the mount with its own options. An unmount that left the
// file system alive must not take the volume out of view while it lives on, and one that did not
// must not bring it back otherwise (a stick mounted for a user writable by that user only). As
// root onto the folder held before the unmount (`holds`), through its descriptor, wherever it
// is now (the kernel gives the new mount the file system that lives on); as another user through
// UDisks2, which chooses the folder and the options, read-only when the mount was.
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
    // The partition as the kernel has it now: put back, it may have another device number than
    // before (another disk may have taken the old one meanwhile). Its node is mounted only while
    // it is that device, held open until the mount is made: a node left from before (a private
    // /dev that keeps a copy of it, a node someone made) never leads the volume's folder to
    // another disk's file system.
    const dev_t now = readDevNumber("/sys/class/block/" + volume.kname);
    const Descriptor device(now ? vexa::mounts::openChecked(volume.node, now, 0) : -1);
    if (device.get() < 0) {
        back.reason = errnoText(now ? errno : ENODEV);
        return back;
    }
    int error =
        mountWithOptions(volume.node, mount.fsType, mount.superOptions, mount.options, folder);
    if (error == ENOENT) {
        // Its folder removed meanwhile: made again where it was.
        Descriptor remade(remakeFolder(mount.mountPoint, folder));
        if (remade.get() >= 0) {
            error = mountWithOptions(volume.node, mount.fsType, mount.superOptions, mount.options,
                                     remade.get());
            holds.replaceFolder(mount.id, std::move(remade));
        }
    }
    if (error) {
        back.reason = errnoText(error);
        return back;
    }
    back.ok = true;
    holds.markMountedBack(mount.id);
    // Named where it is now: the folder may have been renamed since.
    const std::string through =
        "/proc/self/fd/" + std::to_string(holds.folderOf(mount.id, back.reason));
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
        if (m.device != volume->devno || m.root != "/" ||
            (!holds.unmountedHere(m.id) && stillMounted(m)))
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

#pragma once

// Where sysfs tells whether a file system lives, in every mount namespace at once and without
// asking the file system or its device anything. Header only, plain C++ (no Qt): the disk tool
// and the app share it.

#include <string>

namespace vexa::mounts {

// The sysfs path that exists exactly while the file system of type `type` (as blkid names it) on
// the block device `kname` (sdb1, loop3) lives: ext2/3/4, XFS and F2FS have a folder per device
// they were mounted from (gone early in an unmount); btrfs lists its devices in the folder of its
// UUID `uuid` (the file system of another disk with the same UUID has other devices). "" for a
// type sysfs tells nothing of.
inline std::string lifeFolder(const std::string& type, const std::string& kname,
                              const std::string& uuid)
{
    if (kname.empty() || kname.find('/') != std::string::npos)
        return {};
    if (type == "ext2" || type == "ext3" || type == "ext4")
        return "/sys/fs/ext4/" + kname;
    if (type == "xfs" || type == "f2fs")
        return "/sys/fs/" + type + "/" + kname;
    if (type == "btrfs" && !uuid.empty() && uuid.find('/') == std::string::npos)
        return "/sys/fs/btrfs/" + uuid + "/devices/" + kname;
    return {};
}

} // namespace vexa::mounts

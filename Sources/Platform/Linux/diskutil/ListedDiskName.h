#pragma once

// Which block devices the disk tool lists as disks, by kernel name alone. Shared with the app's
// hot-plug watcher, which drops events of the other devices without reading anything else.

#include <string_view>

namespace diskutil {

// False for RAM and compressed-RAM disks, device-mapper and software-RAID devices (what they
// hold shows on the disks under them), network block devices and the boot and RPMB areas of an
// eMMC chip; true for every other name.
inline bool listedDiskName(std::string_view name)
{
    for (std::string_view prefix : {"zram", "ram", "dm-", "md", "nbd"})
        if (name.substr(0, prefix.size()) == prefix)
            return false;
    if (name.substr(0, 6) == "mmcblk" && (name.find("boot") != std::string_view::npos ||
                                          name.find("rpmb") != std::string_view::npos))
        return false;
    return true;
}

} // namespace diskutil

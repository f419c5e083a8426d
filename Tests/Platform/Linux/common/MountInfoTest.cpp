// The one reading of the kernel's mount table and loop-device numbers that the tools share.
#include "LoopDevices.h"
#include "MountInfo.h"

#include <gtest/gtest.h>

using vexa::mounts::Entry;

TEST(MountInfo, ReadsEachFieldOfALineWithItsEscapesUndone)
{
    const std::string table =
        // Propagation fields, a blank and a backslash in the paths, read-only file system.
        "36 35 8:17 /sub\\134dir /media/me/My\\040Disk rw,nosuid shared:12 master:3 - ext4 "
        "/dev/sdb1 ro,errors=remount-ro\n"
        // No optional field; an anonymous device number; a tab written as \011.
        "40 36 0:52 / /run/user/1000/doc\\011x rw,relatime - fuse.portal portal rw\n"
        "garbage\n"
        "41 36 x:y / /bad rw - ext4 /dev/x rw\n"
        // An escape cut short at the end of a field stays as it is.
        "42 36 7:3 / /mnt/a\\04 ro - vfat /dev/loop3 rw";
    const std::vector<Entry> entries = vexa::mounts::parse(table);
    ASSERT_EQ(entries.size(), 3u);

    const Entry& disk = entries[0];
    EXPECT_EQ(disk.id, 36);
    EXPECT_EQ(disk.parentId, 35);
    EXPECT_EQ(disk.device, makedev(8, 17));
    EXPECT_EQ(disk.root, "/sub\\dir");
    EXPECT_EQ(disk.mountPoint, "/media/me/My Disk");
    EXPECT_EQ(disk.options, "rw,nosuid");
    EXPECT_EQ(disk.optionalFields, (std::vector<std::string>{"shared:12", "master:3"}));
    EXPECT_EQ(disk.group("shared"), 12);
    EXPECT_EQ(disk.group("master"), 3);
    EXPECT_EQ(disk.group("propagate_from"), 0);
    EXPECT_EQ(disk.fsType, "ext4");
    EXPECT_EQ(disk.source, "/dev/sdb1");
    EXPECT_EQ(disk.superOptions, "ro,errors=remount-ro");
    EXPECT_TRUE(disk.readOnly()); // the file system's own option

    const Entry& portal = entries[1];
    EXPECT_EQ(portal.device, makedev(0, 52));
    EXPECT_EQ(portal.mountPoint, "/run/user/1000/doc\tx");
    EXPECT_TRUE(portal.optionalFields.empty());
    EXPECT_EQ(portal.group("shared"), 0);
    EXPECT_EQ(portal.fsType, "fuse.portal");
    EXPECT_EQ(portal.source, "portal");
    EXPECT_FALSE(portal.readOnly());

    EXPECT_EQ(entries[2].mountPoint, "/mnt/a\\04");
    EXPECT_TRUE(entries[2].readOnly()); // the mount's own option
    EXPECT_EQ(vexa::mounts::mountsOf(entries, makedev(8, 17)).size(), 1u);
    EXPECT_TRUE(vexa::mounts::mountsOf(entries, makedev(8, 18)).empty());
}

TEST(MountInfo, ThisProcessHasARootMount)
{
    bool root = false;
    for (const Entry& entry : vexa::mounts::read())
        root = root || entry.mountPoint == "/";
    EXPECT_TRUE(root);
}

// The loop driver gives device numbers in the kernel's 32-bit form: major in bits 8-19, minor
// split around it.
TEST(LoopDevices, DecodesTheKernelsDeviceNumbers)
{
    const auto encode = [](unsigned major, unsigned minor) -> uint64_t {
        return (minor & 0xff) | (uint64_t(major) << 8) | (uint64_t(minor & ~0xffu) << 12);
    };
    for (const auto& [major, minor] : {std::pair(7u, 3u), std::pair(259u, 300u),
                                       std::pair(0u, 52u), std::pair(4095u, 1048575u)}) {
        const dev_t device = vexa::loops::decodeKernelDevice(encode(major, minor));
        EXPECT_EQ(::major(device), major);
        EXPECT_EQ(::minor(device), minor);
    }
}

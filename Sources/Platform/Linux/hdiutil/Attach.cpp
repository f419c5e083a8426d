// Attaching an image: a loop device over the file, the container opened with the password when
// it is encrypted, the file system mounted under /media.
//
// Attaching an image that is attached already uses that attachment (its loop device, its open
// container, its mount) and reports it; it never puts a second loop device over the file.
#include "LoopDevices.h"
#include "MountInfo.h"
#include "Tool.h"
#include "UserImages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace hdiutil {

namespace {

std::string baseName(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

// A mount folder under /media that does not exist yet; only safe characters in its name.
std::string freshMountPoint(const std::string& wanted)
{
    std::string name;
    for (char c : wanted)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    if (name.empty())
        name = "VexaVault";
    mkdir("/media", 0755);
    for (int i = 0; i < 1000; ++i) {
        const std::string candidate = "/media/" + name + (i ? " " + std::to_string(i) : "");
        if (mkdir(candidate.c_str(), 0755) == 0)
            return candidate;
    }
    return {};
}

// Where the block device `name` (loop3, dm-0) is mounted in this mount namespace, in mount order.
std::vector<std::string> mountPointsOf(const std::string& name)
{
    std::vector<std::string> points;
    unsigned major = 0, minor = 0;
    if (std::sscanf(readSmallFile("/sys/block/" + name + "/dev").c_str(), "%u:%u", &major,
                    &minor) != 2)
        return points;
    const std::vector<vexa::mounts::Entry> table = vexa::mounts::read();
    for (const vexa::mounts::Entry* entry : vexa::mounts::mountsOf(table, makedev(major, minor)))
        points.push_back(entry->mountPoint);
    return points;
}

// The device-mapper devices (dm-N) built on a block device: an open encrypted container.
std::vector<std::string> holdersOf(const std::string& name)
{
    std::vector<std::string> holders;
    if (DIR* dir = opendir(("/sys/block/" + name + "/holders").c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::strncmp(entry->d_name, "dm-", 3) == 0)
                holders.push_back(entry->d_name);
        closedir(dir);
    }
    return holders;
}

// Mounts a device at a fresh folder named after the image; empty when that fails.
std::string mountFresh(const std::string& node, const std::string& imagePath)
{
    const std::string point = freshMountPoint(baseName(imagePath));
    if (point.empty())
        return {};
    if (run({"/usr/bin/mount", node, point}).status != 0) {
        rmdir(point.c_str());
        return {};
    }
    return point;
}

// What attach prints: for an encrypted image its loop device on a line of its own, then the
// device holding the file system and where it is mounted.
int printAttached(const std::string& loopDev, const std::string& node, const std::string& point)
{
    if (node != loopDev)
        std::printf("%s\t\n", loopDev.c_str());
    std::printf("%s\t\t%s\n", node.c_str(), point.c_str());
    return 0;
}

// An image that is attached already is used as it is, as `mount -o loop` does: a second loop
// device over the same file would let two file system drivers write it unaware of each other.
// Its file system is reported where it is mounted, or mounted once (an encrypted one is opened
// first when it is not open yet, which takes the password); nothing the earlier attach made is
// undone here.
int attachExisting(const vexa::loops::LoopDevice& loop, bool encrypted,
                   const std::optional<std::string>& password, const std::string& path)
{
    const std::string loopDev = loop.node();
    if (!encrypted) {
        const std::vector<std::string> points = mountPointsOf(loop.name);
        if (!points.empty())
            return printAttached(loopDev, loopDev, points.front());
        const std::string point = mountFresh(loopDev, path);
        return point.empty() ? fail("cannot mount the image")
                             : printAttached(loopDev, loopDev, point);
    }
    const std::vector<std::string> holders = holdersOf(loop.name);
    if (!holders.empty()) {
        const std::string mapped =
            trim(readSmallFile("/sys/block/" + holders.front() + "/dm/name"));
        const std::string node =
            mapped.empty() ? "/dev/" + holders.front() : "/dev/mapper/" + mapped;
        const std::vector<std::string> points = mountPointsOf(holders.front());
        if (!points.empty())
            return printAttached(loopDev, node, points.front());
        const std::string point = mountFresh(node, path);
        return point.empty() ? fail("cannot mount the image") : printAttached(loopDev, node, point);
    }
    if (!password || password->empty())
        return fail("this image is encrypted: a password is needed (-stdinpass)");
    const std::string mapName = "vexavault-" + loop.name;
    const int opened =
        run({"/usr/sbin/cryptsetup", "open", "--type", "luks", "--key-file", "-", loopDev, mapName},
            *password)
            .status;
    if (opened == 2)
        return fail("The passphrase is wrong.");
    if (opened != 0)
        return fail("cannot open the encrypted image (cryptsetup failed)");
    const std::string node = "/dev/mapper/" + mapName;
    const std::string point = mountFresh(node, path);
    if (point.empty()) {
        run({"/usr/sbin/cryptsetup", "close", mapName});
        return fail("cannot mount the image");
    }
    return printAttached(loopDev, node, point);
}

int attach(bool stdinpass, const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(path + ": not an image file");
    // Two attaches of one image at once take turns, so the second finds the first's loop
    // device: each holds a write lock on one byte far past the image's data (a record lock of
    // this open file; not flock, which cryptsetup takes on the image itself) until it ends.
    // Whoever may not write the image gets it read-only, where two attaches do no harm.
    const int lock = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (lock >= 0) {
        struct flock turn {};
        turn.l_type = F_WRLCK;
        turn.l_whence = SEEK_SET;
        turn.l_start = 0x7ffffffffffeLL;
        turn.l_len = 1;
        while (fcntl(lock, F_OFD_SETLKW, &turn) != 0 && errno == EINTR) {
        }
    }
    const bool encrypted = isLuks(path);
    if (encrypted && !kernelHasDeviceMapper())
        return fail("cannot attach an encrypted image: this kernel has no device-mapper (dm-crypt)",
                    kExitNoDeviceMapper);
    std::optional<std::string> password;
    if (stdinpass) {
        password = readPassword();
        if (!password)
            return fail("the password is too long");
    }
    if (geteuid() != 0) {
        if (encrypted && (!password || password->empty()))
            return fail("this image is encrypted: a password is needed (-stdinpass)");
        return hdiutil::attachThroughUDisks(path, password);
    }

    const std::vector<vexa::loops::LoopDevice> uses = vexa::loops::backedBy(st);
    if (!uses.empty()) {
        for (const vexa::loops::LoopDevice& use : uses)
            if (use.offset == 0 && use.sizeLimit == 0)
                return attachExisting(use, encrypted, password, path);
        return fail(path + ": already attached as " + uses.front().node() +
                    " over a part of the file; detach it first");
    }
    if (encrypted && (!password || password->empty()))
        return fail("this image is encrypted: a password is needed (-stdinpass)");

    auto loop = run({"/usr/sbin/losetup", "--find", "--show", path}, std::nullopt, Output::capture);
    if (loop.status != 0)
        return fail("cannot attach a loop device");
    const std::string loopDev = trim(loop.out);
    const auto undo = [&](const std::string& why) {
        run({"/usr/sbin/losetup", "-d", loopDev});
        return fail(why);
    };
    std::string node = loopDev;
    if (encrypted) {
        const std::string mapName = "vexavault-" + loopDev.substr(loopDev.find_last_of('/') + 1);
        const int opened = run({"/usr/sbin/cryptsetup", "open", "--type", "luks", "--key-file", "-",
                                loopDev, mapName},
                               *password)
                               .status;
        // cryptsetup's status 2: no key slot opens with this passphrase.
        if (opened == 2)
            return undo("The passphrase is wrong.");
        if (opened != 0)
            return undo("cannot open the encrypted image (cryptsetup failed)");
        node = "/dev/mapper/" + mapName;
    }
    const std::string point = mountFresh(node, path);
    if (point.empty()) {
        if (encrypted)
            run({"/usr/sbin/cryptsetup", "close", node});
        return undo("cannot mount the image");
    }
    return printAttached(loopDev, node, point);
}

} // namespace

int attachCommand(const Arguments& args)
{
    if (args.size() == 1)
        return attach(false, args[0]);
    if (args.size() == 2 && args[0] == "-stdinpass")
        return attach(true, args[1]);
    return usage();
}

} // namespace hdiutil

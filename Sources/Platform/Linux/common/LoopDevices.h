#pragma once

// The attached loop devices and the files behind them, found the one way every program of the
// bundle finds them. Header only, plain C++ (no Qt): the standalone tools and the disk core
// share it.
//
// The kernel names a loop device's backing file in sysfs (loop/backing_file) by the path it
// was attached through, marked " (deleted)" once the file is gone; that text says nothing
// about a file reached through another path (a bind mount, a hard link). The loop device's
// status (LOOP_GET_STATUS64) carries the file's device and inode, which do: a file is
// compared by those wherever the device can be asked (root, or the disk group), by the path
// only where it cannot.

#include "WholeFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/loop.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace vexa::loops {

// A device number as the loop driver reports it (the kernel's 32-bit encoding, "huge" form).
inline dev_t decodeKernelDevice(uint64_t value)
{
    const unsigned major = unsigned((value & 0xfff00) >> 8);
    const unsigned minor = unsigned((value & 0xff) | ((value >> 12) & 0xfff00));
    return makedev(major, minor);
}

struct LoopDevice {
    std::string name;        // loopN
    dev_t device = 0;        // the loop device's own number
    std::string backingFile; // the path the kernel names, " (deleted)" taken off
    bool backingDeleted = false;
    // The backing file's identity: from the loop device's status when it could be asked
    // (`fromStatus`), else from the path (then unknown for a deleted file).
    bool identityKnown = false;
    bool fromStatus = false;
    dev_t backingDevice = 0; // the file system the backing file lies on
    ino_t backingInode = 0;
    // The backing file is itself a block device (a loop over /dev/sdb): its number; else 0.
    dev_t backingBlockDevice = 0;
    uint64_t offset = 0;
    uint64_t sizeLimit = 0;
    // A transfer function (the old cryptoloop) stands between the file and the device: the
    // file does not hold the device's bytes as they are (known from the status only).
    bool transformed = false;

    std::string node() const { return "/dev/" + name; }
    // Whether the backing file is the file `file` (its stat) names.
    bool backs(const struct stat& file) const
    {
        return identityKnown && backingDevice == file.st_dev && backingInode == file.st_ino;
    }
};

namespace detail {

inline std::string readSysfs(const std::string& path)
{
    std::string text = vexa::readWholeFile(path).value_or(std::string());
    // Only the line break the kernel ends the text with: a path may end in blanks.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

inline uint64_t number(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 10);
}

} // namespace detail

// The loop device `name` (loop3); none when nothing is attached to it.
inline std::optional<LoopDevice> query(const std::string& name)
{
    const std::string sys = "/sys/block/" + name;
    LoopDevice loop;
    loop.name = name;
    loop.backingFile = detail::readSysfs(sys + "/loop/backing_file");
    if (loop.backingFile.empty())
        return std::nullopt;
    const std::string deleted = " (deleted)";
    if (loop.backingFile.size() > deleted.size() &&
        loop.backingFile.compare(loop.backingFile.size() - deleted.size(), deleted.size(),
                                 deleted) == 0) {
        loop.backingDeleted = true;
        loop.backingFile.erase(loop.backingFile.size() - deleted.size());
    }
    unsigned major = 0, minor = 0;
    if (std::sscanf(detail::readSysfs(sys + "/dev").c_str(), "%u:%u", &major, &minor) == 2)
        loop.device = makedev(major, minor);
    const int fd = ::open(loop.node().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        // Asked only of the node that is this loop device (a /dev of another making may name
        // another device so).
        loop_info64 info{};
        struct stat node {};
        if (::fstat(fd, &node) == 0 && S_ISBLK(node.st_mode) && loop.device != 0 &&
            node.st_rdev == loop.device && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
            loop.identityKnown = loop.fromStatus = true;
            loop.backingDevice = decodeKernelDevice(info.lo_device);
            loop.backingInode = ino_t(info.lo_inode);
            loop.backingBlockDevice = info.lo_rdevice ? decodeKernelDevice(info.lo_rdevice) : 0;
            loop.offset = info.lo_offset;
            loop.sizeLimit = info.lo_sizelimit;
            loop.transformed = info.lo_encrypt_type != LO_CRYPT_NONE;
        }
        ::close(fd);
    }
    if (!loop.fromStatus) {
        struct stat st {};
        if (!loop.backingDeleted && ::stat(loop.backingFile.c_str(), &st) == 0) {
            loop.identityKnown = true;
            loop.backingDevice = st.st_dev;
            loop.backingInode = st.st_ino;
            loop.backingBlockDevice = S_ISBLK(st.st_mode) ? st.st_rdev : 0;
        }
        loop.offset = detail::number(detail::readSysfs(sys + "/loop/offset"));
        loop.sizeLimit = detail::number(detail::readSysfs(sys + "/loop/sizelimit"));
    }
    return loop;
}

// Every attached loop device, in the kernel's numbering order (loop2 before loop10).
inline std::vector<LoopDevice> attached()
{
    std::vector<std::pair<long, std::string>> names;
    if (DIR* dir = ::opendir("/sys/block")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            char* end = nullptr;
            if (name.compare(0, 4, "loop") != 0 || name.size() == 4)
                continue;
            const long n = std::strtol(name.c_str() + 4, &end, 10);
            if (*end == '\0')
                names.emplace_back(n, name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<LoopDevice> loops;
    for (const auto& [n, name] : names)
        if (std::optional<LoopDevice> loop = query(name))
            loops.push_back(std::move(*loop));
    return loops;
}

// The attached loop devices whose backing file is `file` (its stat), as `losetup -j` finds
// them.
inline std::vector<LoopDevice> backedBy(const struct stat& file)
{
    std::vector<LoopDevice> found;
    for (LoopDevice& loop : attached())
        if (loop.backs(file))
            found.push_back(std::move(loop));
    return found;
}

} // namespace vexa::loops

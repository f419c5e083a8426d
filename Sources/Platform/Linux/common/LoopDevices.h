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
// only where it cannot. To tell the status the kernel asks the file system the file lies on
// for the file's attributes, and reaching the path asks it for every name on the way: either
// waits for ever on a file system that does not answer, so both are asked by children that are
// waited for no longer than a deadline.

#include "BoundedChild.h"
#include "FileSystemAnswers.h"
#include "WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    uint64_t diskseq = 0;    // the kernel's number of this attachment (0: not told)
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
    // Nothing about the file came in time (the status nor the path): the file system it lies on
    // does not answer. The file is then unknown, and none of the above is from it.
    bool noAnswer = false;
    // The file the path names now, when it was asked for (query's `alsoPath`) and there is one:
    // it may be another file than the one the loop device reads.
    std::optional<struct stat> pathStat;

    std::string node() const { return "/dev/" + name; }
    // Whether the backing file is the file `file` (its stat) names.
    bool backs(const struct stat& file) const
    {
        return identityKnown && backingDevice == file.st_dev && backingInode == file.st_ino;
    }
    // Whether `other` reads the same file as this one, however each was attached (another path,
    // a bind mount, a hard link).
    bool sharesFileWith(const LoopDevice& other) const
    {
        return identityKnown && other.identityKnown && backingDevice == other.backingDevice &&
               backingInode == other.backingInode;
    }
};

// Whether the byte ranges [aStart, aStart + aLength) and [bStart, bStart + bLength) of one file
// have a byte in common.
inline bool rangesOverlap(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength)
{
    return aLength != 0 && bLength != 0 && aStart < bStart + bLength && bStart < aStart + aLength;
}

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

// What a question that waits on the block device `device` (its status, its I/O) is marked by
// (vexa::bounded::Asking::waitsOn): one child at a time asks it anything. `diskseq` tells one
// attachment of a loop device from the next (0 where the kernel does not tell it).
inline std::string waitingOnDevice(dev_t device, uint64_t diskseq)
{
    return "device\n" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + ":" +
           std::to_string(diskseq);
}

namespace detail {

// Whether a kernel file or folder could not be opened for want of a descriptor or of memory
// (`error`, the errno of the open): then nothing is known of what it tells, which is no answer
// that nothing is there.
inline bool cannotOpen(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// What is known of the loop device `name` from sysfs alone (nothing there waits on the file
// system its file lies on); none when nothing is attached to it. Throws
// vexa::bounded::CannotAsk when that cannot be read for want of a descriptor.
inline std::optional<LoopDevice> fromSysfs(const std::string& name)
{
    const std::string sys = "/sys/block/" + name;
    LoopDevice loop;
    loop.name = name;
    const std::optional<std::string> backing = vexa::readWholeFile(sys + "/loop/backing_file");
    if (!backing && cannotOpen(errno))
        throw vexa::bounded::CannotAsk(errno);
    loop.backingFile = backing.value_or(std::string());
    // Only the line break the kernel ends the text with: a path may end in blanks.
    if (!loop.backingFile.empty() && loop.backingFile.back() == '\n')
        loop.backingFile.pop_back();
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
    if (std::sscanf(readSysfs(sys + "/dev").c_str(), "%u:%u", &major, &minor) == 2)
        loop.device = makedev(major, minor);
    loop.diskseq = number(readSysfs(sys + "/diskseq"));
    loop.offset = number(readSysfs(sys + "/loop/offset"));
    loop.sizeLimit = number(readSysfs(sys + "/loop/sizelimit"));
    return loop;
}

// What a child tells of a loop device's file.
struct BackingAnswer {
    int statusKnown = 0;
    loop_info64 status{};
    int pathKnown = 0;
    struct stat path {};
};

// In a child: the loop device's status, and the file its path names when the status cannot be
// asked (or `alsoPath`). Both may wait on the file system the file lies on: the kernel asks it
// for the file's attributes to tell the status, and reaching the path asks it for each name on
// the way. `node` is the loop device's node (LoopDevice::node, made before the fork): nothing is
// allocated here.
inline BackingAnswer askBackingAt(const LoopDevice& loop, const char* node, bool alsoPath)
{
    BackingAnswer answer;
    const int fd = ::open(node, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        // Asked only of the node that is this loop device (a /dev of another making may name
        // another device so).
        struct stat st {};
        answer.statusKnown = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && loop.device != 0 &&
                             st.st_rdev == loop.device &&
                             ::ioctl(fd, LOOP_GET_STATUS64, &answer.status) == 0;
        ::close(fd);
    }
    if ((!answer.statusKnown || alsoPath) && !loop.backingDeleted)
        answer.pathKnown = ::stat(loop.backingFile.c_str(), &answer.path) == 0;
    return answer;
}

// The same, as the text a child tells (for a program that may allocate in a child).
inline std::string askBacking(const LoopDevice& loop, bool alsoPath)
{
    const BackingAnswer answer = askBackingAt(loop, loop.node().c_str(), alsoPath);
    return std::string(reinterpret_cast<const char*>(&answer), sizeof answer);
}

// Fills `loop` (from sysfs) in with what its child told; a loop device whose child did not
// answer in time is left with its file unknown, and marked so.
inline void takeBacking(LoopDevice& loop, const std::optional<std::string>& told)
{
    BackingAnswer answer;
    if (!told || told->size() != sizeof answer) {
        loop.noAnswer = true;
        return;
    }
    std::memcpy(&answer, told->data(), sizeof answer);
    if (answer.statusKnown) {
        const loop_info64& info = answer.status;
        loop.identityKnown = loop.fromStatus = true;
        loop.backingDevice = decodeKernelDevice(info.lo_device);
        loop.backingInode = ino_t(info.lo_inode);
        loop.backingBlockDevice = info.lo_rdevice ? decodeKernelDevice(info.lo_rdevice) : 0;
        loop.offset = info.lo_offset;
        loop.sizeLimit = info.lo_sizelimit;
        loop.transformed = info.lo_encrypt_type != LO_CRYPT_NONE;
    }
    if (answer.pathKnown) {
        loop.pathStat = answer.path;
        if (!loop.fromStatus) {
            loop.identityKnown = true;
            loop.backingDevice = answer.path.st_dev;
            loop.backingInode = answer.path.st_ino;
            loop.backingBlockDevice = S_ISBLK(answer.path.st_mode) ? answer.path.st_rdev : 0;
        }
    }
}

// The loop devices `names` that have something attached, in that order. What each one's file
// is comes from a child (vexa::bounded::askEach) waited for no longer than the deadline: a
// file on a file system that does not answer (a FUSE daemon that hangs, a network file system
// whose server went) holds up no other, and its loop device is told as not answering. When no
// child can be started to ask (out of descriptors or processes), nothing is known of any, and
// vexa::bounded::CannotAsk is thrown: never a loop device told as not answering, nor as bound
// to nothing. `alsoPath`: the file the path names now is asked for too (LoopDevice::pathStat).
inline std::vector<LoopDevice> queryAll(const std::vector<std::string>& names, bool alsoPath)
{
    std::vector<LoopDevice> loops;
    for (const std::string& name : names)
        if (std::optional<LoopDevice> loop = fromSysfs(name))
            loops.push_back(std::move(*loop));
    std::vector<std::string> nodes;
    vexa::bounded::Asking asking;
    asking.deadlineMs = vexa::bounded::kFileSystemAnswerMs;
    for (const LoopDevice& loop : loops) {
        nodes.push_back(loop.node());
        asking.waitsOn.push_back(waitingOnDevice(loop.device, loop.diskseq));
    }
    std::vector<std::optional<std::string>> told(loops.size());
    const std::vector<vexa::bounded::Told> asked = vexa::bounded::askEachTold(
        asking, loops.size(), [&](size_t i, vexa::bounded::Reply& reply) {
            const BackingAnswer answer = askBackingAt(loops[i], nodes[i].c_str(), alsoPath);
            reply.put(&answer, sizeof answer);
        });
    vexa::bounded::throwIfCannotAsk(asked);
    for (size_t i = 0; i < loops.size(); ++i)
        if (asked[i].kind == vexa::bounded::Told::Kind::answered)
            told[i] = asked[i].answer;
    for (size_t i = 0; i < loops.size(); ++i)
        takeBacking(loops[i], told[i]);
    return loops;
}

} // namespace detail

// The loop device `name` (loop3); none when nothing is attached to it. `alsoPath`: the file the
// path names now is asked for too (LoopDevice::pathStat), besides the status.
inline std::optional<LoopDevice> query(const std::string& name, bool alsoPath = false)
{
    std::vector<LoopDevice> loops = detail::queryAll({name}, alsoPath);
    if (loops.empty())
        return std::nullopt;
    return std::move(loops.front());
}

// Every attached loop device, in the kernel's numbering order (loop2 before loop10). Throws
// vexa::bounded::CannotAsk when they cannot be asked for (see queryAll), never an empty list.
inline std::vector<LoopDevice> attached()
{
    std::vector<std::pair<long, std::string>> names;
    DIR* const dir = ::opendir("/sys/block");
    if (!dir && detail::cannotOpen(errno))
        throw vexa::bounded::CannotAsk(errno);
    if (dir) {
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
    std::vector<std::string> ordered;
    for (const auto& [n, name] : names)
        ordered.push_back(name);
    return detail::queryAll(ordered, false);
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

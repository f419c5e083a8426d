#include "DiskGoing.h"

#include "ActionResults.h"
#include "DiskHolders.h"
#include "StopRequest.h"
#include "UDisksClient.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diskutil {

namespace {

bool writeSysfs(const std::string& path, const char* value)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, value, std::strlen(value)) == ssize_t(std::strlen(value));
    ::close(fd);
    return ok;
}

// Whether the kernel has been asked to detach the loop device when its last user closes it.
bool loopMarkedForDetach(const Disk& disk)
{
    return trim(readTextFile(disk.sysPath + "/loop/autoclear")) == "1";
}

// Waits briefly for the disk's loop device to be detached; whether it is.
bool loopDetachedSoon(const Disk& disk)
{
    for (int attempt = 0; attempt < 250 && !stopAsked && loopAttached(disk); ++attempt)
        ::usleep(20000);
    return !loopAttached(disk);
}

// The answer to an eject of a loop disk once the kernel has accepted the detach: ejected when
// the loop device is gone. While someone else still has the device open, the kernel detaches it
// when the last user closes it: a probe (udev, another scan) lets go at once and is waited for,
// briefly; a program that keeps it open leaves the disk attached, and the eject is deferred.
ActionResult detachedOrHeld(const Disk& disk)
{
    if (loopDetachedSoon(disk))
        return succeed({});
    ActionResult held;
    held.deferred = true;
    const vexa::holders::Described holders = holdersOf(disk);
    held.holders = holders.text();
    held.parts = {holders.named.empty() ? vexa::reasons::Part{"deferred", {disk.id}}
                  : holders.more
                      ? vexa::reasons::Part{"deferred-by-more",
                                            {disk.id, holders.named, std::to_string(holders.more)}}
                      : vexa::reasons::Part{"deferred-by", {disk.id, holders.named}}};
    held.message = vexa::reasons::english(held.parts);
    // Stopped while the kernel had the detach in hand already: what is true is that the disk
    // goes once its last user lets go.
    if (stopAsked) {
        held.stopped = true;
        held.parts = {{"stopped-detach-armed", {disk.id}}};
        held.message = vexa::reasons::english(held.parts);
    }
    return held;
}

} // namespace

void flushOpen(int fd)
{
    ::fsync(fd);
    ::ioctl(fd, BLKFLSBUF, 0);
}

bool flushDevice(const std::string& node)
{
    const Descriptor fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    flushOpen(fd.get());
    return true;
}

bool loopAttached(const Disk& disk)
{
    if (::access((disk.sysPath + "/loop/backing_file").c_str(), F_OK) != 0)
        return false;
    const std::string seq = trim(readTextFile(disk.sysPath + "/diskseq"));
    return seq.empty() || "disk" + seq == disk.id;
}

bool stillListed(const Disk& disk)
{
    if (disk.isLoop)
        return loopAttached(disk);
    if (::access(disk.sysPath.c_str(), F_OK) != 0)
        return false;
    const std::string seq = trim(readTextFile(disk.sysPath + "/diskseq"));
    return seq.empty() || "disk" + seq == disk.id;
}

ActionResult detachLoop(const Disk& disk, Descriptor fd, PartitionsRemoved& removal)
{
    if (fd.get() < 0)
        fd = Descriptor(::open(disk.node.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Detached meanwhile (another eject of the same disk): done.
        if (!loopAttached(disk))
            return succeed({});
        return refuse("cannot-open", {disk.node, errnoText(errno)});
    }
    // Held open, a bound loop device keeps its image until this descriptor closes (another
    // detach only marks it to be cleared then). Seen bound to this disk's image now, everything
    // below acts on that image. A node detached meanwhile, or already handed to another
    // program's image (a new disk sequence number), is not this disk any more: left alone.
    loop_info64 status{};
    if (::ioctl(fd.get(), LOOP_GET_STATUS64, &status) != 0 || !loopAttached(disk)) {
        fd.reset();
        return detachedOrHeld(disk);
    }
    removal = removePartitions(disk, fd.get());
    if (!removal.result.ok)
        return removal.result;
    if (::ioctl(fd.get(), LOOP_CLR_FD, 0) != 0 && errno != ENXIO) {
        const int error = errno;
        putPartitionsBack(disk, fd.get(), removal);
        return refuse("cannot-detach", {disk.node, errnoText(error)});
    }
    fd.reset();
    ActionResult result = detachedOrHeld(disk);
    if (!result.deferred || removal.removed.empty())
        return result;
    // Another program keeps the disk open (a backup reading it): the disk waits for it with its
    // partitions, put back through a descriptor of this very disk.
    const Descriptor again(
        vexa::mounts::openChecked(disk.node, disk.self.devno, attachmentOf(disk)));
    if (again.get() >= 0)
        putPartitionsBack(disk, again.get(), removal);
    else if (const int error = errno; !loopAttached(disk))
        return succeed({}); // the last user let go meanwhile: gone
    else
        for (const RemovedPartition& gone : removal.removed)
            removal.notPutBack.push_back({"partition-not-back", {gone.kname, errnoText(error)}});
    for (vexa::reasons::Part& part : removal.back())
        addPart(result, std::move(part));
    return result;
}

ActionResult deleteLoopThroughUDisks(const Disk& disk)
{
    const udisks::Reply reply = udisks::deleteLoop(disk.kname, disk.id);
    if (reply.ok)
        return detachedOrHeld(disk);
    if (!loopAttached(disk) || (loopMarkedForDetach(disk) && loopDetachedSoon(disk)))
        return succeed({});
    return fail(reply.value);
}

ActionResult powerOffUsb(const Disk& disk, const Descriptor& claim, PartitionsRemoved& removal)
{
    if (claim.get() >= 0) {
        removal = removePartitions(disk, claim.get());
        if (!removal.result.ok)
            return removal.result;
        flushOpen(claim.get());
    } else {
        flushDevice(disk.node);
    }
    std::string dir = disk.sysPath;
    while (dir.size() > 1) {
        dir = dir.substr(0, dir.rfind('/'));
        struct stat st;
        if (::stat((dir + "/idVendor").c_str(), &st) == 0 &&
            ::stat((dir + "/remove").c_str(), &st) == 0) {
            if (writeSysfs(dir + "/remove", "1"))
                return succeed({});
            break;
        }
    }
    if (writeSysfs(disk.sysPath + "/device/delete", "1"))
        return succeed({});
    if (claim.get() >= 0)
        putPartitionsBack(disk, claim.get(), removal);
    return refuse("cannot-power-off", {disk.node});
}

ActionResult ejectMedium(const Disk& disk, Descriptor fd)
{
    if (fd.get() < 0)
        fd = Descriptor(::open(disk.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return refuse("cannot-open", {disk.node, errnoText(errno)});
    const int rc = ::ioctl(fd.get(), CDROMEJECT, 0);
    const int error = errno;
    return rc == 0 ? succeed({}) : refuse("cannot-eject", {disk.node, errnoText(error)});
}

} // namespace diskutil

#include "PartitionRemoval.h"

#include "Descriptor.h"
#include "DiskHolders.h"
#include "DiskToolSteps.h"
#include "MountInfo.h"
#include "StopRequest.h"
#include "SysfsFolder.h"
#include "TestStops.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace diskutil {

namespace {

// Adds or removes (`op`) the partition `p` of the disk open on `fd`.
int partitionTable(int fd, int op, const RemovedPartition& p)
{
    blkpg_partition partition{};
    partition.pno = p.number;
    partition.start = static_cast<long long>(p.startSectors * 512);
    partition.length = static_cast<long long>(p.sizeSectors * 512);
    blkpg_ioctl_arg arg{};
    arg.op = op;
    arg.datalen = sizeof partition;
    arg.data = &partition;
    return ::ioctl(fd, BLKPG, &arg) == 0 ? 0 : errno;
}

// The folder in sysfs of the partition numbered `number` of the disk, as the kernel has it now;
// empty when it has none.
std::string partitionFolder(const Disk& disk, int number)
{
    for (const std::string& name : listDir(disk.sysPath)) {
        const std::string folder = disk.sysPath + "/" + name;
        if (readNumber(folder + "/partition") == uint64_t(number))
            return folder;
    }
    return {};
}

// Sets the read-only flag of the partition whose sysfs folder is `folder`, through its node
// (checked to be that partition); 0 or the error.
int setReadOnly(const std::string& folder)
{
    const dev_t device = readDevNumber(folder);
    if (!device)
        return ENODEV;
    const Descriptor node(
        vexa::mounts::openChecked("/dev/" + folder.substr(folder.rfind('/') + 1), device, 0));
    if (node.get() < 0)
        return errno;
    const int on = 1;
    return ::ioctl(node.get(), BLKROSET, &on) == 0 ? 0 : errno;
}

// Locks the whole disk open on `fd` as udev and partitioning tools honour; a holder of the lock
// (a probe) is given a moment, after which the removal goes on without it.
void lockDisk(int fd)
{
    for (int attempt = 0; attempt < 250 && !stopAsked; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
            return;
        ::usleep(20000);
    }
}

} // namespace

PartitionsRemoved removePartitions(const Disk& disk, int fd)
{
    PartitionsRemoved out;
    if (!disk.partitions.empty())
        lockDisk(fd);
    for (const Volume& part : disk.partitions) {
        const std::string sys = disk.sysPath + "/" + part.kname;
        const RemovedPartition partition{part.kname, part.partNumber, readNumber(sys + "/start"),
                                         readNumber(sys + "/size"), readNumber(sys + "/ro") == 1};
        int error = 0;
        vexa::steps::tell(vexa::steps::removingLine(part.kname));
        for (int attempt = 0; attempt < 250; ++attempt) {
            error = partitionTable(fd, BLKPG_DEL_PARTITION, partition);
            if (error != EBUSY || stopAsked)
                break;
            ::usleep(20000);
        }
        if (error == 0) {
            out.removed.push_back(partition);
#ifdef VEXA_TEST_HOOKS
            // VEXA_TEST_STOP_EJECT_PARTITION_REMOVED: once a partition is out of the table.
            stopForTest(disk, "VEXA_TEST_STOP_EJECT_PARTITION_REMOVED");
#endif
            continue;
        }
        if (error == ENXIO) // gone already (another eject of the same disk)
            continue;
        if (error == EBUSY && !stopAsked)
            out.holders = holdersOf(disk);
        putPartitionsBack(disk, fd, out);
        if (error == EBUSY && stopAsked)
            out.result = stopped();
        else if (error == EBUSY) {
            out.held = true;
            out.heldNode = part.node;
            out.result = refuse("busy", {part.node});
        } else
            out.result = refuse("cannot-remove-partition", {part.kname, errnoText(error)});
        return out;
    }
    return out;
}

void putPartitionsBack(const Disk& disk, int fd, PartitionsRemoved& removal)
{
    for (const RemovedPartition& gone : removal.removed) {
        int error = partitionTable(fd, BLKPG_ADD_PARTITION, gone);
        const std::string folder = partitionFolder(disk, gone.number);
        if (error == EBUSY && !folder.empty()) {
            // Another program put it back first (a table read again): back where it was, or told
            // where it is.
            const uint64_t start = readNumber(folder + "/start");
            const uint64_t size = readNumber(folder + "/size");
            if (start == gone.startSectors && size == gone.sizeSectors)
                error = 0;
            else {
                removal.notPutBack.push_back(
                    {"partition-elsewhere",
                     {gone.kname, std::to_string(start), std::to_string(size),
                      std::to_string(gone.startSectors), std::to_string(gone.sizeSectors)}});
                continue;
            }
        }
        if (error != 0) {
            removal.notPutBack.push_back({"partition-not-back", {gone.kname, errnoText(error)}});
            continue;
        }
        if (gone.readOnly && readNumber(folder + "/ro") != 1)
            if (const int failed = folder.empty() ? ENOENT : setReadOnly(folder)) {
                removal.notPutBack.push_back(
                    {"partition-not-read-only", {gone.kname, errnoText(failed)}});
                continue;
            }
        removal.putBack.push_back(gone.kname);
    }
    removal.removed.clear();
    ::flock(fd, LOCK_UN);
}

} // namespace diskutil

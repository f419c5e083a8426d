#include "PartitionRemoval.h"

#include "DiskHolders.h"
#include "DiskToolSteps.h"
#include "StopRequest.h"
#include "TestStops.h"

#include <cerrno>
#include <cstdlib>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace diskutil {

namespace {

// A partition as the kernel had it before an eject removed it, to put it back the same.
struct RemovedPartition {
    std::string kname;
    int number = 0;
    uint64_t startSectors = 0; // in 512-byte sectors, as sysfs gives them
    uint64_t sizeSectors = 0;
};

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

} // namespace

PartitionsRemoved removePartitions(const Disk& disk, int fd)
{
    PartitionsRemoved out;
    std::vector<RemovedPartition> removed;
    const auto number = [](const std::string& path) {
        return std::strtoull(trim(readTextFile(path)).c_str(), nullptr, 10);
    };
    for (const Volume& part : disk.partitions) {
        const std::string sys = disk.sysPath + "/" + part.kname;
        const RemovedPartition partition{part.kname, part.partNumber, number(sys + "/start"),
                                         number(sys + "/size")};
        int error = 0;
        vexa::steps::tell(vexa::steps::removingLine(part.kname));
        for (int attempt = 0; attempt < 250; ++attempt) {
            error = partitionTable(fd, BLKPG_DEL_PARTITION, partition);
            if (error != EBUSY || stopAsked)
                break;
            ::usleep(20000);
        }
        if (error == 0) {
            removed.push_back(partition);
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
        for (const RemovedPartition& gone : removed) {
            if (const int failed = partitionTable(fd, BLKPG_ADD_PARTITION, gone))
                out.notPutBack.push_back({"partition-not-back", {gone.kname, errnoText(failed)}});
            else
                out.putBack.push_back(gone.kname);
        }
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

} // namespace diskutil

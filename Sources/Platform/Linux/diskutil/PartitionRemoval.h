#pragma once

// The removal of a disk's partitions from the kernel's table before the disk goes, and their
// put-back, as the kernel had them, when the disk does not go.

#include "ActionResults.h"
#include "BlockDevices.h"
#include "DiskToolReasons.h"
#include "ProcessHolders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace diskutil {

// A partition as the kernel had it before an eject removed it, to put it back the same.
struct RemovedPartition {
    std::string kname;
    int number = 0;
    uint64_t startSectors = 0; // in 512-byte sectors, as sysfs gives them
    uint64_t sizeSectors = 0;
    bool readOnly = false; // its own read-only flag (blockdev --setro)
};

// What removing a disk's partitions came to (removePartitions), and what putting them back did
// (putPartitionsBack).
struct PartitionsRemoved {
    ActionResult result = succeed({});
    // The kernel would not remove `heldNode` (the node of a partition) while something has it
    // open; the partitions removed before it were put back.
    bool held = false;
    std::string heldNode;
    // What could be seen to hold the disk then, before anything was put back (a probe of a
    // partition put back is no holder).
    vexa::holders::Described holders;
    // Out of the kernel's table now, in the order they went.
    std::vector<RemovedPartition> removed;
    // Put back (kernel names), and the parts of a reason that say which could not be, or came
    // back otherwise than they were.
    std::vector<std::string> putBack;
    std::vector<vexa::reasons::Part> notPutBack;

    // What the put-back did, as parts of a reason.
    std::vector<vexa::reasons::Part> back() const
    {
        std::vector<vexa::reasons::Part> parts;
        if (!putBack.empty())
            parts.push_back({"partitions-back", {joined(putBack)}});
        parts.insert(parts.end(), notPutBack.begin(), notPutBack.end());
        return parts;
    }
    // What was done, as parts of the refusal's reason.
    std::vector<vexa::reasons::Part> done() const
    {
        std::vector<vexa::reasons::Part> parts{{"kept-open", {heldNode}}};
        for (vexa::reasons::Part& part : back())
            parts.push_back(std::move(part));
        return parts;
    }
};

// Removes the disk's partitions from the kernel's table through `fd` (the whole disk open) before
// the disk goes: partitions added by hand (partx) would outlive a loop device's detach, and no
// partition may be taken from under a user. While any is out the whole disk is locked as udev and
// partitioning tools honour (an exclusive flock of `fd`), so that they leave its table alone.
// The kernel refuses to remove a partition that anything has open, whatever holds it and however
// (a descriptor, a shared mapping of its node, a file registered with io_uring, a descriptor in
// flight on a socket, an open made since the checks looked), which no look at the processes can
// tell: a probe (udev, another scan) or a FUSE driver still shutting down is given a moment to let
// go; a partition still held then leaves the disk as it was, the partitions removed before it put
// back (held). A stop ends the wait, and puts them back too, as does any other refusal.
PartitionsRemoved removePartitions(const Disk& disk, int fd);

// Puts back through `fd` (the whole disk open) every partition of `removal.removed` at its number,
// start and length, with its read-only flag, and unlocks the disk. One that is there already as it
// was (a program read the table again meanwhile) counts as back; one there at another place or
// length, or that could not be added, is told in `removal.notPutBack`.
void putPartitionsBack(const Disk& disk, int fd, PartitionsRemoved& removal);

} // namespace diskutil

#pragma once

// The removal of a disk's partitions from the kernel's table before the disk goes, and their
// put-back at the same start and length when one of them is still held.

#include "ActionResults.h"
#include "BlockDevices.h"
#include "DiskToolReasons.h"
#include "ProcessHolders.h"

#include <string>
#include <vector>

namespace diskutil {

// What removing a disk's partitions came to (removePartitions).
struct PartitionsRemoved {
    ActionResult result = succeed({});
    // The kernel would not remove `heldNode` (the node of a partition) while something has it
    // open; the partitions removed before it were put back (`putBack`, kernel names), and the
    // parts of the reason that say which could not be.
    bool held = false;
    std::string heldNode;
    // What could be seen to hold the disk then, before anything was put back (a probe of a
    // partition put back is no holder).
    vexa::holders::Described holders;
    std::vector<std::string> putBack;
    std::vector<vexa::reasons::Part> notPutBack;

    // What was done, as parts of the refusal's reason.
    std::vector<vexa::reasons::Part> done() const
    {
        std::vector<vexa::reasons::Part> parts{{"kept-open", {heldNode}}};
        if (!putBack.empty())
            parts.push_back({"partitions-back", {joined(putBack)}});
        parts.insert(parts.end(), notPutBack.begin(), notPutBack.end());
        return parts;
    }
};

// Removes the disk's partitions from the kernel's table through `fd` (the whole disk open) before
// the disk goes: partitions added by hand (partx) would outlive a loop device's detach, and no
// partition may be taken from under a user. The kernel refuses to remove a partition that
// anything has open, whatever holds it and however (a descriptor, a shared mapping of its node,
// a file registered with io_uring, a descriptor in flight on a socket, an open made since the
// checks looked), which no look at the processes can tell: a probe (udev, another scan) or a FUSE
// driver still shutting down is given a moment to let go; a partition still held then leaves the
// disk as it was, the partitions removed before it put back at the same start and length (held).
// A stop ends the wait, and puts them back too.
PartitionsRemoved removePartitions(const Disk& disk, int fd);

} // namespace diskutil

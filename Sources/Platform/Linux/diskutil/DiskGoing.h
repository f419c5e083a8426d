#pragma once

// How a disk goes once nothing holds it, as root: a loop device detached, a USB drive powered
// off (else its SCSI device dropped), an optical disc ejected, what is still to be written written
// first; a normal user's loop disk detached through UDisks2. And whether a disk is still there as
// it was listed.

#include "Actions.h"
#include "BlockDevices.h"
#include "Descriptor.h"
#include "PartitionRemoval.h"

#include <string>

namespace diskutil {

// Writes out what is still to be written to a device open on `fd`, and drops its cached blocks.
void flushOpen(int fd);

bool flushDevice(const std::string& node);

// Whether the loop device still carries this disk. A loop device detached and attached again
// is another disk under the same name: its disk sequence number is new.
bool loopAttached(const Disk& disk);

// Whether the disk is still there as it was listed: the same disk sequence number (a loop
// device also still attached).
bool stillListed(const Disk& disk);

// Detaches a loop disk through `fd`, the claim on it (claimForGoing), else a descriptor of its
// own, once its partitions are removed (`removal`, removePartitions). Through the claim the
// kernel detaches it as soon as that is closed, when nobody else has the disk open; a node of a
// partition must be closed to be removed, so a claim is on the whole disk only. A detach refused
// puts the partitions back; so does one the kernel defers until another program lets go of the
// disk, which waits for that with its partitions (both told in the result).
ActionResult detachLoop(const Disk& disk, Descriptor fd, PartitionsRemoved& removal);

// Detaches a loop disk through UDisks2. A disk that another eject took away meanwhile (or is
// taking away: its detach refused ours) is what was asked for.
ActionResult deleteLoopThroughUDisks(const Disk& disk);

// Powers a USB drive off (logical disconnect of its USB device), else drops the SCSI device,
// once its partitions are removed (`removal`, removePartitions) and what is still to be written
// is written: through `claim` (claimForGoing), kept until the drive is gone, else through a
// descriptor of its own. A drive that cannot be powered off gets its partitions back.
ActionResult powerOffUsb(const Disk& disk, const Descriptor& claim, PartitionsRemoved& removal);

// Ejects an optical disc through `fd`, the claim on the drive (the drive refuses while another
// descriptor of it is open), else a descriptor of its own.
ActionResult ejectMedium(const Disk& disk, Descriptor fd);

} // namespace diskutil

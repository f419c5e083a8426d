#pragma once

// The facts of a snapshot's disks that may wait on a device or a file system, and how they are
// read: the probe of a disk's nodes (the udev database first, then libblkid, a loop disk through
// its backing file), a loop device's file, a mounted volume's figures.

#include "BlockDevices.h"

#include <set>
#include <string>
#include <vector>

namespace diskutil {

// What may wait on a device or a file system, asked of the snapshot's disks by bounded
// children, all in one go: each loop device's file (its status), the probe of each disk that
// needs one, and the figures of each mounted volume asked for. A listing probes the disks udev
// does not know all about (Prober::probeForListing); otherwise the nodes `onlyIds` names that
// udev does not know are probed. A disk whose probe does not answer in time keeps what udev
// says of it and is marked as not answering, as is a loop disk whose file does not answer.
void askAboutDisks(std::vector<Disk>& disks, bool listing, const std::set<std::string>& onlyIds,
                   bool figures);

} // namespace diskutil

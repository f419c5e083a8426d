#pragma once

// The states of a volume that no mount of this namespace shows, told from what the kernel shows
// without a claim on anything: a list must never take one (an exclusive open of a node makes
// mkfs, mount, cryptsetup and the desktop's automounter fail busy in that moment).
//
// - stacked on: a loop device bound to its node or its whole disk's (sysfs loop/backing_file
//   names the node; a loop device over a block node is no holder in holders/), a device in
//   holders/ (device-mapper, md, bcache);
// - its file system lives on: ext2/3/4, XFS and F2FS by their folders in sysfs, btrfs by its
//   folder's devices/ (the file system of another disk with the same UUID is not this one's),
//   and any file system of a block device by ustat(2), which finds a live superblock of the
//   device and waits while an unmount of it runs (its lock held for writing): a question of it
//   that does not end in time says an unmount runs;
// - mounted elsewhere: the file system lives and another mount namespace's table that can be
//   read (a process's, or as root one an nsfs file keeps) has it; else it is being unmounted.

#include "BlockDevices.h"
#include "LoopDevices.h"

#include <string>
#include <utility>
#include <vector>

namespace diskutil {

enum class FileSystemLife {
    gone,     // no file system of it lives (or it cannot be told)
    lives,    // its file system lives
    noAnswer, // the kernel did not answer in time: an unmount of it runs (the kernel has not let
              // go of it yet), or its file system is slow to give the figures the question asks
              // for (a busy FUSE daemon); either way it has not gone
};

// How the file system of each of `volumes` (each with its folder in sysfs) stands, all asked in
// one go by bounded children: a question that waits behind a running unmount holds up no other.
std::vector<FileSystemLife>
fileSystemLives(const std::vector<std::pair<const Volume*, std::string>>& volumes);

// Whether the file system on `volume` (whose folder in sysfs is `sysDir`) lives on though it is
// not mounted in this table, or the kernel does not say in time that it has gone: told without a
// claim on anything.
bool fileSystemLivesOn(const Volume& volume, const std::string& sysDir);

// The kernel names of what is stacked on `volume` (a partition of `disk`, or its own file system):
// the loop devices of `loops` bound to its node or to the whole disk's, the devices in holders/
// of either, each once.
std::vector<std::string> stackedOnVolume(const Disk& disk, const Volume& volume,
                                         const std::vector<vexa::loops::LoopDevice>& loops);

// Marks the volumes of `disks` that no mount of this namespace shows with their states: what is
// stacked on them or in use over the same bytes (a node of another loop device of the same file
// whose range overlaps the volume's, with a file system that lives or a device stacked on it), a
// multi-device btrfs mounted through another of its devices, their file systems mounted
// elsewhere, being unmounted. `loops`: the attached loop devices.
void markVolumeStates(std::vector<Disk>& disks, const std::vector<vexa::loops::LoopDevice>& loops);

} // namespace diskutil

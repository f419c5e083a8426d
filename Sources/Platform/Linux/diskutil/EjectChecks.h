#pragma once

// What an eject looks at before the disk goes, so that a refusal leaves it as it was: its file
// system mounted in another mount namespace or stacked by an overlay, a device the kernel keeps on
// a node of it, a program holding a node it takes away, a mount of it in use; and the claim on the
// disk that keeps all that away until it has gone.

#include "Actions.h"
#include "BlockDevices.h"
#include "Descriptor.h"
#include "Holds.h"
#include "MountInfo.h"

#include <vector>

namespace diskutil {

// A disk whose file system is mounted in another mount namespace where unmounting it here does
// not reach (`unshare -m`, a container, a namespace no process is in that an nsfs file keeps):
// ejecting it would take the disk from under that mount. Refused as busy, naming a process of
// each such namespace, or the nsfs file that keeps it; an ok result when there is none, a
// stopped one when the tool was asked to stop while it waited for a young namespace to let go.
// The kept namespaces whose tables could not be read go to `unchecked` (see refuseStillHeld).
ActionResult refuseMountedElsewhere(const Disk& disk,
                                    std::vector<vexa::mounts::UncheckedKeeper>& unchecked);

// What holds a node of the disk that the eject takes away from under it: a device the kernel
// keeps on one of the disk's nodes (stackedOn: a loop device bound to it, device-mapper, md,
// bcache), a program that holds a node open (nodesTakenAway). Refused as busy before anything is
// unmounted or removed, naming the node and what holds it ("/dev/sdb1 is busy; in use by
// loop7"); a probe (udev, a disk list) is given a moment to let go, and a stop ends that moment
// (a stopped result).
ActionResult refuseNodesHeld(const Disk& disk);

// Holds every mount of the disk (see Holds), with its folder when `holds` keeps folders, before
// anything is asked of them, so that the checks and the unmount act on the very mounts the table
// showed. Refused before anything is unmounted: something that is not the disk's mounted over one
// of its mounts or inside one (another disk's volume on a folder of a card's root volume), named,
// as the unmount of the disk's mount would fail or take that instead; a mount no longer reached at
// its mount point (a folder above it renamed and a link put in its place). A mount of the disk
// whose file system does not answer is told before all of these (notAnswering).
ActionResult holdMounts(const Disk& disk, Holds& holds);

// A mount of the disk that something uses, found before anything is unmounted, so that a busy
// disk is refused whole rather than after its other volumes went: the first such one, refused as
// busy naming its holders (unmountRefused), asked of the held mount. A mount with another of the
// disk's mounts below it is left to the unmount, which takes the deeper one first. An ok result
// when none is in use. Asked after holdMounts, which has found each file system answering.
ActionResult refuseMountsInUse(const Disk& disk, Holds& holds);

// Before the disk goes (root: powered off, detached, dropped): the disk claimed, and nothing
// seen to hold it. Each partition, then the whole disk, is opened exclusively, which whatever
// claims a node (a file system mounted from it in any namespace, a device stacked on it, a
// program's exclusive open) makes fail; a node that cannot be opened so for any other reason is
// not known to be free, and counts as held. The whole disk's descriptor is kept in `claim` until
// the disk has gone: the kernel then gives no other exclusive opener the disk nor a partition
// of it, so nothing can be mounted, stacked or claimed on it between this look and the power-off
// or detach. What takes no claim must not be there either: a loop device bound to a node or to a
// file on it, a device stacked on it (stackedOn), a program with a node open that the eject
// takes away (nodesTakenAway). Refused as busy naming what holds it (the caller mounts the
// volumes again and says so); an ok result without a claim when the disk went meanwhile
// (another eject), a stopped one when the tool was asked to stop while a probe was given its
// moment.
ActionResult claimForGoing(const Disk& disk, Descriptor& claim);

} // namespace diskutil

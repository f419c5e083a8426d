#pragma once

// The refusal of an eject that finds the disk still held once its volumes are unmounted here: the
// kernel still holds a volume (its file system lives on, or something no check knew of), or a
// partition would not be removed. The disk stays, its held volumes mounted again where they were.

#include "Actions.h"
#include "BlockDevices.h"
#include "DiskToolReasons.h"
#include "MountInfo.h"
#include "ProcessHolders.h"
#include "PutBack.h"

#include <vector>

namespace diskutil {

// The refusal of an eject that finds the disk still in use once its volumes are unmounted here:
// by the first of `unchecked` (kept namespaces that could not be read), else by what could be
// seen to hold the disk (`holders`), else by something the checks cannot name; then what it did
// meanwhile (`done`), where it mounted volumes again (`back`) and which stay unmounted.
ActionResult refuseHeldAfterUnmount(const Disk& disk,
                                    const std::vector<vexa::mounts::UncheckedKeeper>& unchecked,
                                    const vexa::holders::Described& holders, const PutBack& back,
                                    const std::vector<vexa::reasons::Part>& done);
// The same, with the refusal already made (`refused`: what keeps the disk, named).
ActionResult refuseHeldAfterUnmount(const Disk& disk, ActionResult refused, const PutBack& back,
                                    const std::vector<vexa::reasons::Part>& done);

// Once the disk's volumes are unmounted here, whether the kernel still holds one of them: a file
// system mounted from it in a kept namespace whose table could not be read (`unchecked`), or
// anything else no check before the unmount knew of (a file system mounted from a block device
// holds it in every namespace, also once its mount is gone from every table while a clone of it
// lives on). A disk still held is never powered off, detached or called ejected. A volume that
// something of the disk's own is stacked on (a vault or a RAID set is named among its holders
// in sysfs) is left to what locks or stops that; one whose node this user may not open is known
// to be held only where the kernel tells its file system alive (fileSystemLivesOn). A held volume's
// file system lives on: each of its mounts here that the unmount took away is mounted again
// (mountBack). A namespace made since the checks that keeps a copy of a volume's mount is given
// the moment the checks give a young one, then named. Refused as busy, naming the first such
// keeper, else the disk and what can be seen to hold it ("still in use by something the checks
// cannot name" when nothing can), where its volumes were mounted again and which stay unmounted; an ok result when no volume is held, a stopped one
// when the tool was asked to stop while it waited.
ActionResult refuseStillHeld(const Disk& disk,
                             const std::vector<vexa::mounts::UncheckedKeeper>& unchecked,
                             Holds& holds);

} // namespace diskutil

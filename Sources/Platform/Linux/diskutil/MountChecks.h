#pragma once

// What keeps a volume from being mounted, looked for before mount(8) or UDisks2 is asked: a
// mount must never put a second file system beside a live one (the two would overwrite each
// other's writes), nor take a node another program has claimed.

#include "BlockDevices.h"
#include "DiskToolReasons.h"

#include <optional>
#include <string>
#include <vector>

namespace diskutil {

struct MountObstacle {
    vexa::reasons::Part reason;
    // What holds it, named after the reason as a refusal names holders: the kernel's devices by
    // their names, then processes.
    std::vector<std::string> names;
    std::vector<long> pids;
    // In use (by a device or a program, or a mount elsewhere), as a busy refusal says.
    bool busy = false;
};

// What keeps `volume` (a partition of `disk`, or its own file system; not mounted here) from
// being mounted, first found first: a device the kernel keeps on its node or its whole disk's (a
// loop device bound to one, device-mapper, md), its file system mounted in another mount
// namespace, being unmounted (or living on with no mount that can be seen), or its node claimed
// exclusively (a file system or a program: mkfs, a flash, cryptsetup), which only a user who may
// open the node can ask. None when nothing does.
std::optional<MountObstacle> mountObstacle(const Disk& disk, const Volume& volume);

} // namespace diskutil

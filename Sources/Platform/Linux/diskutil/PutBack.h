#pragma once

// The put-back of volumes: an eject that does not go on once it has unmounted a disk's volumes
// mounts them again where they were. As root each goes back onto the very folder it left, held
// from before its unmount, through /proc/self/fd; as another user UDisks2 mounts it.

#include "Actions.h"
#include "BlockDevices.h"
#include "Holds.h"

#include <optional>
#include <string>
#include <vector>

namespace diskutil {

// Where a volume was mounted again, or why it could not be.
struct MountedBack {
    bool ok = false;
    std::string point;  // where it is mounted now; where it was, when it could not be
    std::string reason; // the system's or UDisks2's words, when it could not be
    // As root: its folder could not be held before the unmount (why), so it was not mounted.
    bool unheld = false;
};

// What an eject that does not go on once it has unmounted the disk's volumes puts back: where
// it mounted them again, and the first it could not.
struct PutBack {
    std::vector<std::string> mounted;
    std::vector<std::string> returned; // the mount points the volumes mounted again had
    std::optional<MountedBack> notMounted;
};

// Mounts again where they were the own mounts of `volumes` that the unmount took away
// (mountBack), shallowest first whatever volume they are of (a mount below another goes back
// onto it), and
// adds them to `back`: a volume whose file system lives on must not vanish from view, nor one
// the eject leaves attached. As root each goes onto the folder `holds` holds for it; a volume
// whose folder lies in another volume's file system (a card's boot volume inside its root
// volume) has that volume mounted back first.
void mountAgain(const std::vector<const Volume*>& volumes, PutBack& back, Holds& holds);

} // namespace diskutil

#pragma once

// The put-back of volumes: an eject that does not go on once it has unmounted a disk's volumes
// mounts them again where they were. As root each goes back onto the very folder it left, held
// from before its unmount, through /proc/self/fd; as another user UDisks2 mounts it.

#include "Actions.h"
#include "BlockDevices.h"
#include "Descriptor.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace diskutil {

// The folders the eject's mounts were mounted on, each held open (O_PATH) from before its
// unmount until the eject ends, by the mount's id: a volume goes back onto the very folder it
// left, wherever that folder is by then, never onto whatever its path names (another user may
// own a folder on the way, rename it and put a link to another folder in its place). A folder
// under /media that the tool made is removed once the eject ends, when its unmount has ended and
// nothing was mounted back onto it.
struct HeldFolder {
    Descriptor folder; // none when it could not be held
    std::string point;
    std::string why;        // why it could not be held
    bool unmounted = false; // its unmount has ended
    bool mountedBack = false;
};
extern bool holdingFolders;
extern std::map<int, HeldFolder> heldFolders;

// Holds the folder the mount at `point` is mounted on (see HeldFolder). A descriptor of the
// mount point reaches the volume's root and would keep the volume busy; the folder under it is
// reached through a copy of the mount above without the mounts on it (its handle), then opened
// in the mount above itself, the path to it followed through no link.
HeldFolder holdFolder(const std::string& point);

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
// (mountBack), each volume's shallowest first (a mount below another goes back onto it), and
// adds them to `back`: a volume whose file system lives on must not vanish from view, nor one
// the eject leaves attached.
void mountAgain(const std::vector<const Volume*>& volumes, PutBack& back);

// While one lives, root's unmounts hold the folders of the mounts they take away (HeldFolder);
// when it goes, the folders under /media that nothing was mounted back onto are removed.
class FoldersHeld {
public:
    FoldersHeld();
    ~FoldersHeld();
    FoldersHeld(const FoldersHeld&) = delete;
    FoldersHeld& operator=(const FoldersHeld&) = delete;
};

} // namespace diskutil

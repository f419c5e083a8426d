#pragma once

// What an unmount or an eject holds of the mounts it acts on, from before its checks until it
// ends: each mount reached through the folder its mount point lies in (never found again by its
// path text, which a user who owns a folder above it can change), and, for an eject as root,
// the folder each mount was mounted on, for a volume that goes back onto it.

#include "BlockDevices.h"
#include "Descriptor.h"
#include "MountInUse.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace diskutil {

// A mount held: the folder its mount point lies in, held open (opened through no link), and the
// name of the mount point there; the mount is reached as that name in that folder, and is the
// one meant while the kernel gives it the mount's id there.
struct HeldMount {
    Descriptor above; // none when it could not be held
    std::string name;
    int id = 0;
    // The id of the mount the folder above lies in: while held, the folder keeps that mount
    // busy.
    int aboveIn = 0;
    std::string why; // why it could not be held

    // How the in-use question reaches it.
    vexa::mounts::MountReach reach() const;
    // The id of the mount on top at its mount point now: its own while nothing is mounted over
    // it; 0 when none is there.
    int onTop() const;
};

// The folder a mount was mounted on, held from before its unmount until the eject ends: a volume
// goes back onto the very folder it left, wherever that folder is by then, never onto whatever
// its path names (another user may own a folder on the way, rename it and put a link to another
// folder in its place). A folder that lies in another mount the eject takes away (a card's boot
// volume mounted inside its root volume) is held by the file system's handle only, as a
// descriptor of it would keep that mount busy; it is opened again through that mount once it is
// back. A folder under /media that the tool made is removed once the eject ends, when its
// unmount has ended and nothing was mounted back onto it.
struct HeldFolder {
    Descriptor folder;        // none when it could not be held, or is held by its handle
    std::vector<char> handle; // the folder's handle, when held so
    int handleIn = 0;         // the id of the mount its handle is opened through
    std::string point;
    std::string why;        // why it could not be held
    bool unmounted = false; // its unmount has ended
    bool mountedBack = false;
};

// Everything an unmount or an eject holds (see above); when it goes, the folders under /media
// that nothing was mounted back onto are removed.
// Whether a mount of a volume is still there (the same mount, wherever its folder is now):
// another eject running at the same time may have taken it away, which is what was asked.
bool stillMounted(const MountEntry& mount);

class Holds {
public:
    // `folders`: the folders of the mounts are held too (an eject, as root).
    explicit Holds(bool folders);
    ~Holds();
    Holds(const Holds&) = delete;
    Holds& operator=(const Holds&) = delete;

    // The mount `m`, held the first time it is asked for.
    HeldMount& mount(const MountEntry& m);
    // Lets go of the folder above the mount `id` once it is unmounted, when that folder keeps
    // another mount busy.
    void letGo(int id);

    // Holds the folder the mount `m` of `volume` is mounted on, once; `going`: the ids of the
    // mounts the action takes away.
    void holdFolder(const Volume& volume, const MountEntry& m, const std::set<int>& going);
    // The mount (and its volume) whose file system the folder of the mount `id` lies in, when
    // that folder is held by its handle: it goes back first.
    std::optional<std::pair<const Volume*, MountEntry>> folderLiesIn(int id) const;
    // The folder the mount `id` was mounted on, opened; -1 when not held (`why` says why).
    int folderOf(int id, std::string& why);
    // Records that the mount `id`'s unmount has ended, or that a volume went back onto its
    // folder; false when its folder is not held.
    bool markUnmounted(int id);
    void markMountedBack(int id);
    // Whether the unmount of the mount `id` ended here and nothing went back onto its folder
    // since: the kernel gives a freed mount id to the next mount made anywhere, which can be of
    // the same device number by then (another disk's partition given the number a partition put
    // back had before), so the mount table alone cannot tell this mount from that one.
    bool unmountedHere(int id) const;
    // The folder of the mount `id` is now `folder` (made again where it was, once removed).
    void replaceFolder(int id, Descriptor folder);

    bool holdsFolders() const { return folders_; }

private:
    const bool folders_;
    std::map<int, HeldMount> mounts_;
    std::map<int, HeldFolder> heldFolders_;
    std::map<int, dev_t> devices_; // the device of each mount held, by id
    // The volume and entry of each mount whose folder is held, by id.
    std::map<int, std::pair<const Volume*, MountEntry>> owners_;
};

} // namespace diskutil

#pragma once

// What the disk tool knows about the machine's block devices: one snapshot taken from sysfs,
// /proc/self/mountinfo, /proc/swaps, the udev database and libblkid.

#include "LoopDevices.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace diskutil {

struct MountEntry {
    int id = 0;             // the kernel's mount id
    dev_t device = 0;       // major:minor as mountinfo gives it (0:N for FUSE and btrfs)
    std::string root;       // the mounted subtree of the file system ("/" unless a bind mount)
    std::string mountPoint; // unescaped
    std::string fsType;
    std::string source;       // unescaped
    std::string options;      // per mount: rw,nosuid,...
    std::string superOptions; // the file system's own: rw,errors=remount-ro,uid=1000,... escaped
    bool readOnly = false;
};

// File-system and partition-entry facts of one node.
struct ProbeFacts {
    std::string fsType; // blkid TYPE: ext4, vfat, exfat, ntfs, squashfs, swap...
    std::string fsVersion;
    std::string label;
    std::string uuid;
    std::string partTableType; // whole disks: gpt, dos
    std::string partEntryType; // partitions: a GUID (gpt) or 0xNN (dos)
    std::string partEntryName;
};

// The figures df shows of a mounted file system.
struct Figures {
    uint64_t freeBytes = 0; // free for a user (the root reserve is neither used nor free)
    uint64_t totalBytes = 0;
    uint64_t usedBytes = 0;
};

// A mount of a volume's file system in another mount namespace than this one.
struct ElsewhereMount {
    std::string mountPoint; // as that namespace's table gives it
    long pid = 0;           // a process in that namespace; 0 when none is
    std::string keeper; // with no process: where the nsfs file that keeps the namespace is bound
};

struct Volume {
    std::string kname; // sda1, loop3p2, or the whole disk's own name for a whole-disk file system
    std::string node;  // /dev/sda1
    dev_t devno = 0;
    int partNumber = 0; // 0 for a whole disk
    std::string id;     // disk4s1
    uint64_t sizeBytes = 0;
    bool deviceReadOnly = false;
    ProbeFacts facts;
    // What a listing shows of the node: for a partition udev has not seen, only its table
    // entry (a listing snapshot only).
    ProbeFacts listedFacts;
    std::vector<MountEntry> mounts;    // every mount of this node (holders' mounts included)
    std::optional<MountEntry> primary; // the one reported as MountPoint
    // The figures of the file system at `primary` (snapshots taken with figures): none when it
    // did not give them in time or could not.
    std::optional<Figures> figures;
    // The states of a volume no mount of this namespace shows (snapshots taken with figures; see
    // VolumeStates.h), each told from what the kernel shows, without a claim on anything:
    // An unmount of it runs, or its file system lives on with no mount in any table that can be
    // read: a mount of it would wait for that, or stack a second file system on a live one.
    bool unmounting = false;
    // Its file system is mounted in another mount namespace whose table can be read.
    std::optional<ElsewhereMount> mountedElsewhere;
    // The devices the kernel keeps on its node or on its whole disk's, by kernel name: a loop
    // device bound to one (loop7), a device stacked on one (dm-0, md127). A mount of it would
    // put a second file system beside what they serve.
    std::vector<std::string> stackedBy;
};

struct Disk {
    std::string kname; // sda, nvme0n1, loop3
    std::string sysPath;
    std::string node;
    dev_t devno = 0;
    std::string id; // disk0, disk7
    uint64_t sizeBytes = 0;
    bool deviceReadOnly = false;
    bool isLoop = false;
    std::string backingFile;      // loop devices: the kernel's text (" (deleted)" kept)
    vexa::loops::LoopDevice loop; // loop devices: the device and its backing file
    std::string bus;              // text for BusProtocol
    std::string model;            // vendor and model, trimmed
    bool removableMedia = false;
    bool ejectable = false;
    bool internal = true;
    bool holdsSystem = false; // the running system stands on it (vexa::storage::systemDisks)
    bool isOptical = false;
    bool isUsb = false;
    bool isSdCard = false;
    bool behindExternalPort = false; // a PCI device on its path faces the outside (Thunderbolt...)
    bool testRemovable = false; // a loop device the test setting reports as removable USB media
    // Its I/O did not answer in time when probed (a loop disk whose image lies on a file system
    // that does not answer, a drive that hangs), or its loop device's file did not: the disk's
    // facts are only what the kernel and udev say.
    bool notAnswering = false;
    Volume self; // the whole disk seen as a volume (file system without partition table)
    std::vector<Volume> partitions;
};

// The kernel's number of the disk's attachment as it was listed (its identifier, disk<seq>), for
// vexa::mounts::claimNode: 0 for the machine's own disk0, which is not named so.
inline uint64_t attachmentOf(const Disk& disk)
{
    return disk.id.rfind("disk", 0) == 0 ? std::strtoull(disk.id.c_str() + 4, nullptr, 10) : 0;
}

struct Snapshot {
    std::vector<Disk> disks; // disk0 first, then by number
    std::vector<MountEntry> mounts;

    const Disk* findDisk(const std::string& id) const;
    // Finds a whole disk or a partition by identifier; `volume` is null for a whole disk.
    bool find(const std::string& id, const Disk** disk, const Volume** volume) const;
    // The identifier of the whole disk or partition with the kernel name `kname` (sdb,
    // sdb1, loop3p2); empty when there is none.
    std::string idForKernelName(const std::string& kname) const;
};

// Takes a snapshot. `listing`: every disk and partition, each with the facts `info` gives
// about it and, in `listedFacts`, those a listing shows (each whole disk probed once, for its
// own file system and its partition table: partitions get their table entries, not their file
// systems, unless the udev database has them); no device is probed twice. Otherwise only
// `onlyId` (a disk or a partition) is probed. `figures`: the mounted volumes probed (all of a
// listing) get their file systems' figures.
//
// Whatever may wait on a device or a file system (a loop device's file, a probe, the figures)
// is asked by bounded children (vexa::bounded::askEachInto), all in one go: a disk or a file
// system that does not answer holds up no other, and the snapshot is taken within a few
// seconds however many do not answer.
// Throws CannotAsk when no child could be started to ask what may wait (out of descriptors
// or processes), or the machine's disks cannot be read for want of a descriptor: the disks are
// then not known, never told as disks that do not answer, nor as no disks.
using CannotAsk = vexa::bounded::CannotAsk;
Snapshot takeSnapshot(bool listing, const std::string& onlyId = {}, bool figures = false);
// The snapshot several answers share: the disks the identifiers `onlyIds` name or lie on, with
// only the disks and partitions named probed (the mount table, sysfs and the udev database are
// read once for all of them). Empty `onlyIds`: every disk, nothing probed.
Snapshot takeSnapshot(const std::set<std::string>& onlyIds, bool figures = false);

std::vector<MountEntry> readMountInfo();

// The identifier (diskN, diskNsM) of the block device a person names as Linux does: its
// kernel name or its node (sdb, /dev/sdb, /dev/sdb1, nvme0n1p2); empty when no listed disk or
// partition has that name.
std::string identifierForDeviceName(const std::string& name);

// Names of the dm-crypt mappings opened on the disk or its partitions (an attached vault's
// unlocked volume), the topmost first.
std::vector<std::string> openEncryptionsOn(const Disk& disk);
// Whether the device the kernel calls `kname` (dm-3) is an opened vault (a dm-crypt mapping).
bool isEncryptionMapping(const std::string& kname);

// The volumes of a disk, partitions first, then the whole disk's own file system.
std::vector<const Volume*> volumesOf(const Disk& disk);

std::string readTextFile(const std::string& path);
// The file's text; none when it cannot be opened.
std::optional<std::string> readExistingTextFile(const std::string& path);
std::string trim(const std::string& text);
bool startsWith(const std::string& text, const std::string& prefix);
// The lines of a text, without their line breaks.
std::vector<std::string> linesOf(const std::string& text);
// The names in a folder (hidden ones left out), sorted; none when it cannot be read.
std::vector<std::string> listDir(const std::string& path);

} // namespace diskutil

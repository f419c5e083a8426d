#include "VolumeStates.h"

#include "BoundedChild.h"
#include "FileSystemLife.h"
#include "MountInfo.h"
#include "SysfsFolder.h"

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskutil {

namespace {

// How long a question whether a device's file system lives is given. The kernel answers at
// once, but while an unmount of it holds the superblock's lock: a question still waiting then is
// one an unmount keeps.
const int kLifeDeadlineMs = 1000;

// What the file system's type alone tells: a type with nothing to mount (a swap area, a member
// of a RAID set or a volume group, an encrypted container) has no life of its own; ext2/3/4, XFS
// and F2FS live while their folders in sysfs are there (gone early in an unmount, which is then
// asked of the kernel); btrfs lives while its folder lists this device (the file system of
// another disk made from the same image has the same UUID); none for what the kernel is asked.
std::optional<FileSystemLife> lifeByType(const Volume& volume)
{
    const std::string& type = volume.facts.fsType;
    if (type == "swap" || type.find("_member") != std::string::npos || startsWith(type, "crypto_"))
        return FileSystemLife::gone;
    const std::string folder = vexa::mounts::lifeFolder(type, volume.kname, volume.facts.uuid);
    if (!folder.empty() && exists(folder))
        return FileSystemLife::lives;
    // Its superblock has a device number of no node: only sysfs tells.
    if (type == "btrfs")
        return FileSystemLife::gone;
    return std::nullopt;
}

// The device number as the kernel's system calls take it (new_encode_dev).
unsigned kernelDevice(dev_t device)
{
    const unsigned maj = major(device);
    const unsigned min = minor(device);
    return (min & 0xff) | ((maj & 0xfff) << 8) | ((min & ~0xffu) << 12);
}

// The device a loop device reads, when that is a block device: from its status, else from the
// path sysfs names (which stat follows without waiting on any file system: it lies in /dev).
dev_t boundBlockDevice(const vexa::loops::LoopDevice& loop)
{
    if (loop.backingBlockDevice != 0)
        return loop.backingBlockDevice;
    if (loop.fromStatus || !startsWith(loop.backingFile, "/dev/") || loop.backingDeleted)
        return 0;
    struct stat st {};
    if (::stat(loop.backingFile.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    return st.st_rdev;
}

// The other mount namespaces' tables that can be read: every process's, and as root those nsfs
// files keep.
std::vector<vexa::mounts::NamespaceTable> otherTables()
{
    std::vector<vexa::mounts::NamespaceTable> tables;
    for (vexa::mounts::Namespace& ns : vexa::mounts::otherNamespaces())
        tables.push_back({ns, vexa::mounts::read(std::to_string(ns.pid))});
    if (::geteuid() != 0)
        return tables;
    const std::vector<vexa::mounts::Namespace> kept =
        vexa::mounts::keptNamespaces(vexa::mounts::read(), tables);
    const std::vector<vexa::mounts::KeptTable> read = vexa::mounts::readKeptTables(kept);
    for (size_t i = 0; i < kept.size(); ++i)
        if (read[i].how == vexa::mounts::KeptRead::read)
            tables.push_back({kept[i], vexa::mounts::parse(read[i].table)});
    return tables;
}

} // namespace

std::vector<FileSystemLife>
fileSystemLives(const std::vector<std::pair<const Volume*, std::string>>& volumes)
{
    std::vector<FileSystemLife> lives(volumes.size(), FileSystemLife::gone);
    std::vector<size_t> asked;
    std::vector<unsigned> devices;
    vexa::bounded::Asking asking;
    asking.deadlineMs = kLifeDeadlineMs;
    for (size_t i = 0; i < volumes.size(); ++i) {
        const auto& [volume, sysDir] = volumes[i];
        // Something stacked on it is told by what is stacked (stackedOnVolume).
        if (!listDir(sysDir + "/holders").empty())
            continue;
        if (const std::optional<FileSystemLife> known = lifeByType(*volume)) {
            lives[i] = *known;
            continue;
        }
        asked.push_back(i);
        devices.push_back(kernelDevice(volume->devno));
        // One child at a time asks: one kept by an unmount tells the next question so at once.
        asking.waitsOn.push_back("superblock\n" + std::to_string(major(volume->devno)) + ":" +
                                 std::to_string(minor(volume->devno)));
    }
    const std::vector<vexa::bounded::Told> told = vexa::bounded::askEachTold(
        asking, asked.size(), [&](size_t q, vexa::bounded::Reply& reply) {
            // ustat(2) is the one question of a device's file system that takes nothing of it.
            struct {
                long freeBlocks;
                unsigned long freeInodes;
                char name[6];
                char pack[6];
            } answer{};
            const char alive = ::syscall(SYS_ustat, devices[q], &answer) == 0 ? '1' : '0';
            reply.put(&alive, 1);
        });
    for (size_t q = 0; q < asked.size(); ++q) {
        if (told[q].kind == vexa::bounded::Told::Kind::answered)
            lives[asked[q]] = told[q].answer == "1" ? FileSystemLife::lives : FileSystemLife::gone;
        else if (told[q].kind == vexa::bounded::Told::Kind::noAnswer)
            lives[asked[q]] = FileSystemLife::noAnswer;
    }
    return lives;
}

bool fileSystemLivesOn(const Volume& volume, const std::string& sysDir)
{
    if (volume.facts.fsType.empty())
        return false;
    return fileSystemLives({{&volume, sysDir}}).front() != FileSystemLife::gone;
}

std::vector<std::string> stackedOnVolume(const Disk& disk, const Volume& volume,
                                         const std::vector<vexa::loops::LoopDevice>& loops)
{
    const bool partition = &volume != &disk.self;
    std::vector<std::string> names;
    const auto add = [&](const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    for (const vexa::loops::LoopDevice& loop : loops) {
        const dev_t bound = boundBlockDevice(loop);
        if (bound != 0 && loop.device != volume.devno &&
            (bound == volume.devno || (partition && bound == disk.devno)))
            add(loop.name);
    }
    if (partition)
        for (const std::string& holder : listDir(disk.sysPath + "/" + volume.kname + "/holders"))
            add(holder);
    for (const std::string& holder : listDir(disk.sysPath + "/holders"))
        add(holder);
    return names;
}

namespace {

// A node of another loop device that reads bytes of a file a volume reads.
struct SharingNode {
    Volume node; // its kernel name and number
    std::string sysDir;
};

// The nodes of the loop devices of `loops` other than the loop disk `disk` that read bytes of the
// file `disk` reads (the same file by device and inode, however it was attached) in the range
// `volume` (a partition of `disk`, or its own file system) reads of it: each such loop device
// whose range overlaps, and each of its partitions whose range does. None for a disk that is no
// loop device, or whose file is not known.
std::vector<SharingNode> nodesSharingBytes(const Disk& disk, const Volume& volume,
                                           const std::vector<vexa::loops::LoopDevice>& loops)
{
    std::vector<SharingNode> nodes;
    if (!disk.isLoop)
        return nodes;
    const vexa::loops::LoopDevice* own = nullptr;
    for (const vexa::loops::LoopDevice& loop : loops)
        if (loop.device == disk.devno && loop.diskseq == disk.loop.diskseq)
            own = &loop;
    if (!own || !own->identityKnown)
        own = &disk.loop;
    if (!own->identityKnown)
        return nodes;
    const bool partition = &volume != &disk.self;
    std::optional<uint64_t> start; // where the volume's bytes start in the file, once needed
    for (const vexa::loops::LoopDevice& loop : loops) {
        if (loop.device == disk.devno || !loop.sharesFileWith(*own))
            continue;
        if (!start)
            start =
                own->offset +
                (partition ? readNumber(disk.sysPath + "/" + volume.kname + "/start") * 512ULL : 0);
        const std::string sys = "/sys/block/" + loop.name;
        const auto add = [&](const std::string& kname, const std::string& sysDir, uint64_t from) {
            if (!vexa::loops::rangesOverlap(*start, volume.sizeBytes, from,
                                            readNumber(sysDir + "/size") * 512ULL))
                return;
            SharingNode shared;
            shared.node.kname = kname;
            shared.node.node = "/dev/" + kname;
            shared.node.devno = readDevNumber(sysDir);
            shared.sysDir = sysDir;
            nodes.push_back(std::move(shared));
        };
        for (const std::string& child : listDir(sys)) {
            const std::string childDir = sys + "/" + child;
            if (startsWith(child, loop.name) && exists(childDir + "/partition"))
                add(child, childDir, loop.offset + readNumber(childDir + "/start") * 512ULL);
        }
        add(loop.name, sys, loop.offset);
    }
    return nodes;
}

// The devices of a btrfs that holds `volume` (its folder's devices/ lists them), by kernel name,
// `volume`'s own left out.
std::vector<std::string> otherBtrfsDevices(const Volume& volume)
{
    std::vector<std::string> names;
    if (volume.facts.fsType != "btrfs" || volume.facts.uuid.empty())
        return names;
    for (const std::string& name : listDir("/sys/fs/btrfs/" + volume.facts.uuid + "/devices"))
        if (name != volume.kname)
            names.push_back(name);
    return names;
}

// The mount of `table` of the file system of `volume`: its node's, or (`others`, the other devices
// of its btrfs) one of theirs; the kernel name it is mounted through is put in `through`.
const vexa::mounts::Entry* mountOf(const std::vector<vexa::mounts::Entry>& table,
                                   const Volume& volume, const std::vector<std::string>& others,
                                   std::string* through = nullptr)
{
    for (const vexa::mounts::Entry& entry : table) {
        if (entry.device == volume.devno || entry.source == volume.node) {
            if (through)
                *through = volume.kname;
            return &entry;
        }
        if (entry.fsType != "btrfs")
            continue;
        for (const std::string& other : others)
            if (entry.source == "/dev/" + other) {
                if (through)
                    *through = other;
                return &entry;
            }
    }
    return nullptr;
}

} // namespace

void markVolumeStates(std::vector<Disk>& disks, const std::vector<vexa::loops::LoopDevice>& loops)
{
    std::vector<std::pair<const Volume*, std::string>> asked;
    std::vector<Volume*> volumes;
    // For each volume asked about, the nodes of other loop devices over the same bytes (their
    // places in `asked`, each node asked once), with the kernel names of those held by a device
    // stacked on them.
    std::vector<std::vector<size_t>> sharing;
    std::vector<std::vector<std::string>> sharingHeld;
    std::vector<std::unique_ptr<SharingNode>> sharingNodes;
    std::vector<Volume*> plain; // volumes asked about for their file systems only
    for (Disk& disk : disks) {
        std::vector<std::pair<Volume*, std::string>> leaves;
        if (disk.partitions.empty())
            leaves.push_back({&disk.self, disk.sysPath});
        for (Volume& part : disk.partitions)
            leaves.push_back({&part, disk.sysPath + "/" + part.kname});
        for (auto& [volume, sysDir] : leaves) {
            if (!volume->mounts.empty())
                continue;
            volume->stackedBy = stackedOnVolume(disk, *volume, loops);
            if (!volume->stackedBy.empty())
                continue;
            std::vector<size_t> places;
            std::vector<std::string> held;
            for (SharingNode& shared : nodesSharingBytes(disk, *volume, loops)) {
                if (!listDir(shared.sysDir + "/holders").empty()) {
                    held.push_back(shared.node.kname);
                    continue;
                }
                size_t place = asked.size();
                for (size_t i = 0; i < asked.size(); ++i)
                    if (asked[i].first->devno == shared.node.devno &&
                        asked[i].second == shared.sysDir)
                        place = i;
                if (place == asked.size()) {
                    sharingNodes.push_back(std::make_unique<SharingNode>(std::move(shared)));
                    asked.push_back({&sharingNodes.back()->node, sharingNodes.back()->sysDir});
                    volumes.push_back(nullptr);
                }
                places.push_back(place);
            }
            // A disk whose reads do not answer has told nothing of its file systems: the kernel
            // is asked about each all the same.
            if (places.empty() && held.empty() && volume->facts.fsType.empty() &&
                !disk.notAnswering)
                continue;
            asked.push_back({volume, sysDir});
            volumes.push_back(volume);
            sharing.resize(asked.size());
            sharingHeld.resize(asked.size());
            sharing.back() = std::move(places);
            sharingHeld.back() = std::move(held);
        }
    }
    sharing.resize(asked.size());
    sharingHeld.resize(asked.size());
    const std::vector<FileSystemLife> lives = fileSystemLives(asked);
    std::optional<std::vector<vexa::mounts::Entry>> here;
    std::optional<std::vector<vexa::mounts::NamespaceTable>> others;
    for (size_t i = 0; i < asked.size(); ++i) {
        if (!volumes[i])
            continue; // a node of another loop device
        Volume& volume = *volumes[i];
        // The bytes it reads are in use through another loop device of the same file: a mount
        // of it would put a second file system over them.
        std::vector<std::string> inUse = sharingHeld[i];
        for (const size_t place : sharing[i])
            if (lives[place] != FileSystemLife::gone)
                inUse.push_back(asked[place].first->kname);
        if (!inUse.empty()) {
            volume.stackedBy = std::move(inUse);
            continue;
        }
        if (lives[i] == FileSystemLife::gone)
            continue;
        // A btrfs of several devices mounted here through another of them: in use by the device it
        // is mounted through.
        const std::vector<std::string> btrfsDevices = otherBtrfsDevices(volume);
        if (!btrfsDevices.empty()) {
            if (!here)
                here = vexa::mounts::read();
            std::string through;
            if (mountOf(*here, volume, btrfsDevices, &through) && through != volume.kname) {
                volume.stackedBy = {through};
                continue;
            }
        }
        // Whether the kernel said it lives or did not answer in time (an unmount that runs, or a
        // file system slow to answer), the other namespaces' tables tell where it is mounted.
        if (!others)
            others = otherTables();
        for (const vexa::mounts::NamespaceTable& other : *others)
            if (const vexa::mounts::Entry* entry = mountOf(other.table, volume, btrfsDevices)) {
                volume.mountedElsewhere =
                    ElsewhereMount{entry->mountPoint, other.ns.pid, other.ns.keeper};
                break;
            }
        volume.unmounting = !volume.mountedElsewhere;
    }
}

} // namespace diskutil

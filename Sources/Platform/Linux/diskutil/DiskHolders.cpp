#include "DiskHolders.h"

#include "ActionResults.h"
#include "MountInfo.h"
#include "SysfsFolder.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskutil {

namespace {

// /dev/fuse, which a FUSE file system's daemon holds open.
const unsigned kFuseMajor = 10;
const unsigned kFuseMinor = 229;

// Whether a process holds one of `devices`: a file, its working folder, its root, its program or
// a mapped file on a file system of one of them, or (with Holding::fileSystemOrNode) the node of
// one open. A file is placed by its device number, and by the mount it was reached through
// (`mounts`, by id): btrfs gives the files of each subvolume a device number of their own, which
// no mount table shows (a mapping shows the file system's). A program that only looks at a
// device node (a disk list reading a loop device's status) never makes an unmount fail, and is
// not named for one.
bool processHolds(const std::string& pid, const std::set<dev_t>& devices,
                  const std::set<uint64_t>& mounts, Holding holding)
{
    const auto onOne = [&](const struct stat& st, uint64_t mountId) {
        return devices.count(st.st_dev) || (mountId != 0 && mounts.count(mountId));
    };
    struct stat st;
    uint64_t mountId = 0;
    for (const char* link : {"/cwd", "/root", "/exe"})
        if (vexa::holders::statKnown(AT_FDCWD, ("/proc/" + pid + link).c_str(), &st, &mountId) &&
            onOne(st, mountId))
            return true;
    return vexa::holders::anyOpen(pid,
                                  [&](const struct stat& open, uint64_t through) {
                                      return onOne(open, through) ||
                                             (holding == Holding::fileSystemOrNode &&
                                              S_ISBLK(open.st_mode) && devices.count(open.st_rdev));
                                  }) ||
           vexa::holders::anyMapped(pid,
                                    [&](dev_t device, ino_t) { return devices.count(device) > 0; });
}

} // namespace

void addDevicesOf(const Volume& volume, std::set<dev_t>& devices)
{
    devices.insert(volume.devno);
    for (const MountEntry& mount : volume.mounts)
        devices.insert(mount.device);
}

void addMountsOf(const Volume& volume, std::set<uint64_t>& mounts)
{
    const std::vector<MountEntry> now = readMountInfo();
    for (const MountEntry& mount : volume.mounts)
        if (std::any_of(now.begin(), now.end(), [&](const MountEntry& m) {
                return m.id == mount.id && m.device == mount.device &&
                       m.mountPoint == mount.mountPoint;
            }))
            mounts.insert(uint64_t(mount.id));
}

vexa::holders::Described describeHolders(const std::vector<long>& pids,
                                         std::vector<std::string> names)
{
    return vexa::holders::describeParts(pids, std::move(names),
                                        [](const std::string& name) { return name; });
}

vexa::holders::Described holdersOf(const std::set<dev_t>& devices, const std::set<uint64_t>& mounts,
                                   Holding holding, std::vector<std::string> names)
{
    const auto read = [&] {
        return vexa::holders::processesThat(
            [&](const std::string& pid) { return processHolds(pid, devices, mounts, holding); });
    };
    // A probe (another disk list asking a loop device's status, udev reading a new partition)
    // holds a node for a moment only: named are the processes that still hold it a moment
    // later, looked at again while some let go, for up to a second.
    std::vector<long> pids = read();
    for (int looks = 0; !pids.empty() && looks < 10; ++looks) {
        ::usleep(100000);
        const std::vector<long> now = read();
        std::vector<long> kept;
        std::set_intersection(pids.begin(), pids.end(), now.begin(), now.end(),
                              std::back_inserter(kept));
        if (kept.size() == pids.size())
            break;
        pids = std::move(kept);
    }
    return describeHolders(pids, std::move(names));
}

vexa::holders::Described holdersOf(const Disk& disk)
{
    std::set<dev_t> devices;
    std::set<uint64_t> mounts;
    addDevicesOf(disk.self, devices);
    addMountsOf(disk.self, mounts);
    for (const Volume& part : disk.partitions) {
        // A partition taken out holds nothing, and its old number may be another disk's by now;
        // one put back elsewhere is looked at under the number it has now.
        const dev_t now = readDevNumber(disk.sysPath + "/" + part.kname);
        if (now != part.devno) {
            if (now)
                devices.insert(now);
            continue;
        }
        addDevicesOf(part, devices);
        addMountsOf(part, mounts);
    }
    return holdersOf(devices, mounts, Holding::fileSystemOrNode,
                     listDir(disk.sysPath + "/holders"));
}

void tellHolders(ActionResult& refused, const vexa::holders::Described& holders)
{
    refused.holders = holders.text();
    if (holders.named.empty())
        return;
    vexa::reasons::Part part =
        holders.more
            ? vexa::reasons::Part{"in-use-by-more", {holders.named, std::to_string(holders.more)}}
            : vexa::reasons::Part{"in-use-by", {holders.named}};
    refused.message += vexa::reasons::english({part});
    refused.parts.push_back(std::move(part));
}

namespace {

// The processes that hold one of `nodes` open, leaving out the program that served a FUSE
// volume of that node (it lets go a moment after the unmount): one walk of /proc.
std::vector<long> processesHoldingAnyOf(const std::vector<const Volume*>& nodes)
{
    std::vector<bool> fuseMounted;
    for (const Volume* node : nodes)
        fuseMounted.push_back(
            std::any_of(node->mounts.begin(), node->mounts.end(),
                        [](const MountEntry& m) { return m.fsType.compare(0, 4, "fuse") == 0; }));
    return vexa::holders::processesThat([&](const std::string& pid) {
        std::vector<bool> holds(nodes.size(), false);
        bool servesFuse = false;
        vexa::holders::anyOpen(pid, [&](const struct stat& open) {
            if (S_ISBLK(open.st_mode))
                for (size_t i = 0; i < nodes.size(); ++i)
                    holds[i] = holds[i] || open.st_rdev == nodes[i]->devno;
            servesFuse = servesFuse ||
                         (S_ISCHR(open.st_mode) && open.st_rdev == makedev(kFuseMajor, kFuseMinor));
            return false;
        });
        for (size_t i = 0; i < nodes.size(); ++i)
            if (holds[i] && !(fuseMounted[i] && servesFuse))
                return true;
        return false;
    });
}

} // namespace

std::vector<long> processesHoldingNode(const Volume& node)
{
    return processesHoldingAnyOf({&node});
}

bool heldOnlyByThisTool(const Disk& disk)
{
    struct stat self {};
    if (::stat("/proc/self/exe", &self) != 0)
        return false;
    std::vector<const Volume*> nodes{&disk.self};
    for (const Volume& part : disk.partitions)
        nodes.push_back(&part);
    const std::vector<long> pids = processesHoldingAnyOf(nodes);
    if (pids.empty())
        return false;
    for (const long pid : pids) {
        struct stat program {};
        const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        if (pid == ::getpid() || ::stat(exe.c_str(), &program) != 0 ||
            program.st_dev != self.st_dev || program.st_ino != self.st_ino)
            return false;
    }
    return true;
}

} // namespace diskutil

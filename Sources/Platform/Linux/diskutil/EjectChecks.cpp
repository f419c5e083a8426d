#include "EjectChecks.h"

#include "ActionResults.h"
#include "DiskGoing.h"
#include "DiskHolders.h"
#include "FileSystemAnswers.h"
#include "LoopDevices.h"
#include "MountInfo.h"
#include "StopRequest.h"
#include "TestStops.h"
#include "Unmounting.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace diskutil {

namespace {

// How long a node held by a probe (udev, a disk list) is given to be let go before the eject
// is refused as busy.
const int kNodeHoldGraceMs = 2000;

// The processes with a descriptor open through the mount `mountId` (mount ids are the
// machine's, whichever namespace the mount is in), as the kernel tells each descriptor's mount:
// an overlay gives the files it serves device numbers of no mount's, so they are known only so.
// Nothing of a file system is asked.
std::vector<long> processesOpenThrough(int mountId)
{
    const std::string field = "mnt_id:\t" + std::to_string(mountId) + "\n";
    return vexa::holders::processesThat([&](const std::string& pid) {
        const std::string folder = "/proc/" + pid + "/fdinfo/";
        for (const std::string& fd : listDir(folder))
            if (readTextFile(folder + fd).find(field) != std::string::npos)
                return true;
        return false;
    });
}

// A disk with a file system that an overlay stacks (`layer`): unmounting it here would leave it
// held by the overlay, out of sight and still written through it. Refused as busy, naming the
// layer, the overlay and the processes with files open through it (else a process of its
// namespace when it is another's); the mount here the layer lies on is the one that stays busy.
// Or one that an overlay may stack: one of its folders cannot be placed (not `placed`), so that
// no check can tell it is not on the disk. Refused the same way, naming that folder and the
// overlay.
ActionResult refuseLayered(const vexa::mounts::LayerHolder& layer)
{
    const char* code =
        layer.placed ? (layer.here ? "overlay-layer" : "overlay-layer-elsewhere")
                     : (layer.here ? "overlay-layer-unplaced" : "overlay-layer-unplaced-elsewhere");
    ActionResult refused = refuse(code, {layer.layer, layer.overlay.mountPoint});
    refused.busy = true;
    if (layer.here && layer.placed) {
        const std::vector<vexa::mounts::Entry> table = vexa::mounts::read();
        const vexa::mounts::Entry* under = nullptr;
        for (const vexa::mounts::Entry& entry : table)
            if (layer.mountId != 0 && entry.id == layer.mountId)
                under = &entry;
        if (!under && layer.mountId == 0)
            under = vexa::mounts::fileSystemAt(table, layer.layer);
        if (under)
            refused.busyPoint = under->mountPoint;
    }
    std::vector<long> pids = processesOpenThrough(layer.overlay.id);
    if (pids.empty() && layer.pid > 0)
        pids.push_back(layer.pid);
    tellHolders(refused, describeHolders(pids));
    return refused;
}

// The nodes of a disk whose holders keep it from going: each partition's (the eject removes the
// partitions), and, for a disk that is powered off or dropped rather than detached, the whole
// disk's (a detached loop device waits for its last user, and the eject says so: see
// detachedOrHeld).
std::vector<const Volume*> nodesTakenAway(const Disk& disk)
{
    std::vector<const Volume*> nodes;
    for (const Volume& part : disk.partitions)
        nodes.push_back(&part);
    if (!disk.isLoop)
        nodes.push_back(&disk.self);
    return nodes;
}

// The first of `nodes` that a process holds open once a probe (udev, a disk list) has had a
// moment to let go, and its holders (`pids`); none when none is held, or when the tool was asked
// to stop meanwhile (then nothing is known: the caller looks at stopAsked).
const Volume* nodeHeldAfterGrace(const std::vector<const Volume*>& nodes, std::vector<long>& pids)
{
    for (int waited = 0;; waited += 100) {
        const Volume* held = nullptr;
        for (const Volume* node : nodes) {
            pids = processesHoldingNode(*node);
            if (!pids.empty()) {
                held = node;
                break;
            }
        }
        if (!held || waited >= kNodeHoldGraceMs)
            return held;
        if (stopAsked)
            return nullptr;
        ::usleep(100000);
    }
}

// A device the kernel keeps on a node of the disk, with no process to be seen holding it.
struct Stacked {
    const Volume* node;
    std::string name; // the kernel's: loop7, md0, dm-2
};

// What the kernel keeps on the nodes of `disk`: a loop device bound to one of them (`losetup -f
// /dev/sdb1`: its backing file, by LOOP_GET_STATUS64 where it can be asked, is that node; with
// `filesToo` also a file on a file system of one), and a device stacked on one (sysfs
// holders/: device-mapper, md, bcache), but, unless `vaultsToo`, the disk's own vaults, which
// the eject locks itself. The loop driver opens its file without an exclusive claim, so an
// exclusive open of the node does not see it, yet the node cannot be removed under it, nor may
// the disk go while it reads and writes through it.
std::vector<Stacked> stackedOn(const Disk& disk, bool filesToo, bool vaultsToo)
{
    const std::vector<const Volume*> nodes = volumesOf(disk);
    const auto nodeOf = [&](dev_t device) -> const Volume* {
        for (const Volume* node : nodes)
            if (device != 0 && node->devno == device)
                return node;
        return nullptr;
    };
    std::vector<Stacked> found;
    for (const vexa::loops::LoopDevice& loop : vexa::loops::attached()) {
        const Volume* on = nodeOf(loop.backingBlockDevice);
        if (!on && filesToo && loop.identityKnown)
            on = nodeOf(loop.backingDevice);
        // A loop device whose status did not come in time is placed by the path sysfs names
        // (the node it was bound through, as the kernel names it), never taken as bound to
        // nothing.
        for (size_t i = 0; !on && loop.noAnswer && i < nodes.size(); ++i)
            if (loop.backingFile == nodes[i]->node)
                on = nodes[i];
        if (on)
            found.push_back({on, loop.name});
    }
    for (const Volume* node : nodes)
        for (const std::string& holder : listDir("/sys/class/block/" + node->kname + "/holders"))
            if (vaultsToo || !isEncryptionMapping(holder))
                found.push_back({node, holder});
    return found;
}

// The names of `stacked`, each once.
std::vector<std::string> namesOf(const std::vector<Stacked>& stacked)
{
    std::vector<std::string> names;
    for (const Stacked& s : stacked)
        if (std::find(names.begin(), names.end(), s.name) == names.end())
            names.push_back(s.name);
    return names;
}

} // namespace

ActionResult refuseMountedElsewhere(const Disk& disk,
                                    std::vector<vexa::mounts::UncheckedKeeper>& unchecked)
{
    std::set<dev_t> devices;
    addDevicesOf(disk.self, devices);
    for (const Volume& part : disk.partitions)
        addDevicesOf(part, devices);
    vexa::mounts::ElsewhereReport report =
        vexa::mounts::keptElsewhereAfterGrace(devices, 5000, [] { return stopAsked != 0; });
    if (report.stopped)
        return stopped();
    unchecked = std::move(report.unchecked);
    const std::vector<vexa::mounts::KeptElsewhere>& kept = report.kept;
    if (kept.empty() && !report.layers.empty()) {
        // An overlay known to stack the disk is named before one that only may.
        const auto placed =
            std::find_if(report.layers.begin(), report.layers.end(),
                         [](const vexa::mounts::LayerHolder& layer) { return layer.placed; });
        return refuseLayered(placed != report.layers.end() ? *placed : report.layers.front());
    }
    if (kept.empty())
        return succeed({});
    std::vector<long> pids;
    for (const vexa::mounts::KeptElsewhere& mount : kept)
        if (mount.pid > 0 && std::find(pids.begin(), pids.end(), mount.pid) == pids.end())
            pids.push_back(mount.pid);
    // The processes are named after the reason; a namespace that none is in, by its keeper.
    const auto keptByFile =
        std::find_if(kept.begin(), kept.end(),
                     [](const vexa::mounts::KeptElsewhere& mount) { return mount.pid == 0; });
    const vexa::mounts::KeptElsewhere& first =
        keptByFile != kept.end() ? *keptByFile : kept.front();
    ActionResult refused =
        first.keeper.empty()
            ? refuse("kept-in-namespace", {first.entry.source, first.entry.mountPoint})
            : refuse("kept-in-namespace-by",
                     {first.entry.source, first.entry.mountPoint, first.keeper});
    refused.busy = true;
    tellHolders(refused, describeHolders(pids));
    return refused;
}

ActionResult refuseNodesHeld(const Disk& disk)
{
    if (const std::vector<Stacked> stacked = stackedOn(disk, false, false); !stacked.empty()) {
        std::vector<Stacked> onFirst;
        for (const Stacked& s : stacked)
            if (s.node == stacked.front().node)
                onFirst.push_back(s);
        ActionResult refused = refuse("busy", {stacked.front().node->node});
        refused.busy = true;
        tellHolders(refused, describeHolders({}, namesOf(onFirst)));
        return refused;
    }
    std::vector<long> pids;
    const Volume* held = nodeHeldAfterGrace(nodesTakenAway(disk), pids);
    if (!held)
        return stopAsked ? stopped() : succeed({});
    ActionResult refused = refuse("busy", {held->node});
    refused.busy = true;
    tellHolders(refused, describeHolders(pids));
    return refused;
}

ActionResult holdMounts(const Disk& disk, Holds& holds)
{
    std::set<int> going;
    for (const Volume* volume : volumesOf(disk))
        for (const MountEntry& m : volume->mounts)
            going.insert(m.id);
    if (going.empty())
        return succeed({});
    // A volume that does not answer is said first: nothing can be asked of it, nor unmounted.
    for (const Volume* volume : volumesOf(disk))
        for (const MountEntry& m : volume->mounts)
            if (!vexa::bounded::fileSystemAnswers(m.mountPoint))
                return notAnswering(m.mountPoint);
    // What lies inside a mount of the disk: a mount whose way up the mount tree passes one.
    const std::vector<vexa::mounts::Entry> table = vexa::mounts::read();
    std::map<int, const vexa::mounts::Entry*> byId;
    for (const vexa::mounts::Entry& entry : table)
        byId[entry.id] = &entry;
    for (const vexa::mounts::Entry& entry : table) {
        if (going.count(entry.id))
            continue;
        const vexa::mounts::Entry* up = &entry;
        for (size_t steps = 0; up && steps < table.size(); ++steps) {
            const auto parent = byId.find(up->parentId);
            up = parent == byId.end() || parent->second == up ? nullptr : parent->second;
            if (up && going.count(up->id)) {
                ActionResult refused =
                    entry.mountPoint == up->mountPoint
                        ? refuse("mounted-over", {entry.source, up->mountPoint})
                        : refuse("mounted-inside",
                                 {entry.source, entry.mountPoint, up->mountPoint});
                refused.busy = true;
                refused.busyPoint = up->mountPoint;
                return refused;
            }
        }
    }
    for (const Volume* volume : volumesOf(disk))
        for (const MountEntry& m : volume->mounts) {
            // One gone meanwhile (another eject of the same disk took it away) is not in the way.
            if (ActionResult unreached = refuseUnreached(holds.mount(m), m);
                !unreached.ok && stillMounted(m))
                return unreached;
            holds.holdFolder(*volume, m, going);
        }
    return succeed({});
}

ActionResult refuseMountsInUse(const Disk& disk, Holds& holds)
{
    for (const Volume* volume : volumesOf(disk)) {
        for (const MountEntry& m : volume->mounts) {
            bool covers = false;
            for (const Volume* other : volumesOf(disk))
                for (const MountEntry& below : other->mounts)
                    covers = covers || (below.mountPoint.size() > m.mountPoint.size() &&
                                        below.mountPoint.compare(0, m.mountPoint.size() + 1,
                                                                 m.mountPoint + "/") == 0);
            if (covers)
                continue;
            long long unseenSince = 0;
            if (ActionResult inUse = refuseInUse(*volume, m, unseenSince, holds, true); !inUse.ok)
                return inUse;
        }
    }
    return succeed({});
}

ActionResult claimForGoing(const Disk& disk, Descriptor& claim)
{
#ifdef VEXA_TEST_HOOKS
    // Test hook (compiled only into test builds): VEXA_TEST_STOP_EJECT_CLAIMING, naming the
    // disk's backing file, stops the eject between its look at a node and its claim of it, so
    // that a test can give the loop device another image then.
    vexa::mounts::betweenLookAndClaimForTest = [&disk] {
        stopForTest(disk, "VEXA_TEST_STOP_EJECT_CLAIMING");
    };
    struct Unset {
        ~Unset() { vexa::mounts::betweenLookAndClaimForTest = nullptr; }
    } unset;
#endif
    const auto refuseHeld = [&](const vexa::holders::Described& holders) {
        ActionResult refused = refuse("still-held", {disk.id});
        refused.busy = true;
        tellHolders(refused, holders);
        return refused;
    };
    // A claim no one can be seen to hold is tried again for a moment, and one held only by this
    // tool for longer: another eject of the same disk holds one until the disk has gone.
    long long unseenSince = 0;
    for (const Volume* node : volumesOf(disk)) {
        for (;;) {
            Descriptor fd(vexa::mounts::claimNode(node->node, node->devno, attachmentOf(disk)));
            if (fd.get() >= 0) {
                if (node == &disk.self)
                    claim = std::move(fd);
                break;
            }
            fd.reset();
            if (!stillListed(disk))
                return succeed({});
            const vexa::holders::Described holders = holdersOf(disk);
            const long long now = vexa::bounded::nowMs();
            unseenSince = unseenSince ? unseenSince : now;
            // Asked only where its answer counts: within the short grace, and with no holder
            // named, the claim is tried again either way.
            const bool anotherEject =
                (!holders.named.empty() || now - unseenSince >= kUnseenUseGraceMs) &&
                heldOnlyByThisTool(disk);
            if ((!holders.named.empty() && !anotherEject) ||
                now - unseenSince >= (anotherEject ? kAnotherEjectWaitMs : kUnseenUseGraceMs)) {
                claim.reset();
                return refuseHeld(holders);
            }
            if (stopAsked)
                return stopped();
            ::usleep(kUnseenUseStepUs);
        }
    }
    if (const std::vector<Stacked> stacked = stackedOn(disk, true, true); !stacked.empty())
        return refuseHeld(describeHolders({}, namesOf(stacked)));
    std::vector<long> pids;
    if (nodeHeldAfterGrace(nodesTakenAway(disk), pids))
        return refuseHeld(describeHolders(pids));
    return stopAsked ? stopped() : succeed({});
}

} // namespace diskutil

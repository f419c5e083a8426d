#include "Actions.h"

#include "ActionResults.h"
#include "BoundedChild.h"
#include "Descriptor.h"
#include "DiskGoing.h"
#include "DiskHolders.h"
#include "FileSystemAnswers.h"
#include "LoopDevices.h"
#include "MountChecks.h"
#include "MountInUse.h"
#include "MountFolders.h"
#include "MountInfo.h"
#include "PartitionRemoval.h"
#include "PutBack.h"
#include "ProcessHolders.h"
#include "ProcessVisibility.h"
#include "StillHeld.h"
#include "StopRequest.h"
#include "UDisksClient.h"
#include "UDisksHelper.h"
#include "Unmounting.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/openat2.h>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace diskutil {

namespace {

const char* const kMountProgram = "/bin/mount";
const char* const kCryptsetupProgram = "/sbin/cryptsetup";
// How long a node held by a probe (udev, a disk list) is given to be let go before the eject
// is refused as busy.
const int kNodeHoldGraceMs = 2000;

std::string volumeName(const Volume& volume)
{
    const std::string label = trim(volume.facts.label);
    return label.empty() ? volume.id : label;
}

bool fileSystemSupported(const std::string& type)
{
    const std::string list = readTextFile("/proc/filesystems");
    size_t pos = 0;
    while ((pos = list.find(type, pos)) != std::string::npos) {
        const bool startOk = pos > 0 && (list[pos - 1] == '\t' || list[pos - 1] == ' ');
        const size_t end = pos + type.size();
        if (startOk && (end == list.size() || list[end] == '\n'))
            return true;
        pos = end;
    }
    return false;
}

// The mount(8) type to ask for, when the kernel lacks a driver that a FUSE helper provides.
std::string mountTypeFor(const std::string& fsType)
{
    struct stat st;
    if (fsType == "exfat" && !fileSystemSupported("exfat") &&
        ::stat("/sbin/mount.exfat-fuse", &st) == 0)
        return "exfat-fuse";
    return {};
}

// `code`: the form for the action refused, "system-eject" or "system-unmount".
ActionResult refuseSystem(const std::string& id, const char* code)
{
    return refuse(code, {id});
}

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

// A disk whose file system is mounted in another mount namespace where unmounting it here does
// not reach (`unshare -m`, a container, a namespace no process is in that an nsfs file keeps):
// ejecting it would take the disk from under that mount. Refused as busy, naming a process of
// each such namespace, or the nsfs file that keeps it; an ok result when there is none, a
// stopped one when the tool was asked to stop while it waited for a young namespace to let go.
// The kept namespaces whose tables could not be read go to `unchecked` (see refuseStillHeld).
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

// What holds a node of the disk that the eject takes away from under it: a device the kernel
// keeps on one of the disk's nodes (stackedOn: a loop device bound to it, device-mapper, md,
// bcache), a program that holds a node open (nodesTakenAway). Refused as busy before anything is
// unmounted or removed, naming the node and what holds it ("/dev/sdb1 is busy; in use by
// loop7"); a probe (udev, a disk list) is given a moment to let go, and a stop ends that moment
// (a stopped result).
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

// A mount of the disk that something uses, found before anything is unmounted, so that a busy
// disk is refused whole rather than after its other volumes went: the first such one, refused as
// busy naming its holders (unmountRefused). A mount with another of the disk's mounts below it is
// left to the unmount, which takes the deeper one first. An ok result when none is in use.
ActionResult refuseMountsInUse(const Disk& disk)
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
            if (!vexa::bounded::fileSystemAnswers(m.mountPoint))
                return notAnswering(m.mountPoint);
            long long unseenSince = 0;
            if (ActionResult inUse = refuseInUse(*volume, m, unseenSince); !inUse.ok)
                return inUse;
        }
    }
    return succeed({});
}

} // namespace

bool isRoot()
{
    return ::geteuid() == 0;
}

std::string firstLine(const std::string& text)
{
    const std::string t = trim(text);
    return trim(t.substr(0, t.find('\n')));
}

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         int deadlineMs, const std::function<bool()>& keepWaiting)
{
    // The child inherits the environment: in the C locale for its run, the caller's after.
    struct CLocale {
        std::optional<std::string> all, language;
        CLocale()
        {
            if (const char* v = std::getenv("LC_ALL"))
                all = v;
            if (const char* v = std::getenv("LANGUAGE"))
                language = v;
            ::setenv("LC_ALL", "C", 1);
            ::unsetenv("LANGUAGE");
        }
        ~CLocale()
        {
            all ? ::setenv("LC_ALL", all->c_str(), 1) : ::unsetenv("LC_ALL");
            if (language)
                ::setenv("LANGUAGE", language->c_str(), 1);
        }
    } cLocale;
    const vexa::udisks::HelperResult r =
        vexa::udisks::runCollecting(path, args, {}, deadlineMs, keepWaiting);
    return {r.status, r.out, r.err, r.timedOut, r.startError};
}

ActionResult mountVolume(const Snapshot& snapshot, const std::string& id)
{
    const Disk* disk = nullptr;
    const Volume* volume = nullptr;
    if (!snapshot.find(id, &disk, &volume))
        return refuse("not-found", {id});
    if (!volume) {
        if (!disk->partitions.empty())
            return refuse("partitioned-mount", {id});
        volume = &disk->self;
    }
    const std::string name = volumeName(*volume);
    if (volume->primary)
        return succeed("Volume " + name + " on " + id + " is already mounted at " +
                       volume->primary->mountPoint);
    // Nothing may be mounted beside a live file system or under what holds the node.
    if (const std::optional<MountObstacle> obstacle = mountObstacle(*disk, *volume)) {
        ActionResult refused = refuse(obstacle->reason.code, obstacle->reason.arguments);
        refused.busy = obstacle->busy;
        tellHolders(refused, describeHolders(obstacle->pids, obstacle->names));
        return refused;
    }
    if (!isRoot()) {
        // Without the udev database a user cannot probe the device; UDisks2 knows better.
        udisks::Reply reply = udisks::mount(volume->kname);
        if (!reply.ok)
            return fail(reply.value);
        return succeed("Volume " + name + " on " + id + " mounted");
    }

    if (volume->facts.fsType.empty())
        return refuse("no-file-system", {id});
    ActionResult refusal;
    const std::string point = makeMountPoint(*volume, &refusal);
    if (point.empty())
        return refusal;
    std::vector<std::string> args;
    const std::string type = mountTypeFor(volume->facts.fsType);
    if (!type.empty())
        args = {"-t", type};
    args.push_back(volume->node);
    args.push_back(point);
    ProgramResult r = runProgram(kMountProgram, args);
    if (r.status != 0) {
        removeMountPoint(point);
        const std::string reason = firstLine(r.err);
        return reason.empty() ? refuse("mount-failed", {volume->node}) : fail(reason);
    }
    return succeed("Volume " + name + " on " + id + " mounted");
}

ActionResult unmountVolume(const Snapshot& snapshot, const std::string& id)
{
    const Disk* disk = nullptr;
    const Volume* volume = nullptr;
    if (!snapshot.find(id, &disk, &volume))
        return refuse("not-found", {id});
    if (disk->holdsSystem)
        return refuseSystem(id, "system-unmount");
    if (!volume) {
        if (disk->self.mounts.empty() && !disk->partitions.empty())
            return refuse("partitioned-unmount", {id});
        volume = &disk->self;
    }
    const std::string name = volumeName(*volume);
    if (volume->mounts.empty())
        return succeed("Volume " + name + " on " + id + " is not mounted");
    ActionResult r = unmountAll(*volume);
    if (r.stopped)
        return stoppedReport({volume}, r.goingOn);
    if (!r.ok)
        return r;
    return succeed("Volume " + name + " on " + id + " unmounted");
}

ActionResult unmountDisk(const Snapshot& snapshot, const std::string& id)
{
    const Disk* disk = nullptr;
    const Volume* volume = nullptr;
    if (!snapshot.find(id, &disk, &volume))
        return refuse("not-found", {id});
    if (disk->holdsSystem)
        return refuseSystem(id, "system-unmount");
    for (const Volume* volume : volumesOf(*disk)) {
        ActionResult r = unmountAll(*volume);
        if (r.stopped)
            return stoppedReport(volumesOf(*disk), r.goingOn);
        if (!r.ok)
            return r;
    }
    return succeed("Unmount of all volumes on " + disk->id + " was successful");
}

// Ejects through UDisks2 by one user run one at a time. UDisks2 acts on whatever a loop device
// carries when it comes to a request, after its authorization check: of two ejects of one disk
// at once (the tray and a terminal), the later one would delete the next image that took the
// freed device. Behind the lock the later one finds the disk gone. The lock file is the user's
// own, in the user's runtime folder (else /tmp); an eject that cannot have it within a while (an
// authentication dialog waits for the user) goes on without it. A stop ends the wait.
class UserEjectLock {
public:
    UserEjectLock()
    {
        std::string folder;
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
            folder = runtime;
        struct stat info {};
        if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid())
            folder = "/tmp";
        const std::string path = folder + "/vexadisk-eject-" + std::to_string(::getuid()) + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        for (int attempt = 0; attempt < 1500 && !stopAsked; ++attempt) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                return;
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            ::usleep(20000);
        }
    }
    ~UserEjectLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UserEjectLock(const UserEjectLock&) = delete;
    UserEjectLock& operator=(const UserEjectLock&) = delete;

private:
    int fd_ = -1;
};

#ifdef VEXA_TEST_HOOKS
// Test hook (compiled only into test builds): an eject of the loop disk backed by the file that
// the variable `setting` names stops itself (SIGSTOP) there: VEXA_TEST_STOP_EJECT once it has
// found the disk, so that a test can let another eject take the disk away before this one goes
// on; VEXA_TEST_STOP_EJECT_CLAIMED once it has claimed the disk and looked at it for the last
// time, so that a test can open a node of it then. The disk is named by its backing file, never
// by its kernel name.
void pauseForTestBeforeEject(const Disk& disk, const char* setting = "VEXA_TEST_STOP_EJECT")
{
    const char* path = std::getenv(setting);
    char resolved[PATH_MAX];
    if (path && *path && disk.isLoop && ::realpath(path, resolved) && disk.backingFile == resolved)
        ::raise(SIGSTOP);
}
#endif

namespace {

// Before the disk goes (root: powered off, detached, dropped): the disk claimed, and nothing
// seen to hold it. Each partition, then the whole disk, is opened exclusively, which whatever
// claims a node (a file system mounted from it in any namespace, a device stacked on it, a
// program's exclusive open) makes fail; a node that cannot be opened so for any other reason is
// not known to be free, and counts as held. The whole disk's descriptor is kept in `claim` until
// the disk has gone: the kernel then gives no other exclusive opener the disk nor a partition
// of it, so nothing can be mounted, stacked or claimed on it between this look and the power-off
// or detach. What takes no claim must not be there either: a loop device bound to a node or to a
// file on it, a device stacked on it (stackedOn), a program with a node open that the eject
// takes away (nodesTakenAway). Refused as busy naming what holds it and the volumes the eject
// has unmounted; an ok result without a claim when the disk went meanwhile (another eject), a
// stopped one when the tool was asked to stop while a probe was given its moment.
ActionResult claimForGoing(const Disk& disk, Descriptor& claim)
{
    const auto refuseHeld = [&](const vexa::holders::Described& holders) {
        ActionResult refused = refuse("still-held", {disk.id});
        refused.busy = true;
        tellHolders(refused, holders);
        tellUnmounted(refused, volumesOf(disk));
        return refused;
    };
    // A claim no one can be seen to hold is tried again for a moment: another eject of the same
    // disk holds one until the disk has gone.
    long long unseenSince = 0;
    for (const Volume* node : volumesOf(disk)) {
        for (;;) {
            Descriptor fd(
                ::open(node->node.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat st {};
            if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISBLK(st.st_mode) &&
                st.st_rdev == node->devno) {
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
            if (!holders.named.empty() || now - unseenSince >= kUnseenUseGraceMs) {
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

// `result` as the tool tells it: a step that stopped says what is true of the disk's volumes
// then (stoppedReport).
ActionResult told(const Disk& disk, ActionResult result)
{
    if (result.stopped && result.parts.empty() && result.message.empty())
        return stoppedReport(volumesOf(disk), result.goingOn);
    return result;
}

} // namespace

ActionResult ejectDisk(const Snapshot& snapshot, const std::string& id)
{
    const Disk* disk = nullptr;
    const Volume* volume = nullptr;
    // Only a disk this eject sees can be reported ejected: one gone before it looked (another
    // eject was quicker, or it never was) is not found, like any other unknown identifier.
    if (!snapshot.find(id, &disk, &volume))
        return refuse("not-found", {id});
#ifdef VEXA_TEST_HOOKS
    pauseForTestBeforeEject(*disk);
#endif
    if (disk->holdsSystem)
        return refuseSystem(id, "system-eject");
    if (!disk->ejectable)
        return refuse("not-ejectable", {disk->id});
    std::optional<UserEjectLock> lock;
    if (!isRoot()) {
        lock.emplace();
        if (stopAsked)
            return stoppedReport(volumesOf(*disk), {});
        // Another eject of this disk may have finished while this one waited.
        if (!stillListed(*disk))
            return succeed("Disk " + disk->id + " ejected");
    }
    // Everything that would refuse the eject is looked at before anything is unmounted or
    // removed, so that a refusal leaves the disk as it was: all but a namespace that could not
    // be looked into and what no check knows of (refuseStillHeld, below).
    if (stopAsked)
        return stoppedReport(volumesOf(*disk), {});
    std::vector<vexa::mounts::UncheckedKeeper> unchecked;
    if (ActionResult elsewhere = refuseMountedElsewhere(*disk, unchecked); !elsewhere.ok)
        return told(*disk, elsewhere);
    if (ActionResult r = refuseNodesHeld(*disk); !r.ok)
        return told(*disk, r);
    if (isRoot())
        if (ActionResult r = refuseMountsInUse(*disk); !r.ok)
            return told(*disk, r);
    if (stopAsked)
        return stoppedReport(volumesOf(*disk), {});
    const FoldersHeld folders;
    ActionResult r = unmountDisk(snapshot, disk->id);
#ifdef VEXA_TEST_HOOKS
    if (r.ok)
        pauseForTestBeforeEject(*disk, "VEXA_TEST_STOP_EJECT_UNMOUNTED");
#endif
    if (!r.ok)
        return r;
    if (stopAsked)
        return stoppedReport(volumesOf(*disk), {});
    // Whether a namespace that could not be looked into, or anything else, still has a volume
    // mounted is known only once the volumes are unmounted here (the kernel then still holds the
    // disk, or not).
    if (ActionResult held = refuseStillHeld(*disk, unchecked); !held.ok)
        return told(*disk, held);

    if (!isRoot()) {
        if (disk->isLoop) {
            r = deleteLoopThroughUDisks(*disk);
        } else {
            const udisks::Reply reply = udisks::ejectDrive(disk->kname);
            r = reply.ok ? succeed({}) : fail(reply.value);
        }
        if (!r.ok)
            return r;
        return succeed("Disk " + disk->id + " ejected");
    }

    // An unlocked vault on the disk is locked again before the disk goes: ejecting must not
    // leave its contents open to anyone on the machine.
    for (const std::string& mapping : openEncryptionsOn(*disk)) {
        ProgramResult closed = runProgram(kCryptsetupProgram, {"close", mapping});
        if (closed.status != 0) {
            std::string reason = firstLine(closed.err);
            return reason.empty() ? refuse("cannot-lock", {mapping}) : fail(reason);
        }
    }
    Descriptor claim;
    if (ActionResult claimed = claimForGoing(*disk, claim); !claimed.ok)
        return told(*disk, claimed);
#ifdef VEXA_TEST_HOOKS
    pauseForTestBeforeEject(*disk, "VEXA_TEST_STOP_EJECT_CLAIMED");
#endif
    PartitionsRemoved removal;
    if (disk->isLoop) {
        r = detachLoop(*disk, std::move(claim), removal);
    } else if (disk->isOptical) {
        r = ejectMedium(*disk, std::move(claim));
    } else if (disk->isUsb) {
        r = powerOffUsb(*disk, claim, removal);
    } else if (claim.get() >= 0) {
        flushOpen(claim.get());
        r = succeed({});
    } else {
        r = flushDevice(disk->node) ? succeed({}) : refuse("cannot-flush", {disk->node});
    }
    if (removal.held) {
        // Something the checks could not see keeps a partition open: the disk stays as it was,
        // its volumes back in view (the claim let go first, or no volume could be mounted).
        claim.reset();
        PutBack back;
        mountAgain(volumesOf(*disk), back);
        return refuseHeldAfterUnmount(*disk, {}, removal.holders, back, removal.done());
    }
    if (!r.ok)
        return told(*disk, r);
    return succeed("Disk " + disk->id + " ejected");
}

} // namespace diskutil

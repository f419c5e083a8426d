#include "Actions.h"

#include "BoundedChild.h"
#include "FileSystemAnswers.h"
#include "LoopDevices.h"
#include "MountChecks.h"
#include "MountInUse.h"
#include "MountInfo.h"
#include "ProcessHolders.h"
#include "ProcessVisibility.h"
#include "UDisksClient.h"
#include "UDisksHelper.h"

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
const char* const kUmountProgram = "/bin/umount";
const char* const kCryptsetupProgram = "/sbin/cryptsetup";
const char* const kMediaDir = "/media";
// An unmount is waited for as long as it writes: a slow stick may take many minutes to take in
// what is still to be written, and the disk must not go before. Only an unmount that writes
// nothing for this long is given up as not answering (it is left to run; the disk stays).
const long long kUmountSilenceMs = 60000;
// An unmount that runs longer than this is told as writing, and then again every so often
// while it writes (see tellWriting).
const long long kWritingToldAfterMs = 1000;
const long long kWritingToldEveryMs = 2000;
// How long a program that was stopped gives an unmount under way to end before it says what is
// true and ends (the caller kills what is left a little later).
const long long kStopGraceMs = 1000;
// How long a node held by a probe (udev, a disk list) is given to be let go before the eject
// is refused as busy.
const int kNodeHoldGraceMs = 2000;
// How long a mount or disk the kernel tells in use, with nothing to be seen using it, is asked
// about again before the eject is refused as busy: another eject of the same disk uses it as
// briefly while it looks (reaching a mount's root, its claim on the disk until the disk goes).
const long long kUnseenUseGraceMs = 2000;
// How often it is asked again meanwhile.
const useconds_t kUnseenUseStepUs = 100000;
// /dev/fuse, which a FUSE file system's daemon holds open.
const unsigned kFuseMajor = 10;
const unsigned kFuseMinor = 229;

volatile sig_atomic_t stopAsked = 0;

void askStop(int)
{
    stopAsked = 1;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

std::string volumeName(const Volume& volume)
{
    const std::string label = trim(volume.facts.label);
    return label.empty() ? volume.id : label;
}

// A failure in words that are not the tool's own (a program's, UDisks2's): told as they are.
ActionResult fail(std::string reason)
{
    ActionResult result;
    result.message = std::move(reason);
    return result;
}
// A failure in one of the tool's own forms (DiskToolReasons.h).
ActionResult refuse(std::string code, std::vector<std::string> arguments)
{
    ActionResult result;
    result.parts.push_back({std::move(code), std::move(arguments)});
    result.message = vexa::reasons::english(result.parts);
    return result;
}
ActionResult succeed(std::string message)
{
    ActionResult result;
    result.ok = true;
    result.message = std::move(message);
    return result;
}

// A step (an unmount, a wait) that stopped because the tool was asked to stop; `goingOn`: the mount
// whose umount(8) was left running. What is true is said by the caller (stoppedReport).
ActionResult stopped(const std::string& goingOn = {})
{
    ActionResult result;
    result.stopped = true;
    result.goingOn = goingOn;
    return result;
}

// A part added to the reason of a failure in the tool's own words.
void addPart(ActionResult& result, vexa::reasons::Part part)
{
    result.message += vexa::reasons::english({part});
    result.parts.push_back(std::move(part));
}

// "a, b, c"
std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : ", ") + items[i];
    return out;
}

// A descriptor of this program's, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string errnoText(int error)
{
    return std::strerror(error);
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

// `name` as one folder name that is not hidden: '/' and control characters become '_', blanks
// at the ends go, and so does a leading '.'; empty when nothing is left.
std::string safeFolderName(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += (c == '/' || (unsigned char)c < 0x20 || c == 0x7f) ? '_' : c;
    out = trim(out);
    if (!out.empty() && out[0] == '.')
        out[0] = '_';
    return out;
}

// The folder a volume is mounted on, as UDisks2 names a user's: the file system's label, else
// its UUID, else "disk". Never the identifier, which a person does not know and which changes
// with every attach.
std::string mountFolderName(const Volume& volume)
{
    for (const std::string& name : {volume.facts.label, volume.facts.uuid})
        if (std::string safe = safeFolderName(name); !safe.empty())
            return safe;
    return "disk";
}

bool isEmptyDir(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    bool empty = true;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// A fresh folder under /media named after the volume ("Name", "Name 1", ...).
std::string makeMountPoint(const Volume& volume, ActionResult* refusal)
{
    ::mkdir(kMediaDir, 0755);
    const std::string base = std::string(kMediaDir) + "/" + mountFolderName(volume);
    for (int n = 0; n < 1000; ++n) {
        const std::string path = n == 0 ? base : base + " " + std::to_string(n);
        if (::mkdir(path.c_str(), 0755) == 0)
            return path;
        if (errno != EEXIST) {
            *refusal = refuse("cannot-create", {path, errnoText(errno)});
            return {};
        }
        // An empty folder that nothing is mounted on may be reused.
        bool mounted = false;
        for (const MountEntry& m : readMountInfo())
            mounted = mounted || m.mountPoint == path;
        if (!mounted && isEmptyDir(path))
            return path;
    }
    *refusal = refuse("no-free-folder", {});
    return {};
}

// Removes the empty folder under /media that a volume was mounted on. Not where this program
// does not see every process (a container's root): the folder may be a mount point in a mount
// namespace it cannot see, and removing it would take that mount away there.
void removeMountPoint(const std::string& path)
{
    if (path.compare(0, std::strlen(kMediaDir) + 1, std::string(kMediaDir) + "/") != 0)
        return;
    if (!vexa::processes::seesEveryProcess())
        return;
    // Only an empty folder goes. Right after the unmount the kernel may still report the
    // folder busy for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::rmdir(path.c_str()) == 0 || errno != EBUSY)
            return;
        ::usleep(20000);
    }
}

// `code`: the form for the action refused, "system-eject" or "system-unmount".
ActionResult refuseSystem(const std::string& id, const char* code)
{
    return refuse(code, {id});
}

// What keeps a device from going: a file system that is to be unmounted is kept only by what
// is open or in use on it; a disk that is to be detached also by its node held open.
enum class Holding { fileSystem, fileSystemOrNode };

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

// The device numbers a volume is reached by: its node, and the file systems mounted from it.
void addDevicesOf(const Volume& volume, std::set<dev_t>& devices)
{
    devices.insert(volume.devno);
    for (const MountEntry& mount : volume.mounts)
        devices.insert(mount.device);
}

// The mounts (by id) of a volume's file systems in this namespace that are still there: the id
// of a mount that has gone is given to the next one made, anyone's.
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

// `names`, then "name (PID n)" for each of `pids`, as vexa::holders::describe words them; the
// names are the processes' own, as they are.
vexa::holders::Described describeHolders(const std::vector<long>& pids,
                                         std::vector<std::string> names = {})
{
    return vexa::holders::describeParts(pids, std::move(names),
                                        [](const std::string& name) { return name; });
}

// The programs that hold `devices`, as far as this user can see them: `names` first (the
// kernel's own holders, device-mapper or md, by their names), then "name (PID n)" for each
// process that holds one of them (see processHolds), comma-separated; only the first
// vexa::holders::kNamed are named, the rest counted. The names are the processes' own, as they are.
vexa::holders::Described holdersOf(const std::set<dev_t>& devices, const std::set<uint64_t>& mounts,
                                   Holding holding, std::vector<std::string> names = {})
{
    return describeHolders(vexa::holders::processesThat([&](const std::string& pid) {
                               return processHolds(pid, devices, mounts, holding);
                           }),
                           std::move(names));
}

// The programs that hold a disk or one of its volumes.
vexa::holders::Described holdersOf(const Disk& disk)
{
    std::set<dev_t> devices;
    std::set<uint64_t> mounts;
    addDevicesOf(disk.self, devices);
    addMountsOf(disk.self, mounts);
    for (const Volume& part : disk.partitions) {
        addDevicesOf(part, devices);
        addMountsOf(part, mounts);
    }
    return holdersOf(devices, mounts, Holding::fileSystemOrNode,
                     listDir(disk.sysPath + "/holders"));
}

// A refusal as busy that names what holds the volume or disk, when anything can be seen: its
// reason ends "; in use by " and the holders.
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

// A refusal for a kept namespace whose table could not be read.
ActionResult refuseUnchecked(const vexa::mounts::UncheckedKeeper& keeper)
{
    ActionResult refused =
        refuse(keeper.noAnswer ? "namespace-no-answer" : "namespace-unchecked", {keeper.keeper});
    refused.busy = true;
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

// The processes that hold the node of `node` open, but the daemon of a FUSE file system mounted
// from it (exFAT through mount.exfat-fuse), which holds it for that mount and lets go when it is
// unmounted.
std::vector<long> processesHoldingNode(const Volume& node)
{
    const bool fuseMounted =
        std::any_of(node.mounts.begin(), node.mounts.end(),
                    [](const MountEntry& m) { return m.fsType.compare(0, 4, "fuse") == 0; });
    return vexa::holders::processesThat([&](const std::string& pid) {
        bool holdsNode = false;
        bool servesFuse = false;
        vexa::holders::anyOpen(pid, [&](const struct stat& open) {
            holdsNode = holdsNode || (S_ISBLK(open.st_mode) && open.st_rdev == node.devno);
            servesFuse = servesFuse ||
                         (S_ISCHR(open.st_mode) && open.st_rdev == makedev(kFuseMajor, kFuseMinor));
            return false;
        });
        return holdsNode && !(fuseMounted && servesFuse);
    });
}

// The volumes of a disk, partitions first, then the whole disk's own file system.
std::vector<const Volume*> volumesOf(const Disk& disk)
{
    std::vector<const Volume*> volumes;
    for (const Volume& part : disk.partitions)
        volumes.push_back(&part);
    volumes.push_back(&disk.self);
    return volumes;
}

// Whether a mount of the volume is still there: another eject running at the same time may
// have taken it away, which is what was asked.
bool stillMounted(const MountEntry& mount)
{
    for (const MountEntry& m : readMountInfo())
        if (m.mountPoint == mount.mountPoint && m.device == mount.device)
            return true;
    return false;
}

// The mounts of `volumes` that are no longer there, by their mount points, each once; `except`
// is left out.
std::vector<std::string> goneMounts(const std::vector<const Volume*>& volumes,
                                    const std::string& except = {})
{
    std::vector<std::string> gone;
    for (const Volume* volume : volumes)
        for (const MountEntry& mount : volume->mounts)
            if (mount.mountPoint != except && !stillMounted(mount) &&
                std::find(gone.begin(), gone.end(), mount.mountPoint) == gone.end())
                gone.push_back(mount.mountPoint);
    return gone;
}

// A refusal after the unmount ends by saying which volumes of `volumes` it took away:
// "; unmounted: /media/A, /media/B"; but those mounted again onto the folders they left
// (`returned`, the mount points they had), wherever these folders are now.
void tellUnmounted(ActionResult& refused, const std::vector<const Volume*>& volumes,
                   const std::vector<std::string>& returned = {})
{
    std::vector<std::string> gone = goneMounts(volumes);
    gone.erase(std::remove_if(gone.begin(), gone.end(),
                              [&](const std::string& point) {
                                  return std::find(returned.begin(), returned.end(), point) !=
                                         returned.end();
                              }),
               gone.end());
    if (!gone.empty())
        addPart(refused, {"unmounted", {joined(gone)}});
}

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
bool holdingFolders = false;
std::map<int, HeldFolder> heldFolders;

// Holds the folder the mount at `point` is mounted on (see HeldFolder). A descriptor of the
// mount point reaches the volume's root and would keep the volume busy; the folder under it is
// reached through a copy of the mount above without the mounts on it (its handle), then opened
// in the mount above itself, the path to it followed through no link.
HeldFolder holdFolder(const std::string& point)
{
    HeldFolder held;
    held.point = point;
    const size_t slash = point.rfind('/');
    const std::string name = slash == std::string::npos ? std::string() : point.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        held.why = errnoText(EINVAL);
        return held;
    }
    const std::string parent = slash == 0 ? "/" : point.substr(0, slash);
    // Opened for reading, not as a path: the kernel finds a handle's file only through a
    // descriptor opened so.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const Descriptor above(int(::syscall(SYS_openat2, AT_FDCWD, parent.c_str(), &how, sizeof how)));
    const Descriptor copy(
        above.get() < 0 ? -1
                        : int(::open_tree(above.get(), "",
                                          OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH)));
    struct stat st {};
    union {
        file_handle handle;
        char space[sizeof(file_handle) + MAX_HANDLE_SZ];
    } found{};
    found.handle.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (copy.get() < 0 || ::fstatat(copy.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        held.why = errnoText(errno);
        return held;
    }
    if (!S_ISDIR(st.st_mode)) {
        held.why = errnoText(ENOTDIR);
        return held;
    }
    if (::name_to_handle_at(copy.get(), name.c_str(), &found.handle, &mountId, 0) != 0) {
        held.why = errnoText(errno);
        return held;
    }
    held.folder = Descriptor(
        ::open_by_handle_at(above.get(), &found.handle, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (held.folder.get() < 0)
        held.why = errnoText(errno);
    return held;
}

// The mount(2) flags of a mount's own options as mountinfo gives them ("rw,nosuid,relatime").
unsigned long mountFlags(const std::string& options)
{
    static const std::pair<const char*, unsigned long> kFlags[] = {
        {"ro", MS_RDONLY},         {"nosuid", MS_NOSUID},           {"nodev", MS_NODEV},
        {"noexec", MS_NOEXEC},     {"noatime", MS_NOATIME},         {"nodiratime", MS_NODIRATIME},
        {"relatime", MS_RELATIME}, {"strictatime", MS_STRICTATIME}, {"nosymfollow", MS_NOSYMFOLLOW},
    };
    unsigned long flags = 0;
    size_t at = 0;
    while (at <= options.size()) {
        const size_t end = std::min(options.find(',', at), options.size());
        const std::string option = options.substr(at, end - at);
        for (const auto& [name, flag] : kFlags)
            if (option == name)
                flags |= flag;
        at = end + 1;
    }
    return flags;
}

// Where a volume was mounted again, or why it could not be.
struct MountedBack {
    bool ok = false;
    std::string point;  // where it is mounted now; where it was, when it could not be
    std::string reason; // the system's or UDisks2's words, when it could not be
    // As root: its folder could not be held before the unmount (why), so it was not mounted.
    bool unheld = false;
};

// Mounts `volume` again where its mount `mount` was, with that mount's options and file system
// type: an unmount that left the file system alive must not take the volume out of view while
// it lives on. As root onto the folder held before the unmount (heldFolders), through its
// descriptor, wherever it is now (the kernel gives the new mount the file system that lives on);
// as another user through UDisks2, which chooses the folder and the options. Read-only when the
// mount or its file system was (the kernel refuses a writable mount of a file system living on
// read-only).
MountedBack mountBack(const Volume& volume, const MountEntry& mount)
{
    MountedBack back;
    if (!isRoot()) {
        const udisks::Reply reply = udisks::mount(volume.kname, mount.readOnly);
        back.ok = reply.ok;
        back.point = reply.ok ? reply.value : mount.mountPoint;
        if (!reply.ok)
            back.reason = reply.value;
        return back;
    }
    back.point = mount.mountPoint;
    const auto held = heldFolders.find(mount.id);
    if (held == heldFolders.end() || held->second.folder.get() < 0) {
        back.unheld = true;
        back.reason = held == heldFolders.end() ? errnoText(ENOENT) : held->second.why;
        return back;
    }
    const std::string through = "/proc/self/fd/" + std::to_string(held->second.folder.get());
    // Read-only also where only the file system is (a squashfs on a writable loop device shows
    // "rw" for its mount): the kernel refuses a writable mount of it while it lives on.
    if (::mount(volume.node.c_str(), through.c_str(), mount.fsType.c_str(),
                mountFlags(mount.options) | (mount.readOnly ? MS_RDONLY : 0), nullptr) != 0) {
        back.reason = errnoText(errno);
        return back;
    }
    back.ok = held->second.mountedBack = true;
    // Named where it is now: the folder may have been renamed since.
    char path[PATH_MAX];
    const ssize_t length = ::readlink(through.c_str(), path, sizeof path);
    if (length > 0 && size_t(length) < sizeof path)
        back.point.assign(path, size_t(length));
    return back;
}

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
void mountAgain(const std::vector<const Volume*>& volumes, PutBack& back)
{
    for (const Volume* volume : volumes) {
        std::vector<MountEntry> mounts = volume->mounts;
        std::stable_sort(mounts.begin(), mounts.end(),
                         [](const MountEntry& a, const MountEntry& b) {
                             return a.mountPoint.size() < b.mountPoint.size();
                         });
        for (const MountEntry& m : mounts) {
            // Not the volume's own: a mount of a folder of its file system (a bind), of a device
            // stacked on it, or by a FUSE daemon (a second daemon would write the device beside
            // the first).
            if (m.device != volume->devno || m.root != "/" || stillMounted(m))
                continue;
            MountedBack mounted = mountBack(*volume, m);
            if (mounted.ok)
                back.returned.push_back(m.mountPoint);
            if (!mounted.ok && !back.notMounted)
                back.notMounted = std::move(mounted);
            else if (mounted.ok && std::find(back.mounted.begin(), back.mounted.end(),
                                             mounted.point) == back.mounted.end())
                back.mounted.push_back(mounted.point);
        }
    }
}

// The refusal of an eject that finds the disk still in use once its volumes are unmounted here:
// by the first of `unchecked` (kept namespaces that could not be read), else by what could be
// seen to hold the disk (`holders`), else by something the checks cannot name; then what it did
// meanwhile (`done`), where it mounted volumes again (`back`) and which stay unmounted.
ActionResult refuseHeldAfterUnmount(const Disk& disk,
                                    const std::vector<vexa::mounts::UncheckedKeeper>& unchecked,
                                    const vexa::holders::Described& holders, const PutBack& back,
                                    const std::vector<vexa::reasons::Part>& done)
{
    ActionResult refused;
    if (!unchecked.empty()) {
        refused = refuseUnchecked(unchecked.front());
    } else if (holders.named.empty() && !back.mounted.empty()) {
        refused = refuse("still-held-unnamed", {disk.id, joined(back.mounted)});
        refused.busy = true;
    } else if (holders.named.empty()) {
        refused = refuse("still-held-by-unnamed", {disk.id});
        refused.busy = true;
    } else {
        refused = refuse("still-held", {disk.id});
        refused.busy = true;
        tellHolders(refused, holders);
    }
    for (const vexa::reasons::Part& part : done)
        addPart(refused, part);
    if (!back.mounted.empty() && refused.parts.front().code != "still-held-unnamed")
        addPart(refused, {"left-mounted", {joined(back.mounted)}});
    if (back.notMounted && back.notMounted->unheld)
        addPart(refused, {"folder-not-held", {back.notMounted->point, back.notMounted->reason}});
    else if (back.notMounted)
        addPart(refused, {"not-mounted-back", {back.notMounted->point, back.notMounted->reason}});
    tellUnmounted(refused, volumesOf(disk), back.returned);
    if (!back.mounted.empty())
        refused.busyPoint = back.mounted.front();
    return refused;
}

// Whether the loop device still carries this disk. A loop device detached and attached again
// is another disk under the same name: its disk sequence number is new.
bool loopAttached(const Disk& disk)
{
    if (::access((disk.sysPath + "/loop/backing_file").c_str(), F_OK) != 0)
        return false;
    const std::string seq = trim(readTextFile(disk.sysPath + "/diskseq"));
    return seq.empty() || "disk" + seq == disk.id;
}

// Whether the disk is still there as it was listed: the same disk sequence number (a loop
// device also still attached).
bool stillListed(const Disk& disk)
{
    if (disk.isLoop)
        return loopAttached(disk);
    if (::access(disk.sysPath.c_str(), F_OK) != 0)
        return false;
    const std::string seq = trim(readTextFile(disk.sysPath + "/diskseq"));
    return seq.empty() || "disk" + seq == disk.id;
}

// Once the disk's volumes are unmounted here, whether the kernel still holds one of them: a file
// system mounted from it in a kept namespace whose table could not be read (`unchecked`), or
// anything else no check before the unmount knew of (a file system mounted from a block device
// holds it in every namespace, also once its mount is gone from every table while a clone of it
// lives on). A disk still held is never powered off, detached or called ejected. A volume that
// something of the disk's own is stacked on (a vault or a RAID set is named among its holders
// in sysfs) is left to what locks or stops that; one whose node this user may not open is known
// to be held only where the kernel tells its file system alive (fileSystemLivesOn). A held volume's
// file system lives on: each of its mounts here that the unmount took away is mounted again
// (mountBack). Refused as busy, naming the first such keeper, else the disk and what can be seen to
// hold it ("still in use by something the checks cannot name" when nothing can), where its volumes
// were mounted again and which stay unmounted; an ok result when no volume is held, a stopped one
// when the tool was asked to stop while it waited.
ActionResult refuseStillHeld(const Disk& disk,
                             const std::vector<vexa::mounts::UncheckedKeeper>& unchecked)
{
    std::vector<std::pair<const Volume*, std::string>> leaves; // with its folder in sysfs
    for (const Volume& part : disk.partitions)
        leaves.push_back({&part, disk.sysPath + "/" + part.kname});
    if (leaves.empty())
        leaves.push_back({&disk.self, disk.sysPath});
    // Held: its file system lives on (told by the kernel without a claim, to every user), or its
    // node is held as a mounted file system holds it.
    // `livesOn`: those of them whose file system the kernel tells alive, whoever holds the disk.
    std::vector<const Volume*> livesOn;
    const auto heldLeaves = [&] {
        std::vector<const Volume*> held;
        livesOn.clear();
        for (const auto& [volume, sysDir] : leaves) {
            if (!listDir(sysDir + "/holders").empty())
                continue;
            const bool lives = fileSystemLivesOn(*volume, sysDir);
            if (lives || (::access(volume->node.c_str(), R_OK) == 0 &&
                          vexa::mounts::nodeHeld(volume->node, volume->devno))) {
                held.push_back(volume);
                if (lives)
                    livesOn.push_back(volume);
            }
        }
        return held;
    };
    // The program that served a FUSE volume lets go of its device a moment after the unmount;
    // another eject of the same disk holds it until the disk has gone, which is what was asked.
    std::vector<const Volume*> held;
    for (int waited = 0; !(held = heldLeaves()).empty() && waited < 2000; waited += 50) {
        if (stopAsked)
            return stopped();
        if (!stillListed(disk))
            return succeed({});
        ::usleep(50000);
    }
    if (held.empty() || !stillListed(disk))
        return succeed({});
    // A partition cannot be opened exclusively while another holds the whole disk so (a device
    // stacked on it, a program): then whether its own file system lives on is known only where
    // the kernel tells it without a claim (a program that only reads the whole disk, a backup,
    // keeps none of them from going back).
    const bool wholeHeld =
        !disk.partitions.empty() &&
        (!listDir(disk.sysPath + "/holders").empty() || !processesHoldingNode(disk.self).empty());
    PutBack back;
    mountAgain(wholeHeld ? livesOn : held, back);
    return refuseHeldAfterUnmount(disk, unchecked, holdersOf(disk), back, {});
}

// The loop devices whose backing file lies on one of the file systems `devices` (by the file's
// device, whatever path it was attached through, also once deleted): each keeps its file
// system busy.
std::vector<std::string> loopsBackedOn(const std::set<dev_t>& devices)
{
    std::vector<std::string> names;
    for (const vexa::loops::LoopDevice& loop : vexa::loops::attached())
        if (loop.identityKnown && devices.count(loop.backingDevice))
            names.push_back(loop.name);
    return names;
}

// An unmount of a volume that is still mounted, refused because the volume is in use (as the
// kernel or UDisks2 said it, never read from words): the reason is the tool's own, names the
// mount that stays (`point`) and what uses it: "/media/USB is busy; in use by loop4, sleep (PID
// 812), bash (PID 790)". The path and the names of processes are as they are, and may hold a
// line break.
ActionResult unmountRefused(const Volume& volume, const std::string& point)
{
    ActionResult refused = refuse("busy", {point});
    refused.busy = true;
    refused.busyPoint = point;
    std::set<dev_t> devices;
    addDevicesOf(volume, devices);
    std::set<uint64_t> mounts;
    addMountsOf(volume, mounts);
    tellHolders(refused, holdersOf(devices, mounts, Holding::fileSystem, loopsBackedOn(devices)));
    return refused;
}

// An unmount that cannot be carried out because the file system does not answer: nothing was
// unmounted, and what held it up is said.
ActionResult notAnswering(const std::string& point)
{
    return refuse("no-answer", {point});
}

// A mount whose use the kernel did not tell in time (kernelSaysInUse was killed at its
// deadline): its file system had answered just before, so that is not what is said.
ActionResult inUseUnknown(const std::string& point)
{
    return refuse("use-unknown", {point});
}

// An unmount that umount(8) has not carried out, writing nothing for a long while: it is left
// to run and the disk stays.
ActionResult umountNotAnswering(const std::string& point)
{
    return refuse("umount-no-answer", {point});
}

// The write figures of a block device (its stat in sysfs): sectors written so far and requests
// in flight.
struct WriteCounters {
    uint64_t sectorsWritten = 0;
    uint64_t inFlight = 0;
    bool operator!=(const WriteCounters& other) const
    {
        return sectorsWritten != other.sectorsWritten || inFlight != other.inFlight;
    }
};

WriteCounters writeCounters(const std::string& kname)
{
    // Reads: ios merges sectors ticks; writes: ios merges sectors ticks; in flight; ...
    const std::string stat = readTextFile("/sys/class/block/" + kname + "/stat");
    std::vector<uint64_t> fields;
    for (size_t at = 0; at < stat.size() && fields.size() < 9;) {
        at = stat.find_first_of("0123456789", at);
        if (at == std::string::npos)
            break;
        size_t end = stat.find_first_not_of("0123456789", at);
        fields.push_back(std::strtoull(stat.substr(at, end - at).c_str(), nullptr, 10));
        at = end;
    }
    WriteCounters counters;
    if (fields.size() >= 9) {
        counters.sectorsWritten = fields[6];
        counters.inFlight = fields[8];
    }
    return counters;
}

// Tells whoever runs the tool that the unmount of `point` is still writing, `bytes` written to
// the volume's disk since it began (the kernel's own count for that disk; what is still to be
// written it tells only machine-wide): one line on standard error, "progress: writing <bytes>
// <mount point>", the mount point with a backslash and each control character written as a
// backslash and three octal digits, as the mount table writes them.
void tellWriting(uint64_t bytes, const std::string& point)
{
    std::string line =
        "progress: writing " + std::to_string(bytes) + " " + vexa::mounts::escape(point, false);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// How long an unmount may write nothing before it is given up: kUmountSilenceMs.
long long umountSilenceMs()
{
#ifdef VEXA_TEST_HOOKS
    // Test hook (compiled only into test builds): VEXA_TEST_UMOUNT_SILENCE_MS, when set, is the
    // silence in milliseconds, so that a test sees an unmount given up, or one that writes
    // waited for, past it without waiting minutes.
    if (const char* ms = std::getenv("VEXA_TEST_UMOUNT_SILENCE_MS"); ms && *ms)
        return std::atoll(ms);
#endif
    return kUmountSilenceMs;
}

// Watches a volume's disk take in what is written to it while an unmount of `point` goes on,
// and tells it (tellWriting) while it does.
class WriteWatch {
public:
    WriteWatch(const Volume& volume, std::string point)
        : volume_(volume), point_(std::move(point)), first_(writeCounters(volume.kname)),
          last_(first_), start_(vexa::bounded::nowMs()), lastProgress_(start_), lastTold_(start_)
    {
    }

    // Looks again; false once nothing was written for umountSilenceMs().
    bool answering()
    {
        const long long now = vexa::bounded::nowMs();
        const WriteCounters counters = writeCounters(volume_.kname);
        if (counters != last_)
            lastProgress_ = now;
        last_ = counters;
        if (now - lastProgress_ >= silenceMs_)
            return false;
        if (now - start_ >= kWritingToldAfterMs && now - lastTold_ >= kWritingToldEveryMs &&
            lastProgress_ > lastTold_) {
            tellWriting((last_.sectorsWritten - first_.sectorsWritten) * 512, point_);
            lastTold_ = now;
        }
        return true;
    }

    // Whether nothing is in flight and nothing was written for `ms`.
    bool quietFor(long long ms) const
    {
        return last_.inFlight == 0 && vexa::bounded::nowMs() - lastProgress_ >= ms;
    }

private:
    const Volume& volume_;
    const std::string point_;
    const WriteCounters first_;
    WriteCounters last_;
    const long long silenceMs_ = umountSilenceMs();
    const long long start_;
    long long lastProgress_;
    long long lastTold_;
};

// How a watched unmount ended.
enum class UnmountEnd { ended, silent, stopped };

// Runs umount(8) on `point` (a mount of `volume`) and waits for it as long as the volume's disk
// takes in what is written back, never killing it: a umount killed part way has left the mount
// table already while the kernel still writes back, and the disk must not go then. Told as
// writing while it writes. Left running, not waited for, when it writes nothing for
// kUmountSilenceMs (silent), or, once the tool was asked to stop, when it has not ended within
// kStopGraceMs (stopped).
UnmountEnd runUmountWatched(const Volume& volume, const std::string& point, ProgramResult* result)
{
    WriteWatch watch(volume, point);
    long long stopSeen = 0;
    UnmountEnd end = UnmountEnd::ended;
    const auto keepWaiting = [&] {
        if (stopAsked) {
            const long long now = vexa::bounded::nowMs();
            stopSeen = stopSeen ? stopSeen : now;
            if (now - stopSeen >= kStopGraceMs) {
                end = UnmountEnd::stopped;
                return false;
            }
        }
        if (!watch.answering()) {
            end = UnmountEnd::silent;
            return false;
        }
        return true;
    };
    *result = runProgram(kUmountProgram, {point}, -1, keepWaiting);
    return end;
}

// Waits until the volume's disk has taken in what is written back of the unmount of `point`:
// nothing in flight and nothing written for a moment. False when it writes nothing for
// kUmountSilenceMs while a write is in flight, or the tool was asked to stop.
bool writesSettle(const Volume& volume, const std::string& point)
{
    const long long kSettledMs = 2000;
    WriteWatch watch(volume, point);
    while (!stopAsked) {
        ::usleep(250000);
        if (!watch.answering())
            return false;
        if (watch.quietFor(kSettledMs))
            return true;
    }
    return false;
}

#ifdef VEXA_TEST_HOOKS
// Test hook (compiled only into test builds): the child that asks whether the mount at the path
// VEXA_TEST_HOLD_EXPIRE names is in use waits, once it has asked, until it is killed, so that a
// test can see what its deadline leaves behind.
void holdAfterExpireForTest(const std::string& point)
{
    const char* held = std::getenv("VEXA_TEST_HOLD_EXPIRE");
    if (held && *held && point == held)
        for (;;)
            ::pause();
}
#endif

// Whether the kernel keeps the file system mounted at `point` because something uses it (a
// file or folder open on it, a working folder, a mount on it), asked without unmounting
// (vexa::mounts::mountsInUse); nothing when the question gets no answer in time.
std::optional<bool> kernelSaysInUse(const std::string& point)
{
    std::function<void(const std::string&)> afterAsking;
#ifdef VEXA_TEST_HOOKS
    afterAsking = holdAfterExpireForTest;
#endif
    switch (vexa::mounts::mountsInUse({point}, vexa::mounts::kMountInUseDeadlineMs, afterAsking)
                .front()) {
    case vexa::mounts::MountUse::noAnswer:
        return std::nullopt;
    case vexa::mounts::MountUse::inUse:
        return true;
    case vexa::mounts::MountUse::free:
    case vexa::mounts::MountUse::unasked:
        break;
    }
    return false;
}

// Whether the mount `m` of `volume` is in use, as the kernel tells it: an ok result when it is
// not, or is no longer there (another eject of the same disk took it away); else the refusal
// naming what uses it (unmountRefused), or that its use was not told in time (inUseUnknown). A
// use with nothing to be seen making it is asked about again for a moment (kUnseenUseGraceMs
// from `unseenSince`, the time it was first met; 0 before): another eject of the same disk
// looking at the mount uses it as briefly. A stop ends that moment (a stopped result).
ActionResult refuseInUse(const Volume& volume, const MountEntry& m, long long& unseenSince)
{
    for (;;) {
        if (!stillMounted(m))
            return succeed({});
        const std::optional<bool> inUse = kernelSaysInUse(m.mountPoint);
        if (!inUse)
            return inUseUnknown(m.mountPoint);
        if (!*inUse)
            return succeed({});
        ActionResult refused = unmountRefused(volume, m.mountPoint);
        const long long now = vexa::bounded::nowMs();
        unseenSince = unseenSince ? unseenSince : now;
        if (!refused.holders.empty() || now - unseenSince >= kUnseenUseGraceMs)
            return refused;
        if (stopAsked)
            return stopped();
        ::usleep(kUnseenUseStepUs);
    }
}

// Unmounts every mount of a volume, deepest first. As root umount(8) unmounts (and keeps what
// it keeps besides the kernel's table: utab, a file system's own unmount helper, a loop device
// it set up); its words are not read: when it fails and the volume is still mounted, the kernel
// says whether it is in use, and any other failure is told in umount's words, whole. A file
// system that does not answer is not waited for: it stays mounted, and that is said.
ActionResult unmountAll(const Volume& volume)
{
    std::vector<MountEntry> mounts = volume.mounts;
    std::sort(mounts.begin(), mounts.end(), [](const MountEntry& a, const MountEntry& b) {
        return a.mountPoint.size() > b.mountPoint.size();
    });
    for (const MountEntry& m : mounts) {
        if (stopAsked)
            return stopped();
        if (isRoot()) {
            if (!vexa::bounded::fileSystemAnswers(m.mountPoint))
                return notAnswering(m.mountPoint);
            if (holdingFolders && !heldFolders.count(m.id))
                heldFolders.emplace(m.id, holdFolder(m.mountPoint));
            // A umount that failed while the mount is (by then) not in use is run once more: a
            // use no one could be seen to make (another eject's look) has ended, or it fails
            // for a reason of its own, told in its words.
            long long unseenSince = 0;
            for (int failedIdle = 0;;) {
                ProgramResult r;
                const UnmountEnd end = runUmountWatched(volume, m.mountPoint, &r);
                if (end == UnmountEnd::stopped)
                    return stopped(m.mountPoint);
                if (end == UnmountEnd::silent)
                    return umountNotAnswering(m.mountPoint);
                // Ended within the stop's grace, whichever way: what is true is read again.
                if (stopAsked)
                    return stopped();
                // Not run at all (no descriptor left for its streams, no process): said so.
                if (r.startError)
                    return refuse("cannot-run", {kUmountProgram, errnoText(r.startError)});
                if (r.status == 0 || !stillMounted(m))
                    break;
                if (ActionResult inUse = refuseInUse(volume, m, unseenSince); !inUse.ok)
                    return inUse;
                if (!stillMounted(m))
                    break;
                if (++failedIdle < 2)
                    continue;
                // Any other failure in umount's words, whole.
                const std::string reason = trim(r.err);
                return reason.empty() ? refuse("umount-failed", {m.mountPoint}) : fail(reason);
            }
            // An eject's folder stays until the eject ends: its volume may go back onto it.
            if (const auto held = heldFolders.find(m.id); held != heldFolders.end())
                held->second.unmounted = true;
            else
                removeMountPoint(m.mountPoint);
        }
    }
    if (!isRoot() && !volume.mounts.empty()) {
        const std::string& point =
            volume.primary ? volume.primary->mountPoint : volume.mounts.front().mountPoint;
        // UDisks2's unmount lasts as long as the kernel writes back, and is told as it writes as
        // root's is. Only UDisks2's own deadline ends it: it may be waiting for the person to
        // answer an authentication dialog, which writes nothing.
        WriteWatch watch(volume, point);
        udisks::Reply reply =
            udisks::unmount(volume.kname, volume.id, [&] { (void)watch.answering(); });
        if (stopAsked)
            return stopped();
        if (!reply.ok && std::any_of(volume.mounts.begin(), volume.mounts.end(), stillMounted))
            return reply.busy ? unmountRefused(volume, point) : fail(reply.value);
        // UDisks2 may have given up on an unmount that has left the mount table while the
        // kernel still writes back: the disk goes only once nothing is written any more.
        if (!reply.ok && !writesSettle(volume, point))
            return stopAsked ? stopped() : umountNotAnswering(volume.mounts.front().mountPoint);
    }
    return succeed({});
}

// Writes out what is still to be written to a device open on `fd`, and drops its cached blocks.
void flushOpen(int fd)
{
    ::fsync(fd);
    ::ioctl(fd, BLKFLSBUF, 0);
}

bool flushDevice(const std::string& node)
{
    const Descriptor fd(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    flushOpen(fd.get());
    return true;
}

bool writeSysfs(const std::string& path, const char* value)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, value, std::strlen(value)) == ssize_t(std::strlen(value));
    ::close(fd);
    return ok;
}

// Whether the kernel has been asked to detach the loop device when its last user closes it.
bool loopMarkedForDetach(const Disk& disk)
{
    return trim(readTextFile(disk.sysPath + "/loop/autoclear")) == "1";
}

// Waits briefly for the disk's loop device to be detached; whether it is.
bool loopDetachedSoon(const Disk& disk)
{
    for (int attempt = 0; attempt < 250 && !stopAsked && loopAttached(disk); ++attempt)
        ::usleep(20000);
    return !loopAttached(disk);
}

// The answer to an eject of a loop disk once the kernel has accepted the detach: ejected when
// the loop device is gone. While someone else still has the device open, the kernel detaches it
// when the last user closes it: a probe (udev, another scan) lets go at once and is waited for,
// briefly; a program that keeps it open leaves the disk attached, and the eject is deferred.
ActionResult detachedOrHeld(const Disk& disk)
{
    if (loopDetachedSoon(disk))
        return succeed({});
    ActionResult held;
    held.deferred = true;
    const vexa::holders::Described holders = holdersOf(disk);
    held.holders = holders.text();
    held.parts = {holders.named.empty() ? vexa::reasons::Part{"deferred", {disk.id}}
                  : holders.more
                      ? vexa::reasons::Part{"deferred-by-more",
                                            {disk.id, holders.named, std::to_string(holders.more)}}
                      : vexa::reasons::Part{"deferred-by", {disk.id, holders.named}}};
    held.message = vexa::reasons::english(held.parts);
    // Stopped while the kernel had the detach in hand already: what is true is that the disk
    // goes once its last user lets go.
    if (stopAsked) {
        held.stopped = true;
        held.parts = {{"stopped-detach-armed", {disk.id}}};
        held.message = vexa::reasons::english(held.parts);
    }
    return held;
}

// A partition as the kernel had it before an eject removed it, to put it back the same.
struct RemovedPartition {
    std::string kname;
    int number = 0;
    uint64_t startSectors = 0; // in 512-byte sectors, as sysfs gives them
    uint64_t sizeSectors = 0;
};

// Adds or removes (`op`) the partition `p` of the disk open on `fd`.
int partitionTable(int fd, int op, const RemovedPartition& p)
{
    blkpg_partition partition{};
    partition.pno = p.number;
    partition.start = static_cast<long long>(p.startSectors * 512);
    partition.length = static_cast<long long>(p.sizeSectors * 512);
    blkpg_ioctl_arg arg{};
    arg.op = op;
    arg.datalen = sizeof partition;
    arg.data = &partition;
    return ::ioctl(fd, BLKPG, &arg) == 0 ? 0 : errno;
}

// What removing a disk's partitions came to (removePartitions).
struct PartitionsRemoved {
    ActionResult result = succeed({});
    // The kernel would not remove `heldNode` (the node of a partition) while something has it
    // open; the partitions removed before it were put back (`putBack`, kernel names), and the
    // parts of the reason that say which could not be.
    bool held = false;
    std::string heldNode;
    // What could be seen to hold the disk then, before anything was put back (a probe of a
    // partition put back is no holder).
    vexa::holders::Described holders;
    std::vector<std::string> putBack;
    std::vector<vexa::reasons::Part> notPutBack;

    // What was done, as parts of the refusal's reason.
    std::vector<vexa::reasons::Part> done() const
    {
        std::vector<vexa::reasons::Part> parts{{"kept-open", {heldNode}}};
        if (!putBack.empty())
            parts.push_back({"partitions-back", {joined(putBack)}});
        parts.insert(parts.end(), notPutBack.begin(), notPutBack.end());
        return parts;
    }
};

// Removes the disk's partitions from the kernel's table through `fd` (the whole disk open) before
// the disk goes: partitions added by hand (partx) would outlive a loop device's detach, and no
// partition may be taken from under a user. The kernel refuses to remove a partition that
// anything has open, whatever holds it and however (a descriptor, a shared mapping of its node,
// a file registered with io_uring, a descriptor in flight on a socket, an open made since the
// checks looked), which no look at the processes can tell: a probe (udev, another scan) or a FUSE
// driver still shutting down is given a moment to let go; a partition still held then leaves the
// disk as it was, the partitions removed before it put back at the same start and length (held).
// A stop ends the wait, and puts them back too.
PartitionsRemoved removePartitions(const Disk& disk, int fd)
{
    PartitionsRemoved out;
    std::vector<RemovedPartition> removed;
    const auto number = [](const std::string& path) {
        return std::strtoull(trim(readTextFile(path)).c_str(), nullptr, 10);
    };
    for (const Volume& part : disk.partitions) {
        const std::string sys = disk.sysPath + "/" + part.kname;
        const RemovedPartition partition{part.kname, part.partNumber, number(sys + "/start"),
                                         number(sys + "/size")};
        int error = 0;
        for (int attempt = 0; attempt < 250; ++attempt) {
            error = partitionTable(fd, BLKPG_DEL_PARTITION, partition);
            if (error != EBUSY || stopAsked)
                break;
            ::usleep(20000);
        }
        if (error == 0) {
            removed.push_back(partition);
            continue;
        }
        if (error == ENXIO) // gone already (another eject of the same disk)
            continue;
        if (error == EBUSY && !stopAsked)
            out.holders = holdersOf(disk);
        for (const RemovedPartition& gone : removed) {
            if (const int failed = partitionTable(fd, BLKPG_ADD_PARTITION, gone))
                out.notPutBack.push_back({"partition-not-back", {gone.kname, errnoText(failed)}});
            else
                out.putBack.push_back(gone.kname);
        }
        if (error == EBUSY && stopAsked)
            out.result = stopped();
        else if (error == EBUSY) {
            out.held = true;
            out.heldNode = part.node;
            out.result = refuse("busy", {part.node});
        } else
            out.result = refuse("cannot-remove-partition", {part.kname, errnoText(error)});
        return out;
    }
    return out;
}

// Detaches a loop disk through `fd`, the claim on it (claimForGoing), else a descriptor of its
// own, once its partitions are removed (`removal`, removePartitions). Through the claim the
// kernel detaches it as soon as that is closed, when nobody else has the disk open; a node of a
// partition must be closed to be removed, so a claim is on the whole disk only.
ActionResult detachLoop(const Disk& disk, Descriptor fd, PartitionsRemoved& removal)
{
    if (fd.get() < 0)
        fd = Descriptor(::open(disk.node.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Detached meanwhile (another eject of the same disk): done.
        if (!loopAttached(disk))
            return succeed({});
        return refuse("cannot-open", {disk.node, errnoText(errno)});
    }
    // Held open, a bound loop device keeps its image until this descriptor closes (another
    // detach only marks it to be cleared then). Seen bound to this disk's image now, everything
    // below acts on that image. A node detached meanwhile, or already handed to another
    // program's image (a new disk sequence number), is not this disk any more: left alone.
    loop_info64 status{};
    if (::ioctl(fd.get(), LOOP_GET_STATUS64, &status) != 0 || !loopAttached(disk)) {
        fd.reset();
        return detachedOrHeld(disk);
    }
    removal = removePartitions(disk, fd.get());
    if (!removal.result.ok)
        return removal.result;
    if (::ioctl(fd.get(), LOOP_CLR_FD, 0) != 0 && errno != ENXIO)
        return refuse("cannot-detach", {disk.node, errnoText(errno)});
    fd.reset();
    return detachedOrHeld(disk);
}

// Detaches a loop disk through UDisks2. A disk that another eject took away meanwhile (or is
// taking away: its detach refused ours) is what was asked for.
ActionResult deleteLoopThroughUDisks(const Disk& disk)
{
    const udisks::Reply reply = udisks::deleteLoop(disk.kname, disk.id);
    if (reply.ok)
        return detachedOrHeld(disk);
    if (!loopAttached(disk) || (loopMarkedForDetach(disk) && loopDetachedSoon(disk)))
        return succeed({});
    return fail(reply.value);
}

// Powers a USB drive off (logical disconnect of its USB device), else drops the SCSI device,
// once its partitions are removed (`removal`, removePartitions) and what is still to be written
// is written: through `claim` (claimForGoing), kept until the drive is gone, else through a
// descriptor of its own.
ActionResult powerOffUsb(const Disk& disk, const Descriptor& claim, PartitionsRemoved& removal)
{
    if (claim.get() >= 0) {
        removal = removePartitions(disk, claim.get());
        if (!removal.result.ok)
            return removal.result;
        flushOpen(claim.get());
    } else {
        flushDevice(disk.node);
    }
    std::string dir = disk.sysPath;
    while (dir.size() > 1) {
        dir = dir.substr(0, dir.rfind('/'));
        struct stat st;
        if (::stat((dir + "/idVendor").c_str(), &st) == 0 &&
            ::stat((dir + "/remove").c_str(), &st) == 0) {
            if (writeSysfs(dir + "/remove", "1"))
                return succeed({});
            break;
        }
    }
    if (writeSysfs(disk.sysPath + "/device/delete", "1"))
        return succeed({});
    return refuse("cannot-power-off", {disk.node});
}

// Ejects an optical disc through `fd`, the claim on the drive (the drive refuses while another
// descriptor of it is open), else a descriptor of its own.
ActionResult ejectMedium(const Disk& disk, Descriptor fd)
{
    if (fd.get() < 0)
        fd = Descriptor(::open(disk.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return refuse("cannot-open", {disk.node, errnoText(errno)});
    const int rc = ::ioctl(fd.get(), CDROMEJECT, 0);
    const int error = errno;
    return rc == 0 ? succeed({}) : refuse("cannot-eject", {disk.node, errnoText(error)});
}

// What is true once an unmount or eject was stopped, read again from the mount table: the mounts
// of `volumes` that have gone (their folders under /media removed), and the one whose unmount
// goes on by itself (`goingOn`). Its reason is one of the tool's fixed forms:
//   "stopped before anything was unmounted"
//   "stopped part way; unmounted: <points, comma-separated>"
//   "stopped part way; unmounted: <points>; the unmount of <point> goes on"
//   "stopped part way; the unmount of <point> goes on"
ActionResult stoppedReport(const std::vector<const Volume*>& volumes, const std::string& goingOn)
{
    const std::vector<std::string> gone = goneMounts(volumes, goingOn);
    if (isRoot())
        for (const std::string& point : gone)
            removeMountPoint(point);
    const std::string unmounted = joined(gone);
    ActionResult result = gone.empty() && goingOn.empty() ? refuse("stopped-before-unmount", {})
                          : goingOn.empty()               ? refuse("stopped-unmounted", {unmounted})
                          : gone.empty()
                              ? refuse("stopped-going-on", {goingOn})
                              : refuse("stopped-unmounted-going-on", {unmounted, goingOn});
    result.stopped = true;
    result.goingOn = goingOn;
    return result;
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

void watchForStop()
{
    struct sigaction action {};
    action.sa_handler = askStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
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

// While one lives, root's unmounts hold the folders of the mounts they take away (HeldFolder);
// when it goes, the folders under /media that nothing was mounted back onto are removed.
class FoldersHeld {
public:
    FoldersHeld() { holdingFolders = isRoot(); }
    ~FoldersHeld()
    {
        holdingFolders = false;
        for (auto& [id, held] : heldFolders) {
            held.folder.reset();
            if (held.unmounted && !held.mountedBack)
                removeMountPoint(held.point);
        }
        heldFolders.clear();
    }
    FoldersHeld(const FoldersHeld&) = delete;
    FoldersHeld& operator=(const FoldersHeld&) = delete;
};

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

#include "Actions.h"

#include "ActionResults.h"
#include "Descriptor.h"
#include "DiskGoing.h"
#include "DiskHolders.h"
#include "EjectChecks.h"
#include "Holds.h"
#include "MountChecks.h"
#include "MountFolders.h"
#include "PartitionRemoval.h"
#include "PutBack.h"
#include "StillHeld.h"
#include "StopRequest.h"
#include "TestStops.h"
#include "UDisksClient.h"
#include "UDisksHelper.h"
#include "Unmounting.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace diskutil {

namespace {

const char* const kMountProgram = "/bin/mount";
const char* const kCryptsetupProgram = "/sbin/cryptsetup";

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
    Holds holds(false);
    ActionResult r = unmountAll({volume}, holds);
    if (r.stopped)
        return stoppedReport({volume}, r.goingOn);
    if (!r.ok)
        return r;
    return succeed("Volume " + name + " on " + id + " unmounted");
}

namespace {

// Unmounts every volume of `disk`, deepest mount first, with what `holds` holds.
ActionResult unmountVolumes(const Disk& disk, Holds& holds)
{
    ActionResult r = unmountAll(volumesOf(disk), holds);
    if (r.stopped)
        return stoppedReport(volumesOf(disk), r.goingOn);
    if (!r.ok)
        return r;
    return succeed("Unmount of all volumes on " + disk.id + " was successful");
}

} // namespace

ActionResult unmountDisk(const Snapshot& snapshot, const std::string& id)
{
    const Disk* disk = nullptr;
    const Volume* volume = nullptr;
    if (!snapshot.find(id, &disk, &volume))
        return refuse("not-found", {id});
    if (disk->holdsSystem)
        return refuseSystem(id, "system-unmount");
    Holds holds(false);
    return unmountVolumes(*disk, holds);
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
// time, so that a test can open a node of it then; VEXA_TEST_STOP_EJECT_CHECKED once every check
// before the unmount has passed. The disk is named by its backing file, never
// by its kernel name.
void pauseForTestBeforeEject(const Disk& disk, const char* setting = "VEXA_TEST_STOP_EJECT")
{
    stopForTest(disk, setting);
}
#endif

namespace {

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
    // Root's checks and unmount act on the mounts held here, and the folders they leave are held
    // for a put-back until the eject ends.
    Holds holds(isRoot());
    if (isRoot()) {
        if (ActionResult r = holdMounts(*disk, holds); !r.ok)
            return told(*disk, r);
        if (ActionResult r = refuseMountsInUse(*disk, holds); !r.ok)
            return told(*disk, r);
    }
    if (stopAsked)
        return stoppedReport(volumesOf(*disk), {});
#ifdef VEXA_TEST_HOOKS
    pauseForTestBeforeEject(*disk, "VEXA_TEST_STOP_EJECT_CHECKED");
#endif
    ActionResult r = unmountVolumes(*disk, holds);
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
    if (ActionResult held = refuseStillHeld(*disk, unchecked, holds); !held.ok)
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
    // The disk stays: its volumes go back in view (the claim let go first).
    const auto mountedBack = [&] {
        claim.reset();
        PutBack back;
        mountAgain(volumesOf(*disk), back, holds);
        return back;
    };
    if (ActionResult claimed = claimForGoing(*disk, claim); !claimed.ok) {
        if (claimed.stopped)
            return told(*disk, claimed);
        // Held by what came after the checks (a program that opened a node since): the disk
        // stays as it was.
        return refuseHeldAfterUnmount(*disk, std::move(claimed), mountedBack(), {});
    }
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
        // its volumes back in view (or none could be mounted).
        return refuseHeldAfterUnmount(*disk, {}, removal.holders, mountedBack(), removal.done());
    }
    if (!r.ok && !r.deferred && stillListed(*disk)) {
        // Stopped, or the disk would not go: it stays as it was, its partitions put back (by
        // then), its volumes back in view, each difference told.
        const PutBack back = mountedBack();
        if (r.stopped) {
            r = refuse("stopped-part-way", {});
            r.stopped = true;
        }
        return refuseHeldAfterUnmount(*disk, std::move(r), back, removal.back());
    }
    if (!r.ok)
        return told(*disk, r);
    return succeed("Disk " + disk->id + " ejected");
}

} // namespace diskutil

#include "Unmounting.h"

#include "ActionResults.h"
#include "BoundedChild.h"
#include "DiskHolders.h"
#include "DiskToolSteps.h"
#include "FileSystemAnswers.h"
#include "LoopDevices.h"
#include "MountFolders.h"
#include "MountInUse.h"
#include "MountInfo.h"
#include "PutBack.h"
#include "StopRequest.h"
#include "UDisksClient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <sys/mount.h>

namespace diskutil {

namespace {

const char* const kUmountProgram = "/bin/umount";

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

// Runs umount(8) on `target` (a path naming the mount at `point` of `volume`, taken as it is
// written) and waits for it as long as the volume's disk
// takes in what is written back, never killing it: a umount killed part way has left the mount
// table already while the kernel still writes back, and the disk must not go then. Told as
// writing while it writes. Left running, not waited for, when it writes nothing for
// kUmountSilenceMs (silent), or, once the tool was asked to stop, when it has not ended within
// kStopGraceMs (stopped).
UnmountEnd runUmountWatched(const Volume& volume, const std::string& point,
                            const std::string& target, ProgramResult* result)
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
    *result = runProgram(kUmountProgram, {"--no-canonicalize", target}, -1, keepWaiting);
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
// Test hooks (compiled only into test builds) of the child that asks whether the mount at
// `point` is in use: where VEXA_TEST_HOLD_EXPIRE names the point, it waits, once it has asked
// (`asked`), until it is killed, so that a test can see what its deadline leaves behind; where
// VEXA_TEST_EXPIRE_FIRST names it, it marks the mount expired just before it asks, as another
// program's question would, so that a test sees the question meet that mark.
void whileAskingForTest(const std::string& point, bool asked)
{
    const char* held = std::getenv("VEXA_TEST_HOLD_EXPIRE");
    if (asked && held && *held && point == held)
        for (;;)
            ::pause();
    const char* first = std::getenv("VEXA_TEST_EXPIRE_FIRST");
    if (!asked && first && *first && point == first)
        ::umount2(point.c_str(), MNT_EXPIRE | UMOUNT_NOFOLLOW);
}
#endif

// Whether the kernel keeps the held mount at `point` because something uses it (a file or folder
// open on it, a working folder, a mount on it), asked without unmounting
// (vexa::mounts::mountsInUse).
vexa::mounts::MountUse kernelSaysInUse(const HeldMount& held,
                                       [[maybe_unused]] const std::string& point)
{
    std::function<void(size_t, bool)> whileAsking;
#ifdef VEXA_TEST_HOOKS
    whileAsking = [&](size_t, bool asked) { whileAskingForTest(point, asked); };
#endif
    return vexa::mounts::mountsInUse({held.reach()}, vexa::mounts::kMountInUseDeadlineMs,
                                     whileAsking)
        .front();
}

// A volume the in-use question unmounted (another program's expire met it): as an eject's, it
// is mounted again where it was, and the refusal says so and where it went back.
ActionResult unmountedByQuestion(const Volume& volume, const MountEntry& m, Holds& holds)
{
    ActionResult refused = refuse("question-unmounted", {m.mountPoint});
    PutBack back;
    if (holds.holdsFolders())
        mountAgain({&volume}, back, holds);
    if (!back.mounted.empty())
        addPart(refused, {"left-mounted", {joined(back.mounted)}});
    else if (back.notMounted && back.notMounted->unheld)
        addPart(refused, {"folder-not-held", {back.notMounted->point, back.notMounted->reason}});
    else if (back.notMounted)
        addPart(refused, {"not-mounted-back", {back.notMounted->point, back.notMounted->reason}});
    return refused;
}

} // namespace

std::vector<std::string> goneMounts(const std::vector<const Volume*>& volumes,
                                    const std::string& except)
{
    std::vector<std::string> gone;
    for (const Volume* volume : volumes)
        for (const MountEntry& mount : volume->mounts)
            if (mount.mountPoint != except && !stillMounted(mount) &&
                std::find(gone.begin(), gone.end(), mount.mountPoint) == gone.end())
                gone.push_back(mount.mountPoint);
    return gone;
}

void tellUnmounted(ActionResult& refused, const std::vector<const Volume*>& volumes,
                   const std::vector<std::string>& returned)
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

ActionResult notAnswering(const std::string& point)
{
    return refuse("no-answer", {point});
}

ActionResult refuseUnreached(const HeldMount& held, const MountEntry& m)
{
    if (held.above.get() < 0)
        return refuse("unreached", {m.mountPoint, held.why});
    const int top = held.onTop();
    if (top == m.id)
        return succeed({});
    for (const MountEntry& entry : readMountInfo())
        if (top != 0 && entry.id == top) {
            ActionResult refused = refuse("mounted-over", {entry.source, m.mountPoint});
            refused.busy = true;
            return refused;
        }
    return refuse("unreached", {m.mountPoint, errnoText(ENOENT)});
}

ActionResult refuseInUse(const Volume& volume, const MountEntry& m, long long& unseenSince,
                         Holds& holds, bool beforeUnmount)
{
    for (;;) {
        if (!stillMounted(m))
            return succeed({});
        const HeldMount& held = holds.mount(m);
        if (ActionResult unreached = refuseUnreached(held, m); !unreached.ok)
            return stillMounted(m) ? unreached : succeed({});
        switch (kernelSaysInUse(held, m.mountPoint)) {
        case vexa::mounts::MountUse::noAnswer:
            return inUseUnknown(m.mountPoint);
        case vexa::mounts::MountUse::unknown: {
            // Another mount put on top meanwhile, or the mount went: said as it is now.
            if (!stillMounted(m))
                return succeed({});
            if (ActionResult unreached = refuseUnreached(held, m); !unreached.ok)
                return unreached;
            ActionResult untold = refuse("use-untold", {m.mountPoint});
            untold.busy = true;
            return untold;
        }
        case vexa::mounts::MountUse::unmounted:
            return beforeUnmount && holds.holdsFolders() ? unmountedByQuestion(volume, m, holds)
                                                         : succeed({});
        case vexa::mounts::MountUse::free:
        case vexa::mounts::MountUse::unasked:
            return succeed({});
        case vexa::mounts::MountUse::inUse:
            break;
        }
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

namespace {

// Unmounts the mount `m` of `volume` as root, through the held mount (see unmountAll); `going`:
// the ids of the mounts the action takes away.
ActionResult unmountHeld(const Volume& volume, const MountEntry& m, Holds& holds,
                         const std::set<int>& going)
{
    if (!vexa::bounded::fileSystemAnswers(m.mountPoint))
        return notAnswering(m.mountPoint);
    const HeldMount& held = holds.mount(m);
    holds.holdFolder(volume, m, going);
    // A umount that failed while the mount is (by then) not in use is run once more: a use no
    // one could be seen to make (another eject's look) has ended, or it fails for a reason of
    // its own, told in its words.
    long long unseenSince = 0;
    for (int failedIdle = 0;;) {
        // Gone already: another eject of the same disk took it away.
        if (!stillMounted(m))
            break;
        if (ActionResult unreached = refuseUnreached(held, m); !unreached.ok) {
            if (!stillMounted(m))
                break;
            return unreached;
        }
        // The folder above, as umount reaches it: a descriptor it is given.
        const Descriptor given(::fcntl(held.above.get(), F_DUPFD, 3));
        if (given.get() < 0)
            return refuse("cannot-run", {kUmountProgram, errnoText(errno)});
        const std::string target = "/proc/self/fd/" + std::to_string(given.get()) + "/" + held.name;
        ProgramResult r;
        const UnmountEnd end = runUmountWatched(volume, m.mountPoint, target, &r);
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
        if (ActionResult inUse = refuseInUse(volume, m, unseenSince, holds, false); !inUse.ok)
            return inUse;
        if (!stillMounted(m))
            break;
        if (++failedIdle < 2)
            continue;
        // Any other failure in umount's words, whole, the mount named by its mount point where
        // they name it as umount was given it.
        std::string reason = trim(r.err);
        for (size_t at = 0; (at = reason.find(target, at)) != std::string::npos;
             at += m.mountPoint.size())
            reason.replace(at, target.size(), m.mountPoint);
        return reason.empty() ? refuse("umount-failed", {m.mountPoint}) : fail(reason);
    }
    // An eject's folder stays until the eject ends: its volume may go back onto it.
    if (!holds.markUnmounted(m.id))
        removeMountPoint(m.mountPoint);
    // The folder it was reached through no longer keeps the mount it lies in busy.
    holds.letGo(m.id);
    return succeed({});
}

} // namespace

ActionResult unmountAll(const std::vector<const Volume*>& volumes, Holds& holds)
{
    std::vector<std::pair<const Volume*, MountEntry>> mounts;
    std::set<int> going;
    for (const Volume* volume : volumes)
        for (const MountEntry& m : volume->mounts) {
            mounts.emplace_back(volume, m);
            going.insert(m.id);
        }
    // Deepest first across the volumes: a card's boot volume mounted inside its root volume
    // goes before it, whatever the order of the table.
    std::stable_sort(mounts.begin(), mounts.end(), [](const auto& a, const auto& b) {
        return a.second.mountPoint.size() > b.second.mountPoint.size();
    });
    if (isRoot()) {
        for (const auto& [volume, m] : mounts) {
            if (stopAsked)
                return stopped();
            vexa::steps::tell(vexa::steps::unmountingLine(m.device, m.mountPoint));
            if (ActionResult r = unmountHeld(*volume, m, holds, going); !r.ok)
                return r;
        }
        return succeed({});
    }
    // Through UDisks2, a volume at a time, the one with the deepest mount first.
    std::vector<const Volume*> order;
    for (const auto& [volume, m] : mounts)
        if (std::find(order.begin(), order.end(), volume) == order.end())
            order.push_back(volume);
    for (const Volume* each : order) {
        if (stopAsked)
            return stopped();
        const Volume& volume = *each;
        for (const MountEntry& m : volume.mounts)
            vexa::steps::tell(vexa::steps::unmountingLine(m.device, m.mountPoint));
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

} // namespace diskutil

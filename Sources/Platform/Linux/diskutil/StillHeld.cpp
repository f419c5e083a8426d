#include "StillHeld.h"

#include "ActionResults.h"
#include "BoundedChild.h"
#include "DiskGoing.h"
#include "DiskHolders.h"
#include "EjectChecks.h"
#include "StopRequest.h"
#include "TestStops.h"
#include "Unmounting.h"
#include "VolumeStates.h"

#include <unistd.h>
#include <utility>

namespace diskutil {

namespace {

// A refusal for a kept namespace whose table could not be read.
ActionResult refuseUnchecked(const vexa::mounts::UncheckedKeeper& keeper)
{
    ActionResult refused =
        refuse(keeper.noAnswer ? "namespace-no-answer" : "namespace-unchecked", {keeper.keeper});
    refused.busy = true;
    return refused;
}

} // namespace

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
    return refuseHeldAfterUnmount(disk, std::move(refused), back, done);
}

ActionResult refuseHeldAfterUnmount(const Disk& disk, ActionResult refused, const PutBack& back,
                                    const std::vector<vexa::reasons::Part>& done)
{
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

ActionResult refuseStillHeld(const Disk& disk,
                             const std::vector<vexa::mounts::UncheckedKeeper>& unchecked,
                             Holds& holds)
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
                          vexa::mounts::nodeHeld(volume->node, volume->devno,
                                                 attachmentOf(disk)))) {
                held.push_back(volume);
                if (lives)
                    livesOn.push_back(volume);
            }
        }
        return held;
    };
    // The program that served a FUSE volume lets go of its device a moment after the unmount;
    // another eject of the same disk holds it until the disk has gone, which is what was asked:
    // it is waited for while nothing else holds the disk.
    std::vector<const Volume*> held;
    const long long since = vexa::bounded::nowMs();
#ifdef VEXA_TEST_HOOKS
    bool stoppedWaiting = false;
#endif
    const auto waitMore = [&] {
        const long long waited = vexa::bounded::nowMs() - since;
        if (waited < 2000)
            return true;
        const bool another = waited < kAnotherEjectWaitMs && heldOnlyByThisTool(disk);
#ifdef VEXA_TEST_HOOKS
        // Test hook (compiled only into test builds): VEXA_TEST_STOP_EJECT_WAITING, naming the
        // disk's backing file, stops the eject once, when it waits for another eject of the
        // disk past the moment anything else holding it is given.
        if (another && !stoppedWaiting) {
            stoppedWaiting = true;
            stopForTest(disk, "VEXA_TEST_STOP_EJECT_WAITING");
        }
#endif
        return another;
    };
    while (!(held = heldLeaves()).empty() && waitMore()) {
        if (stopAsked)
            return stopped();
        if (!stillListed(disk))
            return succeed({});
        ::usleep(50000);
    }
    if (held.empty() || !stillListed(disk))
        return succeed({});
    // A mount namespace made between the checks and the unmount (a container or a sandbox
    // starting) began as a copy of the volumes' mounts: it is given the moment the checks give
    // a young namespace to let go of them, and named when it keeps one.
    std::vector<vexa::mounts::UncheckedKeeper> keptUnchecked = unchecked;
    std::vector<vexa::mounts::UncheckedKeeper> lateUnchecked;
    const ActionResult elsewhere = refuseMountedElsewhere(disk, lateUnchecked);
    if (elsewhere.stopped)
        return elsewhere;
    if (keptUnchecked.empty())
        keptUnchecked = std::move(lateUnchecked);
    if (elsewhere.ok && keptUnchecked.empty() &&
        ((held = heldLeaves()).empty() || !stillListed(disk)))
        return succeed({});
    // A partition cannot be opened exclusively while another holds the whole disk so (a device
    // stacked on it, a program): then whether its own file system lives on is known only where
    // the kernel tells it without a claim (a program that only reads the whole disk, a backup,
    // keeps none of them from going back).
    const bool wholeHeld =
        !disk.partitions.empty() &&
        (!listDir(disk.sysPath + "/holders").empty() || !processesHoldingNode(disk.self).empty());
    PutBack back;
    mountAgain(wholeHeld ? livesOn : held, back, holds);
    if (!elsewhere.ok)
        return refuseHeldAfterUnmount(disk, elsewhere, back, {});
    return refuseHeldAfterUnmount(disk, keptUnchecked, holdersOf(disk), back, {});
}

} // namespace diskutil

#include "MountChecks.h"

#include "LoopDevices.h"
#include "ProcessHolders.h"
#include "VolumeStates.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diskutil {

namespace {

// Whether the node of `volume` is claimed exclusively by another (a file system built on it,
// mkfs, a flash writer holding the whole disk so): asked by taking the claim for a moment, which
// only an action may do, and only while the node is still the disk's (claimNode). False when this
// user may not open the node: nothing is known.
bool claimedByAnother(const Disk& disk, const Volume& volume)
{
    const int fd = vexa::mounts::claimNode(volume.node, volume.devno, attachmentOf(disk));
    if (fd < 0)
        return errno == EBUSY || errno == ENODEV;
    ::close(fd);
    return false;
}

// The processes with the node of `volume` or of its whole disk open.
std::vector<long> processesWithNodeOpen(const Disk& disk, const Volume& volume)
{
    return vexa::holders::processesThat([&](const std::string& pid) {
        return vexa::holders::anyOpen(pid, [&](const struct stat& open) {
            return S_ISBLK(open.st_mode) &&
                   (open.st_rdev == volume.devno || open.st_rdev == disk.devno);
        });
    });
}

} // namespace

std::optional<MountObstacle> mountObstacle(const Disk& disk, const Volume& volume)
{
    // The volume's states as a listing tells them, asked afresh of this disk alone.
    std::vector<Disk> one{disk};
    markVolumeStates(one, vexa::loops::attached());
    const Volume* now = one.front().partitions.empty() ? &one.front().self : nullptr;
    for (const Volume& part : one.front().partitions)
        if (part.devno == volume.devno)
            now = &part;
    if (!now)
        return std::nullopt;
    if (!now->stackedBy.empty())
        return MountObstacle{{"busy", {volume.node}}, now->stackedBy, {}, true};
    if (const std::optional<ElsewhereMount>& elsewhere = now->mountedElsewhere) {
        if (!elsewhere->keeper.empty())
            return MountObstacle{
                {"kept-in-namespace-by", {volume.node, elsewhere->mountPoint, elsewhere->keeper}},
                {},
                {},
                true};
        return MountObstacle{{"kept-in-namespace", {volume.node, elsewhere->mountPoint}},
                             {},
                             elsewhere->pid > 0 ? std::vector<long>{elsewhere->pid}
                                                : std::vector<long>{},
                             true};
    }
    if (now->unmounting)
        return MountObstacle{{"being-unmounted", {volume.node}}, {}, {}, false};
    if (claimedByAnother(disk, volume))
        return MountObstacle{
            {"busy", {volume.node}}, {}, processesWithNodeOpen(disk, volume), true};
    return std::nullopt;
}

} // namespace diskutil

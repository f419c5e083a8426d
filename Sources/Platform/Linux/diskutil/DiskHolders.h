#pragma once

// What holds a disk or a volume, as far as this user can see it: the processes with a file, a
// folder, a mapping or a node of it open, the kernel's own holders by their names; and how a
// busy refusal names them.

#include "Actions.h"
#include "BlockDevices.h"
#include "ProcessHolders.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace diskutil {

// What keeps a device from going: a file system that is to be unmounted is kept only by what
// is open or in use on it; a disk that is to be detached also by its node held open.
enum class Holding { fileSystem, fileSystemOrNode };

// The device numbers a volume is reached by: its node, and the file systems mounted from it.
void addDevicesOf(const Volume& volume, std::set<dev_t>& devices);

// The mounts (by id) of a volume's file systems in this namespace that are still there: the id
// of a mount that has gone is given to the next one made, anyone's.
void addMountsOf(const Volume& volume, std::set<uint64_t>& mounts);

// `names`, then "name (PID n)" for each of `pids`, as vexa::holders::describe words them; the
// names are the processes' own, as they are.
vexa::holders::Described describeHolders(const std::vector<long>& pids,
                                         std::vector<std::string> names = {});

// The programs that hold `devices`, as far as this user can see them: `names` first (the
// kernel's own holders, device-mapper or md, by their names), then "name (PID n)" for each
// process that holds one of them (see processHolds), comma-separated; only the first
// vexa::holders::kNamed are named, the rest counted. The names are the processes' own, as they are.
vexa::holders::Described holdersOf(const std::set<dev_t>& devices, const std::set<uint64_t>& mounts,
                                   Holding holding, std::vector<std::string> names = {});

// The programs that hold a disk or one of its volumes.
vexa::holders::Described holdersOf(const Disk& disk);

// A refusal as busy that names what holds the volume or disk, when anything can be seen: its
// reason ends "; in use by " and the holders.
void tellHolders(ActionResult& refused, const vexa::holders::Described& holders);

// The processes that hold the node of `node` open, but the daemon of a FUSE file system mounted
// from it (exFAT through mount.exfat-fuse), which holds it for that mount and lets go when it is
// unmounted.
std::vector<long> processesHoldingNode(const Volume& node);

// Whether every process that holds a node of `disk` is this tool (another eject of the same
// disk, which holds it until the disk has gone), and one does.
bool heldOnlyByThisTool(const Disk& disk);

// How long another eject of the same disk is waited for: its removal of the partitions and the
// disk, each with its own waits, on a loaded machine.
inline constexpr int kAnotherEjectWaitMs = 30000;

} // namespace diskutil

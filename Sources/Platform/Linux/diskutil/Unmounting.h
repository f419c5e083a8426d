#pragma once

// Unmounting a volume's mounts: as root through umount(8), given the held mount (Holds.h), never
// its path text, waited for as long as the disk takes in what is written back and told as
// writing; as another user through UDisks2. A mount in use is refused as busy, naming what uses
// it; a stop says what is true then.

#include "Actions.h"
#include "BlockDevices.h"
#include "Holds.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace diskutil {

// How long a mount or disk the kernel tells in use, with nothing to be seen using it, is asked
// about again before the eject is refused as busy: another eject of the same disk uses it as
// briefly while it looks (reaching a mount's root, its claim on the disk until the disk goes).
const long long kUnseenUseGraceMs = 2000;
// How often it is asked again meanwhile.
const useconds_t kUnseenUseStepUs = 100000;

// The mounts of `volumes` that are no longer there, by their mount points, each once; `except`
// is left out.
std::vector<std::string> goneMounts(const std::vector<const Volume*>& volumes,
                                    const std::string& except = {});

// A refusal after the unmount ends by saying which volumes of `volumes` it took away:
// "; unmounted: /media/A, /media/B"; but those mounted again onto the folders they left
// (`returned`, the mount points they had), wherever these folders are now.
void tellUnmounted(ActionResult& refused, const std::vector<const Volume*>& volumes,
                   const std::vector<std::string>& returned = {});

// An unmount of a volume that is still mounted, refused because the volume is in use (as the
// kernel or UDisks2 said it, never read from words): the reason is the tool's own, names the
// mount that stays (`point`) and what uses it: "/media/USB is busy; in use by loop4, sleep (PID
// 812), bash (PID 790)". The path and the names of processes are as they are, and may hold a
// line break.
ActionResult unmountRefused(const Volume& volume, const std::string& point);

// An unmount that cannot be carried out because the file system does not answer: nothing was
// unmounted, and what held it up is said.
ActionResult notAnswering(const std::string& point);

// The held mount `m` (`held`) as it is reached now: an ok result while its mount point reaches it;
// else refused: something else mounted over it, named ("mounted-over"), or its folders no
// longer lead to it ("unreached").
ActionResult refuseUnreached(const HeldMount& held, const MountEntry& m);

// Whether the mount `m` of `volume` is in use, as the kernel tells it of the held mount: an ok
// result when it is not, or is no longer there (another eject of the same disk took it away);
// else the refusal naming what uses it (unmountRefused), or that its use was not told in time
// (inUseUnknown) or cannot be told soundly. A question that unmounted the volume (another
// program's expire met it) is never taken as free `beforeUnmount` (the checks of an eject,
// which hold the folders): the volume is mounted again where it was and the refusal says so;
// during the unmount it is what was asked. A use with nothing to be seen
// making it is asked about again for a moment (kUnseenUseGraceMs from `unseenSince`, the time it
// was first met; 0 before): another eject of the same disk looking at the mount uses it as
// briefly. A stop ends that moment (a stopped result).
ActionResult refuseInUse(const Volume& volume, const MountEntry& m, long long& unseenSince,
                         Holds& holds, bool beforeUnmount);

// Unmounts every mount of `volumes` (one volume, or all of a disk's), deepest first whatever
// volume each is of. As root umount(8) unmounts the held mount (see Holds), reached through the
// folder above it held open, after the kernel said the mount on top there is still that mount;
// umount keeps what it keeps besides the kernel's table (a file system's own unmount helper, a
// loop device it set up). Its words are not read: when it fails and the volume is still
// mounted, the kernel says whether it is in use, and any other failure is told in umount's
// words, whole. A file system that does not answer is not waited for: it stays mounted, and
// that is said.
ActionResult unmountAll(const std::vector<const Volume*>& volumes, Holds& holds);

// What is true once an unmount or eject was stopped, read again from the mount table: the mounts
// of `volumes` that have gone (their folders under /media removed), and the one whose unmount
// goes on by itself (`goingOn`). Its reason is one of the tool's fixed forms:
//   "stopped before anything was unmounted"
//   "stopped part way; unmounted: <points, comma-separated>"
//   "stopped part way; unmounted: <points>; the unmount of <point> goes on"
//   "stopped part way; the unmount of <point> goes on"
ActionResult stoppedReport(const std::vector<const Volume*>& volumes, const std::string& goingOn);

} // namespace diskutil

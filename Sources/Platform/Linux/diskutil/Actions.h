#pragma once

// Mount, unmount and eject. As root the tool does the work itself (mount(8), umount(8), loop
// detach, USB power-off); as another user it asks UDisks2 over the system bus and polkit decides.

#include "BlockDevices.h"
#include "DiskToolReasons.h"

#include <functional>
#include <string>

namespace diskutil {

struct ActionResult {
    bool ok = false;
    // Success: the line for standard output. Failure: the one-line reason; when it names
    // holders, their names may break it.
    std::string message;
    // Failure in the tool's own words: the forms of DiskToolReasons.h the reason is made of, in
    // order (its message is their English words); none for words that are not the tool's own (a
    // program's, UDisks2's).
    std::vector<vexa::reasons::Part> parts;
    // An eject the kernel accepted while another program still holds the disk open: it stays
    // attached until the last user closes it (not ok).
    bool deferred = false;
    // A deferred eject, or an unmount refused because programs use the volume: the programs
    // that can be seen ("name (PID n)", "dm-0"), comma-separated, the first few named and the
    // rest counted ("and 12 more"); empty when none can be seen.
    std::string holders;
    // Refused because the volume or disk is in use (by programs, an image attached from it, a
    // mount of it elsewhere): known from the failure itself, never from the words of a message.
    bool busy = false;
    // An unmount refused as busy: the mount point that stays, as it is (it may hold a line
    // break); empty when the refusal names no mount of this namespace.
    std::string busyPoint;
    // The action ended early because the tool was asked to stop (watchForStop); the message
    // says what is true then: which volumes were unmounted, which unmount goes on by itself.
    bool stopped = false;
    // A stopped action: the mount whose unmount was under way and goes on.
    std::string goingOn;
};

ActionResult mountVolume(const Snapshot& snapshot, const std::string& id);
ActionResult unmountVolume(const Snapshot& snapshot, const std::string& id);
ActionResult unmountDisk(const Snapshot& snapshot, const std::string& id);
ActionResult ejectDisk(const Snapshot& snapshot, const std::string& id);

// Runs a program (no shell) and collects both output streams. It runs in the C locale: the
// tool reads what it says. With a deadline (milliseconds), a program still running then is
// killed and not waited for (status -1, timedOut).
struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
    bool timedOut = false;
    // It could not be started: the system's error number (0 when it was).
    int startError = 0;
};
// `keepWaiting`, when given, watches the program as runCollecting (UDisksHelper.h) says.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         int deadlineMs = -1, const std::function<bool()>& keepWaiting = {});

// Whether the tool runs as root: it then does the work itself, else it asks UDisks2.
bool isRoot();

// The first line of a text, trimmed.
std::string firstLine(const std::string& text);

} // namespace diskutil

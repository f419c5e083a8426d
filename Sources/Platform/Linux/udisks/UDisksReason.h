#pragma once

// The one-line reasons the disk tools give for a failed UDisks2 call. They keep the forms the
// disk engine reads (DiskOperationError::causeOfReason): "Not authorized…" for a refusal,
// "Unable to find disk…" for a missing one (a volume in use is told by udisks-helper's exit
// status, not by these words). No D-Bus error name ever reaches the text.

#include <QString>

namespace vexa::udisks {

// What the failed call was doing, for the wording ("unmount /dev/loop3").
struct Attempt {
    QString verb;   // "mount", "unmount", "eject", "unlock", ...
    QString device; // the device node or image file
};

// The reason a person reads for a D-Bus error `name` with `message` (as the daemon sent it).
QString reasonForError(const Attempt& attempt, const QString& name, const QString& message);

// Whether the daemon refused because the device is in use: its DeviceBusy error, or a general
// failure that passes umount(8)'s own verdict on (the daemon runs in the C locale, and its
// message then ends with umount's line, "umount: <point>: target is busy.").
bool isBusyError(const QString& name, const QString& message);

// The reason for a wrong passphrase: the image tool says it in this form and the vault engine
// recognises it by it.
inline constexpr char16_t kWrongPassphrase[] = u"The passphrase is wrong.";

} // namespace vexa::udisks

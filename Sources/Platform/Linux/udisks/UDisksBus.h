#pragma once

// A small UDisks2 client on the system bus. Every call lets polkit ask: the desktop's own
// authentication agent shows its password dialog where the action needs one (never a terminal
// prompt; without an agent polkit refuses at once). A call that gets no answer ends after
// kCallTimeoutMs, so an authorization dialog nobody answers cannot hold a tool forever.

#include "UDisksReason.h"

#include <QString>
#include <QVariantMap>

namespace vexa::udisks {

// Five minutes: room for a person to read the dialog and type a password.
inline constexpr int kCallTimeoutMs = 5 * 60 * 1000;

struct Result {
    bool ok = false;
    QString value; // success: what the call gives (a mount path, a device node); else the reason
    bool busy = false; // failed because the device is in use (UDisks2's DeviceBusy)
};

// Whether the device node `device` (a disk or a partition) is still on the disk with
// `diskSequence`, the kernel's number for one appearance of a disk (true when that is empty).
// Every attach of an image to a loop device gets a new number, so a node that went to another
// program's image since its number was read has another one.
bool stillTheDisk(const QString& device, const QString& diskSequence);

// Each takes a device node (/dev/loop3) and words a failure as UDisksReason does. Those with
// `diskSequence` act only while stillTheDisk() holds, also after the device's object is found.
// `readOnly`: mounted read-only (a file system that lives on read-only is mounted again only
// so: the kernel refuses to make it writable under its other users).
Result mount(const QString& device, bool readOnly = false);
Result unmount(const QString& device, const QString& diskSequence = {});
// Powers off the drive that holds the device.
Result powerOff(const QString& device);
// Attaches an image file (opened here, with the caller's rights) to a loop device; returns the
// node. Read-only when the caller may not write the file.
Result loopSetup(const QString& file);
// Takes a loop device down completely: unmounts its file systems (also those inside unlocked
// encrypted volumes), locks them, then deletes the loop device. With `diskSequence` (the
// kernel's number for one attach of an image), only while the device still carries that disk:
// a loop device detached meanwhile and attached to another program's image is left alone.
Result loopDelete(const QString& device, const QString& diskSequence = {});
// Unlocks a LUKS volume; returns the cleartext device node.
Result unlock(const QString& device, const QByteArray& passphrase);
Result lock(const QString& device);
// Formats a device with a file system `type`; with a passphrase, inside a new LUKS2 volume.
Result format(const QString& device, const QString& type, const QString& label,
              const QByteArray& passphrase);
// Attaches an image (loop setup, unlock with the passphrase when it is encrypted, mount);
// returns the lines the image tool prints for it. Undoes what it did when a step fails.
Result attachImage(const QString& file, const QByteArray& passphrase);

} // namespace vexa::udisks

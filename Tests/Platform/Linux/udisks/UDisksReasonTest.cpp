/*
 * Table tests for two functions that judge a D-Bus error by its name and message: reasonForError
 * words it as one line for a given action and device, and isBusyError tells whether it means a
 * busy device. Each line from the first is also passed to DiskOperationError::causeOfReason, which
 * ties the wording to the code that parses it: a change to the authorization text has to suit
 * both. Everything works on plain strings, so no bus, daemon or disk is needed.
 */
#include "UDisksReason.h"

#include "Models/DiskOperationError.h"

#include <gtest/gtest.h>

using namespace vexa::udisks;
using Cause = DiskOperationError::Cause;

// Every D-Bus failure becomes one line without a D-Bus error name, in the form the disk engine
// reads its cause from.
TEST(UDisksReason, OneLineThatTheEngineReadsTheCauseFrom)
{
    const struct {
        // Goes into the line and also affects how the message is read: "Operation not permitted"
        // means a wrong passphrase for unlock, but is passed on as it stands for mount.
        const char* verb;
        // The full name counts, not its last part: Cancelled from PolicyKit1 is a missing
        // approval, while Cancelled from UDisks2 is an ordinary failure with Cause::other.
        const char* name;
        // Shows up in the result for general failures, after trimming. "GDBus.Error:...Failed:
        // Error mounting /dev/sdb: wrong fs type.\nsecond line" loses the error prefix, the
        // repeated action and device, the second line and the full stop, which leaves "wrong fs
        // type". When it is empty, the line ends after the device, without a colon.
        const char* message;
        const char* reason;
        Cause cause;
    } cases[] = {
        {"eject", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
         "Not authorized to perform operation",
         "Not authorized to eject /dev/sdb: no administrator approval was given",
         Cause::notAuthorized},
        {"mount", "org.freedesktop.UDisks2.Error.NotAuthorized", "",
         "Not authorized to mount /dev/sdb: no administrator approval was given",
         Cause::notAuthorized},
        {"unmount", "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
         "The authentication dialog was dismissed",
         "Not authorized to unmount /dev/sdb: no administrator approval was given",
         Cause::notAuthorized},
        {"eject", "org.freedesktop.PolicyKit1.Error.Cancelled", "cancelled",
         "Not authorized to eject /dev/sdb: no administrator approval was given",
         Cause::notAuthorized},
        {"unmount", "org.freedesktop.UDisks2.Error.DeviceBusy",
         "GDBus.Error:org.freedesktop.UDisks2.Error.DeviceBusy: Error unmounting /dev/sdb: "
         "target is busy",
         "Unable to unmount /dev/sdb: the device is busy", Cause::other},
        // umount(8)'s words under a general failure (busy travels as the helper's status).
        {"unmount", "org.freedesktop.UDisks2.Error.Failed",
         "Error unmounting /dev/sdb: umount: /media/u/X: target is busy.",
         "Unable to unmount /dev/sdb: umount: /media/u/X: target is busy", Cause::other},
        // A mount point named so is no busy refusal.
        {"unmount", "org.freedesktop.UDisks2.Error.Failed",
         "Error unmounting /dev/sdb: umount: /media/u/target is busy: not mounted.",
         "Unable to unmount /dev/sdb: umount: /media/u/target is busy: not mounted", Cause::other},
        {"mount", "org.freedesktop.UDisks2.Error.Failed",
         "GDBus.Error:org.freedesktop.UDisks2.Error.Failed: Error mounting /dev/sdb: wrong fs "
         "type.\nsecond line",
         "Unable to mount /dev/sdb: wrong fs type", Cause::other},
        {"eject", "org.freedesktop.DBus.Error.NoReply", "Did not receive a reply",
         "Unable to eject /dev/sdb: UDisks2 gave no answer in time", Cause::other},
        {"eject", "org.freedesktop.DBus.Error.ServiceUnknown",
         "The name org.freedesktop.UDisks2 was not provided by any .service files",
         "Unable to eject /dev/sdb: UDisks2 is not available on this system", Cause::other},
        {"unlock", "org.freedesktop.UDisks2.Error.Failed",
         "Error unlocking /dev/sdb: Failed to activate device: Operation not permitted",
         "The passphrase is wrong.", Cause::other},
        {"unlock", "org.freedesktop.UDisks2.Error.Failed",
         "Error unlocking /dev/sdb: Failed to activate device: Incorrect passphrase.",
         "The passphrase is wrong.", Cause::other},
        // The same words from another action are not about a passphrase.
        {"mount", "org.freedesktop.UDisks2.Error.Failed",
         "Error mounting /dev/sdb: Operation not permitted",
         "Unable to mount /dev/sdb: Operation not permitted", Cause::other},
        {"eject", "org.freedesktop.UDisks2.Error.Cancelled", "Job was cancelled",
         "Unable to eject /dev/sdb: the action was cancelled", Cause::other},
        {"eject", "org.freedesktop.UDisks2.Error.Failed", "", "Unable to eject /dev/sdb",
         Cause::other},
    };
    for (const auto& c : cases) {
        const QString reason =
            reasonForError({QString::fromLatin1(c.verb), QStringLiteral("/dev/sdb")},
                           QString::fromLatin1(c.name), QString::fromLatin1(c.message));
        EXPECT_EQ(reason, QString::fromLatin1(c.reason)) << c.name;
        // Some messages carry such a name in their own text, as the DeviceBusy and ServiceUnknown
        // rows do, so leaving out the name argument alone would not be enough.
        EXPECT_FALSE(reason.contains(QLatin1String("org.freedesktop"))) << c.name;
        EXPECT_FALSE(reason.contains(QLatin1Char('\n'))) << c.name;
        // Parses the line just produced, not the expected one from the table, so this covers the
        // whole way from D-Bus error to cause.
        EXPECT_EQ(DiskOperationError::causeOfReason(reason), c.cause) << c.name;
    }
}

// Which failures udisks-helper reports as busy (its own status, not words the caller reads).
TEST(UDisksReason, BusyIsTheDaemonsDeviceBusyOrUmountsOwnBusyLine)
{
    // The name is weighed before the text: DeviceBusy is enough even with an empty message, Failed
    // needs umount's words at the end of the line, and NotAuthorized stays false although its
    // message reads "target is busy".
    const struct {
        const char* name;
        // A closing full stop and newline do not hide the busy words, but text after them does: in
        // "/media/u/target is busy: not mounted." they belong to a path.
        const char* message;
        bool busy;
    } cases[] = {
        {"org.freedesktop.UDisks2.Error.DeviceBusy", "Error unmounting /dev/sdb: target is busy",
         true},
        {"org.freedesktop.UDisks2.Error.DeviceBusy", "", true},
        {"org.freedesktop.UDisks2.Error.Failed",
         "Error unmounting /dev/sdb: umount: /media/u/X: target is busy.\n", true},
        {"org.freedesktop.UDisks2.Error.Failed",
         "Error unmounting /dev/sdb: umount: /media/u/target is busy: not mounted.", false},
        {"org.freedesktop.UDisks2.Error.Failed", "Error mounting /dev/sdb: /media/busy: wrong fs",
         false},
        {"org.freedesktop.UDisks2.Error.NotAuthorized", "target is busy", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isBusyError(QString::fromLatin1(c.name), QString::fromLatin1(c.message)), c.busy)
            << c.message;
}

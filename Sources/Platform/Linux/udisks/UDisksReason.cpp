/*
 * Turns a failed UDisks2 call into the text shown to the user and decides whether the failure
 * means the device is in use. The error name is matched first, and the daemon's message is cleaned
 * and searched only when no earlier name has settled the wording. The busy test works on its own
 * from the untouched message, so its answer does not depend on the reason's text.
 */
#include "UDisksReason.h"

#include <QRegularExpression>

namespace vexa::udisks {

namespace {

bool isOneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

// The daemon's own words without a D-Bus error name in front ("GDBus.Error:<name>: ") and
// without its "Error unmounting /dev/loop3: " lead, which the reason says already.
QString plainMessage(const QString& message)
{
    static const QRegularExpression gdbusPrefix(QStringLiteral("^GDBus\\.Error:[\\w.-]+:\\s*"));
    // Anchored at the start, so it matches only once the GDBus prefix has been removed.
    static const QRegularExpression daemonLead(QStringLiteral("^Error [\\w -]+ \\S+:\\s*"));
    QString text = message.trimmed();
    text.remove(gdbusPrefix);
    text.remove(daemonLead);
    // Later lines are dropped here to keep the reason on one line.
    text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

bool isBusyError(const QString& name, const QString& message)
{
    if (name == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy"))
        return true;
    // The whole message is kept, as plainMessage would cut it to its first line while umount's
    // verdict stands at the end.
    const QString text = message.trimmed();
    return name == QLatin1String("org.freedesktop.UDisks2.Error.Failed") &&
           text.contains(QLatin1String("umount: ")) &&
           (text.endsWith(QLatin1String(": target is busy.")) ||
            text.endsWith(QLatin1String(": target is busy")));
}

QString reasonForError(const Attempt& attempt, const QString& name, const QString& message)
{
    const QString what = attempt.verb + QLatin1Char(' ') + attempt.device;
    if (isOneOf(name, {"org.freedesktop.UDisks2.Error.NotAuthorized",
                       "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                       "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
                       "org.freedesktop.PolicyKit1.Error.NotAuthorized",
                       "org.freedesktop.PolicyKit1.Error.Cancelled"}))
        return QStringLiteral("Not authorized to %1: no administrator approval was given")
            .arg(what);
    if (name == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy"))
        return QStringLiteral("Unable to %1: the device is busy").arg(what);
    if (isOneOf(name, {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
                       "org.freedesktop.DBus.Error.TimedOut"}))
        return QStringLiteral("Unable to %1: UDisks2 gave no answer in time").arg(what);
    if (isOneOf(name,
                {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NoServer",
                 "org.freedesktop.DBus.Error.Disconnected",
                 "org.freedesktop.DBus.Error.Spawn.ServiceNotFound",
                 "org.freedesktop.DBus.Error.FileNotFound"}))
        return QStringLiteral("Unable to %1: UDisks2 is not available on this system").arg(what);
    const QString plain = plainMessage(message);
    // No LUKS key slot opens with the passphrase: libblockdev says so or passes cryptsetup's
    // EPERM on; cryptsetup's own words say no key is available.
    if (attempt.verb == QLatin1String("unlock") &&
        (plain.contains(QLatin1String("Incorrect passphrase")) ||
         plain.contains(QLatin1String("Operation not permitted")) ||
         plain.contains(QLatin1String("No key available"))))
        return QString::fromUtf16(kWrongPassphrase);
    // Tested after the passphrase check, so an unlock whose message names a wrong passphrase is
    // reported as that even under this name.
    if (name == QLatin1String("org.freedesktop.UDisks2.Error.Cancelled"))
        return QStringLiteral("Unable to %1: the action was cancelled").arg(what);
    // Also reached when the message held nothing beyond the stripped leads.
    if (plain.isEmpty())
        return QStringLiteral("Unable to %1").arg(what);
    // Both values go in with one arg call, so a "%2" inside a device path is not taken for a
    // placeholder. "Error unmounting /dev/loop3: umount: /mnt: target is busy." ends as "Unable to
    // unmount /dev/loop3: umount: /mnt: target is busy".
    return QStringLiteral("Unable to %1: %2").arg(what, plain);
}

} // namespace vexa::udisks

/*
 * Records which process holds which file open on a volume, and decides which of these processes
 * must be left alone. The decision joins the pid, the lower-cased command name and, for a live
 * process, the kernel-thread flag from /proc. Names are compared with fixed lists that allow for
 * names cut short by the source they came from. The start time travels with a record in memory
 * only: JSON, equality and the hash leave it out.
 */
#include "Models/VolumeLockProcess.h"

#include <QFile>
#include <QJsonValue>
#include <cmath>
#include <unistd.h>
#include <utility>

namespace {

// The other desktop system's names, kept, and their Linux counterparts: the init and service
// manager, the X and Wayland display servers, the login managers and the system message bus.
const char* const kProtectedNames[] = {"kernel_task",
                                       "launchd",
                                       "windowserver",
                                       "loginwindow",
                                       "systemd",
                                       "xorg",
                                       "xwayland",
                                       "gnome-shell",
                                       "kwin_wayland",
                                       "weston",
                                       "gdm",
                                       "gdm3",
                                       "sddm",
                                       "lightdm",
                                       "dbus-daemon",
                                       "dbus-broker",
                                       "dbus-broker-launch"};

// lsof cuts command names to 9 characters unless asked otherwise; the kernel keeps 15 bytes of
// them (/proc/<pid>/comm), and a normal user cannot always read the executable that gives the
// whole name. A name of either length may be the start of a longer one.
bool isCutOf(const QString& name, QLatin1String whole)
{
    // Only the two cut lengths count, so a short name such as "dbus" is not taken for a protected
    // one. "gnome-she" (9) matches gnome-shell and "dbus-broker-lau" (15) matches
    // dbus-broker-launch. A full-length name is not a cut, so callers test for equality or a
    // prefix first.
    return (name.size() == 9 || name.size() == 15) && whole.size() > name.size() &&
           whole.startsWith(name);
}

// The Linux counterparts of the indexing, preview and file-manager daemons that keep a volume's
// files open: GNOME's and KDE's file indexers (by prefix: their names carry a version or a
// role), the desktops' thumbnailers and file managers.
const char* const kIndexerPrefixes[] = {"tracker-miner", "tracker-extract", "localsearch",
                                        "baloo_file", "tumblerd"};
const char* const kFileManagerNames[] = {"nautilus", "dolphin", "nemo", "thunar", "caja",
                                         "pcmanfm", "pcmanfm-qt"};

// Expects a lower-cased name. The prefix test covers names longer than the listed one, such as
// "tracker-miner-fs-3"; the cut test covers shorter ones, such as "tracker-m".
bool isLinuxIndexingOrPreviewDaemon(const QString& name)
{
    for (const char* candidate : kIndexerPrefixes) {
        const QLatin1String prefix(candidate);
        if (name.startsWith(prefix))
            return true;
        if (isCutOf(name, prefix))
            return true;
    }
    for (const char* candidate : kFileManagerNames)
        if (name == QLatin1String(candidate))
            return true;
    return name.contains(QLatin1String("thumbnailer"));
}

} // namespace

// Lower-casing first lets "Xorg" and "WindowServer" match the list, which must itself stay in
// lower case.
bool detail::isProtectedProcessName(const QString& processName)
{
    const QString name = processName.toLower();
    for (const char* candidate : kProtectedNames) {
        const QLatin1String protectedName(candidate);
        if (name == protectedName)
            return true;
        if (isCutOf(name, protectedName))
            return true;
    }
    return false;
}

// Gives nothing when the process has gone, the file cannot be opened or a needed number does not
// parse, so a caller never gets a half-read result.
std::optional<detail::ProcessStat> detail::readProcessStat(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    // The command stands in parentheses and may itself hold spaces and parentheses, so the last
    // ")" is the one that ends it: in "42 (a) b) S 1" the state is S. Splitting the whole line at
    // spaces would shift the later fields.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // The fields after the command, from field 3 (state) on: flags is field 9, the start
    // time field 22.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field n sits at index n - 3, so the start time, field 22, is index 19 and needs at least 20
    // entries.
    if (fields.size() < 20)
        return std::nullopt;
    bool flagsOk = false;
    bool startOk = false;
    ProcessStat stat;
    stat.flags = fields.at(6).toULongLong(&flagsOk);
    stat.startTime = fields.at(19).toULongLong(&startOk);
    if (!flagsOk || !startOk)
        return std::nullopt;
    if (!fields.at(0).isEmpty())
        stat.state = fields.at(0).at(0);
    return stat;
}

// Lets a caller that has already read the process's flags apply the rule without reading /proc
// again. Pids below 1 are included because kill() takes 0 and negative numbers as process groups.
bool detail::isProtectedSystemProcess(qint32 pid, const QString& processName, bool kernelThread)
{
    return pid < 2 || pid == static_cast<qint32>(::getpid()) || kernelThread ||
           isProtectedProcessName(processName);
}

VolumeLockProcess::VolumeLockProcess(qint32 pid, QString processName, QString executablePath,
                                     QString fileDescriptor, QString lockedPath, QString user,
                                     quint64 processStartTime)
    : pid(pid), processName(std::move(processName)), executablePath(std::move(executablePath)),
      fileDescriptor(std::move(fileDescriptor)), lockedPath(std::move(lockedPath)),
      user(std::move(user)), processStartTime(processStartTime)
{
}

// The descriptor keeps two openings of the same file by one process apart, as in
// "812-4r-/mnt/usb/a.txt" and "812-5w-/mnt/usb/a.txt".
QString VolumeLockProcess::id() const
{
    return QString::number(pid) + QLatin1Char('-') + fileDescriptor + QLatin1Char('-') + lockedPath;
}

// The tests that need no file access come first. The flag is read anew on each call, so it
// describes whatever process has the pid at that moment.
bool VolumeLockProcess::isProtectedSystemProcess() const
{
    if (pid < 2 || pid == static_cast<qint32>(::getpid()) ||
        detail::isProtectedProcessName(processName))
        return true;
    const auto stat = detail::readProcessStat(pid);
    // When the stat file cannot be read this gives false: the pid and name tests above have then
    // found nothing against the process.
    return stat && stat->isKernelThread();
}

bool VolumeLockProcess::isSpotlightOrPreviewDaemon() const
{
    // The names compared below are all lower case, so "Finder" and "QuickLookUIService" are
    // recognised only after this step.
    const QString name = processName.toLower();
    return name.startsWith(QLatin1String("mds")) || name.contains(QLatin1String("quicklook")) ||
           name == QLatin1String("finder") || name == QLatin1String("fseventsd") ||
           isLinuxIndexingOrPreviewDaemon(name);
}

QJsonObject VolumeLockProcess::toJson() const
{
    return QJsonObject{
        {QStringLiteral("pid"), pid},
        {QStringLiteral("processName"), processName},
        {QStringLiteral("executablePath"), executablePath},
        {QStringLiteral("fileDescriptor"), fileDescriptor},
        {QStringLiteral("lockedPath"), lockedPath},
        {QStringLiteral("user"), user},
    };
}

// The record comes back with a start time of 0, meaning unknown, because toJson does not write it.
std::optional<VolumeLockProcess> VolumeLockProcess::fromJson(const QJsonObject& object)
{
    const QJsonValue pid = object.value(QStringLiteral("pid"));
    // The order follows the constructor's parameters, since the texts are passed on by index at
    // the end.
    const QJsonValue texts[] = {
        object.value(QStringLiteral("processName")), object.value(QStringLiteral("executablePath")),
        object.value(QStringLiteral("fileDescriptor")), object.value(QStringLiteral("lockedPath")),
        object.value(QStringLiteral("user"))};
    if (!pid.isDouble())
        return std::nullopt;
    const double number = pid.toDouble();
    // Refuses fractions such as 12.5 and numbers outside 32 bits before the cast. Negative pids
    // are let through and count as protected.
    if (number != std::floor(number) || number < INT32_MIN || number > INT32_MAX)
        return std::nullopt;
    for (const QJsonValue& text : texts)
        if (!text.isString())
            return std::nullopt;
    return VolumeLockProcess(static_cast<qint32>(number), texts[0].toString(), texts[1].toString(),
                             texts[2].toString(), texts[3].toString(), texts[4].toString());
}

bool VolumeLockProcess::operator==(const VolumeLockProcess& other) const
{
    return pid == other.pid && processName == other.processName &&
           executablePath == other.executablePath && fileDescriptor == other.fileDescriptor &&
           lockedPath == other.lockedPath && user == other.user;
}

// Hashes exactly the fields that operator== compares; a field added here alone would give equal
// records different hashes.
size_t qHash(const VolumeLockProcess& process, size_t seed) noexcept
{
    return qHashMulti(seed, process.pid, process.processName, process.executablePath,
                      process.fileDescriptor, process.lockedPath, process.user);
}

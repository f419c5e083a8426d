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

// lsof cuts command names to this many characters unless asked otherwise.
constexpr qsizetype kLsofCommandWidth = 9;

constexpr quint64 kKernelThreadFlag = 0x00200000; // PF_KTHREAD

} // namespace

bool detail::isProtectedProcessName(const QString& processName)
{
    const QString name = processName.toLower();
    for (const char* candidate : kProtectedNames) {
        const QLatin1String protectedName(candidate);
        if (name == protectedName)
            return true;
        if (name.size() == kLsofCommandWidth && protectedName.size() > kLsofCommandWidth &&
            protectedName.startsWith(name))
            return true;
    }
    return false;
}

bool detail::isKernelThread(qint32 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return false;
    // After the command: state, ppid, pgrp, session, tty_nr, tpgid, flags.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 7)
        return false;
    bool ok = false;
    const quint64 flags = fields.at(6).toULongLong(&ok);
    return ok && (flags & kKernelThreadFlag);
}

VolumeLockProcess::VolumeLockProcess(qint32 pid, QString processName, QString executablePath,
                                     QString fileDescriptor, QString lockedPath, QString user,
                                     quint64 processStartTime)
    : pid(pid), processName(std::move(processName)), executablePath(std::move(executablePath)),
      fileDescriptor(std::move(fileDescriptor)), lockedPath(std::move(lockedPath)),
      user(std::move(user)), processStartTime(processStartTime)
{
}

QString VolumeLockProcess::id() const
{
    return QString::number(pid) + QLatin1Char('-') + fileDescriptor + QLatin1Char('-') + lockedPath;
}

bool VolumeLockProcess::isProtectedSystemProcess() const
{
    return pid < 2 || pid == static_cast<qint32>(::getpid()) ||
           detail::isProtectedProcessName(processName) || detail::isKernelThread(pid);
}

bool VolumeLockProcess::isSpotlightOrPreviewDaemon() const
{
    const QString name = processName.toLower();
    return name.startsWith(QLatin1String("mds")) || name.contains(QLatin1String("quicklook")) ||
           name == QLatin1String("finder") || name == QLatin1String("fseventsd");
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

std::optional<VolumeLockProcess> VolumeLockProcess::fromJson(const QJsonObject& object)
{
    const QJsonValue pid = object.value(QStringLiteral("pid"));
    const QJsonValue texts[] = {
        object.value(QStringLiteral("processName")), object.value(QStringLiteral("executablePath")),
        object.value(QStringLiteral("fileDescriptor")), object.value(QStringLiteral("lockedPath")),
        object.value(QStringLiteral("user"))};
    if (!pid.isDouble())
        return std::nullopt;
    const double number = pid.toDouble();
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

size_t qHash(const VolumeLockProcess& process, size_t seed) noexcept
{
    return qHashMulti(seed, process.pid, process.processName, process.executablePath,
                      process.fileDescriptor, process.lockedPath, process.user);
}

#include "UDisksBus.h"

#include "LoopDevices.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::udisks {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kManager = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kEncrypted = QStringLiteral("org.freedesktop.UDisks2.Encrypted");
const QString kLoop = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kPartitionTable = QStringLiteral("org.freedesktop.UDisks2.PartitionTable");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// How long a device just attached may take until udev has probed it and UDisks2 shows its
// file system or encrypted volume.
constexpr int kProbeWaitMs = 10000;
// How long a device node UDisks2 does not know yet may take to appear there.
constexpr int kNewDeviceWaitMs = 3000;
// How long an attach goes on trying when other programs keep taking the free loop device.
constexpr int kLoopRaceWaitMs = 15000;

// Options of every call: polkit may ask the person through the desktop's agent.
QVariantMap withAuthorization(QVariantMap options = {})
{
    options.insert(QStringLiteral("auth.no_user_interaction"), false);
    return options;
}

// A call's answer: its reply, or the reason it failed.
struct Reply {
    QDBusMessage message;
    QString reason;
    bool busy = false; // the daemon refused because the device is in use
    bool ok() const { return reason.isEmpty(); }
    QVariant first() const
    {
        return message.arguments().isEmpty() ? QVariant() : message.arguments().constFirst();
    }
};

Reply call(const Attempt& attempt, const QString& path, const QString& interface,
           const QString& method, const QVariantList& arguments)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {{}, reasonForError(attempt, bus.lastError().name(), bus.lastError().message())};
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    message.setInteractiveAuthorizationAllowed(true);
    QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return {reply, reasonForError(attempt, reply.errorName(), reply.errorMessage()),
                isBusyError(reply.errorName(), reply.errorMessage())};
    return {reply, {}};
}

Result failure(QString reason)
{
    return {false, std::move(reason)};
}

Result success(QString value = {})
{
    return {true, std::move(value)};
}

Result outcome(const Reply& reply)
{
    if (reply.ok())
        return success();
    Result failed = failure(reply.reason);
    failed.busy = reply.busy;
    return failed;
}

// The UDisks2 object of a device node, or empty with the reason. A device that appeared a moment
// ago may take UDisks2 a little while to know.
QString objectOf(const Attempt& attempt, const QString& device, QString* reason)
{
    const QVariantMap spec{{QStringLiteral("path"), device}};
    const QDeadlineTimer deadline(kNewDeviceWaitMs);
    for (;;) {
        const Reply reply = call(attempt, kManagerPath, kManager, QStringLiteral("ResolveDevice"),
                                 {spec, QVariantMap()});
        if (!reply.ok()) {
            *reason = reply.reason;
            return {};
        }
        const auto objects = qdbus_cast<QList<QDBusObjectPath>>(reply.first());
        if (!objects.isEmpty())
            return objects.constFirst().path();
        if (deadline.hasExpired()) {
            *reason = QStringLiteral("Unable to find disk for %1").arg(device);
            return {};
        }
        QThread::msleep(100);
    }
}

QVariant property(const QString& path, const QString& interface, const QString& name)
{
    const Reply reply = call({}, path, kProperties, QStringLiteral("Get"), {interface, name});
    if (!reply.ok())
        return {};
    return reply.first().value<QDBusVariant>().variant();
}

bool hasInterface(const QString& path, const QString& interface)
{
    return call({}, path, kProperties, QStringLiteral("GetAll"), {interface}).ok();
}

// The first of `interfaces` the object shows within `waitMs`, or empty.
QString awaitInterface(const QString& path, const QStringList& interfaces, int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        for (const QString& interface : interfaces)
            if (hasInterface(path, interface))
                return interface;
        if (deadline.hasExpired())
            return {};
        QThread::msleep(100);
    }
}

QString deviceNodeOf(const QString& path)
{
    QByteArray node = property(path, kBlock, QStringLiteral("Device")).toByteArray();
    while (node.endsWith('\0'))
        node.chop(1);
    return QString::fromUtf8(node);
}

QDBusObjectPath objectPathProperty(const QString& path, const QString& interface,
                                   const QString& name)
{
    return property(path, interface, name).value<QDBusObjectPath>();
}

bool isMounted(const QString& path)
{
    const QVariant points = property(path, kFilesystem, QStringLiteral("MountPoints"));
    return !qdbus_cast<QByteArrayList>(points).isEmpty();
}

Result mountObject(const Attempt& attempt, const QString& path, bool readOnly = false)
{
    if (awaitInterface(path, {kFilesystem}, kProbeWaitMs).isEmpty())
        return failure(
            QStringLiteral("Unable to %1 %2: no file system that can be mounted was found")
                .arg(attempt.verb, attempt.device));
    QVariantMap options;
    if (readOnly)
        options.insert(QStringLiteral("options"), QStringLiteral("ro"));
    const Reply reply =
        call(attempt, path, kFilesystem, QStringLiteral("Mount"), {withAuthorization(options)});
    if (!reply.ok())
        return failure(reply.reason);
    return success(reply.first().toString());
}

Result unmountObject(const Attempt& attempt, const QString& path)
{
    return outcome(
        call(attempt, path, kFilesystem, QStringLiteral("Unmount"), {withAuthorization()}));
}

// Unmounts a block object's file system and, for an unlocked encrypted volume, the file system
// inside it, then locks it.
Result closeObject(const Attempt& attempt, const QString& path)
{
    if (hasInterface(path, kEncrypted)) {
        const QDBusObjectPath clear =
            objectPathProperty(path, kEncrypted, QStringLiteral("CleartextDevice"));
        if (!clear.path().isEmpty() && clear.path() != QLatin1String("/")) {
            if (hasInterface(clear.path(), kFilesystem) && isMounted(clear.path())) {
                const Result r = unmountObject(attempt, clear.path());
                if (!r.ok)
                    return r;
            }
            const Reply locked =
                call(attempt, path, kEncrypted, QStringLiteral("Lock"), {withAuthorization()});
            if (!locked.ok())
                return failure(locked.reason);
        }
    }
    if (hasInterface(path, kFilesystem) && isMounted(path))
        return unmountObject(attempt, path);
    return success();
}

// Resolves the attempt's device to its UDisks2 object and goes on with `then`.
Result onObject(const Attempt& attempt, const std::function<Result(const QString&)>& then)
{
    QString reason;
    const QString path = objectOf(attempt, attempt.device, &reason);
    return path.isEmpty() ? failure(reason) : then(path);
}

Result goneFrom(const QString& device)
{
    return failure(
        QStringLiteral("Unable to find disk for %1: it carries another disk now").arg(device));
}

} // namespace

bool stillTheDisk(const QString& device, const QString& diskSequence)
{
    if (diskSequence.isEmpty())
        return true;
    // A partition's disk is the folder above it.
    QString disk = QFileInfo(QStringLiteral("/sys/class/block/") + QFileInfo(device).fileName())
                       .canonicalFilePath();
    if (disk.isEmpty())
        return false;
    if (QFileInfo::exists(disk + QStringLiteral("/partition")))
        disk = QFileInfo(disk).path();
    // An unbound loop device keeps its node and its last number.
    if (QFileInfo(disk).fileName().startsWith(QLatin1String("loop")) &&
        !QFileInfo::exists(disk + QStringLiteral("/loop/backing_file")))
        return false;
    QFile seq(disk + QStringLiteral("/diskseq"));
    return seq.open(QIODevice::ReadOnly) && seq.readAll().trimmed() == diskSequence.toLatin1();
}

Result mount(const QString& device, bool readOnly)
{
    const Attempt attempt{QStringLiteral("mount"), device};
    return onObject(attempt,
                    [&](const QString& path) { return mountObject(attempt, path, readOnly); });
}

Result unmount(const QString& device, const QString& diskSequence)
{
    const Attempt attempt{QStringLiteral("unmount"), device};
    if (!stillTheDisk(device, diskSequence))
        return goneFrom(device);
    return onObject(attempt, [&](const QString& path) {
        if (!stillTheDisk(device, diskSequence))
            return goneFrom(device);
        return unmountObject(attempt, path);
    });
}

Result powerOff(const QString& device)
{
    const Attempt attempt{QStringLiteral("eject"), device};
    return onObject(attempt, [&](const QString& path) {
        const QString drive = objectPathProperty(path, kBlock, QStringLiteral("Drive")).path();
        if (drive.isEmpty() || drive == QLatin1String("/"))
            return failure(
                QStringLiteral("Unable to eject %1: it has no drive that can be powered off")
                    .arg(device));
        return outcome(
            call(attempt, drive, kDrive, QStringLiteral("PowerOff"), {withAuthorization()}));
    });
}

// Whether a failed LoopSetup lost the race for a free loop device to another program (the
// daemon's own words; it runs in the C locale, as system services do).
bool isLostLoopRace(const QDBusMessage& error)
{
    return error.type() == QDBusMessage::ErrorMessage &&
           error.errorName() == QLatin1String("org.freedesktop.UDisks2.Error.Failed") &&
           error.errorMessage().contains(QLatin1String("Device or resource busy"));
}

Result loopSetup(const QString& file)
{
    const Attempt attempt{QStringLiteral("attach"), file};
    QVariantMap options;
    int fd = ::open(file.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(file.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        options.insert(QStringLiteral("read-only"), true);
    }
    if (fd < 0)
        return failure(QStringLiteral("Unable to attach %1: %2")
                           .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    const QDBusUnixFileDescriptor descriptor(fd); // keeps its own copy
    ::close(fd);
    // UDisks2 asks the kernel for a free loop device and then binds the file to it; another
    // program that takes the same device in between makes the bind fail with "busy", though
    // nothing is wrong with the file. Such a lost race is tried again for a while: where other
    // programs set up loop devices one after another (a build farm, a test run, a VM manager)
    // several tries in a row can lose, so the tries go on for some seconds, not a fixed count.
    Reply reply;
    const QDeadlineTimer giveUp(kLoopRaceWaitMs);
    for (int attempts = 0;; ++attempts) {
        reply = call(attempt, kManagerPath, kManager, QStringLiteral("LoopSetup"),
                     {QVariant::fromValue(descriptor), withAuthorization(options)});
        if (reply.ok() || giveUp.hasExpired() || !isLostLoopRace(reply.message))
            break;
        QThread::msleep(std::min(50 + 50 * attempts, 500));
    }
    if (!reply.ok())
        return failure(reply.reason);
    const QString node = deviceNodeOf(reply.first().value<QDBusObjectPath>().path());
    if (node.isEmpty())
        return failure(
            QStringLiteral("Unable to attach %1: the loop device did not appear").arg(file));
    return success(node);
}

Result loopDelete(const QString& device, const QString& diskSequence)
{
    const Attempt attempt{QStringLiteral("eject"), device};
    if (!stillTheDisk(device, diskSequence))
        return goneFrom(device);
    return onObject(attempt, [&](const QString& path) {
        // Resolving the node may have taken a while (this program's start, a daemon that had
        // not seen the device yet): look again before anything is closed.
        if (!stillTheDisk(device, diskSequence))
            return goneFrom(device);
        QStringList objects;
        if (hasInterface(path, kPartitionTable)) {
            const QVariant parts = property(path, kPartitionTable, QStringLiteral("Partitions"));
            for (const QDBusObjectPath& part : qdbus_cast<QList<QDBusObjectPath>>(parts))
                objects << part.path();
        }
        objects << path;
        for (const QString& object : std::as_const(objects)) {
            const Result closed = closeObject(attempt, object);
            if (!closed.ok)
                return closed;
        }
        if (!stillTheDisk(device, diskSequence))
            return goneFrom(device);
        return outcome(call(attempt, path, kLoop, QStringLiteral("Delete"), {withAuthorization()}));
    });
}

Result unlock(const QString& device, const QByteArray& passphrase)
{
    const Attempt attempt{QStringLiteral("unlock"), device};
    return onObject(attempt, [&](const QString& path) {
        if (awaitInterface(path, {kEncrypted}, kProbeWaitMs).isEmpty())
            return failure(
                QStringLiteral("Unable to unlock %1: it is not an encrypted volume").arg(device));
        const Reply reply = call(attempt, path, kEncrypted, QStringLiteral("Unlock"),
                                 {QString::fromUtf8(passphrase), withAuthorization()});
        if (!reply.ok())
            return failure(reply.reason);
        return success(deviceNodeOf(reply.first().value<QDBusObjectPath>().path()));
    });
}

Result lock(const QString& device)
{
    const Attempt attempt{QStringLiteral("lock"), device};
    return onObject(attempt, [&](const QString& path) {
        return outcome(
            call(attempt, path, kEncrypted, QStringLiteral("Lock"), {withAuthorization()}));
    });
}

Result format(const QString& device, const QString& type, const QString& label,
              const QByteArray& passphrase)
{
    const Attempt attempt{QStringLiteral("format"), device};
    QVariantMap options;
    if (!label.isEmpty())
        options.insert(QStringLiteral("label"), label);
    if (!passphrase.isEmpty()) {
        options.insert(QStringLiteral("encrypt.passphrase"), QString::fromUtf8(passphrase));
        options.insert(QStringLiteral("encrypt.type"), QStringLiteral("luks2"));
    }
    return onObject(attempt, [&](const QString& path) {
        return outcome(call(attempt, path, kBlock, QStringLiteral("Format"),
                            {type, withAuthorization(options)}));
    });
}

namespace {

// The loop device UDisks2 shows over the whole of `file` (the same file: same device and inode,
// whatever path named it), or empty.
QString existingLoopOf(const QString& file)
{
    struct stat wanted {};
    if (::stat(QFile::encodeName(file).constData(), &wanted) != 0)
        return {};
    for (const vexa::loops::LoopDevice& loop : vexa::loops::backedBy(wanted)) {
        // A loop device over only a part of the file (an offset) is another view of it.
        if (loop.offset != 0)
            continue;
        QString reason;
        const QString path = objectOf({}, QString::fromStdString(loop.node()), &reason);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

QString firstMountPoint(const QString& path)
{
    const QByteArrayList points =
        qdbus_cast<QByteArrayList>(property(path, kFilesystem, QStringLiteral("MountPoints")));
    if (points.isEmpty())
        return {};
    QByteArray point = points.constFirst();
    while (point.endsWith('\0'))
        point.chop(1);
    return QString::fromUtf8(point);
}

// The image is attached already (by this tool, another program or an earlier attach): its loop
// device is used as it is, never a second one over the same file, whose file system two drivers
// would then write unaware of each other. Reports where its file system is mounted; mounts it
// (unlocking it first when it is encrypted and locked) when it is not. Undoes only its own steps.
Result attachExistingImage(const QString& file, const QString& loopPath,
                           const QByteArray& passphrase)
{
    const Attempt attempt{QStringLiteral("attach"), file};
    const QString loop = deviceNodeOf(loopPath);
    const QString kind = awaitInterface(loopPath, {kFilesystem, kEncrypted}, kProbeWaitMs);
    if (kind.isEmpty())
        return failure(
            QStringLiteral("Unable to attach %1: no file system that can be mounted was found")
                .arg(file));
    if (kind == kFilesystem) {
        QString point = firstMountPoint(loopPath);
        if (point.isEmpty()) {
            const Result mounted = mountObject({QStringLiteral("mount"), loop}, loopPath);
            if (!mounted.ok)
                return mounted;
            point = mounted.value;
        }
        return success(loop + QStringLiteral("\t\t") + point + QLatin1Char('\n'));
    }
    QString clearPath =
        objectPathProperty(loopPath, kEncrypted, QStringLiteral("CleartextDevice")).path();
    bool unlockedHere = false;
    if (clearPath.isEmpty() || clearPath == QLatin1String("/")) {
        if (passphrase.isEmpty())
            return failure(
                QStringLiteral("this image is encrypted: a password is needed (-stdinpass)"));
        const Result clear = unlock(loop, passphrase);
        if (!clear.ok)
            return clear;
        QString reason;
        clearPath = objectOf(attempt, clear.value, &reason);
        if (clearPath.isEmpty()) {
            lock(loop);
            return failure(reason);
        }
        unlockedHere = true;
    }
    const QString clear = deviceNodeOf(clearPath);
    QString point = firstMountPoint(clearPath);
    if (point.isEmpty()) {
        const Result mounted = mountObject({QStringLiteral("mount"), clear}, clearPath);
        if (!mounted.ok) {
            if (unlockedHere)
                lock(loop);
            return mounted;
        }
        point = mounted.value;
    }
    return success(loop + QStringLiteral("\t\n") + clear + QStringLiteral("\t\t") + point +
                   QLatin1Char('\n'));
}

} // namespace

Result attachImage(const QString& file, const QByteArray& passphrase)
{
    const QString existing = existingLoopOf(file);
    if (!existing.isEmpty())
        return attachExistingImage(file, existing, passphrase);
    const Result loop = loopSetup(file);
    if (!loop.ok)
        return loop;
    const auto undo = [&](const QString& why) {
        loopDelete(loop.value);
        return failure(why);
    };
    const Attempt attempt{QStringLiteral("attach"), file};
    QString reason;
    const QString path = objectOf(attempt, loop.value, &reason);
    if (path.isEmpty())
        return undo(reason);
    const QString kind = awaitInterface(path, {kFilesystem, kEncrypted}, kProbeWaitMs);
    if (kind.isEmpty())
        return undo(
            QStringLiteral("Unable to attach %1: no file system that can be mounted was found")
                .arg(file));
    if (kind == kFilesystem) {
        const Result mounted = mountObject({QStringLiteral("mount"), loop.value}, path);
        if (!mounted.ok)
            return undo(mounted.value);
        return success(loop.value + QStringLiteral("\t\t") + mounted.value + QLatin1Char('\n'));
    }
    if (passphrase.isEmpty())
        return undo(QStringLiteral("this image is encrypted: a password is needed (-stdinpass)"));
    const Result clear = unlock(loop.value, passphrase);
    if (!clear.ok)
        return undo(clear.value);
    QString clearReason;
    const QString clearPath = objectOf(attempt, clear.value, &clearReason);
    if (clearPath.isEmpty())
        return undo(clearReason);
    const Result mounted = mountObject({QStringLiteral("mount"), clear.value}, clearPath);
    if (!mounted.ok)
        return undo(mounted.value);
    return success(loop.value + QStringLiteral("\t\n") + clear.value + QStringLiteral("\t\t") +
                   mounted.value + QLatin1Char('\n'));
}

} // namespace vexa::udisks

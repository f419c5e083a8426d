#include "App/DiskHotplugWatcher.h"

#include "diskutil/ListedDiskName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace {

// The longest a burst of events holds its one signal back.
constexpr int maxDelayMs = 1000;

const QString sysBlock = QStringLiteral("/sys/class/block");

QByteArray text(const char* value)
{
    return value ? QByteArray(value) : QByteArray();
}

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096).trimmed() : QByteArray();
}

} // namespace

QByteArray DiskHotplugWatcher::diskName(const Event& event)
{
    // A partition's folder lies in its disk's: /devices/…/block/sdb/sdb1.
    const QList<QByteArray> parts = event.devPath.split('/');
    if (event.devType == "partition" && parts.size() >= 2)
        return parts[parts.size() - 2];
    return parts.last();
}

DiskHotplugWatcher::Concern
DiskHotplugWatcher::concern(const Event& event, const std::optional<QSet<QByteArray>>& listedDisks)
{
    if (event.action != "add" && event.action != "remove" && event.action != "change")
        return Concern::none;
    const QByteArray disk = diskName(event);
    if (disk.isEmpty() || !diskutil::listedDiskName(std::string_view(disk.data(), disk.size())))
        return Concern::none;
    if (listedDisks && listedDisks->contains(disk))
        return Concern::list;
    if (!disk.startsWith("loop"))
        return Concern::list;
    // The kernel makes a loop device without a backing file and removes one only once it has
    // none: its attaching and detaching come as changes.
    if (event.devType != "partition" && event.action != "change")
        return Concern::none;
    return listedDisks ? Concern::loopAttached : Concern::list;
}

bool DiskHotplugWatcher::loopIsListable(const QString& sysBlock, const QByteArray& name)
{
    const QString folder = sysBlock + QLatin1Char('/') + QString::fromLatin1(name);
    if (readSmallFile(folder + QStringLiteral("/loop/backing_file")).isEmpty())
        return false;
    const QByteArray size = readSmallFile(folder + QStringLiteral("/size"));
    return !size.isEmpty() && size != "0";
}

DiskHotplugWatcher::DiskHotplugWatcher(QObject* parent, int settleMs) : QObject(parent)
{
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(settleMs);
    connect(&settleTimer_, &QTimer::timeout, this, &DiskHotplugWatcher::emitBurst);
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setInterval(maxDelayMs);
    connect(&deadlineTimer_, &QTimer::timeout, this, &DiskHotplugWatcher::emitBurst);

    udev_ = udev_new();
    if (!udev_)
        return;
    // udev's events come after its rules ran; without the daemon there are only the kernel's.
    const bool daemonRuns = ::access("/run/udev/control", F_OK) == 0;
    monitor_ = udev_monitor_new_from_netlink(udev_, daemonRuns ? "udev" : "kernel");
    if (!monitor_ ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
        return;
    const int fd = udev_monitor_get_fd(monitor_);
    if (fd < 0)
        return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DiskHotplugWatcher::readEvents);
    if (daemonRuns)
        return;
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0)
        return;
    nodeNotifier_ = new QSocketNotifier(inotifyFd_, QSocketNotifier::Read, this);
    connect(nodeNotifier_, &QSocketNotifier::activated, this, &DiskHotplugWatcher::readNodeEvents);
    watchNodes();
}

DiskHotplugWatcher::~DiskHotplugWatcher()
{
    delete notifier_;
    delete nodeNotifier_;
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

void DiskHotplugWatcher::setListedDisks(std::optional<QSet<QByteArray>> kernelNames)
{
    listedDisks_ = std::move(kernelNames);
}

void DiskHotplugWatcher::readEvents()
{
    // The socket does not block: take every event that is waiting.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const Event event{text(udev_device_get_action(device)),
                          text(udev_device_get_devpath(device)),
                          text(udev_device_get_devtype(device))};
        // A new node is watched from its start (the kernel made it before telling).
        if (inotifyFd_ >= 0 && event.action == "add")
            watchNode(text(udev_device_get_devnode(device)), event);
        udev_device_unref(device);
        noteEvent(event);
    }
}

void DiskHotplugWatcher::watchNodes()
{
    const QStringList names = QDir(sysBlock).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString folder = sysBlock + QLatin1Char('/') + name;
        const QString devPath = QFileInfo(folder).canonicalFilePath().mid(4); // after /sys
        const bool partition = QFileInfo::exists(folder + QStringLiteral("/partition"));
        watchNode(QFile::encodeName(QStringLiteral("/dev/") + name),
                  Event{"change", QFile::encodeName(devPath), partition ? "partition" : "disk"});
    }
}

void DiskHotplugWatcher::watchNode(const QByteArray& node, const Event& event)
{
    // Nodes of devices that are never listed are left alone.
    const QByteArray disk = diskName(event);
    if (node.isEmpty() || !diskutil::listedDiskName(std::string_view(disk.data(), disk.size())))
        return;
    // Watches are kept per inode: a node watched again keeps its watch, and the watch of a node
    // that went away ends by itself (IN_IGNORED).
    const int watch = ::inotify_add_watch(inotifyFd_, node.constData(), IN_CLOSE_WRITE);
    if (watch >= 0)
        watchedNodes_.insert(watch, Event{"change", event.devPath, event.devType});
}

void DiskHotplugWatcher::readNodeEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            const auto node = watchedNodes_.constFind(event->wd);
            if (node == watchedNodes_.cend())
                continue;
            if (event->mask & IN_IGNORED)
                watchedNodes_.erase(node);
            else if (event->mask & IN_CLOSE_WRITE)
                noteEvent(*node);
        }
    }
}

void DiskHotplugWatcher::noteEvent(const Event& event)
{
    switch (concern(event, listedDisks_)) {
    case Concern::none:
        return;
    case Concern::list:
        burstConcernsList_ = true;
        break;
    case Concern::loopAttached:
        burstLoops_.insert(diskName(event));
        break;
    }
    settleTimer_.start();
    if (!deadlineTimer_.isActive())
        deadlineTimer_.start();
}

void DiskHotplugWatcher::emitBurst()
{
    settleTimer_.stop();
    deadlineTimer_.stop();
    bool concernsList = std::exchange(burstConcernsList_, false);
    const QSet<QByteArray> loops = std::exchange(burstLoops_, {});
    // A loop disk another program attached and detached again within the burst is not listed
    // and will not be: one look at the loop settles it. Without a list (a scan began during the
    // burst) every one counts.
    for (auto loop = loops.cbegin(); !concernsList && loop != loops.cend(); ++loop)
        concernsList =
            !listedDisks_ || listedDisks_->contains(*loop) || loopIsListable(sysBlock, *loop);
    if (concernsList)
        Q_EMIT devicesChanged();
}

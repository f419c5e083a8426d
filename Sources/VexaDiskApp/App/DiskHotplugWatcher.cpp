#include "App/DiskHotplugWatcher.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <cstring>
#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The longest a burst of events holds its one signal back.
constexpr int maxDelayMs = 1000;

} // namespace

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

void DiskHotplugWatcher::readEvents()
{
    bool relevant = false;
    bool nodesChanged = false;
    // The socket does not block: take every event that is waiting.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        const bool added = action && std::strcmp(action, "add") == 0;
        const bool removed = action && std::strcmp(action, "remove") == 0;
        if (added || removed || (action && std::strcmp(action, "change") == 0))
            relevant = true;
        nodesChanged = nodesChanged || added || removed;
        udev_device_unref(device);
    }
    if (nodesChanged && inotifyFd_ >= 0)
        watchNodes();
    if (relevant)
        noteChange();
}

void DiskHotplugWatcher::watchNodes()
{
    // Watches are kept per inode: a node watched again keeps its watch, and the watch of a
    // node that went away ends by itself.
    const QStringList names =
        QDir(QStringLiteral("/sys/class/block")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QByteArray node = QFile::encodeName(QStringLiteral("/dev/") + name);
        ::inotify_add_watch(inotifyFd_, node.constData(), IN_CLOSE_WRITE);
    }
}

void DiskHotplugWatcher::readNodeEvents()
{
    alignas(inotify_event) char buffer[4096];
    bool written = false;
    for (;;) {
        const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            written = written || (event->mask & IN_CLOSE_WRITE);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (written)
        noteChange();
}

void DiskHotplugWatcher::noteChange()
{
    settleTimer_.start();
    if (!deadlineTimer_.isActive())
        deadlineTimer_.start();
}

void DiskHotplugWatcher::emitBurst()
{
    settleTimer_.stop();
    deadlineTimer_.stop();
    Q_EMIT devicesChanged();
}

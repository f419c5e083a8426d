#include "App/DiskHotplugWatcher.h"

#include <QSocketNotifier>
#include <cstring>
#include <libudev.h>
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
}

DiskHotplugWatcher::~DiskHotplugWatcher()
{
    delete notifier_;
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

void DiskHotplugWatcher::readEvents()
{
    bool relevant = false;
    // The socket does not block: take every event that is waiting.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(device);
        if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 ||
                       std::strcmp(action, "change") == 0))
            relevant = true;
        udev_device_unref(device);
    }
    if (!relevant)
        return;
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

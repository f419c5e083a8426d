#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Tells when a block device came, went or changed (a drive plugged in or pulled, a medium
// inserted, a file system made or relabelled), from the device events of libudev: udev's own
// events where the udev daemon runs (its database is then up to date), else the kernel's.
// The kernel tells nothing when a program writes to a device (mkfs, a relabel); the udev
// daemon watches the device nodes for that and sends a change. Without the daemon this watcher
// watches the nodes itself (inotify, a node closed after writing).
//
// Events close together (a disk and each of its partitions) come out as one devicesChanged(),
// `settleMs` after the last of them, and never later than a second after the first.
class DiskHotplugWatcher : public QObject {
    Q_OBJECT
public:
    explicit DiskHotplugWatcher(QObject* parent = nullptr, int settleMs = 250);
    ~DiskHotplugWatcher() override;

    // False when no event source could be opened (no netlink here): nothing will be told.
    bool isWatching() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void devicesChanged();

private:
    void readEvents();
    void readNodeEvents();
    void watchNodes();
    void noteChange();
    void emitBurst();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    int inotifyFd_ = -1; // the device nodes, without the udev daemon
    QSocketNotifier* nodeNotifier_ = nullptr;
    QTimer settleTimer_;
    QTimer deadlineTimer_;
};

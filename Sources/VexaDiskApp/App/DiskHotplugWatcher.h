#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <optional>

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
// Only events that can change the disks listed count (see concern): other programs' devices
// that are never listed (device mapper, RAM disks) or not listed now (a loop device made
// without a backing file, or attached and detached again before the burst is over) cost the
// reading of their event and no scan.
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

    // The kernel names of the disks listed now (sdb, loop3), or nothing while that is not known
    // (before the first scan, or while a scan runs): then every event of a disk that can be
    // listed counts.
    void setListedDisks(std::optional<QSet<QByteArray>> kernelNames);

    // One device event: its action (add, remove, change; a node closed after writing is a
    // change), its path below /sys and its type (disk or partition).
    struct Event {
        QByteArray action;
        QByteArray devPath;
        QByteArray devType;
    };
    enum class Concern {
        none,         // it cannot change the list
        list,         // it can
        loopAttached, // a loop disk the list lacks: it can if the loop is attached once the
                      // burst is over (a scan would then list it)
    };
    static Concern concern(const Event& event, const std::optional<QSet<QByteArray>>& listedDisks);
    // The kernel name of the whole disk an event is about (sdb for /…/block/sdb/sdb1).
    static QByteArray diskName(const Event& event);
    // True when the loop device `name` under `sysBlock` (/sys/class/block) has what the disk
    // tool lists: a backing file and a size.
    static bool loopIsListable(const QString& sysBlock, const QByteArray& name);

Q_SIGNALS:
    void devicesChanged();

private:
    void readEvents();
    void readNodeEvents();
    void watchNodes();
    void watchNode(const QByteArray& node, const Event& event);
    void noteEvent(const Event& event);
    void emitBurst();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    int inotifyFd_ = -1; // the device nodes, without the udev daemon
    QSocketNotifier* nodeNotifier_ = nullptr;
    QHash<int, Event> watchedNodes_; // by watch: what a write to the node is about
    QTimer settleTimer_;
    QTimer deadlineTimer_;
    std::optional<QSet<QByteArray>> listedDisks_;
    bool burstConcernsList_ = false;
    QSet<QByteArray> burstLoops_; // loop disks the list lacked, to be looked at
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

struct PhysicalDiskInfo;

class QSocketNotifier;

// Tells when a volume was mounted, unmounted or moved, by watching the kernel's mount table of
// this process (/proc/self/mountinfo). The kernel flags a change of the table as a priority
// event on the open file (poll's POLLPRI), which a socket notifier receives without polling.
// Where that is not at hand (the file cannot be opened or is no kernel table, the notifier
// cannot watch it, or the caller asks for it), the table is read every `pollIntervalMs` and
// compared with the last reading.
//
// Changes close together (a desktop mounting every partition of a new disk) come out as one
// volumesChanged(), shortly after the last of them, and only when they can change what a disk
// scan shows (see concernsDisks): mounts with no block device behind them (tmpfs, proc, cgroup,
// overlay, network and plain FUSE file systems), which desktops make all the time, and further
// mounts of a volume that is already mounted say nothing.
class DiskMountTableWatcher : public QObject {
    Q_OBJECT
public:
    enum class Mode { automatic, polling };

    explicit DiskMountTableWatcher(QObject* parent = nullptr)
        : DiskMountTableWatcher(QStringLiteral("/proc/self/mountinfo"), Mode::automatic, 2000,
                                parent)
    {
    }
    DiskMountTableWatcher(const QString& mountTablePath, Mode mode, int pollIntervalMs,
                          QObject* parent = nullptr);
    ~DiskMountTableWatcher() override;

    // True when changes arrive as priority events; false while the table is polled.
    bool usesPriorityEvents() const { return notifier_ != nullptr; }

    // True when going from the mount table `before` to `after` (two readings of a mountinfo
    // table) can change what a disk scan reports. A scan shows, for each mounted block device
    // (and FUSE block device such as ntfs-3g), one mount: the first that mounts the whole file
    // system, else the first of a subtree; with its mount point, file system and whether it is
    // read-only. Only a change of that answers true.
    static bool concernsDisks(const QByteArray& before, const QByteArray& after);

    // A listed volume that no mount of this table shows, whose file system sysfs tells alive or
    // not in every mount namespace at once (its folder there), and whether it lived when listed.
    struct ListedLife {
        QByteArray folder;
        bool alive = false;
        bool operator==(const ListedLife&) const = default;
    };
    // The volumes of `disks` (a scan) that this table does not show mounted and whose file
    // systems sysfs tells alive or not: a file system mounted or unmounted in another mount
    // namespace changes no table this process can watch, and no device event comes of it.
    static QList<ListedLife> listedLives(const QList<PhysicalDiskInfo>& disks);
    // Watches `lives` (listedLives of the last scan): a file system that has come alive or gone
    // since is told as volumesChanged(), looked at every `pollIntervalMs` while there are any.
    void setListedLives(QList<ListedLife> lives);

Q_SIGNALS:
    void volumesChanged();

private:
    void startPolling();
    void poll();
    // Reads the table after changes settled; signals when they concern a disk.
    void compareWithLastTable();
    QByteArray readTable() const;
    void lookAtLives();

    QString path_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer pollTimer_;
    QTimer settleTimer_;
    QByteArray polledTable_; // the last reading of the poll timer
    QByteArray lastTable_;   // the reading the last change was judged against
    QList<ListedLife> lives_;
    QTimer livesTimer_;
};

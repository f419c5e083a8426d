#include "App/DiskMountTableWatcher.h"

#include "FileSystemLife.h"
#include "Models/PhysicalDiskInfo.h"

#include <QFile>
#include <QSocketNotifier>
#include <fcntl.h>
#include <linux/magic.h>
#include <map>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// How long the table must stay quiet before the change is judged.
constexpr int settleMs = 150;

// The mount a disk scan reports for one device. Texts stay as the table escapes them.
struct ReportedMount {
    QByteArray mountPoint;
    QByteArray fileSystem;
    bool readOnly = false;
    bool wholeFileSystem = false; // not a bind mount of a subtree
    bool operator==(const ReportedMount&) const = default;
};

bool hasOption(const QByteArray& options, const char* option)
{
    return options.split(',').contains(option);
}

// The mount reported for each device with a disk behind it, by device: its major:minor, or for
// file systems the kernel numbers anonymously (FUSE block devices, btrfs) the node it names.
std::map<QByteArray, ReportedMount> reportedMounts(const QByteArray& table)
{
    std::map<QByteArray, ReportedMount> mounts;
    for (const QByteArray& line : table.split('\n')) {
        // id parent major:minor root mount-point options [optional fields...] - type source
        // super-options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-", 6);
        if (dash < 0 || dash + 2 >= fields.size())
            continue;
        const QList<QByteArray> number = fields[2].split(':');
        bool isNumber = false;
        const uint majorNumber = number.size() == 2 ? number[0].toUInt(&isNumber) : 0;
        if (!isNumber)
            continue;
        const QByteArray& fileSystem = fields[dash + 1];
        const QByteArray& source = fields[dash + 2];
        QByteArray device;
        if (majorNumber != 0)
            device = fields[2];
        else if (fileSystem == "fuseblk" || source.startsWith("/dev/"))
            device = "node " + source;
        else
            continue; // tmpfs, proc, cgroup, overlay, network and plain FUSE file systems
        // Read-only for this mount, or for the file system under all its mounts.
        const bool readOnly = hasOption(fields[5], "ro") ||
                              (dash + 3 < fields.size() && hasOption(fields[dash + 3], "ro"));
        const ReportedMount mount{fields[4], fileSystem, readOnly, fields[3] == "/"};
        // The first mount of the whole file system, else the first of a subtree.
        const auto [known, isNew] = mounts.try_emplace(device, mount);
        if (!isNew && mount.wholeFileSystem && !known->second.wholeFileSystem)
            known->second = mount;
    }
    return mounts;
}

} // namespace

bool DiskMountTableWatcher::concernsDisks(const QByteArray& before, const QByteArray& after)
{
    return reportedMounts(before) != reportedMounts(after);
}

DiskMountTableWatcher::DiskMountTableWatcher(const QString& mountTablePath, Mode mode,
                                             int pollIntervalMs, QObject* parent)
    : QObject(parent), path_(mountTablePath)
{
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(settleMs);
    connect(&settleTimer_, &QTimer::timeout, this, &DiskMountTableWatcher::compareWithLastTable);
    pollTimer_.setInterval(pollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &DiskMountTableWatcher::poll);
    livesTimer_.setInterval(pollIntervalMs);
    connect(&livesTimer_, &QTimer::timeout, this, &DiskMountTableWatcher::lookAtLives);

    if (mode == Mode::automatic)
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    // Read once the file is open: the kernel flags on it every change made after its opening.
    lastTable_ = readTable();
    if (fd_ >= 0) {
        // Only the kernel's own tables (procfs) flag their changes; any other file is polled.
        struct statfs fs = {};
        if (::fstatfs(fd_, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
            if (notifier_->isValid()) {
                // Polling the file clears the kernel's flag: each change arrives once.
                connect(notifier_, &QSocketNotifier::activated, this,
                        [this] { settleTimer_.start(); });
                return;
            }
            delete notifier_;
            notifier_ = nullptr;
        }
        ::close(fd_);
        fd_ = -1;
    }
    startPolling();
}

DiskMountTableWatcher::~DiskMountTableWatcher()
{
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

void DiskMountTableWatcher::startPolling()
{
    polledTable_ = lastTable_;
    pollTimer_.start();
}

void DiskMountTableWatcher::poll()
{
    QByteArray table = readTable();
    if (table != polledTable_) {
        polledTable_ = std::move(table);
        settleTimer_.start();
    }
}

void DiskMountTableWatcher::compareWithLastTable()
{
    QByteArray table = readTable();
    const bool changed = concernsDisks(lastTable_, table);
    lastTable_ = std::move(table);
    if (changed)
        Q_EMIT volumesChanged();
}

QByteArray DiskMountTableWatcher::readTable() const
{
    // The kernel's tables have no size: read to the end.
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QList<DiskMountTableWatcher::ListedLife>
DiskMountTableWatcher::listedLives(const QList<PhysicalDiskInfo>& disks)
{
    QList<ListedLife> lives;
    for (const PhysicalDiskInfo& disk : disks)
        for (const DiskVolumeInfo& volume : disk.volumes) {
            if (volume.isMounted || !volume.deviceNode ||
                !volume.deviceNode->startsWith(QLatin1String("/dev/")))
                continue;
            const std::string folder =
                vexa::mounts::lifeFolder(volume.fileSystemRaw.toLower().toStdString(),
                                         volume.deviceNode->mid(5).toStdString(),
                                         volume.uuid.value_or(QString()).toStdString());
            if (folder.empty())
                continue;
            // Alive as listed: mounted elsewhere, or still being unmounted.
            lives.append({QByteArray::fromStdString(folder),
                          volume.mountedElsewhereAt.has_value() || volume.isUnmounting});
        }
    return lives;
}

void DiskMountTableWatcher::setListedLives(QList<ListedLife> lives)
{
    lives_ = std::move(lives);
    if (lives_.isEmpty())
        livesTimer_.stop();
    else if (!livesTimer_.isActive())
        livesTimer_.start();
}

void DiskMountTableWatcher::lookAtLives()
{
    bool changed = false;
    for (ListedLife& life : lives_) {
        struct stat st {};
        const bool alive = ::stat(life.folder.constData(), &st) == 0;
        changed = changed || alive != life.alive;
        life.alive = alive; // told once, until the next scan says otherwise
    }
    if (changed)
        Q_EMIT volumesChanged();
}

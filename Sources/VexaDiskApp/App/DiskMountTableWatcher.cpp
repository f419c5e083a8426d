#include "App/DiskMountTableWatcher.h"

#include <QFile>
#include <QSocketNotifier>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// How long the table must stay quiet before one volumesChanged() goes out.
constexpr int settleMs = 150;

} // namespace

DiskMountTableWatcher::DiskMountTableWatcher(const QString& mountTablePath, Mode mode,
                                             int pollIntervalMs, QObject* parent)
    : QObject(parent), path_(mountTablePath)
{
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(settleMs);
    connect(&settleTimer_, &QTimer::timeout, this, &DiskMountTableWatcher::volumesChanged);
    pollTimer_.setInterval(pollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &DiskMountTableWatcher::poll);

    if (mode == Mode::automatic) {
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
        // Only the kernel's own tables (procfs) flag their changes; any other file is polled.
        struct statfs fs = {};
        if (fd_ >= 0 && ::fstatfs(fd_, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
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
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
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
    lastTable_ = readTable();
    pollTimer_.start();
}

void DiskMountTableWatcher::poll()
{
    QByteArray table = readTable();
    if (table != lastTable_) {
        lastTable_ = std::move(table);
        settleTimer_.start();
    }
}

QByteArray DiskMountTableWatcher::readTable() const
{
    // The kernel's tables have no size: read to the end.
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

#include "Engine/DiskBenchmarkEngine.h"

#include "Localization/VexaText.h"
#include "Models/DiskOperationError.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaPathBytes.h"
#include "Utilities/VexaPosixError.h"
#include "Utilities/VexaShownText.h"

#include "MountInfo.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr qint64 kBlockSize = 1 << 20; // 1 MiB
constexpr qint64 kRandomSize = 4096;
constexpr double kMB = 1048576.0;

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<quint8, FreeDeleter>;

AlignedBuffer alignedBlock()
{
    auto* p = static_cast<quint8*>(std::aligned_alloc(4096, kBlockSize));
    if (!p)
        throw std::bad_alloc();
    std::fill_n(p, kBlockSize, 0);
    return AlignedBuffer(p);
}

// The name of a test file where the file system has no unnamed files: kNamePrefix, a UUID in
// its 36-character upper-case form, kNameSuffix.
constexpr char kNamePrefix[] = ".vexadisk-bench-";
constexpr char kNameSuffix[] = ".tmp";

bool isBenchmarkFileName(const char* name)
{
    const std::size_t prefix = sizeof kNamePrefix - 1, suffix = sizeof kNameSuffix - 1;
    if (std::strlen(name) != prefix + 36 + suffix || std::strncmp(name, kNamePrefix, prefix) != 0 ||
        std::strcmp(name + prefix + 36, kNameSuffix) != 0)
        return false;
    for (int i = 0; i < 36; ++i) {
        const char c = name[prefix + std::size_t(i)];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Removes the named test files in `folder` that no run uses any more: left by a run that was
// killed, crashed or lost its power. A run holds its named file locked (flock) while it lasts.
void removeStaleBenchmarkFiles(const QByteArray& folder)
{
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!isBenchmarkFileName(entry->d_name))
            continue;
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// The test file: closed, and removed when it has a name, on every way out once it exists.
// Where the file system can make one (ext4, XFS, Btrfs, tmpfs), it is an unnamed file: nothing
// of it outlives the run however the run ends, a kill or a power cut included. Elsewhere (FAT,
// exFAT, some FUSE) it is a hidden file named `name`, which a run that could not remove it
// (killed, crashed, cut off) leaves behind for the next run in the folder to remove.
class BenchmarkFile {
public:
    BenchmarkFile(QByteArray folder, QByteArray name)
        : folder_(std::move(folder)), name_(std::move(name))
    {
    }
    ~BenchmarkFile()
    {
        if (fd_ >= 0) {
            // Removed while still locked: a cleanup by another run does not race it.
            if (!path_.isEmpty())
                ::unlink(path_.constData());
            ::close(fd_);
        }
    }
    BenchmarkFile(const BenchmarkFile&) = delete;
    BenchmarkFile& operator=(const BenchmarkFile&) = delete;

    // A new file only: never follows a link, never opens what is already there.
    void create()
    {
        fd_ = ::open(folder_.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // No unnamed files on this file system (EOPNOTSUPP), or in this kernel (EISDIR).
        if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
            removeStaleBenchmarkFiles(folder_);
            const QByteArray path = folder_ + '/' + name_;
            fd_ =
                ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                path_ = path;
                ::flock(fd_, LOCK_EX | LOCK_NB);
            }
        }
        if (fd_ < 0)
            throw VexaPosixError(errno);
        // Direct I/O bypasses the page cache. File systems without it (tmpfs, some FUSE) get
        // buffered I/O with the cache dropped around every phase instead.
        const int flags = ::fcntl(fd_, F_GETFL);
        direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
    }

    int fd() const { return fd_; }
    bool isDirect() const { return direct_; }

    // A file system may accept O_DIRECT on the descriptor and still refuse it per request.
    void leaveDirectMode()
    {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
        direct_ = false;
    }

    // Drops the file's pages from the cache when they could not be bypassed.
    void dropCache() const
    {
        if (!direct_)
            ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    }

    // Writes all `size` bytes at the current position; false (errno set) when it cannot.
    bool writeAll(const quint8* data, qint64 size)
    {
        return transferAll(size, ENOSPC,
                           [&](qint64 done) { return ::write(fd_, data + done, size - done); });
    }

    // Reads up to `size` bytes at the current position: the count (0 at the end of the file),
    // or -1 with errno set.
    ssize_t readSome(quint8* data, qint64 size)
    {
        for (;;) {
            const ssize_t n = ::read(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EINVAL && direct_) {
                leaveDirectMode();
                continue;
            }
            return n;
        }
    }

    // Writes one 4 KiB block at `offset`; false (errno set) when it cannot be stored whole.
    bool positionedWrite(const quint8* data, qint64 offset)
    {
        return transferAll(kRandomSize, ENOSPC, [&](qint64 done) {
            return ::pwrite(fd_, data + done, kRandomSize - done, offset + done);
        });
    }

    // Reads one 4 KiB block at `offset`; false (errno set) when it cannot be read whole. The
    // offsets all lie inside the written file, so an early end of it is an I/O fault too.
    bool positionedRead(quint8* data, qint64 offset)
    {
        return transferAll(kRandomSize, EIO, [&](qint64 done) {
            return ::pread(fd_, data + done, kRandomSize - done, offset + done);
        });
    }

    // Flushes the file's data and metadata to permanent storage; false (errno set) when the
    // device could not take them.
    bool flush() const
    {
        for (;;) {
            if (::fsync(fd_) == 0)
                return true;
            if (errno != EINTR)
                return false;
        }
    }

private:
    // Moves all `size` bytes, `step(done)` moving some of what is left after the first `done`;
    // false (errno set) when it cannot. A step that moves nothing ends it with `noProgressErrno`.
    // Direct I/O refused for the first piece falls back to buffered I/O.
    template <typename Step> bool transferAll(qint64 size, int noProgressErrno, Step step)
    {
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = step(done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EINVAL && direct_ && done == 0) {
                leaveDirectMode();
                continue;
            }
            if (n < 0)
                return false;
            if (n == 0) {
                errno = noProgressErrno;
                return false;
            }
            done += n;
        }
        return true;
    }

    QByteArray folder_;
    QByteArray name_;
    QByteArray path_; // of a named file
    int fd_ = -1;
    bool direct_ = false;
};

void logCacheFallback(const QString& folder)
{
    VexaAppLogger::shared(QStringLiteral("VexaDisk"))
        .info(QStringLiteral("Direct I/O refused in %1; the speed test uses buffered I/O and "
                             "drops the file's cached pages after each phase")
                  .arg(folder),
              QStringLiteral("benchmark"));
}

// Keeps a run on the volume it is to measure (DiskBenchmarkVolume): the folder, and the test
// file once it exists, must be reached through a mount at the volume's mount point made from the
// volume's device, and after the first check through that very mount. Without a volume every
// check passes.
class VolumeGuard {
public:
    VolumeGuard(const std::optional<DiskBenchmarkVolume>& volume, QByteArray folder)
        : volume_(volume), folder_(std::move(folder))
    {
        if (volume_) {
            mountPoint_ = detail::encodeUtf8Losslessly(volume_->mountPoint).toStdString();
            node_ = detail::encodeUtf8Losslessly(volume_->deviceNode);
        }
    }

    // Checks the folder, or the open file `fd`; throws DiskBenchmarkVolumeGone when it is not on
    // the volume's mount.
    void check(int fd = -1)
    {
        if (!volume_)
            return;
        // Where the kernel reaches the folder (or file) through: a mount id where the kernel
        // tells one (5.8 on), else the device number of its file system.
        struct statx reached {};
        if (::statx(fd >= 0 ? fd : AT_FDCWD, fd >= 0 ? "" : folder_.constData(),
                    (fd >= 0 ? AT_EMPTY_PATH : 0) | AT_STATX_DONT_SYNC,
                    STATX_BASIC_STATS | STATX_MNT_ID, &reached) != 0)
            throw VexaPosixError(errno);
        const dev_t device = makedev(reached.stx_dev_major, reached.stx_dev_minor);
        const bool byId = (reached.stx_mask & STATX_MNT_ID) != 0;
        const std::vector<vexa::mounts::Entry> table = vexa::mounts::read();
        const vexa::mounts::Entry* mount = nullptr;
        for (const vexa::mounts::Entry& entry : table) {
            if (byId ? quint64(entry.id) == reached.stx_mnt_id
                     : entry.device == device && entry.mountPoint == mountPoint_)
                mount = &entry;
        }
        if (!mount || mount->mountPoint != mountPoint_ || !madeFromVolume(*mount) ||
            (pinned_ >= 0 && mount->id != pinned_))
            throw DiskBenchmarkVolumeGone(volume_->mountPoint);
        pinned_ = mount->id;
    }

private:
    // Whether `mount` is made from the volume's device: the same device number as its node's,
    // or, where the file system numbers its own (btrfs), the node as its source.
    bool madeFromVolume(const vexa::mounts::Entry& mount) const
    {
        if (node_.isEmpty())
            return true; // the list did not say: the mount point alone tells
        struct stat node {};
        if (::stat(node_.constData(), &node) == 0 && S_ISBLK(node.st_mode) &&
            node.st_rdev == mount.device)
            return true;
        if (mount.source.empty() || mount.source.front() != '/')
            return false;
        char* source = ::realpath(mount.source.c_str(), nullptr);
        char* wanted = ::realpath(node_.constData(), nullptr);
        const bool same = source && wanted && std::strcmp(source, wanted) == 0;
        std::free(source);
        std::free(wanted);
        return same;
    }

    std::optional<DiskBenchmarkVolume> volume_;
    QByteArray folder_;
    std::string mountPoint_;
    QByteArray node_;
    int pinned_ = -1;
};

void checkCancelled(const VexaProcessCancellation* token)
{
    if (token && token->isCancelled())
        throw VexaProcessError::cancelled();
}

} // namespace

std::optional<DiskBenchmarkVolume>
DiskBenchmarkVolume::holding(const QString& folder, const QList<DiskVolumeInfo>& volumes)
{
    const QString path = QDir::cleanPath(folder);
    const DiskVolumeInfo* holder = nullptr;
    for (const DiskVolumeInfo& volume : volumes) {
        if (!volume.mountPoint || volume.mountPoint->isEmpty() ||
            *volume.mountPoint == QLatin1String("/"))
            continue;
        const QString& point = *volume.mountPoint;
        if (path != point && !path.startsWith(point + QLatin1Char('/')))
            continue;
        if (!holder || point.size() > holder->mountPoint->size())
            holder = &volume;
    }
    if (!holder)
        return std::nullopt;
    return DiskBenchmarkVolume{*holder->mountPoint, holder->deviceNode.value_or(QString())};
}

QString DiskBenchmarkVolumeGone::description(std::optional<VexaLanguage> language) const
{
    const QString shown = vexaShownText(mountPoint_);
    return vexaText(QStringLiteral("No target: the chosen volume is no longer mounted at ") +
                        shown + QLatin1Char('.'),
                    QString::fromUtf8("Hedef yok: seçilen birim artık ") + shown +
                        QString::fromUtf8(" konumunda bağlı değil."),
                    {}, language);
}

int detail::clampedBenchmarkSampleSize(int requestedMB)
{
    return std::clamp(requestedMB, 8, 4096);
}

int detail::benchmarkRandomOperationCount(int sampleSizeMB)
{
    if (sampleSizeMB < 64)
        return 256;
    if (sampleSizeMB < 512)
        return 4 * sampleSizeMB;
    return 2048;
}

int detail::benchmarkReportStride(int sampleSizeMB)
{
    return std::max(1, sampleSizeMB / 12);
}

void detail::fillBenchmarkData(quint8* block, std::size_t blockSize, int sampleSizeMB,
                               std::vector<qint64>& offsets)
{
    BenchmarkRandom random;
    for (std::size_t i = 0; i < blockSize; ++i)
        block[i] = random.nextByte();
    const int count = benchmarkRandomOperationCount(sampleSizeMB);
    const quint64 slots = static_cast<quint64>(sampleSizeMB) * 256;
    offsets.clear();
    offsets.reserve(count);
    for (int i = 0; i < count; ++i)
        offsets.push_back(static_cast<qint64>((random.step() % slots) * kRandomSize));
}

qint64 DiskBenchmarkEngine::requiredBytes(int sampleSizeMB)
{
    return static_cast<qint64>(detail::clampedBenchmarkSampleSize(sampleSizeMB)) * 2 * kBlockSize;
}

DiskBenchmarkResult
DiskBenchmarkEngine::runBenchmark(const QString& targetDirectory, const QString& volumeName,
                                  int sampleSizeMB, VexaProcessCancellation* cancellation,
                                  const ProgressHandler& onProgress,
                                  const std::optional<DiskBenchmarkVolume>& volume) const
{
    const int S = detail::clampedBenchmarkSampleSize(sampleSizeMB);
    const QString folderPath = QDir::cleanPath(QDir::current().absoluteFilePath(targetDirectory));
    const QByteArray folder = detail::encodeUtf8Losslessly(folderPath);
    VolumeGuard guard(volume, folder);
    guard.check();

    struct statvfs space {};
    if (::statvfs(folder.constData(), &space) != 0)
        throw VexaPosixError(errno);
    const qint64 available = static_cast<qint64>(space.f_bavail) * space.f_frsize;
    const qint64 required = requiredBytes(S);
    if (available > 0 && available < required)
        throw DiskOperationError::insufficientDiskSpace(required, available);

    BenchmarkFile file(folder,
                       kNamePrefix +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                           kNameSuffix);

    const auto report = [&](double fraction, const char* en, const QString& tr, double speed) {
        if (onProgress)
            onProgress(DiskBenchmarkProgress(fraction, QString::fromUtf8(en), tr, speed));
    };
    const int stride = detail::benchmarkReportStride(S);
    const auto onCadence = [&](int k) { return k == 1 || (k - 1) % stride == 0 || k == S; };

    const double t0 = now();
    AlignedBuffer block = alignedBlock();
    AlignedBuffer readBuffer = alignedBlock();
    std::vector<qint64> offsets;
    detail::fillBenchmarkData(block.get(), kBlockSize, S, offsets);

    file.create();
    guard.check(file.fd());
    if (!file.isDirect())
        logCacheFallback(folderPath);

    // Sequential write, flushed to the device before the clock stops.
    const QString writePhaseTR = QStringLiteral("Sıralı Yazma (1 MiB)…");
    report(0.05, "Sequential Write (1 MiB)…", writePhaseTR, 0);
    const double writeStart = now();
    for (int k = 1; k <= S; ++k) {
        checkCancelled(cancellation);
        if (!file.writeAll(block.get(), kBlockSize))
            throw VexaPosixError(errno);
        if (onCadence(k))
            report(0.05 + 0.35 * k / S, "Sequential Write (1 MiB)…", writePhaseTR,
                   k / std::max(now() - writeStart, 0.001));
    }
    if (!file.flush())
        throw VexaPosixError(errno);
    const double sequentialWrite = S / std::max(now() - writeStart, 0.0005);
    file.dropCache();

    // Sequential read.
    const QString readPhaseTR = QStringLiteral("Sıralı Okuma (1 MiB)…");
    guard.check();
    report(0.42, "Sequential Read (1 MiB)…", readPhaseTR, 0);
    if (::lseek(file.fd(), 0, SEEK_SET) != 0)
        throw VexaPosixError(errno);
    qint64 bytesRead = 0;
    const double readStart = now();
    for (int k = 1; k <= S; ++k) {
        checkCancelled(cancellation);
        // A file that ends early still gives a figure from the bytes read; a read error ends
        // the run.
        const ssize_t n = file.readSome(readBuffer.get(), kBlockSize);
        if (n < 0)
            throw VexaPosixError(errno);
        if (n == 0)
            break;
        bytesRead += n;
        if (onCadence(k))
            report(0.42 + 0.33 * k / S, "Sequential Read (1 MiB)…", readPhaseTR,
                   bytesRead / kMB / std::max(now() - readStart, 0.001));
    }
    const double sequentialRead =
        std::max(0.0, bytesRead / kMB / std::max(now() - readStart, 0.0005));
    file.dropCache();

    // Random 4 KiB writes at the drawn offsets, synced before the clock stops.
    guard.check();
    report(0.78, "Random 4 KiB Write…", QStringLiteral("Rastgele 4 KiB Yazma…"), 0);
    const double randomWriteStart = now();
    for (const qint64 offset : offsets) {
        checkCancelled(cancellation);
        if (!file.positionedWrite(block.get(), offset))
            throw VexaPosixError(errno);
    }
    if (!file.flush())
        throw VexaPosixError(errno);
    const double randomWriteTime = std::max(now() - randomWriteStart, 0.0005);
    file.dropCache();

    guard.check();
    report(0.9, "Random 4 KiB Read…", QStringLiteral("Rastgele 4 KiB Okuma…"), 0);
    const double randomReadStart = now();
    for (const qint64 offset : offsets) {
        checkCancelled(cancellation);
        if (!file.positionedRead(readBuffer.get(), offset))
            throw VexaPosixError(errno);
    }
    const double randomReadTime = std::max(now() - randomReadStart, 0.0005);

    const double n = static_cast<double>(offsets.size());
    const double elapsed = std::max(now() - t0, 0.001);
    guard.check();
    report(1.0, "Benchmark complete", QStringLiteral("Hız testi tamamlandı"), sequentialRead);

    DiskBenchmarkResult result(
        QUuid::createUuid(), volumeName, folderPath, S, std::max(0.0, sequentialWrite),
        sequentialRead, std::max(0.0, n * kRandomSize / kMB / randomWriteTime),
        std::max(0.0, n * kRandomSize / kMB / randomReadTime), n / randomWriteTime,
        n / randomReadTime, elapsed, QDateTime::currentDateTimeUtc());
    // Direct I/O refused in any phase leaves the file buffered for the rest of the run.
    result.directIO = file.isDirect();
    return result;
}

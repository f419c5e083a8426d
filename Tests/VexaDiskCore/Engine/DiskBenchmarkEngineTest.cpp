#include "Engine/DiskBenchmarkEngine.h"

#include "Models/DiskOperationError.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaPosixError.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/types.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".vexadisk-bench-*")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

// Fills the file system that holds `folder` to the last block.
void fillUp(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    QByteArray chunk(1 << 20, 'x');
    for (int size : {1 << 20, 4096, 512}) {
        while (::write(fd, chunk.constData(), size) == size) {
        }
    }
    ::fsync(fd);
    ::close(fd);
}

// Whether this process holds the benchmark's file in `folder` open with O_DIRECT; nothing when
// it holds no such file.
std::optional<bool> benchmarkFileIsDirect(const QString& folder)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        // The named file, or the unnamed one (its link reads "/folder/#inode (deleted)").
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (!target.startsWith(folder + QStringLiteral("/.vexadisk-bench-")) &&
            !(target.startsWith(folder + QStringLiteral("/#")) &&
              target.endsWith(QStringLiteral(" (deleted)"))))
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            return std::nullopt;
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("flags:"))
                return (line.mid(6).trimmed().toULongLong(nullptr, 8) & O_DIRECT) != 0;
    }
    return std::nullopt;
}

// The shutdown ioctl of ext4 (and XFS): from then on every operation on the file system fails
// with EIO. The kernel headers of Debian 12 do not carry ext4's name for it.
constexpr unsigned long kFileSystemShutdown = _IOR('X', 125, __u32);
constexpr __u32 kShutdownWithoutLogFlush = 0x2;

// ext4 without a journal on a loop device whose image lives on a second ext4 volume. Shutting
// that lower volume down pulls the test volume's device: from then on every read, write and
// flush of it fails with EIO, as on a drive that is gone, whatever the page cache holds or
// writeback did meanwhile. Just before, the test volume's dirty metadata is written out, so
// that no later writeback fails on it and drops it from the cache: its cached metadata keeps
// answering, and without a journal, removing a file writes nothing to the device at the time
// of the call, so the run's cleanup can be seen in the folder afterwards.
class PullableVolume {
public:
    PullableVolume() : lower_(96)
    {
        if (!lower_.isValid() || !lower_.makeFileSystem(lower_.device(), QStringLiteral("ext4"))) {
            error_ = lower_.error();
            return;
        }
        const QString lowerMount = lower_.mount(lower_.device());
        if (lowerMount.isEmpty()) {
            error_ = lower_.error();
            return;
        }
        lowerFd_ =
            ::open(QFile::encodeName(lowerMount).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        {
            // The loop disk makes its image in the temporary folder.
            const vexa::test::ScopedEnv tempFolder("TMPDIR", QFile::encodeName(lowerMount));
            disk_.emplace(64);
        }
        if (lowerFd_ < 0 || !disk_->isValid()) {
            error_ = QStringLiteral("no loop disk on the lower volume: ") + disk_->error();
            return;
        }
        const auto made =
            vexa::test::run(QStringLiteral("/sbin/mkfs.ext4"),
                            {QStringLiteral("-F"), QStringLiteral("-q"), QStringLiteral("-O"),
                             QStringLiteral("^has_journal"), QStringLiteral("-e"),
                             QStringLiteral("continue"), disk_->device()});
        if (!made.ok()) {
            error_ = QStringLiteral("mkfs.ext4: ") + QString::fromUtf8(made.err);
            return;
        }
        mountPoint_ = disk_->mount(disk_->device());
        if (mountPoint_.isEmpty()) {
            error_ = disk_->error();
            return;
        }
        upperFd_ =
            ::open(QFile::encodeName(mountPoint_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (upperFd_ < 0)
            error_ = QStringLiteral("cannot open ") + mountPoint_;
    }
    ~PullableVolume()
    {
        for (int fd : {upperFd_, lowerFd_})
            if (fd >= 0)
                ::close(fd);
        // Once pulled, the test volume's folder lies on a shut-down volume: Qt cannot remove it
        // and warns. The lower disk takes it away with its own image right after.
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (!message.startsWith(QLatin1String("QTemporaryDir: Unable to remove")))
                    previous(type, context, message);
            });
        disk_.reset();
        qInstallMessageHandler(previous);
    }
    PullableVolume(const PullableVolume&) = delete;
    PullableVolume& operator=(const PullableVolume&) = delete;

    QString error() const { return error_; }
    QString mountPoint() const { return mountPoint_; }

    // Takes the device away; false (error() set) when it is still there.
    bool pull()
    {
        __u32 flags = kShutdownWithoutLogFlush;
        if (::syncfs(upperFd_) != 0 || ::ioctl(lowerFd_, kFileSystemShutdown, &flags) != 0) {
            error_ = QStringLiteral("cannot pull the device: ") +
                     QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

private:
    vexa::test::LoopDisk lower_;
    int lowerFd_ = -1;
    std::optional<vexa::test::LoopDisk> disk_; // goes before the lower volume it lives on
    QString mountPoint_;
    int upperFd_ = -1;
    QString error_;
};

} // namespace

TEST(DiskBenchmarkEngine, SizesStridesAndOperationCounts)
{
    const struct {
        int requested, clamped, stride, operations;
    } cases[] = {{5, 8, 1, 256},           {8, 8, 1, 256},       {63, 63, 5, 256},
                 {64, 64, 5, 256},         {100, 100, 8, 400},   {256, 256, 21, 1024},
                 {511, 511, 42, 2044},     {512, 512, 42, 2048}, {4096, 4096, 341, 2048},
                 {10000, 4096, 341, 2048}, {-3, 8, 1, 256}};
    for (const auto& c : cases) {
        const int s = detail::clampedBenchmarkSampleSize(c.requested);
        EXPECT_EQ(s, c.clamped) << c.requested;
        EXPECT_EQ(detail::benchmarkReportStride(s), c.stride) << c.requested;
        EXPECT_EQ(detail::benchmarkRandomOperationCount(s), c.operations) << c.requested;
    }
}

TEST(DiskBenchmarkEngine, DataAndOffsetsAreTheSameEveryRun)
{
    QByteArray block(1 << 20, '\0');
    std::vector<qint64> offsets;
    detail::fillBenchmarkData(reinterpret_cast<quint8*>(block.data()), block.size(), 8, offsets);
    EXPECT_EQ(block.left(8), QByteArray::fromHex("7a677879856e9d28"));
    EXPECT_EQ(block.right(4), QByteArray::fromHex("aecb3c04"));
    ASSERT_EQ(offsets.size(), 256u);
    EXPECT_EQ(offsets[0], 5685248);
    EXPECT_EQ(offsets[1], 1359872);
    EXPECT_EQ(offsets[2], 4894720);
    EXPECT_EQ(offsets[3], 6238208);
    EXPECT_EQ(offsets[255], 7098368);

    for (int s : {8, 100, 4096}) {
        detail::fillBenchmarkData(reinterpret_cast<quint8*>(block.data()), block.size(), s,
                                  offsets);
        ASSERT_EQ(static_cast<int>(offsets.size()), detail::benchmarkRandomOperationCount(s));
        for (qint64 offset : offsets) {
            ASSERT_EQ(offset % 4096, 0);
            ASSERT_GE(offset, 0);
            ASSERT_LT(offset, qint64(s) * 1048576);
        }
    }
    detail::fillBenchmarkData(reinterpret_cast<quint8*>(block.data()), block.size(), 100, offsets);
    EXPECT_EQ(offsets[0], 56016896);
    EXPECT_EQ(offsets[2], 101363712);
}

TEST(DiskBenchmarkEngine, RunsReportsInOrderAndLeavesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::vector<DiskBenchmarkProgress> progress;
    const DiskBenchmarkResult result = DiskBenchmarkEngine().runBenchmark(
        dir.path() + QStringLiteral("/"), QStringLiteral("Scratch"), 5, {},
        [&](const DiskBenchmarkProgress& p) { progress.push_back(p); });

    EXPECT_EQ(result.sampleSizeMB, 8);
    EXPECT_EQ(result.volumeName, QStringLiteral("Scratch"));
    EXPECT_EQ(result.targetPath, QDir::cleanPath(dir.path()));
    EXPECT_FALSE(result.id.isNull());
    for (double figure :
         {result.sequentialWriteMBps, result.sequentialReadMBps, result.random4KWriteMBps,
          result.random4KReadMBps, result.random4KWriteIOPS, result.random4KReadIOPS})
        EXPECT_GT(figure, 0);
    EXPECT_NEAR(result.random4KReadMBps / result.random4KReadIOPS, 4096.0 / 1048576.0, 1e-12);
    EXPECT_GE(result.elapsedSeconds, 0.001);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());

    // S = 8: stride 1, so every block of both sequential phases reports.
    ASSERT_EQ(progress.size(), 1u + 8 + 1 + 8 + 1 + 1 + 1);
    const auto phase = [&](std::size_t i) { return progress[i].phaseEN; };
    EXPECT_EQ(progress[0], DiskBenchmarkProgress(0.05, QStringLiteral("Sequential Write (1 MiB)…"),
                                                 QStringLiteral("Sıralı Yazma (1 MiB)…"), 0));
    EXPECT_NEAR(progress[8].fraction, 0.40, 1e-9);
    EXPECT_EQ(phase(8), QStringLiteral("Sequential Write (1 MiB)…"));
    EXPECT_EQ(progress[9], DiskBenchmarkProgress(0.42, QStringLiteral("Sequential Read (1 MiB)…"),
                                                 QStringLiteral("Sıralı Okuma (1 MiB)…"), 0));
    EXPECT_NEAR(progress[17].fraction, 0.75, 1e-9);
    EXPECT_EQ(progress[18], DiskBenchmarkProgress(0.78, QStringLiteral("Random 4 KiB Write…"),
                                                  QStringLiteral("Rastgele 4 KiB Yazma…"), 0));
    EXPECT_EQ(progress[19], DiskBenchmarkProgress(0.9, QStringLiteral("Random 4 KiB Read…"),
                                                  QStringLiteral("Rastgele 4 KiB Okuma…"), 0));
    EXPECT_EQ(progress[20].fraction, 1.0);
    EXPECT_EQ(phase(20), QStringLiteral("Benchmark complete"));
    EXPECT_EQ(progress[20].phaseTR, QStringLiteral("Hız testi tamamlandı"));
    EXPECT_EQ(progress[20].currentMBps, result.sequentialReadMBps);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i].fraction, progress[i - 1].fraction) << i;
    for (std::size_t i = 1; i <= 8; ++i)
        EXPECT_GT(progress[i].currentMBps, 0) << i;
}

TEST(DiskBenchmarkEngine, ReportsOnTheCadenceForLargerSamples)
{
    QTemporaryDir dir;
    std::vector<double> writeFractions;
    DiskBenchmarkEngine().runBenchmark(dir.path(), {}, 26, {}, [&](const DiskBenchmarkProgress& p) {
        if (p.phaseEN.startsWith(QLatin1String("Sequential W")))
            writeFractions.push_back(p.fraction);
    });
    // S = 26, stride 2: the fixed report, then blocks 1, 3, 5, ..., 25 and the last, 26.
    ASSERT_EQ(writeFractions.size(), 1u + 13 + 1);
    EXPECT_NEAR(writeFractions[1], 0.05 + 0.35 * 1 / 26, 1e-12);
    EXPECT_NEAR(writeFractions[2], 0.05 + 0.35 * 3 / 26, 1e-12);
    EXPECT_NEAR(writeFractions[14], 0.40, 1e-12);
}

TEST(DiskBenchmarkEngine, CancellationInEveryPhaseRemovesTheFile)
{
    // Cancelled when the report at this fraction arrives; the next check throws.
    for (double at : {0.05, 0.05 + 0.35 * 3 / 8, 0.42, 0.42 + 0.33 * 5 / 8, 0.78, 0.9}) {
        QTemporaryDir dir;
        auto token = std::make_shared<VexaProcessCancellation>();
        std::vector<double> seen;
        try {
            DiskBenchmarkEngine().runBenchmark(dir.path(), {}, 8, token.get(),
                                               [&](const DiskBenchmarkProgress& p) {
                                                   seen.push_back(p.fraction);
                                                   if (std::abs(p.fraction - at) < 1e-9)
                                                       token->cancel();
                                               });
            ADD_FAILURE() << "not cancelled at " << at;
        } catch (const VexaProcessError& e) {
            EXPECT_EQ(e.kind(), VexaProcessError::Kind::cancelled);
        }
        EXPECT_NEAR(seen.back(), at, 1e-9) << "work went on after the cancel at " << at;
        EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << at;
    }

    QTemporaryDir dir;
    auto early = std::make_shared<VexaProcessCancellation>();
    early->cancel();
    EXPECT_THROW(DiskBenchmarkEngine().runBenchmark(dir.path(), {}, 8, early.get()),
                 VexaProcessError);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(DiskBenchmarkEngine, MissingFolderThrowsThePosixError)
{
    QTemporaryDir dir;
    try {
        DiskBenchmarkEngine().runBenchmark(dir.filePath(QStringLiteral("gone")), {}, 8);
        FAIL() << "no error";
    } catch (const VexaPosixError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_FALSE(e.localizedDescription().isEmpty());
    }
}

TEST(DiskBenchmarkEngine, RunsUncachedOnExt4AndRefusesATinyVolume)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::LoopDisk disk(48);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), QStringLiteral("ext4")))
        << disk.error().toStdString();
    const QString mountPoint = disk.mount(disk.device());
    ASSERT_FALSE(mountPoint.isEmpty()) << disk.error().toStdString();

    std::vector<std::optional<bool>> direct;
    const DiskBenchmarkResult result = DiskBenchmarkEngine().runBenchmark(
        mountPoint, QStringLiteral("Loop"), 8, nullptr,
        [&](const DiskBenchmarkProgress&) { direct.push_back(benchmarkFileIsDirect(mountPoint)); });
    // Every phase bypasses the page cache.
    ASSERT_FALSE(direct.empty());
    for (const auto& d : direct)
        EXPECT_EQ(d, std::optional<bool>(true));
    EXPECT_TRUE(result.directIO);
    EXPECT_EQ(result.sampleSizeMB, 8);
    EXPECT_GT(result.sequentialWriteMBps, 0);
    EXPECT_GT(result.random4KReadIOPS, 0);
    EXPECT_TRUE(leftovers(mountPoint).isEmpty());

    VexaProcessCancellation token;
    EXPECT_THROW(DiskBenchmarkEngine().runBenchmark(mountPoint, QStringLiteral("Loop"), 8, &token,
                                                    [&](const DiskBenchmarkProgress& p) {
                                                        if (p.fraction >= 0.78)
                                                            token.cancel();
                                                    }),
                 VexaProcessError);
    EXPECT_TRUE(leftovers(mountPoint).isEmpty());

    // 48 MiB of ext4 has less than twice a 32 MiB sample free.
    try {
        DiskBenchmarkEngine().runBenchmark(mountPoint, QStringLiteral("Loop"), 32);
        FAIL() << "no error";
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.requiredBytes(), 67108864);
        EXPECT_GT(e.availableBytes(), 0);
        EXPECT_LT(e.availableBytes(), 67108864);
    }
    EXPECT_TRUE(leftovers(mountPoint).isEmpty());
}

// The figures are only as true as the I/O behind them: every phase must move its bytes through
// the device itself (not the page cache, not unwritten blocks the file system answers with
// zeros), and both write phases must end with a flush that reaches it.
TEST(DiskBenchmarkEngine, EveryPhaseMovesItsBytesThroughTheDevice)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::LoopDisk disk(64);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), QStringLiteral("ext4")))
        << disk.error().toStdString();
    const QString mountPoint = disk.mount(disk.device());
    ASSERT_FALSE(mountPoint.isEmpty()) << disk.error().toStdString();

    // The device's counters (read requests, merges, sectors, ticks, then the same for writes,
    // ..., flush requests 16th) at each phase's start and at the end.
    const QString stat = QStringLiteral("/sys/block/%1/stat").arg(disk.name());
    std::vector<QList<QByteArray>> readings;
    QString phase;
    const int sample = 8;
    DiskBenchmarkEngine().runBenchmark(
        mountPoint, QStringLiteral("Loop"), sample, nullptr, [&](const DiskBenchmarkProgress& p) {
            if (p.phaseEN == phase)
                return;
            phase = p.phaseEN;
            readings.push_back(vexa::test::readFile(stat).simplified().split(' '));
        });
    ASSERT_EQ(readings.size(), 5u);
    ASSERT_GE(readings[0].size(), 17) << "the kernel counts no flushes";
    auto moved = [&](int index, int field) {
        return readings[index + 1][field].toLongLong() - readings[index][field].toLongLong();
    };
    const qint64 sequential = qint64(sample) << 20;
    const qint64 random = qint64(detail::benchmarkRandomOperationCount(sample)) * 4096;
    const struct {
        const char* name;
        int sectorsField; // 2 read, 6 written
        qint64 bytes;
        bool flushed;
    } phases[] = {{"sequential write", 6, sequential, true},
                  {"sequential read", 2, sequential, false},
                  {"random write", 6, random, true},
                  {"random read", 2, random, false}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(moved(i, phases[i].sectorsField) * 512, phases[i].bytes) << phases[i].name;
        if (phases[i].flushed)
            EXPECT_GE(moved(i, 15), 1) << phases[i].name;
    }
}

TEST(DiskBenchmarkEngine, AFullVolumeFailsTheWriteAndLeavesNothing)
{
    VEXA_REQUIRE_ROOT();
    vexa::test::LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), QStringLiteral("ext4")))
        << disk.error().toStdString();
    const QString mountPoint = disk.mount(disk.device());
    ASSERT_FALSE(mountPoint.isEmpty()) << disk.error().toStdString();
    fillUp(mountPoint);

    // Nothing available means "unknown": the run starts and its first write fails.
    try {
        DiskBenchmarkEngine().runBenchmark(mountPoint, {}, 8);
        FAIL() << "no error";
    } catch (const VexaPosixError& e) {
        EXPECT_EQ(e.code(), ENOSPC);
    }
    EXPECT_TRUE(leftovers(mountPoint).isEmpty());
}

TEST(DiskBenchmarkEngine, ADevicePulledInAnyPhaseEndsTheRunWithItsError)
{
    VEXA_REQUIRE_ROOT();
    // The device goes when the report at this fraction arrives; the next read, write or flush
    // of the run meets the failure.
    const struct {
        double at;
        const char* phase;
    } cases[] = {
        {0.05, "sequential write"}, {0.40, "flush after the sequential write"},
        {0.42, "sequential read"},  {0.78, "random write"},
        {0.9, "random read"},
    };
    for (const auto& c : cases) {
        PullableVolume volume;
        ASSERT_TRUE(volume.error().isEmpty()) << volume.error().toStdString();
        std::vector<double> seen;
        bool pulled = false;
        try {
            const DiskBenchmarkResult result = DiskBenchmarkEngine().runBenchmark(
                volume.mountPoint(), {}, 8, nullptr, [&](const DiskBenchmarkProgress& p) {
                    seen.push_back(p.fraction);
                    if (!pulled && std::abs(p.fraction - c.at) < 1e-9)
                        pulled = volume.pull();
                });
            ADD_FAILURE() << c.phase << ": figures from a pulled device, random read IOPS "
                          << result.random4KReadIOPS;
        } catch (const VexaPosixError& e) {
            EXPECT_EQ(e.code(), EIO) << c.phase;
        }
        ASSERT_TRUE(pulled) << c.phase << ": " << volume.error().toStdString();
        EXPECT_NEAR(seen.back(), c.at, 1e-9) << c.phase << ": the run went on after the failure";
        EXPECT_TRUE(leftovers(volume.mountPoint()).isEmpty()) << c.phase;
    }
}

TEST(DiskBenchmarkEngine, FallsBackToBufferedIOWhereDirectIOIsRefusedAndSaysSo)
{
    VEXA_REQUIRE_ROOT();
    const vexa::test::TempHome home;

    // ramfs has no direct I/O at all.
    QTemporaryDir dir;
    const QString folder = dir.path();
    ASSERT_TRUE(vexa::test::run(QStringLiteral("/bin/mount"),
                                {QStringLiteral("-t"), QStringLiteral("ramfs"),
                                 QStringLiteral("ramfs"), folder})
                    .ok());
    const auto unmount = qScopeGuard([&] {
        vexa::test::run(QStringLiteral("/bin/umount"), {QStringLiteral("-l"), folder});
    });

    std::vector<std::optional<bool>> direct;
    const DiskBenchmarkResult result = DiskBenchmarkEngine().runBenchmark(
        folder, {}, 8, nullptr,
        [&](const DiskBenchmarkProgress&) { direct.push_back(benchmarkFileIsDirect(folder)); });
    ASSERT_FALSE(direct.empty());
    for (const auto& d : direct)
        EXPECT_EQ(d, std::optional<bool>(false));
    EXPECT_FALSE(result.directIO) << "the result names the buffered run";
    EXPECT_GT(result.sequentialReadMBps, 0);
    EXPECT_TRUE(leftovers(folder).isEmpty());

    QFile log(VexaAppLogger::shared(QStringLiteral("VexaDisk")).currentLogFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    EXPECT_TRUE(log.readAll().contains("Direct I/O refused in " + QFile::encodeName(folder)));
}

// A run that is killed (SIGKILL, a crash, a power cut) cannot remove its file. On ext4 the file
// never had a name: nothing of it is left, its space included. On FAT and exFAT, where every
// file has a name, the next run in the folder removes what the killed one left, and no file of
// anyone else, however like ours it is named.
TEST(DiskBenchmarkEngine, AKilledRunLeavesNothingBehind)
{
    VEXA_REQUIRE_ROOT();
    const QStringList others = {QStringLiteral(".vexadisk-bench-notes.tmp"),
                                QStringLiteral(".vexadisk-bench-") +
                                    QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                    QStringLiteral(".tmp"),
                                QStringLiteral("keep.tmp")};
    // exFAT through FUSE (exfat-fuse), which has no unnamed files, as FAT has none.
    for (const char* type : {"ext4", "exfat"}) {
        SCOPED_TRACE(type);
        const bool named = QLatin1String(type) == QLatin1String("exfat");
        vexa::test::LoopDisk disk(64);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), QString::fromLatin1(type)))
            << disk.error().toStdString();
        QTemporaryDir fuseFolder;
        QString mountPoint;
        if (named) {
            mountPoint = fuseFolder.path();
            const auto mounted = vexa::test::run(
                QStringLiteral("/bin/mount"),
                {QStringLiteral("-t"), QStringLiteral("exfat-fuse"), disk.device(), mountPoint});
            ASSERT_TRUE(mounted.ok()) << mounted.err.toStdString();
        } else {
            mountPoint = disk.mount(disk.device());
        }
        const auto unmount = qScopeGuard([&] {
            if (named)
                vexa::test::run(QStringLiteral("/bin/umount"), {mountPoint});
        });
        ASSERT_FALSE(mountPoint.isEmpty()) << disk.error().toStdString();
        for (const QString& name : others) {
            QFile file(mountPoint + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ::sync();
        struct statvfs before {};
        ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint).constData(), &before), 0);

        // The run writes its first blocks in a child process, which is killed there.
        int written[2];
        ASSERT_EQ(::pipe2(written, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            int blocks = 0;
            try {
                DiskBenchmarkEngine().runBenchmark(mountPoint, {}, 16, nullptr,
                                                   [&](const DiskBenchmarkProgress& p) {
                                                       if (p.fraction > 0.05 && ++blocks == 4) {
                                                           (void)!::write(written[1], "w", 1);
                                                           ::pause();
                                                       }
                                                   });
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(written[1]);
        char c = 0;
        const bool midway = ::read(written[0], &c, 1) == 1;
        ::close(written[0]);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(midway) << "the run did not get under way";

        if (!named) {
            QStringList left = leftovers(mountPoint);
            left.sort();
            QStringList lookalikes = {others[0], others[1]};
            lookalikes.sort();
            EXPECT_EQ(left, lookalikes) << "nothing of the killed run has a name";
            ::sync();
            struct statvfs after {};
            ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint).constData(), &after), 0);
            EXPECT_EQ(after.f_bfree, before.f_bfree) << "the killed run's blocks are free again";
            continue;
        }
        QStringList left = leftovers(mountPoint);
        ASSERT_EQ(left.size(), 3) << left.join(u' ').toStdString();
        // The next run removes it.
        DiskBenchmarkEngine().runBenchmark(mountPoint, {}, 8);
        left = QDir(mountPoint).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.sort();
        QStringList expected = others;
        expected.sort();
        EXPECT_EQ(left, expected);
    }
}

// A run given the volume it is to measure stays on it: the folder a volume leaves when it is
// unmounted (before Start or during the run) or covered by another file system, or a volume
// of another device, gets nothing written, and no figures come back.
TEST(DiskBenchmarkEngine, ARunStaysOnItsVolumeOrWritesNothing)
{
    VEXA_REQUIRE_ROOT();
    const struct {
        const char* what;
        bool unmountFirst = false;
        bool coverFirst = false;
        bool otherDevice = false;
        double unmountAt = -1; // the lazy unmount at the report of this fraction
        double nextPhase = 0;  // the first report the run must not make
    } cases[] = {
        {"left as it is", false, false, false, -1, 2},
        {"unmounted before the start", true, false, false, -1, 0},
        {"another file system mounted on it", false, true, false, -1, 0},
        {"the mount of another device", false, false, true, -1, 0},
        {"unmounted during the sequential write", false, false, false, 0.05, 0.42},
        {"unmounted during the sequential read", false, false, false, 0.42, 0.78},
        {"unmounted during the random write", false, false, false, 0.78, 0.9},
        {"unmounted during the random read", false, false, false, 0.9, 1.0},
    };
    vexa::test::LoopDisk other(8);
    ASSERT_TRUE(other.isValid()) << other.error().toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vexa::test::LoopDisk disk(48);
        ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
        ASSERT_TRUE(disk.makeFileSystem(disk.device(), QStringLiteral("ext4")))
            << disk.error().toStdString();
        const QString mountPoint = disk.mount(disk.device());
        ASSERT_FALSE(mountPoint.isEmpty()) << disk.error().toStdString();
        const DiskBenchmarkVolume volume{mountPoint,
                                         c.otherDevice ? other.device() : disk.device()};
        const QByteArray point = QFile::encodeName(mountPoint);
        if (c.unmountFirst)
            ASSERT_EQ(::umount2(point.constData(), 0), 0) << std::strerror(errno);
        if (c.coverFirst)
            ASSERT_EQ(::mount("cover", point.constData(), "tmpfs", 0, "size=64m"), 0)
                << std::strerror(errno);
        const auto uncover = qScopeGuard([&] {
            if (c.coverFirst)
                ::umount2(point.constData(), MNT_DETACH);
        });
        std::vector<double> seen;
        try {
            const DiskBenchmarkResult result = DiskBenchmarkEngine().runBenchmark(
                mountPoint, QStringLiteral("Stick"), 8, nullptr,
                [&](const DiskBenchmarkProgress& p) {
                    seen.push_back(p.fraction);
                    if (std::abs(p.fraction - c.unmountAt) < 1e-9)
                        ASSERT_EQ(::umount2(point.constData(), MNT_DETACH), 0)
                            << std::strerror(errno);
                },
                volume);
            EXPECT_GT(c.nextPhase, 1) << "figures of a folder off its volume";
            EXPECT_GT(result.sequentialWriteMBps, 0);
        } catch (const DiskBenchmarkVolumeGone& e) {
            EXPECT_LE(c.nextPhase, 1) << "refused on its own volume";
            EXPECT_EQ(e.mountPoint(), mountPoint);
            EXPECT_EQ(e.description(VexaLanguage::en),
                      QStringLiteral("No target: the chosen volume is no longer mounted at ") +
                          mountPoint + QLatin1Char('.'));
        }
        if (!seen.empty())
            EXPECT_LT(seen.back(), c.nextPhase - 1e-9) << "the run went on";
        // What is at the mount point now, the bare folder or the other file system, got
        // nothing.
        if (c.unmountFirst || c.coverFirst || c.unmountAt >= 0)
            EXPECT_EQ(QDir(mountPoint)
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
                      QStringList());
    }
}

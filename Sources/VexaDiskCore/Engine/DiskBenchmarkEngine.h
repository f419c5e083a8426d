#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/DiskBenchmarkProgress.h"
#include "Models/DiskBenchmarkResult.h"
#include "Models/DiskVolumeInfo.h"
#include "Utilities/VexaError.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

class VexaProcessCancellation;

// The volume a run is to measure, as the drives list saw it: where it is mounted and the device
// node it is mounted from (empty when the list did not say).
struct DiskBenchmarkVolume {
    QString mountPoint;
    QString deviceNode;
    bool operator==(const DiskBenchmarkVolume&) const = default;

    // The volume of `volumes` that holds `folder`: the one with the longest mount point at or
    // above it. The root file system's volume is left out: it cannot go while the system runs,
    // and the home folder is measured wherever it lies. Nothing when no other volume holds it.
    static std::optional<DiskBenchmarkVolume> holding(const QString& folder,
                                                      const QList<DiskVolumeInfo>& volumes);
};

// A run refused, or stopped before its next phase, because its folder is not on the volume it
// was to measure: the kernel has no mount of that volume's device at its mount point (it was
// unmounted, or another file system is mounted there now), or not the one the run began on.
// Nothing of the run is kept.
class DiskBenchmarkVolumeGone final : public VexaError {
public:
    explicit DiskBenchmarkVolumeGone(QString mountPoint) : mountPoint_(std::move(mountPoint)) {}
    QString mountPoint() const { return mountPoint_; }
    // "No target: the chosen volume is no longer mounted at <mount point>.", in `language`
    // (the current one when none is given).
    QString description(std::optional<VexaLanguage> language = std::nullopt) const;
    QString localizedDescription() const override { return description(); }

private:
    QString mountPoint_;
};

// Measures sequential (1 MiB) and random (4 KiB) write and read speed of the volume that holds
// a folder, with the page cache bypassed for the test file. Stateless and blocking.
class DiskBenchmarkEngine final {
public:
    using ProgressHandler = std::function<void(const DiskBenchmarkProgress&)>;

    DiskBenchmarkEngine() = default;

    // The free room a run of `sampleSizeMB` needs on its volume: twice the (clamped) sample.
    static qint64 requiredBytes(int sampleSizeMB);

    // Writes one temporary file into `targetDirectory`: unnamed where its file system allows,
    // else hidden, always removed, and one a killed run left removed by the next. The
    // sample size is kept within 8...4096 MiB. Throws DiskOperationError when the volume lacks
    // room for twice the sample, VexaPosixError when the folder cannot be measured, the file
    // cannot be created, or any write, read or flush of it fails (no figures from a failing
    // device), VexaProcessError::cancelled() when the token is cancelled. `onProgress` is
    // called on the calling thread.
    //
    // With a `volume`, the folder must lie on it, as the kernel's mount table tells: reached
    // through a mount at the volume's mount point made from its device. That is checked before
    // anything is written, of the test file once it exists, before each later phase and before
    // the result is given; every check after the first wants the very mount the first found.
    // Otherwise DiskBenchmarkVolumeGone is thrown and nothing is written outside the volume.
    DiskBenchmarkResult runBenchmark(const QString& targetDirectory, const QString& volumeName,
                                     int sampleSizeMB,
                                     VexaProcessCancellation* cancellation = nullptr,
                                     const ProgressHandler& onProgress = {},
                                     const std::optional<DiskBenchmarkVolume>& volume = {}) const;
};

namespace detail {

// The benchmark's data and offset source: a 64-bit xorshift that gives the same bytes and
// offsets on every run.
class BenchmarkRandom {
public:
    static constexpr quint64 kSeed = 0x9E3779B97F4A7C15ULL;

    quint64 step()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_;
    }
    quint8 nextByte() { return static_cast<quint8>((step() * 29) % 256); }

private:
    quint64 state_ = kSeed;
};

int clampedBenchmarkSampleSize(int requestedMB);
// Random 4 KiB operations per phase for a (clamped) sample size.
int benchmarkRandomOperationCount(int sampleSizeMB);
// Sequential phases report after block 1, every stride-th block after it and the last block.
int benchmarkReportStride(int sampleSizeMB);
// The 1 MiB data block and the random offsets, drawn in that order from one generator.
void fillBenchmarkData(quint8* block, std::size_t blockSize, int sampleSizeMB,
                       std::vector<qint64>& offsets);

} // namespace detail

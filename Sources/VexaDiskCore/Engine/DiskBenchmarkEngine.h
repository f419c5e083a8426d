#pragma once

#include "Models/DiskBenchmarkProgress.h"
#include "Models/DiskBenchmarkResult.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

class VexaProcessCancellation;

// Measures sequential (1 MiB) and random (4 KiB) write and read speed of the volume that holds
// a folder, with the page cache bypassed for the test file. Stateless and blocking.
class DiskBenchmarkEngine final {
public:
    using ProgressHandler = std::function<void(const DiskBenchmarkProgress&)>;

    DiskBenchmarkEngine() = default;

    // Writes one temporary file into `targetDirectory`: unnamed where its file system allows,
    // else hidden, always removed, and one a killed run left removed by the next. The
    // sample size is kept within 8...4096 MiB. Throws DiskOperationError when the volume lacks
    // room for twice the sample, VexaPosixError when the folder cannot be measured, the file
    // cannot be created, or any write, read or flush of it fails (no figures from a failing
    // device), VexaProcessError::cancelled() when the token is cancelled. `onProgress` is
    // called on the calling thread.
    DiskBenchmarkResult runBenchmark(const QString& targetDirectory, const QString& volumeName,
                                     int sampleSizeMB,
                                     VexaProcessCancellation* cancellation = nullptr,
                                     const ProgressHandler& onProgress = {}) const;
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

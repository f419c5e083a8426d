#pragma once

#include <QString>

// Where a running speed test stands: overall fraction, phase text in English and Turkish, and
// the live speed of the running phase in MB/s (0 when the phase has none).
struct DiskBenchmarkProgress {
    double fraction = 0;
    QString phaseEN;
    QString phaseTR;
    double currentMBps = 0;

    DiskBenchmarkProgress() = default;
    // Keeps the fraction within 0...1 and the speed at 0 when negative.
    DiskBenchmarkProgress(double fraction, QString phaseEN, QString phaseTR, double currentMBps);

    bool operator==(const DiskBenchmarkProgress&) const = default;
};

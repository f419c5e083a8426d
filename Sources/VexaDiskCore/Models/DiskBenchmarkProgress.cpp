/*
 * Builds a progress snapshot whose fraction stays within 0 to 1.
 */
#include "Models/DiskBenchmarkProgress.h"

#include <algorithm>
#include <cmath>
#include <utility>

// NaN needs its own test because std::clamp would pass it through.
DiskBenchmarkProgress::DiskBenchmarkProgress(double fraction, QString phaseEN, QString phaseTR,
                                             double currentMBps)
    : fraction(std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0)),
      phaseEN(std::move(phaseEN)), phaseTR(std::move(phaseTR)),
      currentMBps(currentMBps < 0 ? 0.0 : currentMBps)
{
}

#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/DiskBenchmarkProgress.h"
#include "Models/DiskBenchmarkResult.h"
#include "Models/FlashImageInfo.h"
#include "Models/NVMeSmartReport.h"
#include "Models/PhysicalDiskInfo.h"
#include "Models/VolumeLockProcess.h"

#include <QStringList>
#include <QVariantMap>

// The disk records as the views read them: one map per record whose keys are the record's field
// names (plus a few values derived from them, named as in the record's own interface). A value
// the record may lack (a mount point, a checksum) is the empty text when absent; enumerations
// are their raw texts. A disk's "shownTitle" is its title as people read it (vexaShownText).
namespace DiskStudioRecords {

QVariantMap disk(const PhysicalDiskInfo& disk);
QVariantMap volume(const DiskVolumeInfo& volume);
QVariantMap smartReport(const NVMeSmartReport& report);
QVariantMap benchmarkResult(const DiskBenchmarkResult& result);
QVariantMap flashImage(const FlashImageInfo& image);
// Also "phase": the phase text in `language`.
QVariantMap benchmarkProgress(const DiskBenchmarkProgress& progress, VexaLanguage language);

// The keys of each kind of map, for list models.
QStringList diskKeys();
QStringList volumeKeys();
QStringList smartReportKeys();
QStringList benchmarkResultKeys();

} // namespace DiskStudioRecords

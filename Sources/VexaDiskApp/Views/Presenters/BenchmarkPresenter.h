#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/DiskBenchmarkResult.h"
#include "Models/DiskVolumeInfo.h"
#include "Models/NVMeSmartReport.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// What the speed-test and SMART screen shows: the target chips, the result cards, the list of
// runs and the NVMe health cards, with every number in its fixed format.
namespace BenchmarkPresenter {

// --- Target chips --------------------------------------------------------------------------
// One chip: its label, its symbol, the folder it targets and the volume name it sets.
struct TargetChip {
    QString id;
    QString label; // as names from elsewhere are shown (vexaShownText)
    QString symbol;
    QString path;
    QString volumeName;
    bool operator==(const TargetChip&) const = default;
};
// The first chip: the home folder, labelled with the name of the volume that holds it (the
// mounted volume with the longest mount point above it), "Home" when none does or it has no
// name; the volume name it sets is that name as it is, followed by " (Home)".
TargetChip homeChip(const QList<DiskVolumeInfo>& mountedVolumes, const QString& homePath);
// The volumes that get a chip, in order: not read-only, with a mount point that is neither "/"
// nor "/System/Volumes/Data".
QList<DiskVolumeInfo> candidateVolumes(const QList<DiskVolumeInfo>& mountedVolumes);
// The home chip, then one chip per candidate volume.
QList<TargetChip> targetChips(const QList<DiskVolumeInfo>& mountedVolumes, const QString& homePath);
// A chip looks active exactly when the target is its path (plain text equality).
bool isChipActive(const TargetChip& chip, const QString& benchmarkTargetPath);

// --- Speed test ----------------------------------------------------------------------------
// The target line: the folder as names from elsewhere are shown; with no target (the volume it
// lay on went), the request to choose a drive.
QString targetPathText(const QString& benchmarkTargetPath, VexaLanguage language);
// A segment of the size picker: the size and " MB".
QString sampleSizeText(int sizeMB);
// The free space of the volume that holds `targetPath`, as the drives list last saw it
// (DiskBenchmarkVolume::holding); nothing when no listed volume holds it or its free space is
// not known.
std::optional<qint64> targetFreeBytes(const QString& targetPath,
                                      const QList<DiskVolumeInfo>& mountedVolumes);
// The sizes of `sizes` (in order) whose run has room in `freeBytes`
// (DiskBenchmarkEngine::requiredBytes); all of them when the free space is not known.
QList<int> fittingSampleSizes(const QList<int>& sizes, std::optional<qint64> freeBytes);
// The size a run takes: `chosen` when it is among `fitting`, else the largest of them; nothing
// when none fits.
std::optional<int> sampleSizeToRun(int chosen, const QList<int>& fitting);
// Said under the size picker when a size of `sizes` has no room in `freeBytes`: when none fits,
// what the smallest needs and what there is; when only some fit, which do not (the smallest of
// them and those above it, which the picker shows disabled), what the smallest of them needs and
// what there is; empty when all fit (or the free space is not known).
QString sizeRoomText(const QList<int>& sizes, std::optional<qint64> freeBytes,
                     VexaLanguage language);
// The size picker's segments: every size of `sizes` in order, as {value, text, enabled}, a size
// without room in `freeBytes` disabled (fittingSampleSizes).
QVariantList sampleSizeSegments(const QList<int>& sizes, std::optional<qint64> freeBytes);
// The rate under the progress bar ("%.1f MB/s"); nothing while the rate is 0 or less.
std::optional<QString> rateText(double currentMBps);

// The colours of the result cards: fixed per metric, whatever the value.
enum class SpeedCardTone { success, accent, blue, violet };
QColor speedCardColor(SpeedCardTone tone);
struct SpeedCard {
    QString title;
    QString value;
    QString subtitle;
    SpeedCardTone tone = SpeedCardTone::success;
    bool operator==(const SpeedCard&) const = default;
};
// The four result cards of a run, left to right.
QList<SpeedCard> speedCards(const DiskBenchmarkResult& result, VexaLanguage language);
// A row of the list of runs: the sample size ("256 MB") and the summary
// "R: %.0f MB/s · W: %.0f MB/s · 4K: %.0f/%.0f IOPS", made of its three figures, each with its
// label, joined by " · ".
QString runSizeText(const DiskBenchmarkResult& result);
QStringList runFigures(const DiskBenchmarkResult& result);
QString runSummary(const DiskBenchmarkResult& result);

// --- NVMe health card ----------------------------------------------------------------------
// The score and "/100"; good (success colour) from 80 up, else the warning colour.
QString scoreText(const NVMeSmartReport& report);
bool isScoreGood(int healthScore);
QColor scoreColor(int healthScore);
struct SmartTile {
    QString label;
    QString value;
    bool operator==(const SmartTile&) const = default;
};
// The eight tiles in grid order.
QList<SmartTile> smartTiles(const NVMeSmartReport& report, VexaLanguage language);

// --- For the view --------------------------------------------------------------------------
// Every fixed text of the screen in `language`: title, subtitle, speedTestTitle, start,
// cancel, runsTitle, smartSource.
QVariantMap texts(VexaLanguage language);
// chip: id, label, symbol, path, volumeName, isActive.
QVariantMap chipRecord(const TargetChip& chip, const QString& benchmarkTargetPath);
// card: title, value, subtitle, color.
QVariantMap speedCardRecord(const SpeedCard& card);
// run: id, volumeName, sizeText, summary, widestFigure (the longest of its figures, the least
// width the summary takes on a line of its own). The volume name is shown as names from elsewhere
// are (vexaShownText), as is the health card's model name.
QVariantMap runRecord(const DiskBenchmarkResult& result);
// health card: id, modelName, scoreText, scoreColor, tiles (label, value).
QVariantMap smartCardRecord(const NVMeSmartReport& report, VexaLanguage language);

} // namespace BenchmarkPresenter

/*
 * Turns mounted volumes, benchmark results and NVMe SMART reports into the texts, colors and
 * QVariantMap records that a benchmark screen shows. The functions keep no state: language,
 * volumes and target path come in with each call, so a caller has to ask again when one of them
 * changes. Typed values such as TargetChip, SpeedCard and SmartTile are made first, and the record
 * functions then flatten them into maps. For the test size, targetFreeBytes() supplies the free
 * space, fittingSampleSizes() filters by it, and the choice, the segments and the explanation all
 * follow that one filter.
 */
#include "Views/Presenters/BenchmarkPresenter.h"

#include "Views/Presenters/DiskVisualStyle.h"

#include "Design/Theme/VexaGlassTokens.h"
#include "Engine/DiskBenchmarkEngine.h"
#include "Localization/VexaText.h"
#include "Models/DiskPersonName.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaNumberText.h"
#include "Utilities/VexaShownText.h"

#include <QFileInfo>
#include <QVariantList>
#include <algorithm>

namespace BenchmarkPresenter {

namespace {

// Both literals are decoded as UTF-8, which the Turkish letters need.
QString text(const char* en, const char* tr, VexaLanguage language)
{
    return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

// Whether `path` is `folder` or lies below it.
bool isInside(const QString& path, const QString& folder)
{
    // The root needs its own case: adding a slash to it would give "//", which ordinary absolute
    // paths do not start with.
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The added slash keeps the match to whole folder names, so "/home2/a" is not taken to be
    // inside "/home".
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QString perSecond(double megabytesPerSecond, int decimals)
{
    return vexaFixed(megabytesPerSecond, decimals) + QStringLiteral(" MB/s");
}

QString iops(double value)
{
    return vexaFixed(value, 0) + QStringLiteral(" IOPS");
}

// Decimal terabytes, not binary ones: 1.5e12 bytes is shown as 1.5 with two decimals.
QString terabytes(double bytes)
{
    return vexaFixed(bytes / 1e12, 2) + QStringLiteral(" TB");
}

} // namespace

TargetChip homeChip(const QList<DiskVolumeInfo>& mountedVolumes, const QString& homePath)
{
    // Symbolic links are resolved so that the path is compared with the mount point it really lies
    // under. canonicalFilePath() is empty for a path that does not exist, and then the path is
    // used as given.
    const QString canonical = QFileInfo(homePath).canonicalFilePath();
    const QString home = canonical.isEmpty() ? homePath : canonical;
    const DiskVolumeInfo* holder = nullptr;
    for (const DiskVolumeInfo& volume : mountedVolumes) {
        if (!volume.mountPoint || volume.mountPoint->isEmpty() ||
            !isInside(home, *volume.mountPoint))
            continue;
        // The deepest mount point wins: for "/home/u", both "/" and "/home" match, and the longer
        // "/home" is kept. With equal lengths the first volume stays.
        if (!holder || volume.mountPoint->size() > holder->mountPoint->size())
            holder = &volume;
    }
    // Without a matching volume, or with one whose name is blank, the chip is called "Home".
    // Trimming serves only the test; the name itself is used as it is.
    const QString name =
        holder && !holder->name.trimmed().isEmpty() ? holder->name : QStringLiteral("Home");
    // The path is the one the caller gave, not the resolved one, because isChipActive() compares
    // it as a string with the target path. The label is prepared for display, while the volume
    // name is kept raw.
    return {QStringLiteral("home"), vexaShownText(name), QStringLiteral("internaldrive.fill"),
            homePath, name + QStringLiteral(" (Home)")};
}

// Volumes a test could be offered on besides the home chip: read-only and unmounted ones drop out,
// and so do the two system mount points below.
QList<DiskVolumeInfo> candidateVolumes(const QList<DiskVolumeInfo>& mountedVolumes)
{
    QList<DiskVolumeInfo> candidates;
    for (const DiskVolumeInfo& volume : mountedVolumes) {
        if (volume.isReadOnly || !volume.mountPoint || volume.mountPoint->isEmpty())
            continue;
        if (*volume.mountPoint == QLatin1String("/") ||
            *volume.mountPoint == QLatin1String("/System/Volumes/Data"))
            continue;
        candidates << volume;
    }
    return candidates;
}

QList<TargetChip> targetChips(const QList<DiskVolumeInfo>& mountedVolumes, const QString& homePath)
{
    // The home chip is there even when no volume qualifies, so the list is never empty.
    // candidateVolumes() has already dropped volumes without a mount point, which is why it can be
    // dereferenced here.
    QList<TargetChip> chips{homeChip(mountedVolumes, homePath)};
    for (const DiskVolumeInfo& volume : candidateVolumes(mountedVolumes))
        chips << TargetChip{volume.id, vexaShownText(DiskPersonName::title(volume)),
                            QStringLiteral("externaldrive.fill"), *volume.mountPoint, volume.name};
    return chips;
}

bool isChipActive(const TargetChip& chip, const QString& benchmarkTargetPath)
{
    // An exact string comparison: "/mnt/a" and "/mnt/a/" count as different targets.
    return chip.path == benchmarkTargetPath;
}

QString sampleSizeText(int sizeMB)
{
    return QString::number(sizeMB) + QStringLiteral(" MB");
}

// An empty result means that the free space is not known, which is different from 0 bytes:
// fittingSampleSizes() then lets every size through, while 0 is compared like any other amount.
std::optional<qint64> targetFreeBytes(const QString& targetPath,
                                      const QList<DiskVolumeInfo>& mountedVolumes)
{
    const std::optional<DiskBenchmarkVolume> holder =
        DiskBenchmarkVolume::holding(targetPath, mountedVolumes);
    if (!holder)
        return std::nullopt;
    // The holder is matched back to its volume by mount point, since the free space is read from
    // the volume's own entry.
    for (const DiskVolumeInfo& volume : mountedVolumes)
        if (volume.mountPoint == holder->mountPoint)
            return volume.isFreeSpaceKnown ? std::optional(volume.freeBytes) : std::nullopt;
    return std::nullopt;
}

// Keeps the order of `sizes`. The comparison uses what the engine requires for a size, not the
// size itself, and a volume with exactly that much free still fits.
QList<int> fittingSampleSizes(const QList<int>& sizes, std::optional<qint64> freeBytes)
{
    QList<int> fitting;
    for (const int size : sizes)
        if (!freeBytes || DiskBenchmarkEngine::requiredBytes(size) <= *freeBytes)
            fitting << size;
    return fitting;
}

// Keeps the user's choice while it fits and otherwise falls back to the largest size that does:
// 1024 chosen with 128 and 256 fitting gives 256. Empty means that no size can be run.
std::optional<int> sampleSizeToRun(int chosen, const QList<int>& fitting)
{
    if (fitting.contains(chosen))
        return chosen;
    if (fitting.isEmpty())
        return std::nullopt;
    return *std::max_element(fitting.cbegin(), fitting.cend());
}

QString sizeRoomText(const QList<int>& sizes, std::optional<qint64> freeBytes,
                     VexaLanguage language)
{
    const QList<int> fitting = fittingSampleSizes(sizes, freeBytes);
    // Nothing to explain when every size fits. This also covers unknown free space and an empty
    // `sizes`, so below this point freeBytes holds a value and min_element has an element to find.
    if (fitting.size() == sizes.size())
        return {};
    const QString has = VexaByteFormatter::format(*freeBytes);
    if (fitting.isEmpty()) {
        const int smallest = *std::min_element(sizes.cbegin(), sizes.cend());
        const QString needs =
            VexaByteFormatter::format(DiskBenchmarkEngine::requiredBytes(smallest));
        const QString size = sampleSizeText(smallest);
        return vexaText(QStringLiteral("No test size fits on this volume: the smallest (") + size +
                            QStringLiteral(") needs ") + needs + QStringLiteral(" free, it has ") +
                            has + QLatin1Char('.'),
                        QString::fromUtf8("Bu birime hiçbir test boyutu sığmıyor: en küçüğü (") +
                            size + QString::fromUtf8(") ") + needs +
                            QString::fromUtf8(" boş alan ister, birimde ") + has +
                            QString::fromUtf8(" var."),
                        {}, language);
    }
    // The smallest size that does not fit: every larger one needs more still.
    int tight = 0;
    // Counts the sizes that do not fit, to choose between the wording for one size and that for
    // several.
    int tooLarge = 0;
    for (const int size : sizes)
        if (!fitting.contains(size)) {
            ++tooLarge;
            // 0 stands for "none found yet", which relies on sizes being positive. With 64, 256
            // and 1024, of which only 64 fits, tight ends as 256 and tooLarge as 2.
            if (tight == 0 || size < tight)
                tight = size;
        }
    const QString size = sampleSizeText(tight);
    const QString needs = VexaByteFormatter::format(DiskBenchmarkEngine::requiredBytes(tight));
    // With a single size too large, "and larger sizes" would be wrong, so it gets a sentence of
    // its own.
    if (tooLarge == 1)
        return vexaText(size + QStringLiteral(" does not fit on this volume: it needs ") + needs +
                            QStringLiteral(" free, it has ") + has + QLatin1Char('.'),
                        size + QString::fromUtf8(" bu birime sığmıyor: ") + needs +
                            QString::fromUtf8(" boş alan ister, birimde ") + has +
                            QString::fromUtf8(" var."),
                        {}, language);
    return vexaText(size + QStringLiteral(" and larger sizes do not fit on this volume: ") + size +
                        QStringLiteral(" needs ") + needs + QStringLiteral(" free, it has ") + has +
                        QLatin1Char('.'),
                    size + QString::fromUtf8(" ve daha büyük boyutlar bu birime sığmıyor: ") +
                        size + QLatin1Char(' ') + needs +
                        QString::fromUtf8(" boş alan ister, birimde ") + has +
                        QString::fromUtf8(" var."),
                    {}, language);
}

// Sizes that do not fit stay in the list with "enabled" false, so the segments keep their number
// and order whatever the free space is.
QVariantList sampleSizeSegments(const QList<int>& sizes, std::optional<qint64> freeBytes)
{
    const QList<int> fitting = fittingSampleSizes(sizes, freeBytes);
    QVariantList segments;
    for (const int size : sizes)
        segments << QVariantMap{{QStringLiteral("value"), size},
                                {QStringLiteral("text"), sampleSizeText(size)},
                                {QStringLiteral("enabled"), fitting.contains(size)}};
    return segments;
}

std::optional<QString> rateText(double currentMBps)
{
    // Written as a negation so that NaN is turned away too, along with zero and negative rates.
    if (!(currentMBps > 0))
        return std::nullopt;
    return perSecond(currentMBps, 1);
}

QColor speedCardColor(SpeedCardTone tone)
{
    switch (tone) {
    case SpeedCardTone::success:
        return VexaGlassTokens::success();
    case SpeedCardTone::accent:
        return DiskVisualStyle::accent();
    case SpeedCardTone::blue:
        return DiskVisualStyle::fileSystemBlue();
    case SpeedCardTone::violet:
        // Violet leaves the switch for the return below, so the function returns a color on every
        // path. There is no default, which lets a compiler warn when a new tone is not handled.
        break;
    }
    return DiskVisualStyle::randomWriteViolet();
}

QList<SpeedCard> speedCards(const DiskBenchmarkResult& result, VexaLanguage language)
{
    // The sequential cards lead with MB/s and name the method beneath; the random ones lead with
    // IOPS and put MB/s beneath. Only the read subtitle depends on the run: it says O_DIRECT when
    // the result reports direct I/O and "buffered" otherwise.
    return {
        {text("Sequential Read", "Sıralı Okuma", language), perSecond(result.sequentialReadMBps, 0),
         result.directIO ? QStringLiteral("1 MiB · O_DIRECT")
                         : text("1 MiB · buffered", "1 MiB · arabellekli", language),
         SpeedCardTone::success},
        {text("Sequential Write", "Sıralı Yazma", language),
         perSecond(result.sequentialWriteMBps, 0), QStringLiteral("1 MiB · fsync"),
         SpeedCardTone::accent},
        {text("Random 4K Read", "Rastgele 4K Okuma", language), iops(result.random4KReadIOPS),
         perSecond(result.random4KReadMBps, 1), SpeedCardTone::blue},
        {text("Random 4K Write", "Rastgele 4K Yazma", language), iops(result.random4KWriteIOPS),
         perSecond(result.random4KWriteMBps, 1), SpeedCardTone::violet},
    };
}

QString runSizeText(const DiskBenchmarkResult& result)
{
    return sampleSizeText(result.sampleSizeMB);
}

QStringList runFigures(const DiskBenchmarkResult& result)
{
    // The figures stay separate because runRecord() compares their lengths, while runSummary()
    // joins them. In the 4K figure the unit follows the write value only and serves for both
    // numbers.
    return {QStringLiteral("R: ") + perSecond(result.sequentialReadMBps, 0),
            QStringLiteral("W: ") + perSecond(result.sequentialWriteMBps, 0),
            QStringLiteral("4K: ") + vexaFixed(result.random4KReadIOPS, 0) + QLatin1Char('/') +
                iops(result.random4KWriteIOPS)};
}

QString runSummary(const DiskBenchmarkResult& result)
{
    return runFigures(result).join(QStringLiteral(" · "));
}

QString scoreText(const NVMeSmartReport& report)
{
    return QString::number(report.healthScore()) + QStringLiteral("/100");
}

bool isScoreGood(int healthScore)
{
    // The limit itself counts as good: 80 gets the success color from scoreColor(), 79 the warning
    // color.
    return healthScore >= 80;
}

QColor scoreColor(int healthScore)
{
    return isScoreGood(healthScore) ? VexaGlassTokens::success() : VexaGlassTokens::warning();
}

QList<SmartTile> smartTiles(const NVMeSmartReport& report, VexaLanguage language)
{
    // Units are attached here, so each value is finished text. Labels follow the language, but the
    // unit signs, the "h" for hours included, are the same in both.
    return {
        {text("SSD Wear Used", "SSD Aşınma", language),
         QString::number(report.percentageUsed) + QLatin1Char('%')},
        {text("Temperature", "Sıcaklık", language),
         QString::number(report.temperatureCelsius) + QStringLiteral(" °C")},
        {text("Total Written (TBW)", "Toplam Yazılan (TBW)", language),
         terabytes(report.totalBytesWritten)},
        {text("Total Read", "Toplam Okunan", language), terabytes(report.totalBytesRead)},
        {text("Available Spare", "Yedek Blok", language),
         QString::number(report.availableSparePercent) + QLatin1Char('%')},
        {text("Power-On Hours", "Çalışma Saati", language),
         QString::number(report.powerOnHours) + QStringLiteral(" h")},
        {text("Unsafe Shutdowns", "Ani Kapanma", language),
         QString::number(report.unsafeShutdowns)},
        {text("Media Errors", "Medya Hatası", language), QString::number(report.mediaErrors)},
    };
}

QString targetPathText(const QString& benchmarkTargetPath, VexaLanguage language)
{
    // A path of blanks alone counts as no target; any other path is shown untrimmed.
    if (benchmarkTargetPath.trimmed().isEmpty())
        return text("No target — choose a drive above.", "Hedef yok — yukarıdan bir disk seçin.",
                    language);
    return vexaShownText(benchmarkTargetPath);
}

QVariantMap texts(VexaLanguage language)
{
    // The keys are what a reader of the map looks texts up by, so renaming one here has to be
    // matched there. Product terms such as O_DIRECT stay the same in both languages.
    return {
        {QStringLiteral("title"), text("Disk Speed Benchmark & NVMe SMART Health",
                                       "Disk Hız Testi & NVMe SMART Sağlığı", language)},
        {QStringLiteral("subtitle"),
         text("Uncached O_DIRECT Sequential & Random 4K speed testing paired with NVMe SMART "
              "telemetry read with administrator rights.",
              "Önbelleksiz O_DIRECT Sıralı & Rastgele 4K hız testi ve yönetici yetkisiyle okunan "
              "NVMe SMART sağlık telemetrisi.",
              language)},
        {QStringLiteral("speedTestTitle"),
         text("Authentic O_DIRECT Speed Benchmark", "Gerçek O_DIRECT Hız Testi", language)},
        {QStringLiteral("start"), text("Start Speed Test", "Hız Testini Başlat", language)},
        {QStringLiteral("cancel"), text("Cancel", "İptal", language)},
        {QStringLiteral("runsTitle"),
         text("Recent Benchmark Runs", "Son Hız Testi Kayıtları", language)},
        {QStringLiteral("smartSource"),
         text("NVMe SMART Log (Page 0x02) · needs administrator rights here",
              "NVMe SMART Günlüğü (Sayfa 0x02) · burada yönetici yetkisi gerekir", language)},
    };
}

QVariantMap chipRecord(const TargetChip& chip, const QString& benchmarkTargetPath)
{
    // isActive is worked out when the record is made, so the records have to be made again after
    // the target path changes.
    return {
        {QStringLiteral("id"), chip.id},
        {QStringLiteral("label"), chip.label},
        {QStringLiteral("symbol"), chip.symbol},
        {QStringLiteral("path"), chip.path},
        {QStringLiteral("volumeName"), chip.volumeName},
        {QStringLiteral("isActive"), isChipActive(chip, benchmarkTargetPath)},
    };
}

QVariantMap speedCardRecord(const SpeedCard& card)
{
    // The tone is resolved to a color here, so the reader of the record needs no knowledge of
    // SpeedCardTone.
    return {
        {QStringLiteral("title"), card.title},
        {QStringLiteral("value"), card.value},
        {QStringLiteral("subtitle"), card.subtitle},
        {QStringLiteral("color"), speedCardColor(card.tone)},
    };
}

QVariantMap runRecord(const DiskBenchmarkResult& result)
{
    // (In the monospaced font the longest is the widest.)
    QString widestFigure;
    // Lengths are compared strictly, so among equally long figures the first one stays.
    for (const QString& figure : runFigures(result))
        if (figure.size() > widestFigure.size())
            widestFigure = figure;
    // The id is written without braces, so code that looks a run up by this text has to use the
    // same form.
    return {
        {QStringLiteral("id"), result.id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("volumeName"), vexaShownText(result.volumeName)},
        {QStringLiteral("sizeText"), runSizeText(result)},
        {QStringLiteral("summary"), runSummary(result)},
        {QStringLiteral("widestFigure"), widestFigure},
    };
}

QVariantMap smartCardRecord(const NVMeSmartReport& report, VexaLanguage language)
{
    QVariantList tiles;
    for (const SmartTile& tile : smartTiles(report, language))
        tiles << QVariantMap{{QStringLiteral("label"), tile.label},
                             {QStringLiteral("value"), tile.value}};
    // The color and the text both come from the score of the same report, so they agree: 85 gives
    // "85/100" in the success color.
    const int score = report.healthScore();
    return {
        {QStringLiteral("id"), report.id},
        {QStringLiteral("modelName"), vexaShownText(report.modelName)},
        {QStringLiteral("scoreText"), scoreText(report)},
        {QStringLiteral("scoreColor"), scoreColor(score)},
        {QStringLiteral("tiles"), tiles},
    };
}

} // namespace BenchmarkPresenter

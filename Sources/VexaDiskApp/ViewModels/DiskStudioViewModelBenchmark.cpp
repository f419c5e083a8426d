// Speed test.

#include "ViewModels/DiskStudioViewModel.h"

#include "Localization/VexaText.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaAsync.h"
#include "Utilities/VexaPosixError.h"
#include "Utilities/VexaShownText.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioRecordModel.h"
#include "ViewModels/DiskStudioRecords.h"
#include "ViewModels/DiskStudioViewModelDetail.h"

#include <cerrno>
#include <cstring>

namespace {

// What went wrong, in words a person reads, for the failures of the file system calls the
// speed test makes.
QString posixFailureText(int code, VexaLanguage language)
{
    const auto say = [language](const char* en, const char* tr) {
        return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
    };
    switch (code) {
    case ENOENT:
        return say("the folder no longer exists", "klasör artık yok");
    case ENOTDIR:
        return say("it is not a folder", "bu bir klasör değil");
    case EACCES:
    case EPERM:
        return say("permission denied", "izin verilmedi");
    case EROFS:
        return say("the volume is read-only", "birim salt okunur");
    case ENOSPC:
    case EDQUOT:
        return say("the volume is full", "birimde yer kalmadı");
    case EIO:
        return say("the drive reported an input/output error",
                   "disk bir giriş/çıkış hatası bildirdi");
    case ENODEV:
    case ENXIO:
        return say("the drive is no longer there", "disk artık bağlı değil");
    default:
        break;
    }
    const char* words = ::strerrordesc_np(code);
    const QString detail =
        QString::number(code) +
        (words ? QStringLiteral(" (") + QString::fromUtf8(words) + QLatin1Char(')') : QString());
    return vexaText(QStringLiteral("system error ") + detail,
                    QString::fromUtf8("sistem hatası ") + detail, {}, language);
}

bool isVolumeGone(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DiskBenchmarkVolumeGone&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QString DiskStudioViewModel::benchmarkFailureText(const QString& path, std::exception_ptr error,
                                                  VexaLanguage language)
{
    QString what;
    try {
        std::rethrow_exception(error);
    } catch (const VexaProcessError& e) {
        if (e.kind() == VexaProcessError::Kind::cancelled)
            return e.localizedDescription(); // the user stopped it: nothing went wrong
        what = e.localizedDescription();
    } catch (const VexaPosixError& e) {
        what = posixFailureText(e.code(), language);
    } catch (const DiskBenchmarkVolumeGone& e) {
        return e.description(language); // not a failure of the volume: it is not there
    } catch (...) {
        what = describe(error);
    }
    const QString shown = vexaShownText(path);
    return vexaText(
        QStringLiteral("The speed test on ") + shown + QStringLiteral(" failed: ") + what,
        shown + QString::fromUtf8(" üzerinde hız testi yapılamadı: ") + what, {}, language);
}

void DiskStudioViewModel::startBenchmark()
{
    assertGuiThread();
    if (isBenchmarking_)
        return;
    // No target (its volume went): nothing to measure until a drive is chosen.
    if (benchmarkTargetPath_.trimmed().isEmpty()) {
        showToast(text(QStringLiteral("Choose a drive for the speed test first."),
                       QString::fromUtf8("Önce hız testi için bir disk seçin.")),
                  true);
        return;
    }
    const QString directory = benchmarkTargetPath_;
    const QString volumeName = benchmarkVolumeName_;
    const int sizeMB = benchmarkSizeMB_;
    // The volume the drives list shows holding the folder: the run must stay on it, however
    // long ago the list was made (a volume unmounted since leaves a bare folder behind).
    const std::optional<DiskBenchmarkVolume> volume =
        DiskBenchmarkVolume::holding(directory, allMountedVolumes());
    const auto token = std::make_shared<VexaProcessCancellation>();
    activeBenchmarkCancellation_ = token;
    setIsBenchmarking(true);
    setBenchmarkProgress(DiskBenchmarkProgress(0.02, QStringLiteral("Preparing…"),
                                               QStringLiteral("Hazırlanıyor…"), 0));

    // Progress of an earlier run that arrives late is dropped.
    const quint64 generation = ++benchmarkGeneration_;
    const auto relay = relay_;
    const auto onProgress = [this, relay, generation](const DiskBenchmarkProgress& progress) {
        relay->post([this, generation, progress] {
            if (generation == benchmarkGeneration_ && isBenchmarking_)
                setBenchmarkProgress(progress);
        });
    };
    // The end is handed over the same way as the progress, so it comes after every report.
    VexaAsync::run(
        this,
        [engines = services_.engines, directory, volumeName, sizeMB, token, onProgress, volume] {
            return engines->runBenchmark(directory, volumeName, sizeMB, token.get(), onProgress,
                                         volume);
        },
        [this, relay](const DiskBenchmarkResult& result) {
            relay->post([this, result] { finishBenchmark(result); });
        },
        [this, relay, directory](std::exception_ptr error) {
            relay->post([this, directory, error,
                         message = benchmarkFailureText(directory, error, language_)] {
                setIsBenchmarking(false);
                activeBenchmarkCancellation_.reset();
                // Its volume went: no target, as once the drives list shows it gone.
                if (isVolumeGone(error) && benchmarkTargetPath_ == directory) {
                    setBenchmarkTargetPath({});
                    setBenchmarkVolumeName({});
                }
                showToast(message, true);
            });
        });
}

void DiskStudioViewModel::finishBenchmark(const DiskBenchmarkResult& result)
{
    benchmarkHistory_.prepend(result);
    QList<QVariantMap> rows;
    for (const DiskBenchmarkResult& entry : benchmarkHistory_)
        rows << DiskStudioRecords::benchmarkResult(entry);
    benchmarkHistoryModel_->setRows(rows);
    Q_EMIT benchmarkHistoryChanged();
    setIsBenchmarking(false);
    activeBenchmarkCancellation_.reset();
    // "%.0f" of each speed, in the interface language's pattern.
    QString toast = text(QStringLiteral("Read %.0f MB/s · Write %.0f MB/s"),
                         QStringLiteral("Okuma %.0f MB/s · Yazma %.0f MB/s"));
    const QString placeholder = QStringLiteral("%.0f");
    for (const double speed : {result.sequentialReadMBps, result.sequentialWriteMBps}) {
        const qsizetype at = toast.indexOf(placeholder);
        if (at >= 0)
            toast.replace(at, placeholder.size(), QString::number(speed, 'f', 0));
    }
    showToast(toast, false);
}

void DiskStudioViewModel::cancelBenchmark()
{
    if (activeBenchmarkCancellation_)
        activeBenchmarkCancellation_->cancel();
}

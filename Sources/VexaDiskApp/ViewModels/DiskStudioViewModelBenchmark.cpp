// Speed test.

#include "ViewModels/DiskStudioViewModel.h"

#include "System/VexaProcessCancellation.h"
#include "Utilities/VexaAsync.h"
#include "ViewModels/DiskStudioEngines.h"
#include "ViewModels/DiskStudioRecordModel.h"
#include "ViewModels/DiskStudioRecords.h"
#include "ViewModels/DiskStudioViewModelDetail.h"

void DiskStudioViewModel::startBenchmark()
{
    assertGuiThread();
    if (isBenchmarking_)
        return;
    const QString directory = benchmarkTargetPath_;
    const QString volumeName = benchmarkVolumeName_;
    const int sizeMB = benchmarkSizeMB_;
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
        [engines = services_.engines, directory, volumeName, sizeMB, token, onProgress] {
            return engines->runBenchmark(directory, volumeName, sizeMB, token.get(), onProgress);
        },
        [this, relay](const DiskBenchmarkResult& result) {
            relay->post([this, result] { finishBenchmark(result); });
        },
        [this, relay](std::exception_ptr error) {
            relay->post([this, message = describe(error)] {
                setIsBenchmarking(false);
                activeBenchmarkCancellation_.reset();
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

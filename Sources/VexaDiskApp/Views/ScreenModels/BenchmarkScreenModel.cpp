/*
 * Gathers speed-test and SMART data from the view model into lists and texts that QML binds to.
 * observe() names the view model's signals that call for a rebuild, and rebuild() works out the
 * new values in locals before it stores them and tells the view. The size picker goes through
 * fitSampleSizes(), which runs on each rebuild and whenever the view offers other sizes, and which
 * may write a fitting size back to the view model. The actions pass the user's choices to the view
 * model and do nothing without one.
 */
#include "Views/ScreenModels/BenchmarkScreenModel.h"

#include "Engine/NVMeSmartEngine.h"

#include "Views/Presenters/BenchmarkPresenter.h"

#include "System/VexaProcessCancellation.h"
#include "ViewModels/DiskStudioViewModel.h"

#include <QDir>

namespace P = BenchmarkPresenter;

BenchmarkScreenModel::BenchmarkScreenModel(QObject* parent) : DiskScreenModel(parent)
{
    // Fills the texts before a view model is there. In a constructor this virtual call runs this
    // class's rebuild(), not one of a derived class.
    rebuild();
}

void BenchmarkScreenModel::setSampleSizes(const QVariantList& sizes)
{
    if (sampleSizes_ == sizes)
        return;
    sampleSizes_ = sizes;
    // Must come before the signal: the segments, the note and canStart share it, so a reader would
    // otherwise still find those of the old sizes.
    fitSampleSizes();
    Q_EMIT sampleSizesChanged();
}

void BenchmarkScreenModel::fitSampleSizes()
{
    QList<int> sizes;
    for (const QVariant& size : std::as_const(sampleSizes_))
        sizes << size.toInt();
    DiskStudioViewModel* vm = viewModel();
    // Without a view model the free space counts as unknown, just as when no figure is found for
    // the target.
    const std::optional<qint64> freeBytes =
        vm ? P::targetFreeBytes(vm->benchmarkTargetPath(), vm->allMountedVolumes()) : std::nullopt;
    const QList<int> fitting = P::fittingSampleSizes(sizes, freeBytes);
    const QVariantList segments = P::sampleSizeSegments(sizes, freeBytes);
    const QString note = P::sizeRoomText(sizes, freeBytes, language());
    // A chosen size the volume has no room for gives way to the largest that fits (while no
    // test runs: a running one keeps what it took).
    if (vm && !fitting.isEmpty() && !vm->isBenchmarking())
        if (const std::optional<int> size = P::sampleSizeToRun(vm->benchmarkSizeMB(), fitting))
            vm->setBenchmarkSizeMB(*size);
    // No sizes offered: the run takes the view model's own size.
    const bool canStart = sizes.isEmpty() || !fitting.isEmpty();
    // The three values share one signal, so they are compared together, and all are stored before
    // it is sent so that a handler reads a matching set.
    if (segments_ != segments || sizeNote_ != note || canStart_ != canStart) {
        segments_ = segments;
        sizeNote_ = note;
        canStart_ = canStart;
        Q_EMIT sampleSizesChanged();
    }
}

void BenchmarkScreenModel::observe(DiskStudioViewModel& vm)
{
    rebuildOn(vm, &DiskStudioViewModel::physicalDisksChanged);
    rebuildOn(vm, &DiskStudioViewModel::smartReportsChanged);
    // The target decides the marked chip, the path text and, through its volume's free space,
    // which sizes fit. The chosen size is not observed here, though fitSampleSizes() may set it
    // during a rebuild.
    rebuildOn(vm, &DiskStudioViewModel::benchmarkTargetPathChanged);
    rebuildOn(vm, &DiskStudioViewModel::benchmarkProgressChanged);
    rebuildOn(vm, &DiskStudioViewModel::benchmarkHistoryChanged);
}

void BenchmarkScreenModel::rebuild()
{
    const VexaLanguage language = this->language();
    setTexts(P::texts(language));
    const DiskStudioViewModel* vm = viewModel();

    // These start empty, so a rebuild without a view model clears what was shown before.
    QVariantList smartCards, chips, resultCards, runs;
    QString targetPath, rate, smartGap;
    if (vm) {
        smartGap = NVMeSmartEngine::gapText(vm->nvmeHealthGap(), language);
        for (const NVMeSmartReport& report : vm->smartReports())
            smartCards << P::smartCardRecord(report, language);
        // The home folder is read afresh each time, as the system reports it now.
        for (const P::TargetChip& chip : P::targetChips(vm->allMountedVolumes(), QDir::homePath()))
            chips << P::chipRecord(chip, vm->benchmarkTargetPath());
        targetPath = P::targetPathText(vm->benchmarkTargetPath(), language);
        rate = P::rateText(vm->benchmarkProgress().currentMBps).value_or(QString());
        const QList<DiskBenchmarkResult>& history = vm->benchmarkHistory();
        // first() must not be called on an empty list. Before the first run the cards stay empty.
        if (!history.isEmpty())
            for (const P::SpeedCard& card : P::speedCards(history.first(), language))
                resultCards << P::speedCardRecord(card);
        for (const DiskBenchmarkResult& result : history)
            runs << P::runRecord(result);
    }
    if (smartGapText_ != smartGap) {
        smartGapText_ = smartGap;
        Q_EMIT smartCardsChanged();
    }
    // Run on each rebuild because the free space may differ after a change of target or volumes,
    // even when the offered sizes are the same.
    fitSampleSizes();
    update(smartCards_, smartCards, &BenchmarkScreenModel::smartCardsChanged);
    update(chips_, chips, &BenchmarkScreenModel::chipsChanged);
    update(targetPathText_, targetPath, &BenchmarkScreenModel::targetPathTextChanged);
    update(rateText_, rate, &BenchmarkScreenModel::rateTextChanged);
    // showsRuns is read from runs_ and has the same signal, so storing both lists first keeps it
    // in step with them.
    if (resultCards_ != resultCards || runs_ != runs) {
        resultCards_ = resultCards;
        runs_ = runs;
        Q_EMIT resultsChanged();
    }
}

void BenchmarkScreenModel::chooseTarget(const QString& chipID)
{
    DiskStudioViewModel* vm = viewModel();
    if (!vm)
        return;
    // The chips are built anew from the volumes mounted now. If the chosen volume has gone since
    // the chips were shown, no id matches and the target stays as it was.
    for (const P::TargetChip& chip : P::targetChips(vm->allMountedVolumes(), QDir::homePath()))
        if (chip.id == chipID) {
            // Path and name come from the same chip and must be set together, or a run could be
            // listed under another volume's name.
            vm->setBenchmarkTargetPath(chip.path);
            vm->setBenchmarkVolumeName(chip.volumeName);
            return;
        }
}

void BenchmarkScreenModel::chooseSize(int sizeMB)
{
    if (DiskStudioViewModel* vm = viewModel())
        vm->setBenchmarkSizeMB(sizeMB);
}

void BenchmarkScreenModel::start()
{
    // canStart() is asked here as well, so a call while no offered size fits starts nothing,
    // whatever the view's button shows.
    if (DiskStudioViewModel* vm = viewModel(); vm && canStart())
        vm->startBenchmark();
}

void BenchmarkScreenModel::cancel()
{
    DiskStudioViewModel* vm = viewModel();
    if (!vm)
        return;
    // The local shared pointer keeps the token alive during cancel(), even if the view model lets
    // go of its own meanwhile.
    if (const std::shared_ptr<VexaProcessCancellation> token = vm->activeBenchmarkCancellation())
        token->cancel();
}

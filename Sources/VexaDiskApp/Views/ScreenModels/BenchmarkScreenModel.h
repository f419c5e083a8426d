#pragma once

#include "Views/ScreenModels/DiskScreenModel.h"

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The speed-test and SMART screen: the health cards, the size picker's segments, the target
// chips, the rate of a running test, the newest run's result cards and the list of runs (see
// BenchmarkPresenter for each record), and the screen's actions. The busy flag, the selected
// size and the progress are read from the view model directly.
class BenchmarkScreenModel : public DiskScreenModel {
    Q_OBJECT
    QML_ELEMENT

    // The sizes the picker offers, in MB, in order (set by the view).
    Q_PROPERTY(
        QVariantList sampleSizes READ sampleSizes WRITE setSampleSizes NOTIFY sampleSizesChanged)
    // {value, text, enabled} per size, enabled when a run on the target's volume has room for it
    // (all of them while its free space is not known).
    Q_PROPERTY(QVariantList segments READ segments NOTIFY sampleSizesChanged)
    // Which sizes have no room, and why, said under the picker; empty while all fit.
    Q_PROPERTY(QString sizeNote READ sizeNote NOTIFY sampleSizesChanged)
    // Some size fits: the picker offers it and Start waits for one.
    Q_PROPERTY(bool canStart READ canStart NOTIFY sampleSizesChanged)
    Q_PROPERTY(QVariantList smartCards READ smartCards NOTIFY smartCardsChanged)
    // Why an NVMe drive shows no health card (empty when none is missing).
    Q_PROPERTY(QString smartGapText READ smartGapText NOTIFY smartCardsChanged)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged)
    // The folder the speed test writes in, as names from elsewhere are shown (vexaShownText).
    Q_PROPERTY(QString targetPathText READ targetPathText NOTIFY targetPathTextChanged)
    // The running test's rate; empty while there is none.
    Q_PROPERTY(QString rateText READ rateText NOTIFY rateTextChanged)
    // The newest run's four cards; empty before the first run.
    Q_PROPERTY(QVariantList resultCards READ resultCards NOTIFY resultsChanged)
    // Every run, newest first; shown from the second run on.
    Q_PROPERTY(QVariantList runs READ runs NOTIFY resultsChanged)
    Q_PROPERTY(bool showsRuns READ showsRuns NOTIFY resultsChanged)

public:
    explicit BenchmarkScreenModel(QObject* parent = nullptr);

    QVariantList sampleSizes() const { return sampleSizes_; }
    void setSampleSizes(const QVariantList& sizes);
    QVariantList segments() const { return segments_; }
    QString sizeNote() const { return sizeNote_; }
    bool canStart() const { return canStart_; }
    QVariantList smartCards() const { return smartCards_; }
    QString smartGapText() const { return smartGapText_; }
    QVariantList chips() const { return chips_; }
    QString targetPathText() const { return targetPathText_; }
    QString rateText() const { return rateText_; }
    QVariantList resultCards() const { return resultCards_; }
    QVariantList runs() const { return runs_; }
    bool showsRuns() const { return runs_.size() >= 2; }

    // Makes a chip's folder (its id: "home" or a volume's id) the target.
    Q_INVOKABLE void chooseTarget(const QString& chipID);
    // Selects a sample size.
    Q_INVOKABLE void chooseSize(int sizeMB);
    Q_INVOKABLE void start();
    // Cancels the running test through its token; nothing when none is held.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void sampleSizesChanged();
    void smartCardsChanged();
    void chipsChanged();
    void targetPathTextChanged();
    void rateTextChanged();
    void resultsChanged();

protected:
    void observe(DiskStudioViewModel& viewModel) override;
    void rebuild() override;

private:
    // The sizes that fit, and the chosen size made one of them.
    void fitSampleSizes();

    QVariantList sampleSizes_;
    QVariantList segments_;
    QString sizeNote_;
    bool canStart_ = true;
    QVariantList smartCards_;
    QString smartGapText_;
    QVariantList chips_;
    QString targetPathText_;
    QString rateText_;
    QVariantList resultCards_;
    QVariantList runs_;
};

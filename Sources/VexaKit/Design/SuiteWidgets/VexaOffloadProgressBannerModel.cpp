/*
 * Turns one offload progress record into the texts, colours, sizes and flags that a banner view
 * binds to. The setters store an input and emit changed(), the one notify signal behind the
 * properties, and the getters compute from the stored record, language and layout at each read.
 * Most tinted parts start from accentColor(), while the bar and the percent text both start from
 * fraction(). A button's callback runs only under the same condition that shows the button.
 */
#include "Design/SuiteWidgets/VexaOffloadProgressBannerModel.h"

#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"
#include "Design/SuiteWidgets/VexaSuiteWidgetLayout.h"
#include "Design/SuiteWidgets/VexaSuiteWidgetServices.h"
#include "Design/Theme/VexaGlassTokens.h"
#include "Utilities/VexaByteFormatter.h"

#include <algorithm>
#include <cmath>

namespace Colors = VexaSuiteWidgetColors;

namespace {

struct StepTitle {
    const char16_t* en;
    const char16_t* tr;
};

// The position is the step number less one: steps() reads entry i for the pill numbered i + 1. Its
// loop bound of 4 is written out there, so a row added or removed here needs that bound changed
// too.
constexpr StepTitle kStepTitles[] = {
    {u"1. Measure RAM", u"1. Bellek Ölçümü"},
    {u"2. Freeze Idle Apps", u"2. Pasifleri Dondur"},
    {u"3. Swap Wave", u"3. Swap Dalgası"},
    {u"4. Release & Verify", u"4. İade & Sonuç"},
};

} // namespace

VexaOffloadBannerMetrics VexaOffloadBannerMetrics::full()
{
    // The in-class defaults are the full layout. Editing one also changes compact() for a field
    // that compact() does not override.
    return {};
}

VexaOffloadBannerMetrics VexaOffloadBannerMetrics::compact()
{
    // Starts from the full sizes and overrides only those that differ, so minimumFill, for
    // example, stays 6 in both layouts.
    VexaOffloadBannerMetrics m;
    m.spacing = 6;
    m.paddingH = 10;
    m.paddingV = 8;
    m.cornerRadius = 10;
    m.sealSize = 12;
    m.badgeFont = 9;
    m.titleFont = 11;
    m.bytesFont = 9.5;
    m.percentFont = 10.5;
    m.cancelFont = 9.5;
    m.barHeight = 5;
    m.detailFont = 9.5;
    // The one value that grows in the compact layout: two detail lines instead of one.
    m.detailMaximumLines = 2;
    return m;
}

VexaOffloadProgressBannerModel::VexaOffloadProgressBannerModel(QObject* parent) : QObject(parent) {}

void VexaOffloadProgressBannerModel::setProgress(const VexaRAMOffloadLiveProgress& progress)
{
    // An equal record stays silent, so a host may push the same one again without making the
    // bindings re-evaluate.
    if (progress == progress_)
        return;
    // Stored before the signal, because slots and bindings read the getters while it is being
    // emitted.
    progress_ = progress;
    Q_EMIT changed();
}

void VexaOffloadProgressBannerModel::setLanguage(VexaLanguage language)
{
    if (language == language_)
        return;
    language_ = language;
    Q_EMIT changed();
}

QString VexaOffloadProgressBannerModel::languageCode() const
{
    return VexaLanguageInfo::rawValue(language_);
}

void VexaOffloadProgressBannerModel::setLanguageCode(const QString& code)
{
    // setLanguage() does the comparison and the emit, so the code of the current language causes
    // no signal either.
    if (const auto language = VexaLanguageInfo::fromRawValue(code))
        setLanguage(*language);
}

void VexaOffloadProgressBannerModel::setCompact(bool compact)
{
    if (compact == compact_)
        return;
    compact_ = compact;
    Q_EMIT changed();
}

void VexaOffloadProgressBannerModel::setOnCancel(std::function<void()> onCancel)
{
    onCancel_ = std::move(onCancel);
    // std::function objects cannot be compared with each other, so each call emits. The signal is
    // needed because showsCancel() depends on whether a callback is set; an empty one hides the
    // button.
    Q_EMIT changed();
}

void VexaOffloadProgressBannerModel::setOnDismiss(std::function<void()> onDismiss)
{
    onDismiss_ = std::move(onDismiss);
    Q_EMIT changed();
}

QString VexaOffloadProgressBannerModel::text(const QString& en, const QString& tr) const
{
    return detail::widgetText(en, tr, language_);
}

double VexaOffloadProgressBannerModel::fraction() const
{
    // A record read from a file keeps whatever fraction it carried; the banner shows it held
    // within the bar.
    const double f = progress_.fractionCompleted;
    // The test is written as f >= 0 because it is false for NaN, which then ends as 0.0 like a
    // negative value. With f < 0 as the test, NaN would pass through std::min unchanged. 1.3 gives
    // 1.0 and -0.2 gives 0.0.
    return f >= 0 ? std::min(f, 1.0) : 0.0;
}

bool VexaOffloadProgressBannerModel::running() const
{
    return progress_.isRunning;
}

QString VexaOffloadProgressBannerModel::leadingSymbol() const
{
    return progress_.isRunning ? QString() : QStringLiteral("checkmark.seal.fill");
}

QColor VexaOffloadProgressBannerModel::sealColor() const
{
    return VexaGlassTokens::success();
}

QColor VexaOffloadProgressBannerModel::accentColor() const
{
    // The order is the rule: a completed summary wins over the pressure, so a finished record that
    // still says "critical" is shown in the success colour. A pressure string other than the two
    // tested here gives violet.
    if (progress_.isCompletedSummary)
        return VexaGlassTokens::success();
    if (progress_.livePressure == QLatin1String("critical"))
        return VexaGlassTokens::danger();
    if (progress_.livePressure == QLatin1String("warning"))
        return VexaGlassTokens::warning();
    return Colors::violet();
}

QColor VexaOffloadProgressBannerModel::backgroundColor() const
{
    return Colors::withOpacity(accentColor(), 0.12);
}

QColor VexaOffloadProgressBannerModel::borderColor() const
{
    return Colors::withOpacity(accentColor(), 0.4);
}

QString VexaOffloadProgressBannerModel::badgeText() const
{
    // The test is the summary flag and not isRunning: a run that stopped at step 2 of 4 without a
    // summary still reads "STEP 2/4".
    if (progress_.isCompletedSummary)
        return text(QStringLiteral("DONE"), QStringLiteral("TAMAMLANDI"));
    const QString steps = QString::number(progress_.stepIndex) + QLatin1Char('/') +
                          QString::number(progress_.totalSteps);
    return text(QStringLiteral("STEP ") + steps, QStringLiteral("ADIM ") + steps);
}

QColor VexaOffloadProgressBannerModel::badgeFillColor() const
{
    return Colors::withOpacity(accentColor(), 0.24);
}

QString VexaOffloadProgressBannerModel::phaseTitle() const
{
    return text(progress_.phaseTitleEN, progress_.phaseTitleTR);
}

QColor VexaOffloadProgressBannerModel::phaseTitleColor() const
{
    return VexaGlassTokens::textPrimary();
}

bool VexaOffloadProgressBannerModel::showsByteFigures() const
{
    return progress_.targetBytes > 0 && progress_.isRunning;
}

QString VexaOffloadProgressBannerModel::byteFiguresText() const
{
    // Repeats the visibility test so that a caller that reads the text without the flag gets an
    // empty string.
    if (!showsByteFigures())
        return QString();
    return VexaByteFormatter::format(progress_.allocatedBytes) + QStringLiteral(" / ") +
           VexaByteFormatter::format(progress_.targetBytes);
}

QColor VexaOffloadProgressBannerModel::byteFiguresColor() const
{
    return VexaGlassTokens::textSecondary();
}

qint64 VexaOffloadProgressBannerModel::percent() const
{
    // Uses the clamped fraction, so the value to be rounded lies within 0 to 100: a stored 1.3
    // counts as 100.
    return detail::wholePercent(fraction() * 100);
}

QString VexaOffloadProgressBannerModel::percentText() const
{
    return QString::number(percent()) + QLatin1Char('%');
}

bool VexaOffloadProgressBannerModel::showsCancel() const
{
    // Tests isRunning the opposite way from showsDismiss(), so the two buttons are not shown
    // together.
    return progress_.isRunning && bool(onCancel_);
}

QString VexaOffloadProgressBannerModel::cancelTitle() const
{
    return text(QStringLiteral("Cancel"), QStringLiteral("İptal"));
}

bool VexaOffloadProgressBannerModel::showsDismiss() const
{
    return !progress_.isRunning && bool(onDismiss_);
}

QString VexaOffloadProgressBannerModel::dismissSymbol() const
{
    return QStringLiteral("xmark");
}

QColor VexaOffloadProgressBannerModel::dismissColor() const
{
    return VexaGlassTokens::textMuted();
}

QString VexaOffloadProgressBannerModel::dismissAccessibleName() const
{
    return text(QStringLiteral("Close"), QStringLiteral("Kapat"));
}

QColor VexaOffloadProgressBannerModel::trackColor() const
{
    return Colors::withOpacity(Colors::white(), 0.1);
}

QColor VexaOffloadProgressBannerModel::fillStartColor() const
{
    return Colors::withOpacity(accentColor(), 0.75);
}

QColor VexaOffloadProgressBannerModel::fillEndColor() const
{
    return accentColor();
}

bool VexaOffloadProgressBannerModel::showsDetail() const
{
    return !detailText().isEmpty();
}

QString VexaOffloadProgressBannerModel::detailText() const
{
    return text(progress_.detailEN, progress_.detailTR);
}

QColor VexaOffloadProgressBannerModel::detailColor() const
{
    return VexaGlassTokens::textSecondary();
}

bool VexaOffloadProgressBannerModel::showsSteps() const
{
    return !compact_;
}

QList<VexaOffloadStepPill> VexaOffloadProgressBannerModel::steps() const
{
    QList<VexaOffloadStepPill> pills;
    // Agrees with showsSteps(), which is false in the compact layout.
    if (compact_)
        return pills;
    const QColor accent = accentColor();
    for (int i = 0; i < 4; ++i) {
        VexaOffloadStepPill pill;
        pill.index = i + 1;
        pill.title =
            text(QString::fromUtf16(kStepTitles[i].en), QString::fromUtf16(kStepTitles[i].tr));
        // With stepIndex 3 and a run going on, pills 1 and 2 are done, 3 is active and 4 is
        // pending. A completed summary marks all four as done whatever the index says.
        pill.done = progress_.isCompletedSummary || pill.index < progress_.stepIndex;
        pill.active = progress_.isRunning && pill.index == progress_.stepIndex;
        double opacity = 0.06;
        if (pill.done) {
            pill.tint = VexaGlassTokens::success();
            pill.symbol = QStringLiteral("checkmark.circle.fill");
            // Done and active meet only when a record is both a completed summary and running,
            // because an index below stepIndex cannot also equal it.
            opacity = pill.active ? 0.22 : 0.14;
        } else if (pill.active) {
            pill.tint = accent;
            pill.symbol = QStringLiteral("bolt.circle.fill");
            opacity = 0.22;
        } else {
            pill.tint = VexaGlassTokens::textMuted();
            pill.symbol = QStringLiteral("circle");
        }
        pill.semibold = pill.done || pill.active;
        // Must follow the branches above, which settle both the tint and the opacity; a pending
        // pill keeps 0.06.
        pill.fillColor = Colors::withOpacity(pill.tint, opacity);
        pills << pill;
    }
    return pills;
}

QVariantList VexaOffloadProgressBannerModel::stepList() const
{
    return detail::gadgetList(steps());
}

VexaOffloadBannerMetrics VexaOffloadProgressBannerModel::metrics() const
{
    return compact_ ? VexaOffloadBannerMetrics::compact() : VexaOffloadBannerMetrics::full();
}

QVariantMap VexaOffloadProgressBannerModel::metricsMap() const
{
    return detail::gadgetMap(metrics());
}

double VexaOffloadProgressBannerModel::fillWidth(double trackWidth) const
{
    return detail::progressFillWidth(fraction(), trackWidth, metrics().minimumFill);
}

int VexaOffloadProgressBannerModel::stepColumns(double width) const
{
    const auto m = metrics();
    return detail::adaptiveColumnCount(width, m.gridMinimumCell, m.gridSpacing);
}

double VexaOffloadProgressBannerModel::stepCellWidth(double width) const
{
    // Derives the column count from the same width and spacing, so the cell width matches the
    // number of columns that stepColumns() reports.
    return detail::adaptiveCellWidth(width, stepColumns(width), metrics().gridSpacing);
}

void VexaOffloadProgressBannerModel::cancel()
{
    // Tested again at the press: one that arrives after the run has ended does nothing, and an
    // empty std::function, which would throw when called, is not reached.
    if (showsCancel())
        onCancel_();
}

void VexaOffloadProgressBannerModel::dismiss()
{
    if (showsDismiss())
        onDismiss_();
}

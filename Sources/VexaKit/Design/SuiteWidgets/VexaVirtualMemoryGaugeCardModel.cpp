/*
 * Turns one virtual-memory summary into what a memory card shows: header badges, two gauges, four
 * tiles and up to three actions. The setters for displayed inputs store a value and emit changed()
 * only when it differs. The getters compute their answer from the stored summary, language and
 * colours at each read, and ask the services afresh whether VexaRAM is reachable. A tap returns
 * through activate() with the number that actions() gave the button. It sends a command to
 * VexaRAM, either in the background with a feedback line or as a window request without one.
 */
#include "Design/SuiteWidgets/VexaVirtualMemoryGaugeCardModel.h"

#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"
#include "Design/SuiteWidgets/VexaSuiteWidgetLayout.h"
#include "Design/Theme/VexaGlassTokens.h"
#include "Utilities/VexaByteFormatter.h"

namespace Colors = VexaSuiteWidgetColors;
using Kind = VexaSuiteCommandKind;

namespace {

QString bytes(qint64 count)
{
    return VexaByteFormatter::format(count);
}

QString percentText(double percent)
{
    return QString::number(detail::wholePercent(percent)) + QLatin1Char('%');
}

QString usedOfTotal(qint64 used, qint64 total)
{
    return bytes(used) + QStringLiteral(" / ") + bytes(total);
}

} // namespace

VexaVirtualMemoryGaugeCardModel::VexaVirtualMemoryGaugeCardModel(VexaSuiteWidgetServices services,
                                                                 QObject* parent)
    : QObject(parent), services_(std::move(services)), accentColor_(Colors::violet())
{
}

void VexaVirtualMemoryGaugeCardModel::setSummary(const VexaVirtualMemorySummary& summary)
{
    // Equal summaries stop here, so a host may hand over the same figures repeatedly without
    // making every binding read again.
    if (summary == summary_)
        return;
    summary_ = summary;
    Q_EMIT changed();
}

void VexaVirtualMemoryGaugeCardModel::setLanguage(VexaLanguage language)
{
    if (language == language_)
        return;
    language_ = language;
    Q_EMIT changed();
}

QString VexaVirtualMemoryGaugeCardModel::languageCode() const
{
    return VexaLanguageInfo::rawValue(language_);
}

void VexaVirtualMemoryGaugeCardModel::setLanguageCode(const QString& code)
{
    // A code that does not map to a language leaves the current one in place and emits nothing.
    if (const auto language = VexaLanguageInfo::fromRawValue(code))
        setLanguage(*language);
}

void VexaVirtualMemoryGaugeCardModel::setAccentColor(const QColor& color)
{
    if (color == accentColor_)
        return;
    accentColor_ = color;
    Q_EMIT changed();
}

// The source app is named as the sender of the commands this card issues; a command already under
// way keeps the sender it started with.
void VexaVirtualMemoryGaugeCardModel::setSourceApp(VexaSuiteApp app)
{
    if (app == sourceApp_)
        return;
    sourceApp_ = app;
    Q_EMIT changed();
}

QString VexaVirtualMemoryGaugeCardModel::sourceAppName() const
{
    return VexaSuiteApps::rawValue(sourceApp_);
}

void VexaVirtualMemoryGaugeCardModel::setSourceAppName(const QString& rawValue)
{
    // As with the language code, a name that maps to no app is ignored.
    if (const auto app = VexaSuiteApps::fromRawValue(rawValue))
        setSourceApp(*app);
}

void VexaVirtualMemoryGaugeCardModel::setOnFeedback(std::function<void(const QString&)> onFeedback)
{
    // No changed() here, because nothing displayed depends on the callback. A command already
    // started keeps the copy it was given, so a replacement applies from the next tap.
    onFeedback_ = std::move(onFeedback);
}

QString VexaVirtualMemoryGaugeCardModel::text(const QString& en, const QString& tr) const
{
    return detail::widgetText(en, tr, language_);
}

// --- Header --------------------------------------------------------------------------------

bool VexaVirtualMemoryGaugeCardModel::vmActive() const
{
    return summary_.isAnyVirtualMemoryActive();
}

QColor VexaVirtualMemoryGaugeCardModel::statusColor() const
{
    // The order of these tests is the precedence: critical pressure, then pools or mounted disks,
    // then swap in use. With one disk pool active and swap in use the answer is violet, not cyan.
    // The status badge fill and the virtual gauge both take this colour.
    if (summary_.pressureLevel == QLatin1String("critical"))
        return VexaGlassTokens::danger();
    if (summary_.activeDiskPoolCount > 0 || summary_.mountedSparseDiskCount > 0 ||
        summary_.mountedRAMDiskCount > 0)
        return Colors::violet();
    if (summary_.swapUsedBytes >= 1)
        return Colors::cyan();
    return VexaGlassTokens::success();
}

QString VexaVirtualMemoryGaugeCardModel::title() const
{
    return text(QStringLiteral("Virtual Memory & VexaRAM Pools"),
                QStringLiteral("Sanal Bellek & VexaRAM Havuzları"));
}

QString VexaVirtualMemoryGaugeCardModel::titleSymbol() const
{
    return QStringLiteral("externaldrive.badge.timemachine");
}

QString VexaVirtualMemoryGaugeCardModel::statusBadgeText() const
{
    // The word comes from the summary's own activity test and the colour from statusColor(), so a
    // change in one does not imply a change in the other.
    return vmActive() ? text(QStringLiteral("ACTIVE"), QStringLiteral("AÇIK"))
                      : text(QStringLiteral("STANDBY"), QStringLiteral("HAZIR"));
}

QColor VexaVirtualMemoryGaugeCardModel::statusBadgeFill() const
{
    return Colors::withOpacity(statusColor(), 0.22);
}

bool VexaVirtualMemoryGaugeCardModel::showsLiveBadge() const
{
    return summary_.isVexaRAMRunning;
}

QString VexaVirtualMemoryGaugeCardModel::liveBadgeText() const
{
    return QStringLiteral("VexaRAM Live");
}

QColor VexaVirtualMemoryGaugeCardModel::liveBadgeColor() const
{
    return VexaGlassTokens::success();
}

QColor VexaVirtualMemoryGaugeCardModel::liveBadgeFill() const
{
    return Colors::withOpacity(VexaGlassTokens::success(), 0.18);
}

bool VexaVirtualMemoryGaugeCardModel::showsEffectiveBadge() const
{
    // The same threshold as in virtualGauge(), so this badge and the gauge's standby text never
    // show for the same summary.
    return summary_.totalVirtualAllocatedBytes() >= 1;
}

QString VexaVirtualMemoryGaugeCardModel::effectiveBadgeText() const
{
    const QString capacity = bytes(summary_.totalEffectiveMemoryCapacityBytes());
    return text(QStringLiteral("Effective: ") + capacity, QStringLiteral("Efektif: ") + capacity);
}

QColor VexaVirtualMemoryGaugeCardModel::effectiveBadgeColor() const
{
    return VexaGlassTokens::textSecondary();
}

QColor VexaVirtualMemoryGaugeCardModel::effectiveBadgeFill() const
{
    return VexaGlassTokens::surface2();
}

bool VexaVirtualMemoryGaugeCardModel::showsActionRow() const
{
    // The command-line tool alone is enough for the row to appear; the installed app is asked
    // about separately for the button that opens a window.
    return services_.isAvailable(VexaSuiteApp::vexaRAM);
}

QList<VexaMemoryCardAction> VexaVirtualMemoryGaugeCardModel::actions() const
{
    // The first field of an action is a fixed identity, not its position. With no frozen apps the
    // list may hold 1 and 3, and activate() still takes 3 for Disk Lab. Renumbering here means
    // changing activate() too.
    QList<VexaMemoryCardAction> actions;
    if (!showsActionRow())
        return actions;
    actions << VexaMemoryCardAction{
        1, text(QStringLiteral("Smart Offload"), QStringLiteral("Akıllı RAM Aç")),
        QStringLiteral("bolt.fill"), true};
    // Offered only when there is something to thaw, with the count in the title: three frozen apps
    // give "Thaw (3)".
    if (summary_.frozenAppCount >= 1) {
        const QString count =
            QStringLiteral(" (") + QString::number(summary_.frozenAppCount) + QLatin1Char(')');
        actions << VexaMemoryCardAction{
            2, text(QStringLiteral("Thaw") + count, QStringLiteral("Uyandır") + count),
            QStringLiteral("sun.max.fill"), false};
    }
    // Disk Lab is a window of the app, so the command-line tool alone does not bring up this
    // button.
    if (services_.isInstalled(VexaSuiteApp::vexaRAM)) {
        actions << VexaMemoryCardAction{
            3, text(QStringLiteral("Disk Lab"), QStringLiteral("Disk Lab")),
            QStringLiteral("externaldrive.badge.timemachine"), false};
    }
    return actions;
}

QVariantList VexaVirtualMemoryGaugeCardModel::actionList() const
{
    return detail::gadgetList(actions());
}

// --- Gauges and tiles ----------------------------------------------------------------------

VexaMemoryGauge VexaVirtualMemoryGaugeCardModel::physicalGauge() const
{
    VexaMemoryGauge gauge;
    gauge.title = text(QStringLiteral("Physical RAM"), QStringLiteral("Fiziksel RAM"));
    const double percent = summary_.physicalUsedPercent();
    gauge.valueText = usedOfTotal(summary_.physicalUsedBytes, summary_.physicalTotalBytes) +
                      QStringLiteral(" (") + percentText(percent) + QLatin1Char(')');
    // The bar uses the unrounded figure while the text rounds it: 62.5 percent reads 63% and gives
    // a fraction of 0.625. Nothing is clamped here; gaugeFillWidth() holds the fraction to the
    // track.
    gauge.fraction = percent / 100;
    gauge.tint = accentColor_;
    gauge.fillEndColor = Colors::withOpacity(accentColor_, 0.55);
    return gauge;
}

VexaMemoryGauge VexaVirtualMemoryGaugeCardModel::virtualGauge() const
{
    VexaMemoryGauge gauge;
    gauge.title = text(QStringLiteral("Virtual RAM Area (Swap + VexaRAM)"),
                       QStringLiteral("Sanal RAM Alanı (Swap + VexaRAM)"));
    const double percent = summary_.virtualUsedPercent();
    // With nothing allocated a used / total pair would say little, so a fixed standby text
    // replaces it. The fraction and tint below are set in either case.
    if (summary_.totalVirtualAllocatedBytes() < 1) {
        gauge.valueText = text(QStringLiteral("0 B (Standby)"), QStringLiteral("0 B (Boşta)"));
    } else {
        gauge.valueText =
            usedOfTotal(summary_.totalVirtualUsedBytes(), summary_.totalVirtualAllocatedBytes()) +
            QStringLiteral(" (") + percentText(percent) + QLatin1Char(')');
    }
    gauge.fraction = percent / 100;
    // Follows the status rather than the accent, so critical pressure turns this gauge to the
    // danger colour whatever accent the host chose.
    gauge.tint = statusColor();
    gauge.fillEndColor = Colors::withOpacity(gauge.tint, 0.55);
    return gauge;
}

QVariantMap VexaVirtualMemoryGaugeCardModel::physicalGaugeMap() const
{
    return detail::gadgetMap(physicalGauge());
}

QVariantMap VexaVirtualMemoryGaugeCardModel::virtualGaugeMap() const
{
    return detail::gadgetMap(virtualGauge());
}

QColor VexaVirtualMemoryGaugeCardModel::gaugeTitleColor() const
{
    return VexaGlassTokens::textSecondary();
}

QColor VexaVirtualMemoryGaugeCardModel::gaugeValueColor() const
{
    return VexaGlassTokens::textPrimary();
}

QColor VexaVirtualMemoryGaugeCardModel::trackColor() const
{
    return Colors::withOpacity(Colors::white(), 0.08);
}

// Returns the same four tiles in the same order whatever the summary holds, so the grid keeps its
// shape. A feature that is not in use stays visible with a muted or secondary tint.
QList<VexaMemoryStatTile> VexaVirtualMemoryGaugeCardModel::tiles() const
{
    const VexaVirtualMemorySummary& s = summary_;
    const QString off = text(QStringLiteral("Off"), QStringLiteral("Kapalı"));
    const QString comma = QStringLiteral(", ");
    QList<VexaMemoryStatTile> tiles;

    // Swap is the kernel's here, and its encryption is whatever dm-crypt was set up with.
    VexaMemoryStatTile swap;
    swap.label = QStringLiteral("Linux Swap");
    if (s.swapFileCount >= 1)
        swap.label += QStringLiteral(" (") + QString::number(s.swapFileCount) + QLatin1Char(')');
    swap.value = usedOfTotal(s.swapUsedBytes, s.swapTotalBytes);
    // A percentage and an encryption state mean nothing without swap space, so the detail is then
    // left unset. A quarter of an unencrypted swap in use reads "25% • Plain".
    if (s.swapTotalBytes >= 1)
        swap.detail = percentText(s.swapUsedPercent()) + QStringLiteral(" • ") +
                      (s.swapEncrypted ? QStringLiteral("Encrypted") : QStringLiteral("Plain"));
    // Judged by use, not by presence: swap that is configured but idle keeps the secondary colour.
    swap.tint = s.swapUsedBytes < 1 ? VexaGlassTokens::textSecondary() : Colors::cyan();
    tiles << swap;

    VexaMemoryStatTile pools;
    pools.label = text(QStringLiteral("mmap Disk Pools"), QStringLiteral("Disk Bellek Havuzu"));
    // The count decides between the off text and the sizes, so an active pool with zero bytes on
    // disk still shows its sizes.
    pools.value = s.activeDiskPoolCount < 1
                      ? off
                      : usedOfTotal(s.diskPoolActualDiskBytes, s.diskPoolVirtualBytes);
    // An empty list of names joins to an empty string, so no separate case is needed.
    pools.detail = s.diskPoolNames.join(comma);
    pools.tint = s.activeDiskPoolCount < 1 ? VexaGlassTokens::textMuted() : Colors::violet();
    tiles << pools;

    VexaMemoryStatTile sparse;
    sparse.label = text(QStringLiteral("Virtual Sparse Disk"), QStringLiteral("Sanal Seyrek Disk"));
    sparse.value = s.mountedSparseDiskCount < 1
                       ? off
                       : usedOfTotal(s.sparseDiskActualBytes, s.sparseDiskVirtualBytes);
    sparse.detail = s.sparseDiskNames.join(comma);
    // Mint sets this tile apart from the violet of the disk pools; the off state is muted in both.
    sparse.tint = s.mountedSparseDiskCount < 1 ? VexaGlassTokens::textMuted() : Colors::mint();
    tiles << sparse;

    VexaMemoryStatTile ramDisk;
    ramDisk.label = text(QStringLiteral("RAM-Disk / Frozen"), QStringLiteral("RAM-Disk / Donuk"));
    // One tile serves two features, and a mounted RAM disk wins the value. Without one, three
    // frozen apps read "3 frozen"; with one, its size is shown and the frozen count is not.
    if (s.mountedRAMDiskCount < 1) {
        const QString count = QString::number(s.frozenAppCount) + QLatin1Char(' ');
        ramDisk.value = text(count + QStringLiteral("frozen"), count + QStringLiteral("donuk"));
    } else {
        ramDisk.value = bytes(s.ramDiskTotalBytes);
    }
    // Memory reclaimed from frozen apps takes the detail line before the disk names, which appear
    // only when nothing was reclaimed.
    ramDisk.detail = s.reclaimedFromFrozenBytes >= 1
                         ? QStringLiteral("↓ ") + bytes(s.reclaimedFromFrozenBytes)
                         : s.ramDiskNames.join(comma);
    // Either feature is enough for the warning colour, so frozen apps still show in the tint when
    // the value is a disk size.
    ramDisk.tint = s.mountedRAMDiskCount > 0 || s.frozenAppCount >= 1
                       ? VexaGlassTokens::warning()
                       : VexaGlassTokens::textMuted();
    tiles << ramDisk;
    return tiles;
}

QVariantList VexaVirtualMemoryGaugeCardModel::tileList() const
{
    return detail::gadgetList(tiles());
}

QColor VexaVirtualMemoryGaugeCardModel::tileColor() const
{
    return VexaGlassTokens::surface1();
}

QColor VexaVirtualMemoryGaugeCardModel::tileLabelColor() const
{
    return VexaGlassTokens::textMuted();
}

QColor VexaVirtualMemoryGaugeCardModel::tileDetailColor() const
{
    return VexaGlassTokens::textSecondary();
}

QVariantMap VexaVirtualMemoryGaugeCardModel::metricsMap() const
{
    return detail::gadgetMap(metrics());
}

double VexaVirtualMemoryGaugeCardModel::gaugeFillWidth(double fraction, double width) const
{
    // The minimum of 4 keeps a small share visible: 0.01 of a track 200 wide is 2 and is raised to
    // 4, while a fraction of 0 stays at 0.
    return detail::progressFillWidth(fraction, width, 4);
}

int VexaVirtualMemoryGaugeCardModel::gaugeColumns(double width) const
{
    const auto m = metrics();
    return detail::adaptiveColumnCount(width, m.gaugeMinimumColumn, m.gaugeColumnSpacing);
}

double VexaVirtualMemoryGaugeCardModel::gaugeCellWidth(double width) const
{
    // The column count is worked out again from `width`, so pass the same width as to
    // gaugeColumns() or the cells will not fill the row.
    return detail::adaptiveCellWidth(width, gaugeColumns(width), metrics().gaugeColumnSpacing);
}

int VexaVirtualMemoryGaugeCardModel::tileColumns(double width) const
{
    const auto m = metrics();
    return detail::adaptiveColumnCount(width, m.tileMinimumColumn, m.tileSpacing);
}

double VexaVirtualMemoryGaugeCardModel::tileCellWidth(double width) const
{
    // Uses the same spacing as tileColumns(); if the two differed, the cells could overflow or
    // leave a gap.
    return detail::adaptiveCellWidth(width, tileColumns(width), metrics().tileSpacing);
}

// Tells the view whether badges and actions can share a line, from widths the caller has measured.
// An exact fit counts as fitting.
bool VexaVirtualMemoryGaugeCardModel::headerFitsOneRow(double width, double badgesWidth,
                                                       double actionsWidth) const
{
    const auto m = metrics();
    // For example, with a spacing of 8 and a minimum spacer of 12, badges of 300 and actions of
    // 200 need 300 + 8 + 12 + 8 + 200 = 528.
    double needed = badgesWidth + m.headerSpacing + m.headerMinimumSpacer;
    // Without actions their gap is not counted either, so badges alone are not pushed to a second
    // line by an empty row.
    if (actionsWidth > 0)
        needed += m.headerSpacing + actionsWidth;
    return needed <= width;
}

// --- Commands ------------------------------------------------------------------------------

void VexaVirtualMemoryGaugeCardModel::activate(int number)
{
    // The numbers are those given out by actions(). Availability is not checked again here, so 2
    // sends the thaw command even if no app is frozen any more. Other numbers do nothing.
    switch (number) {
    case 1:
        runCommand(Kind::ramSmartOffload, QStringLiteral("Completed VexaRAM Smart RAM Offload"),
                   QStringLiteral("VexaRAM Akıllı RAM Açma tamamlandı"));
        break;
    case 2:
        runCommand(Kind::ramThawAll, QStringLiteral("Thawed all frozen apps via VexaRAM CLI"),
                   QStringLiteral("VexaRAM CLI ile donuk uygulamalar uyandırıldı"));
        break;
    case 3:
        // The send's answer is not looked at: the disk window opens or nothing happens.
        services_.commandBus().send(Kind::ramOpenDiskLab, sourceApp_, VexaSuiteApp::vexaRAM,
                                    std::nullopt, std::nullopt, std::nullopt, true, true);
        break;
    default:
        break;
    }
}

// The bus's own summary takes precedence, and `doneLine` stands in only for a success that brought
// none. A failure passes its summary on even when that is empty, so it is never announced as done.
QString VexaVirtualMemoryGaugeCardModel::commandFeedbackLine(const VexaSuiteCommandResult& result,
                                                             const QString& doneLine)
{
    return result.succeeded && result.summary.isEmpty() ? doneLine : result.summary;
}

void VexaVirtualMemoryGaugeCardModel::runCommand(VexaSuiteCommandKind kind, const QString& enDone,
                                                 const QString& trDone)
{
    // The text is chosen at the tap, so the report keeps that language even if the card's language
    // changes while the command runs.
    const QString done = text(enDone, trDone);
    // The lambda holds only the finished text, not the model, and the callback is passed as a
    // copy, so the model may be destroyed before the command ends. Whatever the host's callback
    // refers to must therefore outlive the command, not just this card.
    detail::runSuiteCommandInBackground(
        services_, kind, sourceApp_, VexaSuiteApp::vexaRAM, onFeedback_,
        [done](const VexaSuiteCommandResult& result) { return commandFeedbackLine(result, done); });
}

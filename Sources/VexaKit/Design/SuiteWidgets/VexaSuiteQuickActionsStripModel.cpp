/*
 * Builds a strip of action chips for the sibling apps and carries out the action of a pressed
 * chip. Both halves work from the kChips table: chips() filters and formats its rows for display,
 * and activate() finds a row again by its number. The row's background flag then picks the path:
 * trigger() hands the command to a background helper, while sendCommandFile() enqueues an envelope
 * and then notifies or starts the target. Both paths work out their outcome lines for the feedback
 * callback in the strip's language. Display values are computed at each read, so the setters that
 * affect them emit changed().
 */
#include "Design/SuiteWidgets/VexaSuiteQuickActionsStripModel.h"

#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"
#include "Design/SuiteWidgets/VexaSuiteWidgetLayout.h"
#include "Design/Theme/VexaGlassTokens.h"
#include "Suite/VexaSuiteCommandEnvelope.h"
#include "Suite/VexaSuiteNotifications.h"

namespace Colors = VexaSuiteWidgetColors;
using Kind = VexaSuiteCommandKind;

namespace {

// A condition on top of the group test: even an "always" row is left out when showsGroup() rejects
// its target. withFrozenApps needs at least one frozen app, and studioBarOnly drops the row in the
// compact layout.
enum class Shown : quint8 { always, withFrozenApps, studioBarOnly };
// The table holds a name and tintColor() resolves it when the chips are built, so kChips can stay
// constexpr however the colour functions get their values.
enum class TintName : quint8 { violet, warning, danger, rose, cyan };

// The rows of kChips are initialised by position, so a field that is moved or inserted here must
// be moved or inserted in each row as well.
struct ChipSpec {
    // The key that activate() receives. It must be unique, because specFor() stops at the first
    // match.
    int number;
    VexaSuiteApp target;
    Kind kind;
    Shown shown;
    const char16_t* titleEN;
    const char16_t* titleTR;
    // Plain char, read with fromLatin1(), so symbol names must stay within Latin-1. The texts are
    // UTF-16 because the Turkish ones need letters outside it.
    const char* symbol;
    TintName tint;
    const char16_t* helpEN;
    const char16_t* helpTR;
    // Chooses the path in activate(): true goes to trigger(), false to sendCommandFile().
    bool background;
    // Read only on the sendCommandFile() path; a background row's value has no effect.
    bool activates;
    // The line for a command that went through. On the background path it is used only when the
    // result brings no summary of its own.
    const char16_t* lineEN;
    const char16_t* lineTR;
};

// The chips in strip order. The Kill Frozen title gains the problem count and its emphasis
// when the process manager reports problems (see chips()).
constexpr ChipSpec kChips[] = {
    {1, VexaSuiteApp::vexaRAM, Kind::ramSmartOffload, Shown::always, u"Smart RAM Offload",
     u"Akıllı RAM Aç", "bolt.fill", TintName::violet,
     u"Trigger VexaRAM smart memory offload in the background",
     u"Arka planda VexaRAM akıllı bellek rahatlatmayı çalıştır", true, false,
     u"Sent Smart RAM Offload to VexaRAM", u"VexaRAM Akıllı RAM Açma tetiklendi"},
    {2, VexaSuiteApp::vexaRAM, Kind::ramThawAll, Shown::withFrozenApps, u"Thaw Apps",
     u"Donukları Uyandır", "sun.max.fill", TintName::warning, u"Resume all apps frozen by VexaRAM",
     u"VexaRAM tarafından dondurulan tüm uygulamaları uyandır", true, false,
     u"Sent Thaw All command to VexaRAM", u"VexaRAM tüm donukları uyandırma komutu gönderildi"},
    {3, VexaSuiteApp::vexaRAM, Kind::ramOpenDiskLab, Shown::studioBarOnly, u"Virtual Disk Lab",
     u"Sanal Disk Lab", "externaldrive.badge.timemachine", TintName::violet,
     u"Open VexaRAM Virtual Disk & mmap Pool Lab",
     u"VexaRAM Sanal Disk ve Bellek Havuzu Laboratuvarını aç", false, true,
     u"Opening VexaRAM Virtual Disk Lab", u"VexaRAM Sanal Disk Laboratuvarı açılıyor"},
    {4, VexaSuiteApp::vexaKill, Kind::killAllFrozen, Shown::always, u"Kill Frozen",
     u"Donmuşları Öldür", "xmark.octagon.fill", TintName::danger,
     u"Terminate unresponsive or frozen apps via VexaKill",
     u"Yanıt vermeyen/donmuş uygulamaları VexaKill ile sonlandır", true, false,
     u"Sent Kill All Frozen command to VexaKill",
     u"VexaKill'e donmuş uygulamaları öldürme komutu gönderildi"},
    {5, VexaSuiteApp::vexaKill, Kind::killOpenCrosshair, Shown::always, u"Target Window",
     u"Pencere Hedefle", "scope", TintName::rose,
     u"Activate VexaKill crosshair to click-kill any frozen window",
     u"Herhangi bir donmuş pencereyi tıklayıp öldürmek için VexaKill nişangahını aç", false, false,
     u"VexaKill window targeter activated", u"VexaKill pencere hedefleme nişangahı açıldı"},
    {6, VexaSuiteApp::vexaKill, Kind::killToggleQuickHUD, Shown::always, u"Quick Kill HUD",
     u"Hızlı Öldür HUD", "bolt.circle.fill", TintName::rose,
     u"Toggle VexaKill floating Quick Kill HUD", u"VexaKill yüzen Hızlı Öldürme panelini aç/kapat",
     false, false, u"Toggled VexaKill Quick HUD", u"VexaKill Hızlı Öldür HUD açıldı/kapatıldı"},
    {7, VexaSuiteApp::vexaKill, Kind::killOpenAnalytics24h, Shown::studioBarOnly, u"24h Usage",
     u"24s Analiz", "chart.bar.xaxis", TintName::rose,
     u"Open VexaKill 24h CPU / RAM / Disk analytics",
     u"VexaKill 24 saatlik CPU / RAM / Disk analizini aç", false, true,
     u"Opening VexaKill 24h Analytics", u"VexaKill 24 Saatlik Analiz açılıyor"},
    {8, VexaSuiteApp::vexaPulse, Kind::pulseToggleHUD, Shown::always, u"Pulse HUD", u"Pulse HUD",
     "rectangle.inset.topright.filled", TintName::cyan,
     u"Show or hide the VexaPulse floating desktop telemetry HUD",
     u"VexaPulse masaüstü yüzen sensör HUD'unu aç/kapat", false, false,
     u"Toggled VexaPulse Floating HUD", u"VexaPulse Masaüstü HUD açıldı/kapatıldı"},
    {9, VexaSuiteApp::vexaPulse, Kind::pulseOpenThermalsPower, Shown::studioBarOnly,
     u"Thermals & Fan", u"Sıcaklık & Fan", "thermometer.medium", TintName::cyan,
     u"Open VexaPulse live thermal sensors, fan RPM & power view",
     u"VexaPulse canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç", false, true,
     u"Opening VexaPulse Thermals & Power", u"VexaPulse Sıcaklık ve Fan ekranı açılıyor"},
};

// The order of the groups in the strip, since chips() walks this list on the outside and kChips on
// the inside. A kChips row whose target is not listed here would not be shown.
constexpr VexaSuiteApp kSiblings[] = {VexaSuiteApp::vexaRAM, VexaSuiteApp::vexaKill,
                                      VexaSuiteApp::vexaPulse};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new TintName. The return after it covers a value outside the enumerators.
QColor tintColor(TintName tint)
{
    switch (tint) {
    case TintName::violet:
        return Colors::violet();
    case TintName::warning:
        return VexaGlassTokens::warning();
    case TintName::danger:
        return VexaGlassTokens::danger();
    case TintName::rose:
        return Colors::rose();
    case TintName::cyan:
        return Colors::cyan();
    }
    return Colors::violet();
}

QString str(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// Returns a pointer into the static table, which stays valid for the whole run, or null for a
// number that no row has.
const ChipSpec* specFor(int number)
{
    for (const ChipSpec& spec : kChips) {
        if (spec.number == number)
            return &spec;
    }
    return nullptr;
}

} // namespace

VexaQuickActionsMetrics VexaQuickActionsMetrics::studioBar()
{
    return {};
}

VexaQuickActionsMetrics VexaQuickActionsMetrics::compact()
{
    // Sizes that are not set here keep the struct's defaults, which are the studio bar's sizes.
    VexaQuickActionsMetrics m;
    m.rowSpacing = 6;
    m.paddingH = 2;
    m.paddingV = 0;
    m.chipSymbolFont = 9.5;
    m.chipTitleFont = 10;
    m.chipPaddingH = 8;
    m.chipPaddingV = 4;
    return m;
}

VexaSuiteQuickActionsStripModel::VexaSuiteQuickActionsStripModel(VexaSuiteWidgetServices services,
                                                                 QObject* parent)
    : QObject(parent), services_(std::move(services))
{
}

void VexaSuiteQuickActionsStripModel::setCurrentApp(VexaSuiteApp app)
{
    if (app == currentApp_)
        return;
    // The current app decides which group is hidden, and it is also handed on as the sender of the
    // commands.
    currentApp_ = app;
    Q_EMIT changed();
}

QString VexaSuiteQuickActionsStripModel::currentAppName() const
{
    return VexaSuiteApps::rawValue(currentApp_);
}

void VexaSuiteQuickActionsStripModel::setCurrentAppName(const QString& rawValue)
{
    // A name that matches no app is ignored and the current app stays.
    if (const auto app = VexaSuiteApps::fromRawValue(rawValue))
        setCurrentApp(*app);
}

void VexaSuiteQuickActionsStripModel::setVirtualMemorySummary(
    const std::optional<VexaVirtualMemorySummary>& summary)
{
    // Two empty optionals compare equal, so clearing a summary that is already absent emits
    // nothing. Going from a value to none does emit, and the strip then counts zero frozen apps.
    if (summary == vmSummary_)
        return;
    vmSummary_ = summary;
    Q_EMIT changed();
}

void VexaSuiteQuickActionsStripModel::setKillStatus(const std::optional<VexaKillLiveStatus>& status)
{
    if (status == killStatus_)
        return;
    killStatus_ = status;
    Q_EMIT changed();
}

void VexaSuiteQuickActionsStripModel::setLanguage(VexaLanguage language)
{
    if (language == language_)
        return;
    language_ = language;
    Q_EMIT changed();
}

QString VexaSuiteQuickActionsStripModel::languageCode() const
{
    return VexaLanguageInfo::rawValue(language_);
}

void VexaSuiteQuickActionsStripModel::setLanguageCode(const QString& code)
{
    if (const auto language = VexaLanguageInfo::fromRawValue(code))
        setLanguage(*language);
}

void VexaSuiteQuickActionsStripModel::setCompact(bool compact)
{
    if (compact == compact_)
        return;
    compact_ = compact;
    Q_EMIT changed();
}

void VexaSuiteQuickActionsStripModel::setOnFeedback(std::function<void(const QString&)> onFeedback)
{
    // No changed() here: the callback affects no displayed value, only where the outcome lines go.
    onFeedback_ = std::move(onFeedback);
}

QString VexaSuiteQuickActionsStripModel::text(const QString& en, const QString& tr) const
{
    return detail::widgetText(en, tr, language_);
}

bool VexaSuiteQuickActionsStripModel::showsGroup(VexaSuiteApp sibling) const
{
    // An app gets no chips for itself: with vexaRAM as the current app, chips 1 to 3 are left out.
    return sibling != currentApp_ && services_.isAvailable(sibling);
}

bool VexaSuiteQuickActionsStripModel::shown() const
{
    // Uses the same group test as chips(). Each sibling has at least one "always" row, so when
    // this returns true chips() is not empty; a new sibling needs such a row to keep that so.
    for (VexaSuiteApp sibling : kSiblings) {
        if (showsGroup(sibling))
            return true;
    }
    return false;
}

bool VexaSuiteQuickActionsStripModel::showsHeader() const
{
    return !compact_ && shown();
}

QString VexaSuiteQuickActionsStripModel::headerTitle() const
{
    return text(QStringLiteral("Suite Actions"), QStringLiteral("Suite Hızlı İşlemler"));
}

QString VexaSuiteQuickActionsStripModel::headerSymbol() const
{
    return QStringLiteral("square.grid.2x2.fill");
}

QColor VexaSuiteQuickActionsStripModel::headerColor() const
{
    return VexaGlassTokens::textMuted();
}

QColor VexaSuiteQuickActionsStripModel::backgroundColor() const
{
    return compact_ ? QColor(Qt::transparent) : VexaGlassTokens::surface1();
}

QList<VexaSuiteActionChip> VexaSuiteQuickActionsStripModel::chips() const
{
    QList<VexaSuiteActionChip> chips;
    // A missing summary or status counts as zero, which hides the thaw chip and leaves the kill
    // chip plain.
    const qint64 frozen = vmSummary_ ? vmSummary_->frozenAppCount : 0;
    const qint64 problems = killStatus_ ? killStatus_->problematicCount : 0;
    for (VexaSuiteApp sibling : kSiblings) {
        if (!showsGroup(sibling))
            continue;
        for (const ChipSpec& spec : kChips) {
            if (spec.target != sibling)
                continue;
            if (spec.shown == Shown::withFrozenApps && frozen < 1)
                continue;
            if (spec.shown == Shown::studioBarOnly && compact_)
                continue;
            VexaSuiteActionChip chip;
            chip.number = spec.number;
            chip.target = spec.target;
            chip.kind = spec.kind;
            chip.background = spec.background;
            chip.symbol = QString::fromLatin1(spec.symbol);
            chip.tint = tintColor(spec.tint);
            chip.helpText = text(str(spec.helpEN), str(spec.helpTR));
            QString en = str(spec.titleEN), tr = str(spec.titleTR);
            QString count;
            // The filter above has already dropped this row when nothing is frozen, so the count
            // is at least 1: three frozen apps give "Thaw Apps (3)".
            if (spec.kind == Kind::ramThawAll)
                count = QString::number(frozen);
            // Unlike the thaw chip, this one stays in the strip at zero, without count or
            // emphasis. Two problems give "Kill Frozen (2)" and the stronger colours below.
            if (spec.kind == Kind::killAllFrozen && problems >= 1) {
                count = QString::number(problems);
                chip.emphasized = true;
            }
            if (!count.isEmpty()) {
                // Added to both languages before text() picks one, so the count does not depend on
                // the language.
                const QString suffix = QStringLiteral(" (") + count + QLatin1Char(')');
                en += suffix;
                tr += suffix;
            }
            chip.title = text(en, tr);
            // The colours come last because they depend on both the tint and the emphasis: an
            // emphasized chip gets a denser fill and border, with white instead of the tint in the
            // foreground.
            chip.fillColor = Colors::withOpacity(chip.tint, chip.emphasized ? 0.30 : 0.14);
            chip.borderColor = Colors::withOpacity(chip.tint, chip.emphasized ? 0.65 : 0.32);
            chip.foregroundColor = chip.emphasized ? Colors::white() : chip.tint;
            chips << chip;
        }
    }
    return chips;
}

QVariantList VexaSuiteQuickActionsStripModel::chipList() const
{
    return detail::gadgetList(chips());
}

VexaQuickActionsMetrics VexaSuiteQuickActionsStripModel::metrics() const
{
    return compact_ ? VexaQuickActionsMetrics::compact() : VexaQuickActionsMetrics::studioBar();
}

QVariantMap VexaSuiteQuickActionsStripModel::metricsMap() const
{
    return detail::gadgetMap(metrics());
}

void VexaSuiteQuickActionsStripModel::activate(int number)
{
    const ChipSpec* spec = specFor(number);
    // An unknown number ends here without a feedback line.
    if (!spec)
        return;
    // Chips 1, 2 and 4 run in the background. The others go by command file, and of those 3, 7 and
    // 9 also ask for the target to be activated.
    if (spec->background)
        trigger(spec->kind, spec->target, str(spec->lineEN), str(spec->lineTR));
    else
        sendCommandFile(spec->kind, spec->target, spec->activates, str(spec->lineEN),
                        str(spec->lineTR));
}

void VexaSuiteQuickActionsStripModel::report(const QString& line) const
{
    // The callback is optional, and calling an empty std::function would throw.
    if (onFeedback_)
        onFeedback_(line);
}

QString
VexaSuiteQuickActionsStripModel::backgroundFeedbackLine(const VexaSuiteCommandResult& result,
                                                        const QString& successLine,
                                                        const QString& unavailableLine)
{
    // The command's own summary wins whether it succeeded or failed. The unavailable line is
    // therefore left for a failure that came with no text.
    if (!result.summary.isEmpty())
        return result.summary;
    return result.succeeded ? successLine : unavailableLine;
}

void VexaSuiteQuickActionsStripModel::trigger(VexaSuiteCommandKind kind, VexaSuiteApp target,
                                              const QString& enLine, const QString& trLine)
{
    // The lines are worked out in the language of the tap; the report comes when the command
    // ends, whatever happened to the strip meanwhile.
    const QString success = text(enLine, trLine);
    const QString raw = VexaSuiteApps::rawValue(target);
    const QString unavailable =
        text(raw + QStringLiteral(" CLI is unavailable"), raw + QStringLiteral(" CLI bulunamadı"));
    // The lambda captures the two finished strings by value and not the strip, so it can run after
    // the strip is gone. That also requires backgroundFeedbackLine() to stay static.
    detail::runSuiteCommandInBackground(
        services_, kind, currentApp_, target, onFeedback_,
        [success, unavailable](const VexaSuiteCommandResult& result) {
            return backgroundFeedbackLine(result, success, unavailable);
        });
}

void VexaSuiteQuickActionsStripModel::sendCommandFile(VexaSuiteCommandKind kind,
                                                      VexaSuiteApp target, bool activates,
                                                      const QString& enLine, const QString& trLine)
{
    const QString raw = VexaSuiteApps::rawValue(target);
    // Prepared once because three exits below share it, among them a failed enqueue.
    const QString notInstalled =
        text(raw + QStringLiteral(" is not installed"), raw + QStringLiteral(" kurulu değil"));
    const VexaSuiteCommandEnvelope envelope =
        VexaSuiteCommandEnvelope::make(kind, currentApp_, target);
    // Read once so that the checks below follow the same answer, even if the target starts or
    // quits in the meantime.
    const bool running = services_.isRunning(target);
    // Comes before the enqueue so that no command is queued for an app that is neither running nor
    // installed. A running target passes without the installation check.
    if (!running && !services_.isInstalled(target))
        return report(notInstalled);
    // The same file, in the same place and form, as the bus's own enqueue writes.
    if (!services_.commandBus().enqueue(envelope))
        return report(notInstalled);
    if (running) {
        detail::postSuiteNotification(VexaSuiteCommandBus::notificationName(target));
        // Chip 3, for example, notifies a running target and then calls launch(), while chip 5
        // stops at the notification.
        if (activates)
            services_.launch(target);
    } else {
        // The start needs the location itself, which the installed check above did not give. The
        // lookup can still come back empty, so it is tested before use.
        const auto bundle = services_.installedURL(target);
        if (!bundle)
            return report(notInstalled);
        // The starting sibling reads its command file when it begins to listen.
        if (!services_.openBundle(target, *bundle, activates))
            return report(text(raw + QStringLiteral(" could not be started"),
                               raw + QStringLiteral(" başlatılamadı")));
    }
    // Reached once the command is queued and the target has been notified or opened. It reports
    // the handover; the target's own result is not waited for.
    report(text(enLine, trLine));
}

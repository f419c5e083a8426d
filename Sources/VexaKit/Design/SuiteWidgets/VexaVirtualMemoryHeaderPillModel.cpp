/*
 * Turns one memory summary and a language into the colours, symbol and texts of a header pill, and
 * routes its click. The getters cache nothing: they work from summary_ and language_ at the moment
 * of the call, so a changed signal is enough to make QML read them again. The setters of those two
 * fields store the new value before they emit, so a handler that reads back sees the new state.
 */
#include "Design/SuiteWidgets/VexaVirtualMemoryHeaderPillModel.h"

#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"
#include "Design/SuiteWidgets/VexaSuiteWidgetLayout.h"
#include "Design/Theme/VexaGlassTokens.h"

namespace Colors = VexaSuiteWidgetColors;

VexaVirtualMemoryHeaderPillModel::VexaVirtualMemoryHeaderPillModel(VexaSuiteWidgetServices services,
                                                                   QObject* parent)
    : QObject(parent), services_(std::move(services))
{
}

void VexaVirtualMemoryHeaderPillModel::setSummary(const VexaVirtualMemorySummary& summary)
{
    // An equal summary ends here, so repeated identical updates do not make the bindings run
    // again.
    if (summary == summary_)
        return;
    summary_ = summary;
    Q_EMIT changed();
}

void VexaVirtualMemoryHeaderPillModel::setLanguage(VexaLanguage language)
{
    if (language == language_)
        return;
    language_ = language;
    Q_EMIT changed();
}

QString VexaVirtualMemoryHeaderPillModel::languageCode() const
{
    return VexaLanguageInfo::rawValue(language_);
}

void VexaVirtualMemoryHeaderPillModel::setLanguageCode(const QString& code)
{
    // A code that maps to no language leaves the current one in place and emits nothing.
    if (const auto language = VexaLanguageInfo::fromRawValue(code))
        setLanguage(*language);
}

void VexaVirtualMemoryHeaderPillModel::setOnTap(std::function<void()> onTap)
{
    // No signal here, since no property depends on the handler; an empty function brings back the
    // default click.
    onTap_ = std::move(onTap);
}

bool VexaVirtualMemoryHeaderPillModel::expansionActive() const
{
    return summary_.isVexaRAMVirtualExpansionActive();
}

QColor VexaVirtualMemoryHeaderPillModel::tint() const
{
    // The first match wins: critical pressure outranks an active expansion, which outranks a
    // warning. With the level at "warning" and the expansion active, the pill is violet.
    if (summary_.pressureLevel == QLatin1String("critical"))
        return VexaGlassTokens::danger();
    if (expansionActive())
        return Colors::violet();
    if (summary_.pressureLevel == QLatin1String("warning"))
        return VexaGlassTokens::warning();
    return Colors::cyan();
}

QColor VexaVirtualMemoryHeaderPillModel::fillColor() const
{
    return Colors::withOpacity(tint(), 0.2);
}

QColor VexaVirtualMemoryHeaderPillModel::borderColor() const
{
    return Colors::withOpacity(tint(), 0.45);
}

QString VexaVirtualMemoryHeaderPillModel::symbol() const
{
    return expansionActive() ? QStringLiteral("externaldrive.badge.timemachine")
                             : QStringLiteral("memorychip");
}

QString VexaVirtualMemoryHeaderPillModel::title() const
{
    const QString badge = summary_.compactBadgeText();
    // A badge text follows the label after a colon; without one the English title reads "VM ON".
    return detail::widgetText(QStringLiteral("VM"), QStringLiteral("Sanal Bellek"), language_) +
           (badge.isEmpty() ? QStringLiteral(" ON") : QStringLiteral(": ") + badge);
}

QString VexaVirtualMemoryHeaderPillModel::toolTip() const
{
    return detail::widgetText(
        QStringLiteral("Virtual Memory active — click to open VexaRAM"),
        QStringLiteral("Sanal Bellek aktif — VexaRAM ile yönetmek için tıklayın"), language_);
}

QVariantMap VexaVirtualMemoryHeaderPillModel::metricsMap() const
{
    return detail::gadgetMap(metrics());
}

void VexaVirtualMemoryHeaderPillModel::tap()
{
    if (onTap_)
        onTap_();
    else
        services_.launch(VexaSuiteApp::vexaRAM);
}

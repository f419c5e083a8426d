/*
 * Turns plain values such as a health report, widths, row ids or a dropped URL into the texts,
 * flags and routes that the root view and the tray popover show. No function here stores anything
 * between calls, so they may be called in any order. Where the earlier state matters, as for the
 * popover's rows, the caller passes it in. For a drop, acceptsDrop() judges the whole list of URLs
 * and routeDroppedItem() then sorts a single one.
 */
#include "Views/Presenters/StudioRootPresenter.h"

#include "App/DiskOpenRoute.h"
#include "Engine/EncryptedVaultEngine.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaPathBytes.h"
#include "Views/Presenters/DrivesOverviewPresenter.h"

#include <QFileInfo>
#include <algorithm>

namespace StudioRootPresenter {

HeaderHealthPill headerHealthPill(const NVMeSmartReport& report)
{
    const int score = report.healthScore();
    HeaderHealthPill pill;
    pill.scoreText = QStringLiteral("NVMe ") + QString::number(score) + QLatin1Char('%');
    pill.isWarning = score < 80;
    if (report.temperatureCelsius >= 1)
        pill.temperatureText = QString::number(report.temperatureCelsius) + QStringLiteral("°C");
    return pill;
}

QString popoverHealthPill(const NVMeSmartReport& report)
{
    return QStringLiteral("NVMe ") + QString::number(report.healthScore()) +
           QStringLiteral("% · ") + QString::number(report.temperatureCelsius) +
           QStringLiteral("°C");
}

QString ejectAllLabel(int externalDiskCount, VexaLanguage language)
{
    const QString count = QString::number(externalDiskCount);
    return vexaText(QStringLiteral("Eject All External (") + count + QLatin1Char(')'),
                    QString::fromUtf8("Tüm Haricileri Çıkar (") + count + QLatin1Char(')'), {},
                    language);
}

QString popoverEjectAllLabel(VexaLanguage language)
{
    return vexaText(QStringLiteral("Eject All External Drives"),
                    QString::fromUtf8("Tüm Harici Diskleri Çıkar"), {}, language);
}

EjectAllButton ejectAllButton(const QString& label, int ejectableCount, DiskEjectProgress progress,
                              VexaLanguage language)
{
    // The words of a drive's own eject and Stop.
    const DrivesOverviewPresenter::EjectControl control =
        DrivesOverviewPresenter::ejectControl(progress, language);
    // Both running states return inside the switch, so only idle reaches the last return. A new
    // state without its own case would also end there and show the idle label.
    switch (progress) {
    case DiskEjectProgress::ejecting:
        return {control.stopText, true, true, true};
    case DiskEjectProgress::stopping:
        return {control.stateText, false, true, true};
    case DiskEjectProgress::idle:
        break;
    }
    return {label, ejectableCount > 0, false, false};
}

HeaderLayout headerLayout(const HeaderWidths& widths)
{
    HeaderLayout layout;
    // Starts with every part shown; each part given up is subtracted before the next test. With
    // 500 available and 300 + 100 + 80 + 90 = 570 needed, dropping the name leaves 470, so the
    // pill and the title stay.
    double needed = widths.essentials + widths.appName + widths.healthPill + widths.ejectAllTitle;
    const auto fits = [&] { return needed <= widths.available; };
    if (!fits()) {
        layout.showsAppName = false;
        needed -= widths.appName;
    }
    if (!fits()) {
        layout.showsHealthPill = false;
        needed -= widths.healthPill;
    }
    // Nothing is tested after the title, so its width is not subtracted. The essentials alone may
    // still be wider than the header.
    if (!fits())
        layout.ejectAllShowsTitle = false;
    return layout;
}

bool sidebarIsRail(double available, double fullSidebar)
{
    // With 700 available, a full sidebar of 260 leaves exactly 440 and stays a column; one of 261
    // becomes a rail.
    return available - fullSidebar < leastWorkspaceWidth;
}

QString popoverDiskFacts(const QString& id, qint64 sizeBytes, const QString& busLabel)
{
    const QString separator = QStringLiteral(" · ");
    return id + separator + VexaByteFormatter::format(sizeBytes) + separator + busLabel;
}

PopoverFit popoverFit(double room, double rest, double rows, double firstRow)
{
    // Capped at `rows`, so an empty list gets height 0 whatever `firstRow` says, and the lower
    // bound never exceeds the upper one, as std::clamp requires.
    const double least = std::min(firstRow, rows);
    // With room 600, rest 200, rows 500 and a first row of 50, the list gets 400. With room 220
    // the 20 left are raised to 50, and the popover's height becomes 250, more than its room.
    const double list = std::clamp(room - rest, least, std::max(least, rows));
    return {rest + list, list};
}

QList<PopoverRow> popoverRows(const QList<PopoverRow>& shown, const QList<QString>& listed,
                              bool pointerIn)
{
    QList<PopoverRow> rows;
    if (!pointerIn) {
        for (const QString& id : listed)
            rows.append({id, false});
        return rows;
    }
    // `leaving` is worked out afresh, so a drive that comes back while the pointer is in gets its
    // old row again.
    for (const PopoverRow& row : shown)
        rows.append({row.id, !listed.contains(row.id)});
    // Looks in `shown`, which includes the rows of drives that left, so a returning drive is not
    // added a second time at the end.
    for (const QString& id : listed)
        if (std::none_of(shown.cbegin(), shown.cend(),
                         [&](const PopoverRow& row) { return row.id == id; }))
            rows.append({id, false});
    return rows;
}

std::optional<DropRoute> routeDroppedItem(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    const QString path = vexaLocalFilePath(url);
    if (path.isEmpty())
        return std::nullopt;
    // Asked before the name is looked at: an encrypted image named like a flash image would
    // otherwise go to the flasher.
    if (EncryptedVaultEngine::isEncryptedImage(path))
        return DropRoute{DropRoute::Kind::openVault, path};
    // The name decides, as for an opened file (a folder named x.iso counts as an image too: the
    // flasher's own inspection then reports it).
    if (DiskOpenRoute::isFlashImagePath(path))
        return DropRoute{DropRoute::Kind::flashImage, path};
    return DropRoute{DropRoute::Kind::inspectLocks, path};
}

bool acceptsDrop(const QList<QUrl>& urls)
{
    // One local URL is enough, so a mixed drop is accepted and routeDroppedItem() gives nothing
    // for its other items. An empty list is refused.
    for (const QUrl& url : urls)
        if (url.isValid() && url.isLocalFile())
            return true;
    return false;
}

} // namespace StudioRootPresenter

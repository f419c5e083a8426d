/*
 * Turns drive counts and a list of disks into plain values that a tray icon and its menu can show,
 * and touches no tray or menu itself. The symbol, its tint and its rim flag are chosen first as an
 * Icon, which is then painted to an image in a separate step. Strings are built in the language
 * passed in, and nothing is kept between calls.
 */
#include "Controllers/MenuBarStatusPresenter.h"

#include "Design/Symbols/VexaSymbolRegistry.h"
#include "Localization/VexaText.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace MenuBarStatusPresenter {

namespace {

QString text(const QString& en, const QString& tr, VexaLanguage language)
{
    return vexaText(en, tr, {}, language);
}

} // namespace

QColor warningColor()
{
    return QColor::fromRgbF(1.0f, 0.7f, 0.3f, 1.0f);
}

Icon icon(qsizetype externalDriveCount, qsizetype ntfsReadOnlyVolumeCount)
{
    // Tested before the drive count, so the warning wins: 2 drives with 1 read-only volume give
    // the exclamation mark, not the checkmark. The false here makes iconImage() leave out the rim.
    if (ntfsReadOnlyVolumeCount > 0)
        return {u"externaldrive.fill.badge.exclamationmark"_s, false, warningColor()};
    // White at 0.96, the kit's primary text on glass.
    const QColor light = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.96f);
    if (externalDriveCount > 0)
        return {u"externaldrive.fill.badge.checkmark"_s, true, light};
    return {u"externaldrive"_s, true, light};
}

QImage iconImage(const Icon& icon, int pixelSize)
{
    const QSize size(pixelSize, pixelSize);
    const QImage symbol = VexaSymbols::image(icon.symbolName, size, icon.tint);
    if (!icon.isTemplate)
        return symbol;
    // The rim: the shape in dark, one pixel out in every direction, under the light symbol.
    const QImage rim = VexaSymbols::image(icon.symbolName, size, QColor(0, 0, 0, 150));
    // A new QImage holds undefined pixels, so it is cleared before anything translucent is drawn
    // on it.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Where shifted copies overlap the rim gets denser: one copy at alpha 150 covers about 59%,
    // two about 83%. A copy shifted past the image's edge is clipped, so a symbol that touches the
    // edge has no rim there.
    for (const QPoint offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
        p.drawImage(offset, rim);
    p.drawImage(QPoint(0, 0), symbol);
    p.end();
    return image;
}

QString toolTip(qsizetype externalDriveCount, VexaLanguage language, const QString& listProblem)
{
    // English counts one drive in the singular; Turkish keeps the singular after a number.
    const QString count = u"VexaDisk · "_s + QString::number(externalDriveCount) + u' ' +
                          text(externalDriveCount == 1 ? u"external drive"_s : u"external drives"_s,
                               u"harici disk"_s, language);
    // A count of 1 gives "1 external drive"; 0 takes the plural, "0 external drives".
    return listProblem.isEmpty() ? count : count + u'\n' + listProblem;
}

QString fitTitleInMiddle(const QString& title, const QFontMetrics& metrics, int maxWidth)
{
    // The metrics must be those of the font the menu draws with, or the width measured here is not
    // the width shown.
    return metrics.elidedText(title, Qt::ElideMiddle, maxWidth);
}

QList<MenuEntry> menuEntries(const QList<PhysicalDiskInfo>& externalDisks, VexaLanguage language,
                             const std::function<QString(const QString&)>& fitTitle)
{
    QList<MenuEntry> entries;
    if (!externalDisks.isEmpty()) {
        const QString eject = text(u"Eject"_s, u"Çıkar"_s, language);
        for (const PhysicalDiskInfo& disk : externalDisks) {
            const QString title = disk.displayTitle();
            // Calling an empty std::function throws, hence the test. Only the title is shortened:
            // the node in parentheses stays whole, so drives with equal titles can still be told
            // apart, and the full line is wider than the title's limit.
            const QString shown = fitTitle ? fitTitle(title) : title;
            // These values fill MenuEntry by position, so reordering its QString fields would swap
            // them without a compile error.
            entries.append({MenuEntry::Kind::ejectOne,
                            eject + u' ' + shown + u" ("_s + disk.nodeOrIdentifier() + u')',
                            disk.id, title});
        }
        entries.append({MenuEntry::Kind::separator});
        entries.append({MenuEntry::Kind::ejectAll, text(u"Eject All External Drives"_s,
                                                        u"Tüm Harici Diskleri Çıkar"_s, language)});
    } else {
        MenuEntry none{MenuEntry::Kind::noDrives, text(u"No External Drives Connected"_s,
                                                       u"Bağlı Harici Disk Yok"_s, language)};
        none.isEnabled = false;
        entries.append(none);
    }
    entries.append({MenuEntry::Kind::separator});
    entries.append({MenuEntry::Kind::openStudio,
                    text(u"Open VexaDisk Studio"_s, u"VexaDisk Stüdyoyu Aç"_s, language)});
    MenuEntry quit{MenuEntry::Kind::quit,
                   text(u"Quit VexaDisk"_s, u"VexaDisk'ten Çık"_s, language)};
    quit.shortcut = u"Ctrl+Q"_s;
    entries.append(quit);
    return entries;
}

} // namespace MenuBarStatusPresenter

#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/PhysicalDiskInfo.h"

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QList>
#include <QString>
#include <functional>

// What the tray's status item shows for the app's disk state: the symbol and its colour, the
// tooltip, and the entries of its menu.
//
// A tray icon here has no text beside it, so the drive count lives in the tooltip (and in the
// menu's list of drives) rather than next to the icon.
namespace MenuBarStatusPresenter {

struct Icon {
    QString symbolName;
    // A template symbol is drawn in one light colour with a thin dark rim, so that it reads on
    // dark and light panels alike; the warning symbol keeps its own colour.
    bool isTemplate = true;
    QColor tint;

    bool operator==(const Icon&) const = default;
};

// The exclamation-mark drive in the warning colour while a read-only NTFS volume is mounted;
// else the checkmark drive with external drives, the plain drive without.
Icon icon(qsizetype externalDriveCount, qsizetype ntfsReadOnlyVolumeCount);
// The warning colour: red 1.0, green 0.7, blue 0.3.
QColor warningColor();
// The icon drawn at `pixelSize` square; transparent when its symbol cannot be drawn.
QImage iconImage(const Icon& icon, int pixelSize);

// "VexaDisk · <n> external drive(s)" / "VexaDisk · <n> harici disk"; with a `listProblem` (the
// line of a drive list that failed: the count is the last list's), that line below it.
QString toolTip(qsizetype externalDriveCount, VexaLanguage language,
                const QString& listProblem = {});

struct MenuEntry {
    enum class Kind { ejectOne, separator, ejectAll, noDrives, openStudio, quit };
    Kind kind = Kind::separator;
    QString title;
    // The disk of an ejectOne entry: its identifier and display title.
    QString diskIdentifier;
    QString diskDisplayName;
    bool isEnabled = true;
    // A key shortcut as Qt writes it ("Ctrl+Q"); empty for none.
    QString shortcut;

    bool operator==(const MenuEntry&) const = default;
};

// The menu, in order: one "Eject <title> (<node>)" per external drive (the id where the node is
// not known), a separator and "Eject All
// External Drives" (or, without drives, the disabled "No External Drives Connected"); a
// separator; "Open VexaDisk Studio"; "Quit VexaDisk" (Ctrl+Q). `fitTitle`, when given, makes a
// drive's title fit the menu (shortened in the middle, fitTitleInMiddle()); the entry keeps the
// whole title as its disk's display name.
QList<MenuEntry> menuEntries(const QList<PhysicalDiskInfo>& externalDisks, VexaLanguage language,
                             const std::function<QString(const QString&)>& fitTitle = {});
// `title` within `maxWidth` pixels of `metrics`, an ellipsis in its middle where it is wider, so
// that both its start and its end (where names differ: "… 2", "… (Backup)") stay readable.
QString fitTitleInMiddle(const QString& title, const QFontMetrics& metrics, int maxWidth);
// How wide a drive's title may be in the menu, in pixels.
inline constexpr int menuTitleMaxWidth = 280;

} // namespace MenuBarStatusPresenter

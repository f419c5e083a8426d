#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/NVMeSmartReport.h"
#include "ViewModels/DiskEjectProgress.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// What the studio's root view and the tray popover decide: the header's and the popover's health
// pills, the eject-all label, and where each dropped item goes.
namespace StudioRootPresenter {

// The header's pill: "NVMe <score>%", a warning dot below 80 (success from 80 on), and the
// temperature only when it is 1 °C or more. The same in every language.
struct HeaderHealthPill {
    QString scoreText;
    bool isWarning = false;
    std::optional<QString> temperatureText;
    bool operator==(const HeaderHealthPill&) const = default;
};
HeaderHealthPill headerHealthPill(const NVMeSmartReport& report);
// The popover's pill: "NVMe <score>% · <temperature>°C", with no colour threshold and the
// temperature always shown, also when it is 0.
QString popoverHealthPill(const NVMeSmartReport& report);

// "Eject All External (<count>)" in `language`; enabled only when the count is not 0.
QString ejectAllLabel(int externalDiskCount, VexaLanguage language);
// "Eject All External Drives" in `language`: the popover's Eject All.
QString popoverEjectAllLabel(VexaLanguage language);
// An Eject All button (the header's, the popover's). While no eject all runs: `label`, enabled
// while a listed external drive is not being ejected on its own (`ejectableCount`). While one
// runs it stops it: "Stop", a spinner in its symbol's place; once Stop was asked for,
// "Stopping…" and disabled until the eject all has come back.
struct EjectAllButton {
    QString text;
    bool isEnabled = false;
    bool isBusy = false;
    bool stops = false; // a click stops the running eject all
    bool operator==(const EjectAllButton&) const = default;
};
EjectAllButton ejectAllButton(const QString& label, int ejectableCount, DiskEjectProgress progress,
                              VexaLanguage language);
// What the header leaves out when the window is narrow. The header's parts that give way go in
// this order, each only while the header is still too narrow for what remains: the app's name
// beside its mark, the health pill, then the title of Eject All External (its symbol stays, and
// the title becomes its tooltip). Every button stays. Widths in points: `available` is the
// header's width, `essentials` what always shows (margins, gaps, the mark, the version badge,
// the Eject All symbol, Refresh and Settings), the others what each part adds with its gap
// (0 for a part that is not there).
struct HeaderWidths {
    double available = 0;
    double essentials = 0;
    double appName = 0;
    double healthPill = 0;
    double ejectAllTitle = 0;
};
struct HeaderLayout {
    bool showsAppName = true;
    bool showsHealthPill = true;
    bool ejectAllShowsTitle = true;
    bool operator==(const HeaderLayout&) const = default;
};
HeaderLayout headerLayout(const HeaderWidths& widths);

// Whether the sidebar is a rail (the workspace buttons' symbols, each title in its tooltip,
// without the live summary) rather than its full column: so it is while the full column would
// leave the workspace beside it narrower than leastWorkspaceWidth. Widths in points: `available`
// is the width of the sidebar and workspace together, `fullSidebar` the full column's.
inline constexpr double leastWorkspaceWidth = 440;
bool sidebarIsRail(double available, double fullSidebar);

// "<id> · <size> · <bus>" of a disk row in the popover (the id: the node where known); the
// same in every language.
QString popoverDiskFacts(const QString& id, qint64 sizeBytes, const QString& busLabel);

// How tall the tray popover is and how much of that its drive list gets (points). `room` is the
// tallest it may be (the free area beside its icon), `rest` the height of all but the drive list
// (margins, header, Eject All, the toast, the buttons that open the studio), `rows` the height
// of the list's rows together and `firstRow` that of its first. Everything shows while it fits;
// else the list takes the room the rest leaves and scrolls, showing at least its first row. The
// popover is never taller than what it shows.
struct PopoverFit {
    double height = 0;
    double listHeight = 0;
    bool operator==(const PopoverFit&) const = default;
};
PopoverFit popoverFit(double room, double rest, double rows, double firstRow);

// The drive rows the popover shows, in order, from those it shows now (`shown`) and the drives
// now listed (`listed`). While the pointer is in the popover no row moves: a drive that left
// keeps its row's place, empty (`leaving`), and a drive that came is added at the end, so that
// what the pointer is on stays under it (another drive's Eject does not slide under a pointer
// that just clicked). Once the pointer has left, the rows are the drives listed, in their order.
struct PopoverRow {
    QString id;
    bool leaving = false;
    bool operator==(const PopoverRow&) const = default;
};
QList<PopoverRow> popoverRows(const QList<PopoverRow>& shown, const QList<QString>& listed,
                              bool pointerIn);

// Where one dropped item goes.
struct DropRoute {
    enum class Kind { flashImage, inspectLocks, openVault };
    Kind kind = Kind::inspectLocks;
    QString path;
    bool operator==(const DropRoute&) const = default;
};
// Only local files and folders are taken: anything else (a web address, an empty URL) gives
// nothing. An encrypted (LUKS) image, whatever its name, is a vault to open; any other image
// (DiskOpenRoute::isFlashImagePath: iso, img, dmg, raw, bin, packed or not, in any letter case)
// goes to the flasher; a folder or any other file to the lock resolver.
std::optional<DropRoute> routeDroppedItem(const QUrl& url);
// True when at least one of the URLs is a local file: the drop is then accepted.
bool acceptsDrop(const QList<QUrl>& urls);

} // namespace StudioRootPresenter

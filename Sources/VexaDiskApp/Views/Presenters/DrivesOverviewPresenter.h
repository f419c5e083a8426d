#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/PhysicalDiskInfo.h"
#include "ViewModels/DiskEjectProgress.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// What the drives and volumes screen shows for the disks it is given. The screen draws these
// values; it decides nothing itself.
namespace DrivesOverviewPresenter {

// --- Groups --------------------------------------------------------------------------------
// The second group ("Internal Storage & Disk Images"): internal, a disk image, a virtual
// container or holding the boot volume. Every other visible disk is in the first group.
bool isInSecondGroup(const PhysicalDiskInfo& disk);
// The disks of `visibleDisks` in the second group, in order.
QList<PhysicalDiskInfo> secondGroup(const QList<PhysicalDiskInfo>& visibleDisks);

// --- Disk card -----------------------------------------------------------------------------
// The Eject button: not on a disk holding the boot volume, nor on an internal disk unless it is
// a disk image.
bool showsEjectButton(const PhysicalDiskInfo& disk);
// The Eject button while the drive's eject runs (alone or within eject all): it cannot be
// clicked, a spinner turns in its symbol's place and it says what goes on ("Ejecting…", then
// "Stopping…" once Stop was asked for); Stop shows beside it, and can be clicked until it was.
// Idle: Eject as usual, no state and no Stop.
struct EjectControl {
    bool isEjecting = false;
    QString stateText; // empty while idle
    bool showsStop = false;
    bool stopEnabled = false;
    QString stopText; // "Stop"
    bool operator==(const EjectControl&) const = default;
};
// `said`: the eject's last word of its progress ("Still writing to …"), shown in place of
// "Ejecting…" while it runs; empty: none.
EjectControl ejectControl(DiskEjectProgress progress, VexaLanguage language,
                          const QString& said = {});
// The same for a view's record of a drive (the card's, the popover's row): isEjecting,
// ejectStateText, showsStop, stopEnabled, stopText.
QVariantMap ejectRecord(DiskEjectProgress progress, VexaLanguage language,
                        const QString& said = {});
// The disk's symbol and whether it takes the accent colour (else the primary text colour).
struct DiskSymbol {
    QString name;
    bool isAccent = false;
    bool operator==(const DiskSymbol&) const = default;
};
DiskSymbol diskSymbol(const PhysicalDiskInfo& disk);
// The disk's device node; "/dev/" and the identifier when the node is unknown.
QString deviceText(const PhysicalDiskInfo& disk);
// The disk's size as a byte text.
QString sizeText(const PhysicalDiskInfo& disk);
// "• " and the partition scheme; nothing when there is none.
std::optional<QString> partitionText(const PhysicalDiskInfo& disk);
// "• SMART: " and the status as reported; nothing for an empty status or "not supported" in
// any letter case. `isVerified`: the status contains "verified" in any letter case.
struct SmartLine {
    QString text;
    bool isVerified = false;
    bool operator==(const SmartLine&) const = default;
};
std::optional<SmartLine> smartLine(const PhysicalDiskInfo& disk);

// --- Volume row ----------------------------------------------------------------------------
// A volume's buttons: the three icon buttons need a mount point (the speed test also a volume
// that can be written); without one only Mount is offered, whatever `isMounted` says, and not
// while it is being unmounted (`unmounting`: an eject's unmount of it runs or goes on; or the
// disk tool lists it so) or mounted (`mounting`: a mount of it runs), nor while it is mounted in
// another mount namespace or something is stacked on it (a mount would put a second file system
// beside the live one).
struct VolumeActions {
    bool reveal = false;
    bool inspectLocks = false;
    bool benchmark = false;
    bool mount = false;
    bool operator==(const VolumeActions&) const = default;
};
VolumeActions volumeActions(const DiskVolumeInfo& volume, bool unmounting = false,
                            bool mounting = false);
// The mount point when the volume has a usable one.
std::optional<QString> mountPoint(const DiskVolumeInfo& volume);
// used " / " total " (" free " free)" for a mounted volume of at least one byte; total " · "
// "not mounted" for one that is not mounted, total " · " "free space unknown" for a mounted one
// whose free space is not known; nothing for a volume without a size. A volume without a mount
// point that is being unmounted (as for volumeActions): total " · " "Unmounting…" ("Unmounting…"
// alone without a size); one being mounted: total " · " "Mounting…" in the same way. One in use
// though not mounted here: total " · " its state (unmountedStateText), the state alone without a
// size.
std::optional<QString> capacityText(const DiskVolumeInfo& volume, VexaLanguage language,
                                    bool unmounting = false, bool mounting = false);
// What a volume not mounted here is in use by: "in use by " and the devices stacked on it, comma-
// separated; else, mounted in another mount namespace, "mounted at " path " in another mount
// namespace"; else nothing.
std::optional<QString> unmountedStateText(const DiskVolumeInfo& volume, VexaLanguage language);
// The used share of a volume that shows the bar, held to 0...1; else 0.
double usedFraction(const DiskVolumeInfo& volume);
// The name Linux gives the volume (its device node, /dev/sdb1) where known, else its id.
QString volumeNodeText(const DiskVolumeInfo& volume);
// The capacity bar shows only for a mounted volume with a size whose free space is known.
bool showsCapacityBar(const DiskVolumeInfo& volume);

// --- List area -----------------------------------------------------------------------------
// What stands where the groups go: the groups while a disk is visible; once a scan has ended
// with none, the empty state; before the first scan has ended, placeholder cards (no disk is
// known to be missing yet).
enum class ListContent { groups, emptyState, placeholder };
ListContent listContent(bool hasScanned, bool anyDiskVisible);

// --- Layout at the screen's width -----------------------------------------------------------
// How the screen fits a narrow window (half of a small screen in a tiling desktop). Below
// togglesBelowTitleWidth points the two check boxes go under the title instead of beside it.
// Below stackedRowsWidth the rows stack: a disk card puts its device, bus and boot badges on the
// line under its title (with the size and the rest, wrapping as needed), and a volume row its
// capacity and buttons on a line under its name, node and badge. A disk card's Eject button
// always stays beside the title, which gives way first (elided, the whole title in its tooltip).
inline constexpr double togglesBelowTitleWidth = 640;
// A volume row's name, node and badge beside its longest capacity text and three buttons,
// inside a card, take about 700 points.
inline constexpr double stackedRowsWidth = 700;
struct ScreenLayout {
    bool togglesBelowTitle = false;
    bool rowsStacked = false;
    bool operator==(const ScreenLayout&) const = default;
};
ScreenLayout screenLayout(double width);

// --- Banner --------------------------------------------------------------------------------
// The NTFS banner's body: the names joined by ", ", then the sentence (singular whatever the
// number of names). The names, as the cards' titles and volume names, are shown as names from
// elsewhere are (vexaShownText).
QString ntfsBannerBody(const QStringList& volumeNames, VexaLanguage language);

// --- For the view --------------------------------------------------------------------------
// Every fixed text of the screen in `language`: title, subtitle, internalToggle,
// diskImagesToggle, bannerTitle, externalSection, internalSection, bootBadge, eject,
// revealHelp, locksHelp, benchmarkHelp, mount, emptyTitle, rescan, scanning. With a
// `listProblem` (the line of a drive list that failed; empty when none did) also listProblem,
// which then stands as the empty state's title too.
QVariantMap texts(VexaLanguage language, const QString& listProblem = {});
// One volume row: id, name, nodeText, isMounted, fileSystem, fileSystemText and isReadOnly
// (for the badge), mountPoint ("" without one), showsCapacity, capacityText, usedFraction,
// showsBar, showsReveal, showsLocks, showsBenchmark, showsMount.
QVariantMap volumeRow(const DiskVolumeInfo& volume, VexaLanguage language, bool unmounting = false,
                      bool mounting = false);
// One disk card: id, title, deviceText, busProtocol (for the badge), isBootProtected,
// sizeText, partitionText ("" for none), smartText ("" for none; for a disk that does not
// answer, that it does not), smartVerified, symbol,
// symbolIsAccent, showsEject, volumes (volume rows, those of `unmounting` and `mounting` shown
// so; one being unmounted with the size of its file system where `unmounting` knows it), the
// eject's state (ejectRecord, without what it said) and ejectProgressLine: what the
// running eject last said (`ejectSaid`), empty when it said nothing or is being stopped.
QVariantMap diskCard(const PhysicalDiskInfo& disk, VexaLanguage language,
                     DiskEjectProgress eject = DiskEjectProgress::idle,
                     const QString& ejectSaid = {}, const DiskUnmounting& unmounting = {},
                     const QStringList& mounting = {});
// What is said of a disk waiting to be detached (an eject found it held, and the kernel detaches
// it once the last program that holds it lets go; `holders`: their names, empty when not
// known), wherever it is shown: that it waits, and for whom.
QString waitingToDetachText(const QString& holders, VexaLanguage language);
// The card of a disk waiting to be detached (an eject found it held, and the kernel detaches it
// once the last program that holds it lets go; `holders`: their names, empty when not known):
// `card` (diskCard()) without Eject or Mount, saying in the health line's place that it waits,
// and for whom.
QVariantMap waitingToDetachCard(QVariantMap card, const QString& holders, VexaLanguage language);
// The line that stands where the disk's health would: for a disk whose reads do not complete,
// that it does not answer, unless an unmount of it runs or goes on (`unmounting` names volumes,
// or the disk tool lists one as being unmounted: its reads wait behind what that unmount writes,
// which its volume rows tell); else the SMART line.
std::optional<SmartLine> healthLine(const PhysicalDiskInfo& disk, VexaLanguage language,
                                    const DiskUnmounting& unmounting = {});

} // namespace DrivesOverviewPresenter

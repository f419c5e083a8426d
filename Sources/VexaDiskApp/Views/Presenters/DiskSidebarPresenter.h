#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/DiskWorkspaceTab.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// What the studio's sidebar shows: the five workspace buttons with their badges and the live
// summary's rows.
namespace DiskSidebarPresenter {

// The counts and flags the sidebar summarises, as the view model has them now.
struct SidebarFacts {
    DiskWorkspaceTab activeTab = DiskWorkspaceTab::drives;
    int visibleDiskCount = 0;
    int lockProcessCount = 0;
    // The health score of the primary NVMe report, when there is one.
    std::optional<int> primaryHealthScore;
    int externalDiskCount = 0;
    int mountedVolumeCount = 0;
    int ntfsReadOnlyCount = 0;
    bool autoEjectBeforeSleep = false;
};

struct NavItem {
    DiskWorkspaceTab tab = DiskWorkspaceTab::drives;
    QString symbol;
    QString title;
    // Nothing when the button shows no badge.
    std::optional<QString> badge;
    bool isActive = false;
    bool operator==(const NavItem&) const = default;
};
// The five workspace buttons in order: Drives & Volumes always counts the visible disks (also
// "0"); Lock Resolver counts the lock processes when there are any; Speed & NVMe SMART shows the
// primary report's score and "%" when there is one; the other two have no badge.
QList<NavItem> navItems(const SidebarFacts& facts, VexaLanguage language);

struct SummaryRow {
    QString label;
    QString value;
    bool isHighlighted = false;
    bool operator==(const SummaryRow&) const = default;
};
// The four rows of the live summary. External drives and NTFS read-only volumes are highlighted
// when not zero, the mounted volumes never, the sleep auto-eject when it is on.
QList<SummaryRow> summaryRows(const SidebarFacts& facts, VexaLanguage language);
// "LIVE SUMMARY" in `language`.
QString summaryTitle(VexaLanguage language);

// For the view: nav item {tab, symbol, title, badge ("" for none), hasBadge, isActive};
// summary row {label, value, isHighlighted}.
QVariantMap navItemRecord(const NavItem& item);
QVariantMap summaryRowRecord(const SummaryRow& row);

} // namespace DiskSidebarPresenter

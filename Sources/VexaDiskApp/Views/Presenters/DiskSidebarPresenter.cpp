/*
 * Turns a snapshot of counts and flags into the sidebar's buttons and summary rows, then into maps
 * for the view. The caller fills a SidebarFacts, passes it to navItems and summaryRows with a
 * language, and hands the resulting items one at a time to the record functions. Nothing is kept
 * between calls, so a changed count or active tab shows only after the lists are built again.
 */
#include "Views/Presenters/DiskSidebarPresenter.h"

#include "Localization/VexaText.h"

namespace DiskSidebarPresenter {

namespace {

// Both wordings are passed on and the choice between them is left to vexaText.
QString text(const char* en, const char* tr, VexaLanguage language)
{
    return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
}

} // namespace

QList<NavItem> navItems(const SidebarFacts& facts, VexaLanguage language)
{
    // Sets the fields in NavItem's declaration order. Since the five calls below use five
    // different tabs, at most one item can come out active.
    const auto item = [&](DiskWorkspaceTab tab, const char* symbol, const char* en, const char* tr,
                          std::optional<QString> badge) {
        return NavItem{tab, QString::fromUtf8(symbol), text(en, tr, language), std::move(badge),
                       facts.activeTab == tab};
    };
    // Left unset at zero, so the button has no badge rather than a "0"; a count of 3 gives "3".
    std::optional<QString> locks;
    if (facts.lockProcessCount != 0)
        locks = QString::number(facts.lockProcessCount);
    std::optional<QString> health;
    // The test is whether a score exists, not its value: a score of 0 still shows as "0%", and 97
    // shows as "97%".
    if (facts.primaryHealthScore)
        health = QString::number(*facts.primaryHealthScore) + QLatin1Char('%');
    return {
        item(DiskWorkspaceTab::drives, "externaldrive.connected.to.line.below.fill",
             "Drives & Volumes", "Diskler & Birimler", QString::number(facts.visibleDiskCount)),
        item(DiskWorkspaceTab::locks, "lock.open.trianglebadge.exclamationmark.fill",
             "Lock Resolver", "Kilit Çözücü", locks),
        item(DiskWorkspaceTab::flasher, "opticaldiscdrive.fill", "ISO / USB Flasher",
             "ISO / USB Yazıcı", std::nullopt),
        item(DiskWorkspaceTab::benchmark, "gauge.with.dots.needle.67percent", "Speed & NVMe SMART",
             "Hız & NVMe SMART", health),
        item(DiskWorkspaceTab::vaults, "lock.shield.fill", "Encrypted Vaults", "Şifreli Kasalar",
             std::nullopt),
    };
}

// The third value of a row is its highlight, computed from the same fact as the text beside it, so
// the two cannot disagree: two external drives give "2" highlighted, none gives "0" plain.
QList<SummaryRow> summaryRows(const SidebarFacts& facts, VexaLanguage language)
{
    return {
        {text("External Drives", "Harici Diskler", language),
         QString::number(facts.externalDiskCount), facts.externalDiskCount != 0},
        {text("Mounted Volumes", "Bağlı Birimler", language),
         QString::number(facts.mountedVolumeCount), false},
        {text("NTFS Read-Only", "NTFS Salt Okunur", language),
         QString::number(facts.ntfsReadOnlyCount), facts.ntfsReadOnlyCount != 0},
        {text("Sleep Auto-Eject", "Uyku Oto-Çıkarma", language),
         facts.autoEjectBeforeSleep ? text("ON", "AÇIK", language)
                                    : text("OFF", "KAPALI", language),
         facts.autoEjectBeforeSleep},
    };
}

QString summaryTitle(VexaLanguage language)
{
    return text("LIVE SUMMARY", "CANLI ÖZET", language);
}

// An unset badge becomes an empty string, and hasBadge keeps the difference between no badge and
// an empty one. The tab goes out as its raw value.
QVariantMap navItemRecord(const NavItem& item)
{
    return {
        {QStringLiteral("tab"), rawValue(item.tab)},
        {QStringLiteral("symbol"), item.symbol},
        {QStringLiteral("title"), item.title},
        {QStringLiteral("badge"), item.badge.value_or(QString())},
        {QStringLiteral("hasBadge"), item.badge.has_value()},
        {QStringLiteral("isActive"), item.isActive},
    };
}

QVariantMap summaryRowRecord(const SummaryRow& row)
{
    return {
        {QStringLiteral("label"), row.label},
        {QStringLiteral("value"), row.value},
        {QStringLiteral("isHighlighted"), row.isHighlighted},
    };
}

} // namespace DiskSidebarPresenter

/*
 * Gives the sidebar's presenter plain facts and compares the navigation buttons and summary rows
 * it returns, in English and Turkish. No window or view model takes part: a case sets a few fields
 * of SidebarFacts and leaves the rest alone, so the default values are tested too. Results are
 * compared by position, which also fixes the order of the buttons and rows.
 */
#include "Views/Presenters/DiskSidebarPresenter.h"

#include <gtest/gtest.h>

namespace P = DiskSidebarPresenter;
using Tab = DiskWorkspaceTab;

TEST(DiskSidebarPresenter, ButtonsInOrderWithTheirSymbolsAndTitles)
{
    P::SidebarFacts facts;
    facts.activeTab = Tab::flasher;
    const struct {
        Tab tab;
        const char* symbol;
        const char* en;
        const char* tr;
    } expected[] = {
        {Tab::drives, "externaldrive.connected.to.line.below.fill", "Drives & Volumes",
         "Diskler & Birimler"},
        {Tab::locks, "lock.open.trianglebadge.exclamationmark.fill", "Lock Resolver",
         "Kilit Çözücü"},
        {Tab::flasher, "opticaldiscdrive.fill", "ISO / USB Flasher", "ISO / USB Yazıcı"},
        {Tab::benchmark, "gauge.with.dots.needle.67percent", "Speed & NVMe SMART",
         "Hız & NVMe SMART"},
        {Tab::vaults, "lock.shield.fill", "Encrypted Vaults", "Şifreli Kasalar"},
    };
    const QList<P::NavItem> en = P::navItems(facts, VexaLanguage::en);
    const QList<P::NavItem> tr = P::navItems(facts, VexaLanguage::tr);
    // Fatal, because the loop below indexes both lists up to 4.
    ASSERT_EQ(en.size(), 5);
    ASSERT_EQ(tr.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(en[i].tab, expected[i].tab);
        EXPECT_EQ(en[i].symbol, QString::fromUtf8(expected[i].symbol));
        EXPECT_EQ(en[i].title, QString::fromUtf8(expected[i].en));
        EXPECT_EQ(tr[i].title, QString::fromUtf8(expected[i].tr));
        // True for i = 2 alone, the flasher set as active above; the other four buttons must be
        // inactive.
        EXPECT_EQ(en[i].isActive, expected[i].tab == Tab::flasher) << i;
    }
}

TEST(DiskSidebarPresenter, Badges)
{
    // Flattens the badges into one list, with "-" for a button that has none, so that no badge and
    // a badge reading "0" stay distinct.
    const auto badges = [](const P::SidebarFacts& facts) {
        QStringList out;
        for (const P::NavItem& item : P::navItems(facts, VexaLanguage::en))
            out << item.badge.value_or(QStringLiteral("-"));
        return out;
    };
    P::SidebarFacts none;
    // A disk count of 0 still gets a badge, while no lock processes and a health score that was
    // not set give none.
    EXPECT_EQ(badges(none), (QStringList{"0", "-", "-", "-", "-"}));

    P::SidebarFacts busy;
    busy.visibleDiskCount = 4;
    busy.lockProcessCount = 3;
    busy.primaryHealthScore = 87;
    EXPECT_EQ(badges(busy), (QStringList{"4", "3", "-", "87%", "-"}));

    P::SidebarFacts worn;
    // A score of 0 is a reading, not a missing one: it must show as "0%", so the presenter cannot
    // treat zero as unset.
    worn.primaryHealthScore = 0;
    EXPECT_EQ(badges(worn)[3], QStringLiteral("0%"));
}

TEST(DiskSidebarPresenter, SummaryRowsAndHighlights)
{
    P::SidebarFacts facts;
    facts.externalDiskCount = 2;
    facts.mountedVolumeCount = 7;
    facts.ntfsReadOnlyCount = 1;
    facts.autoEjectBeforeSleep = true;
    // The count of mounted volumes stays plain even at 7, while the external drives, the read-only
    // volume and the enabled auto-eject are highlighted.
    EXPECT_EQ(P::summaryRows(facts, VexaLanguage::en),
              (QList<P::SummaryRow>{{"External Drives", "2", true},
                                    {"Mounted Volumes", "7", false},
                                    {"NTFS Read-Only", "1", true},
                                    {"Sleep Auto-Eject", "ON", true}}));
    EXPECT_EQ(P::summaryRows(facts, VexaLanguage::tr),
              (QList<P::SummaryRow>{{"Harici Diskler", "2", true},
                                    {"Bağlı Birimler", "7", false},
                                    {"NTFS Salt Okunur", "1", true},
                                    {"Uyku Oto-Çıkarma", "AÇIK", true}}));

    P::SidebarFacts idle;
    // With zero counts and auto-eject off no row is highlighted, yet all four rows remain.
    EXPECT_EQ(P::summaryRows(idle, VexaLanguage::en),
              (QList<P::SummaryRow>{{"External Drives", "0", false},
                                    {"Mounted Volumes", "0", false},
                                    {"NTFS Read-Only", "0", false},
                                    {"Sleep Auto-Eject", "OFF", false}}));
    EXPECT_EQ(P::summaryRows(idle, VexaLanguage::tr)[3].value, QStringLiteral("KAPALI"));
    EXPECT_EQ(P::summaryTitle(VexaLanguage::en), QStringLiteral("LIVE SUMMARY"));
    EXPECT_EQ(P::summaryTitle(VexaLanguage::tr), QStringLiteral("CANLI ÖZET"));
}

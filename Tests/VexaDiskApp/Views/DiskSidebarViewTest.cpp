// The studio's sidebar loaded over a view model: badges, the live summary, switching
// workspaces and the language menu.

#include "DiskViewTestKit.h"

#include "Localization/VexaLanguage.h"
#include "Views/ScreenModels/DiskSidebarModel.h"

#include <QSignalSpy>

using namespace vexa::test;
using namespace vexa::test::views;

namespace {

std::unique_ptr<ScreenScene> sidebar(Studio& studio)
{
    return std::make_unique<ScreenScene>(QStringLiteral("DiskSidebarView"), withViewModel(studio),
                                         QSize(232, 620));
}

QString badgeOf(ScreenScene& scene, const char* tab)
{
    QQuickItem* button = scene.find(QStringLiteral("nav-") + QString::fromUtf8(tab));
    if (!button)
        return QStringLiteral("<no button>");
    for (QQuickItem* badge : scene.findAll(QStringLiteral("badge")))
        for (QQuickItem* up = badge; up; up = up->parentItem())
            if (up == button)
                return badge->property("text").toString();
    return QString();
}

} // namespace

TEST(DiskSidebarView, EmptyMachine)
{
    auto studio = sampleStudio(false);
    auto scene = sidebar(*studio);
    ASSERT_EQ(scene->errors(), QString());
    EXPECT_EQ(scene->item()->width(), 232);
    EXPECT_EQ(badgeOf(*scene, "drives"), QStringLiteral("0"));
    EXPECT_EQ(badgeOf(*scene, "locks"), QString());
    EXPECT_EQ(badgeOf(*scene, "flasher"), QString());
    EXPECT_EQ(badgeOf(*scene, "benchmark"), QString());
    EXPECT_EQ(badgeOf(*scene, "vaults"), QString());
    const QStringList summary = shownTexts(scene->find(QStringLiteral("liveSummary")));
    EXPECT_EQ(summary, (QStringList{"LIVE SUMMARY", "External Drives", "0", "Mounted Volumes", "0",
                                    "NTFS Read-Only", "0", "Sleep Auto-Eject", "OFF"}));
    EXPECT_TRUE(hasContent(scene->render()));
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DiskSidebarView, SampleMachineWithLocksAndSleepGuard)
{
    auto studio = sampleStudio();
    studio->fake().onScanLocks = [](const QString&) { return vexa::sample::lockHolders(); };
    ASSERT_TRUE(Studio::wait(studio->vm().inspectLocks(QStringLiteral("/media/alex/EXTREME"))));
    auto scene = sidebar(*studio);
    ASSERT_EQ(scene->errors(), QString());
    EXPECT_EQ(badgeOf(*scene, "drives"), QStringLiteral("4"));
    EXPECT_EQ(badgeOf(*scene, "locks"), QStringLiteral("2"));
    EXPECT_EQ(badgeOf(*scene, "benchmark"), QStringLiteral("97%"));

    studio->vm().setAutoEjectBeforeSleep(true);
    studio->vm().setLanguage(VexaLanguage::tr);
    scene->settle();
    EXPECT_EQ(shownTexts(scene->find(QStringLiteral("liveSummary"))),
              (QStringList{"CANLI ÖZET", "Harici Diskler", "2", "Bağlı Birimler", "6",
                           "NTFS Salt Okunur", "1", "Uyku Oto-Çıkarma", "AÇIK"}));
    EXPECT_EQ(scene->find(QStringLiteral("nav-drives"))->property("text").toString(),
              QStringLiteral("Diskler & Birimler"));
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DiskSidebarView, AnyClickOnAButtonRowSwitchesTheWorkspace)
{
    auto studio = sampleStudio();
    auto scene = sidebar(*studio);
    ASSERT_EQ(scene->errors(), QString());
    EXPECT_TRUE(scene->find(QStringLiteral("nav-drives"))->property("active").toBool());

    // The empty space between the title and the badge.
    QQuickItem* locks = scene->find(QStringLiteral("nav-locks"));
    scene->click(locks, QPointF(locks->width() - 30, locks->height() / 2));
    EXPECT_EQ(studio->vm().activeTab(), DiskWorkspaceTab::locks);
    scene->click(scene->find(QStringLiteral("nav-vaults")), QPointF(4, 4));
    EXPECT_EQ(studio->vm().activeTab(), DiskWorkspaceTab::vaults);
    EXPECT_TRUE(scene->find(QStringLiteral("nav-vaults"))->property("active").toBool());
    EXPECT_FALSE(scene->find(QStringLiteral("nav-drives"))->property("active").toBool());

    // The active button follows the view model, whoever changes it.
    studio->vm().setActiveTab(DiskWorkspaceTab::flasher);
    scene->settle();
    EXPECT_TRUE(scene->find(QStringLiteral("nav-flasher"))->property("active").toBool());
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DiskSidebarView, LanguageMenuSwitchesEveryTextAndStoresTheChoice)
{
    auto studio = sampleStudio();
    auto scene = sidebar(*studio);
    ASSERT_EQ(scene->errors(), QString());
    QObject* choices =
        scene->find(QStringLiteral("languageMenu"))->property("choices").value<QObject*>();
    ASSERT_NE(choices, nullptr);
    QMetaObject::invokeMethod(choices, "chooseLanguage", Q_ARG(QString, QStringLiteral("tr")));
    scene->settle();
    EXPECT_EQ(studio->vm().language(), VexaLanguage::tr);
    EXPECT_EQ(VexaLanguageInfo::storedPreferenceCode(), QStringLiteral("tr"));
    const QStringList texts = shownTexts(scene->item());
    for (const char* expected : {"Diskler & Birimler", "Kilit Çözücü", "ISO / USB Yazıcı",
                                 "Hız & NVMe SMART", "Şifreli Kasalar", "CANLI ÖZET", "TR"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_EQ(scene->messages(), QStringList());
}

// Rescans that find the same disks (as when other programs' devices come and go) leave the
// sidebar's records alone; a disk more changes them.
TEST(DiskSidebarView, ARescanOfTheSameDisksLeavesTheRecordsAlone)
{
    auto studio = sampleStudio();
    DiskSidebarModel model;
    model.setViewModelObject(&studio->vm());
    QCoreApplication::processEvents();
    QSignalSpy nav(&model, &DiskSidebarModel::navItemsChanged);
    QSignalSpy summary(&model, &DiskSidebarModel::summaryChanged);

    for (int scan = 0; scan < 2; ++scan)
        ASSERT_TRUE(Studio::wait(studio->vm().refreshAll()));
    QCoreApplication::processEvents();
    EXPECT_EQ(nav.count(), 0);
    EXPECT_EQ(summary.count(), 0);

    studio->fake().disks << studio::usbDisk(QStringLiteral("disk9"));
    ASSERT_TRUE(Studio::wait(studio->vm().refreshAll()));
    QCoreApplication::processEvents();
    EXPECT_EQ(nav.count(), 1);
    EXPECT_EQ(summary.count(), 1);
}

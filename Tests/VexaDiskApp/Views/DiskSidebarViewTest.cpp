// The studio's sidebar loaded over a view model: badges, the live summary, switching
// workspaces and the language menu.

#include "DiskViewTestKit.h"

#include "Localization/VexaLanguage.h"
#include "Views/ScreenModels/DiskSidebarModel.h"

#include <QSignalSpy>

using namespace vexa::test;
using namespace vexa::test::views;

namespace {

// The scene is given a plain pointer to the studio's view model, so the studio has to outlive it.
// The tests keep to this by declaring the studio first, which destroys it last.
std::unique_ptr<ScreenScene> sidebar(Studio& studio)
{
    // The scene is fitted to its window by default, so the sidebar gets exactly 232 by 620 points
    // whatever size it would choose itself.
    return std::make_unique<ScreenScene>(QStringLiteral("DiskSidebarView"), withViewModel(studio),
                                         QSize(232, 620));
}

// The badges share one objectName, so a badge is matched to its button by climbing from the badge
// through its parents. An empty result means the button shows no badge, while the "<no button>"
// text keeps a missing button from passing as one without a badge.
QString badgeOf(ScreenScene& scene, const char* tab)
{
    QQuickItem* button = scene.find(QStringLiteral("nav-") + QString::fromUtf8(tab));
    if (!button)
        return QStringLiteral("<no button>");
    // findAll skips hidden items, so a badge that exists but is hidden counts as no badge.
    for (QQuickItem* badge : scene.findAll(QStringLiteral("badge")))
        for (QQuickItem* up = badge; up; up = up->parentItem())
            if (up == button)
                return badge->property("text").toString();
    return QString();
}

} // namespace

TEST(DiskSidebarView, EmptyMachine)
{
    // The fakes already hold the sample disks, but no scan runs. The zeros below therefore show
    // what the view model knows before its first scan, not an empty list of disks.
    auto studio = sampleStudio(false);
    auto scene = sidebar(*studio);
    // This has to stop the test: when the screen cannot be created, item() is null and the next
    // line would dereference it.
    ASSERT_EQ(scene->errors(), QString());
    EXPECT_EQ(scene->item()->width(), 232);
    // The drives button shows its count even at zero, while the other buttons show no badge until
    // they have something to tell.
    EXPECT_EQ(badgeOf(*scene, "drives"), QStringLiteral("0"));
    EXPECT_EQ(badgeOf(*scene, "locks"), QString());
    EXPECT_EQ(badgeOf(*scene, "flasher"), QString());
    EXPECT_EQ(badgeOf(*scene, "benchmark"), QString());
    EXPECT_EQ(badgeOf(*scene, "vaults"), QString());
    // The texts come in tree order, so this list fixes the order of the rows and the pairing of
    // label and value, not just the words.
    const QStringList summary = shownTexts(scene->find(QStringLiteral("liveSummary")));
    EXPECT_EQ(summary, (QStringList{"LIVE SUMMARY", "External Drives", "0", "Mounted Volumes", "0",
                                    "NTFS Read-Only", "0", "Sleep Auto-Eject", "OFF"}));
    EXPECT_TRUE(hasContent(scene->render()));
    // The warnings are read last so that those raised while rendering are caught too.
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DiskSidebarView, SampleMachineWithLocksAndSleepGuard)
{
    auto studio = sampleStudio();
    // The handler must be in place before inspectLocks runs, and the wait lets the result arrive
    // before the scene is built over it.
    studio->fake().onScanLocks = [](const QString&) { return vexa::sample::lockHolders(); };
    ASSERT_TRUE(Studio::wait(studio->vm().inspectLocks(QStringLiteral("/media/alex/EXTREME"))));
    auto scene = sidebar(*studio);
    ASSERT_EQ(scene->errors(), QString());
    // The badge counts all four sample disks, while the summary further down counts just the two
    // external ones.
    EXPECT_EQ(badgeOf(*scene, "drives"), QStringLiteral("4"));
    EXPECT_EQ(badgeOf(*scene, "locks"), QStringLiteral("2"));
    EXPECT_EQ(badgeOf(*scene, "benchmark"), QStringLiteral("97%"));

    // Both settings change after the sidebar was loaded, so the texts below also prove that it
    // follows the view model while it is shown. Settling runs the event loop before they are read.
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
    // Nothing has chosen a tab yet, so this also fixes the workspace a new view model starts with.
    EXPECT_TRUE(scene->find(QStringLiteral("nav-drives"))->property("active").toBool());

    // The empty space between the title and the badge.
    QQuickItem* locks = scene->find(QStringLiteral("nav-locks"));
    scene->click(locks, QPointF(locks->width() - 30, locks->height() / 2));
    EXPECT_EQ(studio->vm().activeTab(), DiskWorkspaceTab::locks);
    // A point close to the top left corner, well away from the title, has to count as a click on
    // the button too.
    scene->click(scene->find(QStringLiteral("nav-vaults")), QPointF(4, 4));
    EXPECT_EQ(studio->vm().activeTab(), DiskWorkspaceTab::vaults);
    EXPECT_TRUE(scene->find(QStringLiteral("nav-vaults"))->property("active").toBool());
    // The old button is checked as well, since a sidebar that marked the new one without clearing
    // the old would pass the line above.
    EXPECT_FALSE(scene->find(QStringLiteral("nav-drives"))->property("active").toBool());

    // The active button follows the view model, whoever changes it.
    studio->vm().setActiveTab(DiskWorkspaceTab::flasher);
    // click() settles the scene itself, but a change made directly on the view model needs this
    // call before the button is read.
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
    // The method is called by name through the meta-object and the call's result is not looked at.
    // Whether it worked shows in the language expected below.
    QMetaObject::invokeMethod(choices, "chooseLanguage", Q_ARG(QString, QStringLiteral("tr")));
    scene->settle();
    EXPECT_EQ(studio->vm().language(), VexaLanguage::tr);
    // The choice has to reach the stored preference as well as the running view model.
    EXPECT_EQ(VexaLanguageInfo::storedPreferenceCode(), QStringLiteral("tr"));
    // Texts are gathered from the whole sidebar and tested with contains, so other texts and their
    // order are left free here.
    const QStringList texts = shownTexts(scene->item());
    for (const char* expected : {"Diskler & Birimler", "Kilit Çözücü", "ISO / USB Yazıcı",
                                 "Hız & NVMe SMART", "Şifreli Kasalar", "CANLI ÖZET", "TR"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_EQ(scene->messages(), QStringList());
}

// Rescans that find the same disks (as when other programs' devices come and go) leave the
// sidebar's rows alone; a disk more changes the rows of its counts in place: the buttons and
// summary rows drawn stay the same items and show the new counts.
TEST(DiskSidebarView, ARescanChangesOnlyTheRowsOfWhatChanged)
{
    auto studio = sampleStudio();
    auto scene = sidebar(*studio);
    ASSERT_EQ(scene->errors(), QString());
    auto* model = qobject_cast<DiskSidebarModel*>(scene->item()->property("screen").value<QObject*>());
    ASSERT_NE(model, nullptr);
    QAbstractItemModel* nav = model->navItems();
    QAbstractItemModel* rows = model->summaryRows();
    // The spies are attached after the first scan and after the scene has settled, so they start
    // at zero and record just what the rescans below cause.
    QSignalSpy navChanged(nav, &QAbstractItemModel::dataChanged);
    QSignalSpy rowsChanged(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy summary(model, &DiskSidebarModel::summaryChanged);
    // These are the signals by which a model adds, drops, moves or rebuilds rows, four for each of
    // the two lists. Any of them could make the view replace its items, so all eight spies must
    // stay at zero.
    QList<QSignalSpy*> reshaped;
    for (QAbstractItemModel* list : {nav, rows})
        reshaped << new QSignalSpy(list, &QAbstractItemModel::rowsInserted)
                 << new QSignalSpy(list, &QAbstractItemModel::rowsRemoved)
                 << new QSignalSpy(list, &QAbstractItemModel::rowsMoved)
                 << new QSignalSpy(list, &QAbstractItemModel::modelReset);
    // The pointers are kept to compare identity at the end: the same address means the button was
    // updated, not made again.
    QQuickItem* drives = scene->find(QStringLiteral("nav-drives"));
    QQuickItem* locks = scene->find(QStringLiteral("nav-locks"));

    for (int scan = 0; scan < 2; ++scan)
        ASSERT_TRUE(Studio::wait(studio->vm().refreshAll()));
    scene->settle();
    EXPECT_EQ(navChanged.count(), 0);
    EXPECT_EQ(rowsChanged.count(), 0);

    // The fake engines hand out the added disk at the next refreshAll, so nothing changes until
    // that scan has been waited for.
    studio->fake().disks << studio::usbDisk(QStringLiteral("disk9"));
    ASSERT_TRUE(Studio::wait(studio->vm().refreshAll()));
    scene->settle();
    // The drives button's badge and the summary's external drives.
    EXPECT_EQ(navChanged.count(), 1);
    EXPECT_EQ(rowsChanged.count(), 1);
    // The model's own summaryChanged stays silent, since the new count travels through the row's
    // dataChanged.
    EXPECT_EQ(summary.count(), 0);
    for (QSignalSpy* spy : reshaped)
        EXPECT_EQ(spy->count(), 0);
    qDeleteAll(reshaped);
    EXPECT_EQ(scene->find(QStringLiteral("nav-drives")), drives);
    EXPECT_EQ(scene->find(QStringLiteral("nav-locks")), locks);
    // One more external disk takes the badge from 4 to 5 and the external drives from 2 to 3,
    // while the mounted volumes stay at 6 and the NTFS count at 1.
    EXPECT_EQ(badgeOf(*scene, "drives"), QStringLiteral("5"));
    EXPECT_EQ(shownTexts(scene->find(QStringLiteral("liveSummary"))),
              (QStringList{"LIVE SUMMARY", "External Drives", "3", "Mounted Volumes", "6",
                           "NTFS Read-Only", "1", "Sleep Auto-Eject", "OFF"}));
    EXPECT_EQ(scene->messages(), QStringList());
}

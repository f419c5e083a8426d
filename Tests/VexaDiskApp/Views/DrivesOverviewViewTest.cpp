// The drives and volumes screen loaded over a view model: what it shows of the sample machine,
// in both languages, and what its buttons and check boxes do.

#include "DiskViewTestKit.h"

#include "Models/VexaDiskSettings.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "Views/ScreenModels/DrivesOverviewModel.h"

#include <QAccessible>
#include <QTest>
#include <QThread>

using namespace vexa::test;
using namespace vexa::test::views;

namespace {

const QSize screenSize(820, 1400);

std::unique_ptr<ScreenScene> drivesScreen(Studio& studio, QSize size = screenSize)
{
    return std::make_unique<ScreenScene>(
        QStringLiteral("DrivesOverviewView"),
        QVariantMap{{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(&studio.vm())}},
        size);
}

// A scan that finds `disks`.
[[nodiscard]] bool rescan(Studio& studio, QList<PhysicalDiskInfo> disks)
{
    studio.fake().disks = std::move(disks);
    return Studio::wait(studio.vm().refreshAll());
}

// The card of the disk titled `title`.
QQuickItem* cardOf(ScreenScene& scene, const QString& title)
{
    for (QQuickItem* item : scene.findAll(QStringLiteral("diskTitle")))
        if (item->property("text").toString() == title) {
            for (QQuickItem* up = item; up; up = up->parentItem())
                if (up->property("modelData").toMap().value("title") == title)
                    return up;
        }
    return nullptr;
}

// The item named `name` inside the card of `title`.
QQuickItem* inCard(ScreenScene& scene, const QString& title, const QString& name)
{
    QQuickItem* card = cardOf(scene, title);
    if (!card)
        return nullptr;
    for (QQuickItem* item : scene.findAll(name))
        for (QQuickItem* up = item; up; up = up->parentItem())
            if (up == card)
                return item;
    return nullptr;
}

// The row of the volume `volumeID` that holds `item`, if one does.
QQuickItem* volumeRowAbove(QQuickItem* item, const QString& volumeID)
{
    for (QQuickItem* up = item; up; up = up->parentItem())
        if (up->property("modelData").toMap().value("id") == volumeID &&
            up->property("modelData").toMap().contains("capacityText"))
            return up;
    return nullptr;
}

// The item named `name` in the row of the volume `volumeID`.
QQuickItem* inVolume(ScreenScene& scene, const QString& volumeID, const QString& name)
{
    for (QQuickItem* item : scene.findAll(name))
        if (volumeRowAbove(item, volumeID))
            return item;
    return nullptr;
}

// The row of the volume `volumeID`.
QQuickItem* rowOf(ScreenScene& scene, const QString& volumeID)
{
    for (QQuickItem* dot : scene.findAll(QStringLiteral("mountedDot")))
        if (QQuickItem* row = volumeRowAbove(dot, volumeID))
            return row;
    return nullptr;
}

} // namespace

TEST(DrivesOverviewView, ShowsTheSampleMachineInTwoGroups)
{
    auto studio = sampleStudio();
    auto scene = drivesScreen(*studio);
    ASSERT_EQ(scene->errors(), QString());
    EXPECT_TRUE(hasContent(scene->render()));

    const QStringList texts = shownTexts(scene->item());
    EXPECT_TRUE(texts.contains(QStringLiteral("Drives & Volumes")));
    EXPECT_TRUE(texts.contains(QStringLiteral("External & Removable Drives")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Internal Storage & Disk Images")));
    EXPECT_TRUE(texts.contains(QStringLiteral("/dev/sdb"))); // the node, not the identifier
    EXPECT_TRUE(texts.contains(QStringLiteral("188.00 GB / 600.00 GB (412.00 GB free)")));
    EXPECT_TRUE(texts.contains(QStringLiteral("• SMART: Verified")));
    EXPECT_FALSE(texts.contains(QStringLiteral("• SMART: Not Supported")));

    // External drives first, then the disk image and the boot disk.
    QStringList titles;
    for (QQuickItem* title : scene->findAll(QStringLiteral("diskTitle")))
        titles << title->property("text").toString();
    EXPECT_EQ(titles, (QStringList{"SanDisk Extreme 55AE", "WD Elements 25A3",
                                   "debian-12.5.0-amd64-netinst.iso", "Samsung SSD 990 PRO 1TB"}));

    // Eject everywhere but on the boot disk, which is marked protected.
    EXPECT_EQ(scene->findAll(QStringLiteral("ejectButton")).size(), 3);
    EXPECT_EQ(
        inCard(*scene, QStringLiteral("Samsung SSD 990 PRO 1TB"), QStringLiteral("ejectButton")),
        nullptr);
    EXPECT_NE(
        inCard(*scene, QStringLiteral("Samsung SSD 990 PRO 1TB"), QStringLiteral("bootBadge")),
        nullptr);
    EXPECT_EQ(scene->findAll(QStringLiteral("bootBadge")).size(), 1);

    // The read-only NTFS volume is named in the banner; it gets no speed-test button.
    QQuickItem* banner = scene->find(QStringLiteral("bannerBody"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->property("text").toString().startsWith(
        QStringLiteral("WINDATA is mounted read-only. Linux reads and writes NTFS")));
    EXPECT_NE(inVolume(*scene, QStringLiteral("disk5s1"), QStringLiteral("revealButton")), nullptr);
    EXPECT_EQ(inVolume(*scene, QStringLiteral("disk5s1"), QStringLiteral("benchmarkButton")),
              nullptr);
    // The swap partition has no mount point and no size: only Mount.
    EXPECT_NE(inVolume(*scene, QStringLiteral("disk0s3"), QStringLiteral("mountButton")), nullptr);
    EXPECT_EQ(inVolume(*scene, QStringLiteral("disk0s3"), QStringLiteral("capacityBar")), nullptr);
    EXPECT_EQ(inVolume(*scene, QStringLiteral("disk0s3"), QStringLiteral("revealButton")), nullptr);

    EXPECT_EQ(scene->find(QStringLiteral("emptyState")), nullptr);
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DrivesOverviewView, FollowsTheLanguageAtOnce)
{
    auto studio = sampleStudio();
    auto scene = drivesScreen(*studio);
    ASSERT_EQ(scene->errors(), QString());
    studio->vm().setLanguage(VexaLanguage::tr);
    scene->settle();
    const QStringList texts = shownTexts(scene->item());
    for (const char* expected :
         {"Diskler & Birimler", "Harici & Çıkarılabilir Diskler",
          "Dahili Depolama & Disk Kalıpları", "Salt Okunur Windows NTFS Birimi Algılandı",
          "SİSTEM KORUMALI", "Çıkar", "Bağla", "188.00 GB / 600.00 GB (412.00 GB boş)"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    // Badge texts stay as they are.
    EXPECT_TRUE(texts.contains(QStringLiteral("NTFS")));
    EXPECT_TRUE(texts.contains(QStringLiteral("RO")));
    EXPECT_TRUE(texts.contains(QStringLiteral("USB")));
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DrivesOverviewView, ButtonsCallTheViewModel)
{
    auto studio = sampleStudio();
    auto scene = drivesScreen(*studio);
    ASSERT_EQ(scene->errors(), QString());
    QStringList revealed;
    scene->screen<DrivesOverviewModel>()->setRevealHandler([&](const QString& path) {
        revealed << path;
        return true;
    });

    scene->click(
        inCard(*scene, QStringLiteral("SanDisk Extreme 55AE"), QStringLiteral("ejectButton")));
    EXPECT_TRUE(Studio::waitUntil([&] { return studio->fake().count("eject disk4") == 1; }));

    scene->click(inVolume(*scene, QStringLiteral("disk0s3"), QStringLiteral("mountButton")));
    EXPECT_TRUE(Studio::waitUntil([&] { return studio->fake().count("mount disk0s3") == 1; }));

    scene->click(inVolume(*scene, QStringLiteral("disk4s2"), QStringLiteral("revealButton")));
    EXPECT_EQ(revealed, QStringList{QStringLiteral("/media/alex/Backups")});

    scene->click(inVolume(*scene, QStringLiteral("disk4s2"), QStringLiteral("locksButton")));
    EXPECT_TRUE(
        Studio::waitUntil([&] { return studio->fake().count("locks /media/alex/Backups") == 1; }));
    EXPECT_EQ(studio->vm().activeTab(), DiskWorkspaceTab::locks);

    scene->click(inVolume(*scene, QStringLiteral("disk4s2"), QStringLiteral("benchmarkButton")));
    EXPECT_EQ(studio->vm().benchmarkTargetPath(), QStringLiteral("/media/alex/Backups"));
    EXPECT_EQ(studio->vm().benchmarkVolumeName(), QStringLiteral("Backups"));
    EXPECT_EQ(studio->vm().activeTab(), DiskWorkspaceTab::benchmark);
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DrivesOverviewView, CheckBoxesHideAndShowDiskGroupsAndAreSaved)
{
    auto studio = sampleStudio();
    auto scene = drivesScreen(*studio);
    ASSERT_EQ(scene->errors(), QString());

    scene->click(scene->find(QStringLiteral("diskImagesToggle")));
    EXPECT_FALSE(studio->vm().showDiskImages());
    EXPECT_FALSE(VexaDiskSettings::load().showDiskImages);
    EXPECT_EQ(cardOf(*scene, QStringLiteral("debian-12.5.0-amd64-netinst.iso")), nullptr);
    EXPECT_NE(cardOf(*scene, QStringLiteral("Samsung SSD 990 PRO 1TB")), nullptr);

    scene->click(scene->find(QStringLiteral("internalToggle")));
    EXPECT_FALSE(studio->vm().showInternalDisks());
    EXPECT_EQ(scene->find(QStringLiteral("internalSection")), nullptr);
    EXPECT_NE(scene->find(QStringLiteral("externalSection")), nullptr);

    // Back on: the image returns without a rescan.
    const int scans = studio->fake().count("scan");
    scene->click(scene->find(QStringLiteral("diskImagesToggle")));
    EXPECT_TRUE(studio->vm().showDiskImages());
    EXPECT_NE(cardOf(*scene, QStringLiteral("debian-12.5.0-amd64-netinst.iso")), nullptr);
    EXPECT_EQ(studio->fake().count("scan"), scans);
    EXPECT_EQ(scene->messages(), QStringList());
}

// A card comes whenever a scan finds a disk, and a click can arrive before the next frame. The
// card is laid out at once: it never lies over the title's check boxes, which take the click.
TEST(DrivesOverviewView, ACardThatComesIsPlacedBeforeTheNextClick)
{
    auto studio = sampleStudio();
    auto scene = drivesScreen(*studio, QSize(1280, 900));
    ASSERT_EQ(scene->errors(), QString());
    scene->click(scene->find(QStringLiteral("diskImagesToggle")));
    ASSERT_FALSE(studio->vm().showDiskImages());
    const QString image = QStringLiteral("debian-12.5.0-amd64-netinst.iso");
    ASSERT_EQ(cardOf(*scene, image), nullptr);

    // The image's card comes (no event loop runs before the click).
    studio->vm().setShowDiskImages(true);
    QQuickItem* card = cardOf(*scene, image);
    ASSERT_NE(card, nullptr);
    QQuickItem* toggle = scene->find(QStringLiteral("internalToggle"));
    ASSERT_NE(toggle, nullptr);
    const QRectF toggleArea = toggle->mapRectToScene(QRectF(0, 0, toggle->width(), toggle->height()));
    const QRectF cardArea = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    EXPECT_GT(cardArea.top(), toggleArea.bottom());
    EXPECT_GT(card->height(), 40.0);
    scene->click(toggle);
    EXPECT_FALSE(studio->vm().showInternalDisks());
    EXPECT_EQ(scene->messages(), QStringList());
}

TEST(DrivesOverviewView, BannerFollowsItsSetting)
{
    auto studio = sampleStudio();
    auto scene = drivesScreen(*studio);
    ASSERT_EQ(scene->errors(), QString());
    EXPECT_NE(scene->find(QStringLiteral("ntfsBanner")), nullptr);
    studio->vm().setWarnOnNTFSReadOnly(false);
    scene->settle();
    EXPECT_EQ(scene->find(QStringLiteral("ntfsBanner")), nullptr);
}

TEST(DrivesOverviewView, PlaceholderUntilTheFirstScanThenTheEmptyStateRescans)
{
    auto studio = sampleStudio(false);
    auto scene = drivesScreen(*studio, QSize(820, 500));
    ASSERT_EQ(scene->errors(), QString());
    // Before the first scan has ended no disk is known to be missing.
    EXPECT_NE(scene->find(QStringLiteral("disksPlaceholder")), nullptr);
    EXPECT_EQ(scene->find(QStringLiteral("emptyState")), nullptr);
    EXPECT_TRUE(hasContent(scene->render()));

    // A scan that finds no disk.
    const auto machine = studio->fake().disks;
    studio->fake().disks.clear();
    EXPECT_TRUE(Studio::wait(studio->vm().refreshAll()));
    scene->settle();
    EXPECT_EQ(scene->find(QStringLiteral("disksPlaceholder")), nullptr);
    EXPECT_NE(scene->find(QStringLiteral("emptyState")), nullptr);
    EXPECT_EQ(scene->find(QStringLiteral("externalSection")), nullptr);
    EXPECT_EQ(scene->find(QStringLiteral("internalSection")), nullptr);
    EXPECT_TRUE(hasContent(scene->render()));

    studio->fake().disks = machine;
    scene->click(scene->find(QStringLiteral("rescanButton")));
    EXPECT_TRUE(Studio::waitUntil([&] { return studio->fake().count("scan") == 2; }));
    EXPECT_TRUE(
        Studio::waitUntil([&] { return scene->find(QStringLiteral("emptyState")) == nullptr; }));
    EXPECT_EQ(scene->messages(), QStringList());
}

// A rescan changes the list in place (other programs' disks come and go all the time): the card
// of a disk that stayed, and the rows of its volumes, are the same objects afterwards; a disk or
// volume that changed takes its new values in the card it had.
TEST(DrivesOverviewView, ARescanKeepsTheCardsOfTheDisksThatStayed)
{
    guiApplication();
    Studio studio;
    PhysicalDiskInfo first = studio::usbDisk(
        QStringLiteral("disk4"),
        {studio::volume(QStringLiteral("disk4s1"), QStringLiteral("/media/A")),
         studio::volume(QStringLiteral("disk4s2"), std::nullopt, false)});
    const PhysicalDiskInfo second = studio::usbDisk(
        QStringLiteral("disk5"), {studio::volume(QStringLiteral("disk5s1"), QStringLiteral("/media/B"))});
    const PhysicalDiskInfo third = studio::usbDisk(QStringLiteral("disk6"));
    ASSERT_TRUE(rescan(studio, {first, second}));
    auto scene = drivesScreen(studio);
    ASSERT_EQ(scene->errors(), QString());
    QQuickItem* firstCard = cardOf(*scene, QStringLiteral("Stick disk4"));
    QQuickItem* secondCard = cardOf(*scene, QStringLiteral("Stick disk5"));
    QQuickItem* mountedRow = rowOf(*scene, QStringLiteral("disk4s1"));
    QQuickItem* unmountedRow = rowOf(*scene, QStringLiteral("disk4s2"));
    ASSERT_TRUE(firstCard && secondCard && mountedRow && unmountedRow);

    // A disk comes: the other cards stay.
    ASSERT_TRUE(rescan(studio, {first, third, second}));
    scene->settle();
    EXPECT_EQ(cardOf(*scene, QStringLiteral("Stick disk4")), firstCard);
    EXPECT_EQ(cardOf(*scene, QStringLiteral("Stick disk5")), secondCard);
    EXPECT_EQ(rowOf(*scene, QStringLiteral("disk4s1")), mountedRow);
    EXPECT_NE(cardOf(*scene, QStringLiteral("Stick disk6")), nullptr);
    QStringList titles;
    for (QQuickItem* title : scene->findAll(QStringLiteral("diskTitle")))
        titles << title->property("text").toString();
    EXPECT_EQ(titles, (QStringList{"Stick disk4", "Stick disk6", "Stick disk5"}));
    EXPECT_EQ(scene->find(QStringLiteral("externalSection"))->property("count"), 3);

    // A volume is mounted and its disk renamed: the same card and rows show it.
    first.mediaName = QStringLiteral("Renamed");
    first.volumes[1].mountPoint = QStringLiteral("/media/C");
    first.volumes[1].isMounted = true;
    ASSERT_TRUE(rescan(studio, {first, third, second}));
    scene->settle();
    EXPECT_EQ(cardOf(*scene, QStringLiteral("Renamed")), firstCard);
    EXPECT_EQ(rowOf(*scene, QStringLiteral("disk4s1")), mountedRow);
    EXPECT_EQ(rowOf(*scene, QStringLiteral("disk4s2")), unmountedRow);
    EXPECT_NE(inVolume(*scene, QStringLiteral("disk4s2"), QStringLiteral("revealButton")), nullptr);
    EXPECT_EQ(inVolume(*scene, QStringLiteral("disk4s2"), QStringLiteral("mountButton")), nullptr);

    // A disk goes: only its card goes.
    ASSERT_TRUE(rescan(studio, {third, second}));
    scene->settle();
    EXPECT_EQ(cardOf(*scene, QStringLiteral("Renamed")), nullptr);
    EXPECT_EQ(cardOf(*scene, QStringLiteral("Stick disk5")), secondCard);
    EXPECT_EQ(scene->findAll(QStringLiteral("diskTitle")).size(), 2);
    EXPECT_EQ(scene->messages(), QStringList());
}

// The drives list changes whenever a disk comes, goes, mounts or unmounts anywhere on the
// machine. A keyboard user's place survives that: the control Tab reached keeps the focus (and
// shows it) when its disk stays, and goes to the next control still there when its disk or
// volume leaves or the control itself goes out of sight.
TEST(DrivesOverviewView, KeyboardFocusSurvivesARefresh)
{
    guiApplication();
    Studio studio;
    const PhysicalDiskInfo first =
        studio::usbDisk(QStringLiteral("disk4"),
                        {studio::volume(QStringLiteral("disk4s1"), QStringLiteral("/media/A"))});
    const PhysicalDiskInfo second = studio::usbDisk(QStringLiteral("disk5"));
    const PhysicalDiskInfo third = studio::usbDisk(QStringLiteral("disk6"));
    ASSERT_TRUE(rescan(studio, {first, second}));
    auto scene = drivesScreen(studio);
    ASSERT_EQ(scene->errors(), QString());
    QQuickWindow& window = scene->window();
    const auto focused = [&] { return window.activeFocusItem(); };
    const std::function<bool(QQuickItem*)> ringShown = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems())
            if ((child->objectName() == QLatin1String("focusRing") && child->isVisible()) ||
                ringShown(child))
                return true;
        return false;
    };
    const auto tabTo = [&](QQuickItem* target) {
        for (int i = 0; i < 40 && target && focused() != target; ++i) {
            QTest::keyClick(&window, Qt::Key_Tab);
            scene->settle();
        }
        return target && focused() == target;
    };

    // A disk comes: the focused Eject button of a disk that stays keeps the focus, ring and all.
    ASSERT_TRUE(tabTo(inCard(*scene, QStringLiteral("Stick disk5"), QStringLiteral("ejectButton"))));
    ASSERT_TRUE(rescan(studio, {first, second, third}));
    scene->settle();
    ASSERT_EQ(scene->findAll(QStringLiteral("ejectButton")).size(), 3);
    QQuickItem* kept = inCard(*scene, QStringLiteral("Stick disk5"), QStringLiteral("ejectButton"));
    EXPECT_EQ(focused(), kept);
    EXPECT_TRUE(kept && ringShown(kept));
    // The next Tab goes on from there, not from the top of the window.
    QTest::keyClick(&window, Qt::Key_Tab);
    scene->settle();
    EXPECT_EQ(focused(),
              inCard(*scene, QStringLiteral("Stick disk6"), QStringLiteral("ejectButton")));

    // The focused disk goes: the focus moves on to the next control still there, past the
    // disk's own volume buttons, which went with it.
    ASSERT_TRUE(tabTo(inCard(*scene, QStringLiteral("Stick disk4"), QStringLiteral("ejectButton"))));
    ASSERT_TRUE(rescan(studio, {second, third}));
    scene->settle();
    QQuickItem* neighbour =
        inCard(*scene, QStringLiteral("Stick disk5"), QStringLiteral("ejectButton"));
    EXPECT_EQ(focused(), neighbour);
    EXPECT_TRUE(neighbour && ringShown(neighbour));

    // The focused control goes out of sight while its card stays: Mount, once its volume is
    // mounted. The focus moves on to the next control still there.
    PhysicalDiskInfo fourth = studio::usbDisk(
        QStringLiteral("disk7"),
        {studio::volume(QStringLiteral("disk7s1"), std::nullopt, false),
         studio::volume(QStringLiteral("disk7s2"), QStringLiteral("/media/B"))});
    ASSERT_TRUE(rescan(studio, {second, fourth, third}));
    scene->settle();
    ASSERT_TRUE(tabTo(inVolume(*scene, QStringLiteral("disk7s1"), QStringLiteral("mountButton"))));
    fourth.volumes[0].mountPoint = QStringLiteral("/media/A");
    fourth.volumes[0].isMounted = true;
    ASSERT_TRUE(rescan(studio, {second, fourth, third}));
    scene->settle();
    QQuickItem* next = inVolume(*scene, QStringLiteral("disk7s2"), QStringLiteral("revealButton"));
    EXPECT_EQ(focused(), next);
    EXPECT_TRUE(next && ringShown(next));

    // A volume goes while its disk stays: the focus moves on past the volume's other buttons.
    ASSERT_TRUE(tabTo(inVolume(*scene, QStringLiteral("disk7s2"), QStringLiteral("locksButton"))));
    fourth.volumes.removeLast();
    ASSERT_TRUE(rescan(studio, {second, fourth, third}));
    scene->settle();
    ASSERT_NE(inVolume(*scene, QStringLiteral("disk7s1"), QStringLiteral("revealButton")), nullptr);
    next = inCard(*scene, QStringLiteral("Stick disk6"), QStringLiteral("ejectButton"));
    EXPECT_EQ(focused(), next);
    EXPECT_TRUE(next && ringShown(next));
    EXPECT_EQ(scene->messages(), QStringList());
}

// What a drive card says is heard, and the keyboard goes where it is said. Eject, reached by Tab
// and pressed, stops taking keys while the eject runs: the keyboard goes to Stop, and the line of
// what the eject last said is on the accessibility tree as text, named by what it says; an eject
// the kernel left to the drive's last user hides Eject, and the keyboard goes to the line saying
// that the drive waits to be detached, and for whom. Every line the card shows then is text on
// the tree, named as shown.
TEST(DrivesOverviewView, WhatACardSaysIsHeardWhereTheKeyboardGoes)
{
    guiApplication();
    DiskDiscoveryEngine::WriteBack progress;
    progress.mountPoint = QStringLiteral("/media/A");
    progress.bytesWritten = 21'000'000;
    const struct {
        const char* what;
        bool held;           // the kernel leaves the drive to its last user
        const char* focused; // what has the keyboard once the eject has told what goes on
        QString line;        // what the card's line says
        const char* lineName;
    } rows[] = {
        {"an eject that tells its progress", false, "stopEjectButton", progress.text(),
         "ejectProgressLine"},
        {"a drive left waiting to be detached", true, "smartLine",
         QStringLiteral("Waiting to be detached: in use by rsync (PID 4121); it goes when the "
                        "last user closes it."),
         "smartLine"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Studio studio;
        studio.vm().setLanguage(VexaLanguage::en);
        const PhysicalDiskInfo stick = studio::usbDisk(
            QStringLiteral("disk4"),
            {studio::volume(QStringLiteral("disk4s1"), QStringLiteral("/media/A"))});
        ASSERT_TRUE(rescan(studio, {stick}));
        studio.fake().onEjectTelling =
            [&](const QString& id, const DiskStudioEngines::EjectProgress& onProgress) -> QString {
            if (row.held)
                throw DiskOperationError::ejectDeferred(id, QStringLiteral("rsync (PID 4121)"));
            onProgress(progress);
            // Until Stop.
            const VexaProcessCancellation* token = VexaProcessCancellationScope::current();
            while (token && !token->isCancelled())
                QThread::msleep(10);
            throw VexaProcessError::cancelled();
        };
        auto scene = drivesScreen(studio);
        ASSERT_EQ(scene->errors(), QString());
        QQuickWindow& window = scene->window();
        const QString title = QStringLiteral("Stick disk4");
        QQuickItem* eject = inCard(*scene, title, QStringLiteral("ejectButton"));
        ASSERT_TRUE(eject);
        eject->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_EQ(window.activeFocusItem(), eject);
        QTest::keyClick(&window, Qt::Key_Space);
        QQuickItem* expected = nullptr;
        EXPECT_TRUE(Studio::waitUntil([&] {
            scene->settle();
            expected = inCard(*scene, title, QString::fromUtf8(row.focused));
            return expected && expected->isVisible() && window.activeFocusItem() == expected;
        })) << (window.activeFocusItem() ? window.activeFocusItem()->objectName().toStdString()
                                         : std::string("nothing"))
            << " has the keyboard";
        QQuickItem* line = inCard(*scene, title, QString::fromUtf8(row.lineName));
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->isVisible());
        QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(line);
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->role(), QAccessible::StaticText);
        EXPECT_EQ(heard->text(QAccessible::Name), row.line);
        // Every line the card shows: text on the tree, named as shown, or the name or the
        // description of the control or badge it is drawn in.
        QQuickItem* card = cardOf(*scene, title);
        ASSERT_TRUE(card);
        int lines = 0;
        const std::function<void(QQuickItem*)> each = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            const QString shown = item->property("text").toString();
            if (item->inherits("QQuickText") && !shown.isEmpty()) {
                ++lines;
                QAccessibleInterface* told = nullptr;
                for (QQuickItem* up = item; up && up != card && !told; up = up->parentItem())
                    told = QAccessible::queryAccessibleInterface(up);
                const bool heard =
                    told && ((told->object() == item && told->role() == QAccessible::StaticText &&
                              told->text(QAccessible::Name) == shown) ||
                             (told->object() != item &&
                              (told->text(QAccessible::Name).contains(shown) ||
                               told->text(QAccessible::Description) == shown)));
                EXPECT_TRUE(heard) << shown.toStdString() << " is not heard as shown";
            }
            for (QQuickItem* child : item->childItems())
                each(child);
        };
        each(card);
        EXPECT_GT(lines, 3);
        if (!row.held) {
            studio.vm().stopEject(QStringLiteral("disk4"));
            EXPECT_TRUE(Studio::waitUntil([&] {
                return studio.vm().ejectProgress(QStringLiteral("disk4")) ==
                       DiskEjectProgress::idle;
            }));
            scene->settle();
        }
    }
}

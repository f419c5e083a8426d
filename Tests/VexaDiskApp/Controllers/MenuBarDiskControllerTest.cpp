#include "Controllers/MenuBarDiskController.h"

#include "ControllerTestSupport.h"

#include "Models/DiskToolReason.h"
#include "System/VexaDesktopNotifier.h"
#include "System/VexaProcessCancellation.h"
#include "System/VexaProcessError.h"
#include "VexaTestBus.h"
#include "VexaTestNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QStyleHints>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;
using Kind = MenuBarStatusPresenter::MenuEntry::Kind;

namespace {

DiskVolumeInfo ntfsReadOnly(const QString& id)
{
    DiskVolumeInfo v = volume(id, u"/media/u/WIN"_s);
    v.fileSystem = DiskFileSystemKind::ntfs;
    v.isReadOnly = true;
    return v;
}

QStringList menuTitles(const MenuBarDiskController& controller)
{
    QStringList titles;
    for (QAction* action : controller.contextMenu()->actions())
        titles << (action->isSeparator() ? u"—"_s : action->text());
    return titles;
}

QAction* menuAction(const MenuBarDiskController& controller, const QString& title)
{
    for (QAction* action : controller.contextMenu()->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// Scans the given disks and waits until the status item has been drawn from them.
void scan(Studio& studio, const QList<PhysicalDiskInfo>& disks)
{
    studio.fake().disks = disks;
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    QCoreApplication::processEvents(); // the queued re-render
}

// The popover's height once its view has laid out what it shows now and the popover has taken
// its size (a frame of the view is drawn, and the resizes that follow are done).
int settledHeight(MenuBarDiskController& controller)
{
    auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
    for (int i = 0; i < 3 && quick; ++i) {
        quick->grabFramebuffer();
        QCoreApplication::processEvents();
    }
    return controller.popover()->height();
}

// A private bus with a desktop notification service of the test's own on it.
struct NotificationDesk {
    vexa::test::PrivateBus bus;
    vexa::test::FakeNotificationService service{bus.connect(u"notifications"_s)};
    ::testing::AssertionResult ready() const
    {
        if (!bus.isValid())
            return ::testing::AssertionFailure() << bus.error().toStdString();
        if (!service.isRegistered())
            return ::testing::AssertionFailure() << "no notification service on the bus";
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST(MenuBarDiskController, StatusItemFollowsTheDisksAndTheLanguage)
{
    Studio studio;
    int opened = 0;
    MenuBarDiskController controller(studio.vm(), [&] { ++opened; });
    ASSERT_NE(controller.statusItem(), nullptr);
    EXPECT_TRUE(controller.statusItem()->isVisible()) << "shown as soon as it exists";
    EXPECT_EQ(controller.shownIcon().symbolName, u"externaldrive"_s);
    EXPECT_EQ(controller.statusItem()->toolTip(), u"VexaDisk · 0 external drives"_s);
    EXPECT_FALSE(controller.statusItem()->icon().isNull());

    scan(studio,
         {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s), usbDisk(u"disk6"_s), internalDisk(u"disk0"_s)});
    EXPECT_EQ(controller.shownIcon().symbolName, u"externaldrive.fill.badge.checkmark"_s);
    EXPECT_EQ(controller.statusItem()->toolTip(), u"VexaDisk · 3 external drives"_s);

    const qint64 checkmark = controller.statusItem()->icon().cacheKey();

    scan(studio, {usbDisk(u"disk4"_s, {ntfsReadOnly(u"disk4s1"_s)})});
    EXPECT_EQ(controller.shownIcon().symbolName, u"externaldrive.fill.badge.exclamationmark"_s);
    EXPECT_FALSE(controller.shownIcon().isTemplate);

    // Disks that come and go bring back an icon shown before, not a new drawing of it (Qt
    // caches the tray's pixmaps by the icon's identity: new drawings would pile up there).
    scan(studio, {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)});
    EXPECT_EQ(controller.statusItem()->icon().cacheKey(), checkmark);
    scan(studio, {usbDisk(u"disk4"_s, {ntfsReadOnly(u"disk4s1"_s)})});

    // A language change re-renders without a rescan.
    const int scans = studio.fake().count(u"scan"_s);
    studio.vm().setLanguage(VexaLanguage::tr);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.statusItem()->toolTip(), u"VexaDisk · 1 harici disk"_s);
    EXPECT_EQ(menuTitles(controller).first(), u"Çıkar Stick disk4 (disk4)"_s);
    EXPECT_EQ(studio.fake().count(u"scan"_s), scans);

    // Settings do not re-render.
    studio.fake().disks = {};
    studio.vm().setShowDiskImages(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.statusItem()->toolTip(), u"VexaDisk · 1 harici disk"_s);
}

// Rescans while other programs' disks come and go leave the menu as it is: its actions stay the
// same objects until what the menu shows changes.
TEST(MenuBarDiskController, MenuIsRebuiltOnlyWhenItsEntriesChange)
{
    Studio studio;
    MenuBarDiskController controller(studio.vm(), [] {});
    scan(studio, {usbDisk(u"disk4"_s), internalDisk(u"disk0"_s)});
    QList<QPointer<QAction>> first;
    for (QAction* action : controller.contextMenu()->actions())
        first << action;
    ASSERT_EQ(menuTitles(controller).first(), u"Eject Stick disk4 (disk4)"_s);

    // No external drive changed: the same actions (a menu opened meanwhile asks again).
    scan(studio, {usbDisk(u"disk4"_s), internalDisk(u"disk0"_s), internalDisk(u"disk1"_s)});
    scan(studio, {usbDisk(u"disk4"_s)});
    Q_EMIT controller.contextMenu()->aboutToShow();
    ASSERT_EQ(controller.contextMenu()->actions().size(), first.size());
    for (qsizetype i = 0; i < first.size(); ++i)
        EXPECT_EQ(controller.contextMenu()->actions().at(i), first.at(i).data()) << i;

    // A drive more, then another language: new entries.
    scan(studio, {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s)});
    EXPECT_TRUE(first.first().isNull());
    EXPECT_EQ(menuTitles(controller).mid(0, 2),
              (QStringList{u"Eject Stick disk4 (disk4)"_s, u"Eject Stick disk5 (disk5)"_s}));
    studio.vm().setLanguage(VexaLanguage::tr);
    QCoreApplication::processEvents();
    EXPECT_EQ(menuTitles(controller).first(), u"Çıkar Stick disk4 (disk4)"_s);
}

// A drive with a long name keeps the menu narrow: its name is shortened in the middle (its start
// and its end, where names differ, stay), the whole name is the item's tooltip, and the eject
// still names the drive in full.
TEST(MenuBarDiskController, ALongDriveNameIsShortenedInTheMiddleOfItsMenuItem)
{
    Studio studio;
    MenuBarDiskController controller(studio.vm(), [] {});
    PhysicalDiskInfo longName = usbDisk(u"disk4"_s);
    longName.mediaName = u"SanDisk Extreme Pro Portable SSD with a very long product name that "
                         u"goes on and on (Backup of the family photos 2024)"_s;
    scan(studio, {longName, usbDisk(u"disk5"_s)});
    const QString title = menuTitles(controller).first();
    EXPECT_TRUE(title.startsWith(u"Eject SanDisk"_s)) << title.toStdString();
    EXPECT_TRUE(title.endsWith(u"2024) (disk4)"_s)) << title.toStdString();
    EXPECT_TRUE(title.contains(u'…')) << title.toStdString();
    EXPECT_LE(
        QFontMetrics(controller.contextMenu()->font()).horizontalAdvance(title),
        MenuBarStatusPresenter::menuTitleMaxWidth +
            QFontMetrics(controller.contextMenu()->font()).horizontalAdvance(u"Eject  (disk4)"_s))
        << "only the name is shortened";
    QAction* item = controller.contextMenu()->actions().first();
    EXPECT_EQ(item->toolTip(), longName.mediaName);
    EXPECT_EQ(item->data().toStringList(), (QStringList{u"disk4"_s, longName.mediaName}));
    EXPECT_EQ(menuTitles(controller).at(1), u"Eject Stick disk5 (disk5)"_s) << "a short name stays";
}

TEST(MenuBarDiskController, MenuEjectsOpensTheStudioAndQuits)
{
    Studio studio;
    int opened = 0;
    MenuBarDiskController controller(studio.vm(), [&] { ++opened; });
    EXPECT_EQ(menuTitles(controller), (QStringList{u"No External Drives Connected"_s, u"—"_s,
                                                   u"Open VexaDisk Studio"_s, u"Quit VexaDisk"_s}));
    EXPECT_FALSE(menuAction(controller, u"No External Drives Connected"_s)->isEnabled());

    PhysicalDiskInfo unnamed = usbDisk(u"disk5"_s);
    unnamed.mediaName.clear();
    scan(studio, {usbDisk(u"disk4"_s), unnamed});
    EXPECT_EQ(menuTitles(controller),
              (QStringList{u"Eject Stick disk4 (disk4)"_s, u"Eject disk5 (disk5)"_s, u"—"_s,
                           u"Eject All External Drives"_s, u"—"_s, u"Open VexaDisk Studio"_s,
                           u"Quit VexaDisk"_s}));
    EXPECT_EQ(menuAction(controller, u"Quit VexaDisk"_s)->shortcut(), QKeySequence(u"Ctrl+Q"_s));

    menuAction(controller, u"Eject disk5 (disk5)"_s)->trigger();
    ASSERT_TRUE(Studio::waitUntil([&] { return studio.fake().count(u"eject"_s) == 1; }));
    EXPECT_TRUE(studio.fake().calls().contains(u"eject disk5"_s));
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isScanningDisks(); }));

    menuAction(controller, u"Eject All External Drives"_s)->trigger();
    ASSERT_TRUE(Studio::waitUntil([&] { return studio.fake().count(u"ejectAll"_s) == 1; }));

    menuAction(controller, u"Open VexaDisk Studio"_s)->trigger();
    EXPECT_EQ(opened, 1);

    // An eject request that does not name a disk and its title does nothing.
    for (const QVariant& bad : {QVariant(), QVariant(u"disk4"_s), QVariant(QStringList{u"disk4"_s}),
                                QVariant(QStringList{u"a"_s, u"b"_s, u"c"_s})})
        controller.menuEjectOne(bad);
    QTest::qWait(50);
    EXPECT_EQ(studio.fake().count(u"eject"_s), 1);

    // Quit ends the event loop (the delegate's quit steps follow it).
    bool quit = false;
    QTimer::singleShot(0, [&] { menuAction(controller, u"Quit VexaDisk"_s)->trigger(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    quit = QCoreApplication::exec() == 0;
    EXPECT_TRUE(quit);
}

TEST(MenuBarDiskController, LeftClickTogglesThePopoverAndItsViewOpensTheStudio)
{
    Studio studio;
    int opened = 0;
    MenuBarDiskController controller(studio.vm(), [&] { ++opened; });
    ASSERT_NE(controller.popover(), nullptr);
    EXPECT_FALSE(controller.isPopoverShown());

    controller.handleStatusItemActivation(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
    EXPECT_TRUE(controller.isPopoverShown());
    // A tray that reports both clicks of a double click: the second leaves the popover open.
    controller.handleStatusItemActivation(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(controller.isPopoverShown()) << "the double click's second click closed it";
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    controller.handleStatusItemActivation(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(controller.isPopoverShown()) << "a later click closes it";

    controller.handleStatusItemActivation(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(controller.isPopoverShown());
    controller.handleStatusItemActivation(QSystemTrayIcon::Context);
    EXPECT_FALSE(controller.isPopoverShown()) << "the menu closes the popover";

    // The view asks for the studio: the popover closes first.
    controller.showPopover();
    auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
    ASSERT_NE(quick, nullptr);
    ASSERT_NE(quick->rootObject(), nullptr);
    EXPECT_EQ(quick->rootObject()->property("viewModel").value<QObject*>(), &studio.vm())
        << "the popover view over the app's view model";
    QMetaObject::invokeMethod(quick->rootObject(), "openStudio");
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(controller.isPopoverShown());

    // Other activations do nothing.
    controller.handleStatusItemActivation(QSystemTrayIcon::MiddleClick);
    controller.handleStatusItemActivation(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(controller.isPopoverShown());
}

TEST(MenuBarDiskController, OnlyAClickWithinTheDoubleClickIntervalOfTheOpeningOneKeepsItOpen)
{
    const struct {
        qint64 sinceOpened;
        bool second;
    } cases[] = {{0, true}, {399, true}, {400, false}, {5000, false}, {-1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarDiskController::isSecondClickOfOpening(c.sinceOpened, 400), c.second)
            << c.sinceOpened;
}

// A first drive list that failed is no machine without drives: the popover's empty row says
// what did not answer, not "No external drives connected.".
TEST(MenuBarDiskController, APopoverAfterAFailedListSaysWhatDidNotAnswer)
{
    Studio studio;
    studio.fake().onScan = []() -> QList<PhysicalDiskInfo> {
        throw VexaProcessError::nonZeroExit(1, u"diskutil: /dev/loop3 does not answer"_s);
    };
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    const QString problem = studio.vm().diskListProblem();
    ASSERT_TRUE(problem.contains(u"/dev/loop3"_s)) << problem.toStdString();
    MenuBarDiskController controller(studio.vm(), [] {});
    controller.showPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
    auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
    ASSERT_TRUE(quick && quick->rootObject());
    QQuickItem* row = quick->rootObject()->findChild<QQuickItem*>(u"noDrives"_s);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible());
    QStringList texts;
    for (const QQuickItem* child : row->findChildren<QQuickItem*>())
        if (const QVariant text = child->property("text"); text.isValid())
            texts << text.toString();
    EXPECT_TRUE(texts.contains(problem)) << texts.join(u" | "_s).toStdString();
    controller.closePopover();
}

TEST(MenuBarDiskController, PopoverShowsTheDrivesAndFollowsTheViewsSize)
{
    Studio studio;
    vexa::test::QtMessageCatcher warnings;
    int opened = 0;
    MenuBarDiskController controller(studio.vm(), [&] { ++opened; });
    controller.showPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
    auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
    ASSERT_NE(quick, nullptr);
    ASSERT_NE(quick->rootObject(), nullptr);
    const auto item = [&](const QString& name) {
        return quick->rootObject()->findChild<QQuickItem*>(name);
    };
    ASSERT_NE(item(u"noDrives"_s), nullptr);
    EXPECT_TRUE(item(u"noDrives"_s)->isVisible());
    const QSize empty = controller.popover()->size();
    EXPECT_EQ(empty.width(), qRound(quick->rootObject()->implicitWidth()));
    EXPECT_EQ(empty.height(), qRound(quick->rootObject()->implicitHeight()));
    controller.closePopover();

    // Three drives: three rows; the popover grows with the view when it opens again.
    scan(studio, {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s), usbDisk(u"disk6"_s)});
    controller.showPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return controller.popover()->height() > empty.height() + 100;
    })) << controller.popover()->height()
        << " against " << empty.height();
    EXPECT_FALSE(item(u"noDrives"_s)->isVisible());
    EXPECT_EQ(controller.popover()->width(), empty.width());
    EXPECT_EQ(controller.popover()->height(), qRound(quick->rootObject()->implicitHeight()));

    // "ISO Flasher" switches the workspace, closes the popover and asks for the studio.
    QQuickItem* flasher = item(u"openFlasher"_s);
    ASSERT_NE(flasher, nullptr);
    QMetaObject::invokeMethod(flasher, "clicked");
    EXPECT_EQ(studio.vm().activeTab(), DiskWorkspaceTab::flasher);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(controller.isPopoverShown());
    for (const QString& message : warnings.messages())
        EXPECT_FALSE(message.contains(u".qml"_s)) << message.toStdString();
}

// A toast that ends while the pointer is in the popover leaves its size as it is (its far edge
// would move away under the pointer, and the next click close it); once the pointer leaves, it
// shrinks to its content.
TEST(MenuBarDiskController, ThePopoverKeepsItsSizeUntilThePointerLeaves)
{
    Studio studio;
    scan(studio, {usbDisk(u"disk4"_s)});
    MenuBarDiskController controller(studio.vm(), [] {});
    controller.showPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
    auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
    ASSERT_TRUE(quick && quick->rootObject());
    const int plain = settledHeight(controller);
    studio.vm().showToast(u"Safely ejected Stick disk4."_s, false);
    const int withToast = settledHeight(controller);
    ASSERT_GT(withToast, plain);

    const QPoint inside(quick->width() / 2, withToast - 10);
    QTest::mouseMove(quick, inside);
    auto* pointerIn = quick->rootObject()->findChild<QObject*>(u"popoverPointerIn"_s);
    ASSERT_NE(pointerIn, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pointerIn->property("hovered").toBool(); }));
    studio.clock.advance(60000); // the toast ends
    ASSERT_TRUE(QTest::qWaitFor([&] { return studio.vm().toastMessage().isEmpty(); }));
    EXPECT_EQ(settledHeight(controller), withToast) << "held under the pointer";

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(quick, &leave);
    EXPECT_EQ(settledHeight(controller), plain);
    controller.closePopover();
}

// A drive that leaves while the pointer is in the popover (ejected by the click just made, or by
// Eject All) keeps its row's place, empty: the next drive's Eject does not slide under the
// pointer. A drive still attached keeps its row. Once the pointer leaves, the popover shrinks
// to the drives listed.
TEST(MenuBarDiskController, ADriveThatLeavesKeepsItsPlaceUntilThePointerLeaves)
{
    Studio studio;
    scan(studio, {usbDisk(u"disk4"_s), usbDisk(u"disk5"_s), usbDisk(u"disk6"_s)});
    MenuBarDiskController controller(studio.vm(), [] {});
    controller.showPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
    auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
    ASSERT_TRUE(quick && quick->rootObject());
    // (The rows' items are the list's visual children, not its QObject children.)
    const std::function<QQuickItem*(QQuickItem*, const QString&)> find =
        [&](QQuickItem* in, const QString& name) -> QQuickItem* {
        if (in->objectName() == name)
            return in;
        for (QQuickItem* child : in->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    };
    const auto place = [&](const QString& name) {
        QQuickItem* item = find(quick->rootObject(), name);
        return item && item->isVisible() ? std::optional(item->mapRectToScene(
                                               QRectF(0, 0, item->width(), item->height())))
                                         : std::nullopt;
    };
    const int tall = settledHeight(controller);
    ASSERT_TRUE(place(u"eject_disk6"_s).has_value());
    const QRectF eject5 = *place(u"eject_disk5"_s);

    QTest::mouseMove(quick, eject5.center().toPoint());
    auto* pointerIn = quick->rootObject()->findChild<QObject*>(u"popoverPointerIn"_s);
    ASSERT_NE(pointerIn, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pointerIn->property("hovered").toBool(); }));
    // The drive above goes, then the last one: the middle one, still attached, stays put.
    const struct {
        QList<PhysicalDiskInfo> listed;
        QString gone;
    } steps[] = {{{usbDisk(u"disk5"_s), usbDisk(u"disk6"_s)}, u"eject_disk4"_s},
                 {{usbDisk(u"disk5"_s)}, u"eject_disk6"_s}};
    for (const auto& step : steps) {
        scan(studio, step.listed);
        EXPECT_EQ(settledHeight(controller), tall);
        EXPECT_FALSE(place(step.gone)) << "no Eject where it left";
        EXPECT_EQ(place(u"eject_disk5"_s), eject5);
    }

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(quick, &leave);
    EXPECT_LT(settledHeight(controller), tall);
    ASSERT_TRUE(place(u"eject_disk5"_s));
    EXPECT_LT(place(u"eject_disk5"_s)->y(), eject5.y()) << "in the first row now";
    controller.closePopover();
}

// A blind Tab and Return at any opening runs the first button: no control chosen at an earlier
// opening, or while it was open, keeps the keys.
TEST(MenuBarDiskController, EveryOpeningOfThePopoverStartsBeforeItsFirstControl)
{
    Studio studio;
    int opened = 0;
    MenuBarDiskController controller(studio.vm(), [&] { ++opened; });
    const auto focusedAfterTab = [&]() -> QString {
        auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
        if (!quick || !QTest::qWaitForWindowActive(controller.popover()))
            return u"(not active)"_s;
        QTest::keyClick(quick, Qt::Key_Tab);
        QQuickItem* focused = quick->quickWindow()->activeFocusItem();
        return focused ? focused->objectName() : QString();
    };
    controller.showPopover();
    EXPECT_EQ(focusedAfterTab(), u"openLockResolver"_s) << "the first opening";
    // The user tabs on to the next button, closes the popover and opens it again.
    auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
    ASSERT_NE(quick, nullptr);
    QTest::keyClick(quick, Qt::Key_Tab);
    EXPECT_EQ(quick->quickWindow()->activeFocusItem()->objectName(), u"openFlasher"_s);
    controller.closePopover();
    controller.showPopover();
    EXPECT_EQ(focusedAfterTab(), u"openLockResolver"_s) << "an opening after a chosen button";
    controller.closePopover();
    EXPECT_EQ(opened, 0);
}

TEST(MenuBarDiskController, PopoverSceneIsBuiltWhenItOpensAndReleasedOnceClosed)
{
    using vexa::test::liveQuickScenes;
    Studio studio;
    const vexa::test::QuickScenes before = liveQuickScenes();
    int opened = 0;
    MenuBarDiskController controller(studio.vm(), [&] { ++opened; });
    controller.setReleaseDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(controller.popover()->content(), nullptr);
    EXPECT_EQ(liveQuickScenes(), before) << "no QML engine or scene before the popover opens";

    controller.showPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
    QPointer<QWidget> first = controller.popover()->content();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(liveQuickScenes(), before.plus(1));
    controller.closePopover();
    ASSERT_TRUE(Studio::waitUntil([&] { return controller.popover()->content() == nullptr; }));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(liveQuickScenes(), before) << "closed: the scene and its engine are gone";

    // A drive that came while it was closed shows in the new scene, which opens the studio too.
    scan(studio, {usbDisk(u"disk4"_s)});
    controller.showPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
    auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
    ASSERT_TRUE(quick && quick->rootObject());
    QQuickItem* noDrives = quick->rootObject()->findChild<QQuickItem*>(u"noDrives"_s);
    ASSERT_NE(noDrives, nullptr);
    EXPECT_FALSE(noDrives->isVisible());
    QMetaObject::invokeMethod(quick->rootObject(), "openStudio");
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(controller.isPopoverShown());

    // Opened again within the delay: the same scene.
    controller.setReleaseDelay(std::chrono::hours(1));
    controller.showPopover();
    QPointer<QWidget> kept = controller.popover()->content();
    controller.closePopover();
    QCoreApplication::processEvents();
    controller.showPopover();
    EXPECT_EQ(controller.popover()->content(), kept.data());
    controller.closePopover();
}

TEST(MenuBarDiskController, TearDownRemovesTheStatusItemForGood)
{
    Studio studio;
    MenuBarDiskController controller(studio.vm(), [] {});
    controller.showPopover();
    controller.tearDown();
    EXPECT_EQ(controller.statusItem(), nullptr);
    EXPECT_FALSE(controller.isPopoverShown());
    scan(studio, {usbDisk(u"disk4"_s)});
    EXPECT_EQ(controller.statusItem(), nullptr) << "a change no longer brings it back";
    controller.renderStatusItem();
    EXPECT_NE(controller.statusItem(), nullptr) << "only an explicit render does";
}

// What an eject started in the tray ended with is told where the user acted: in the popover
// while it is open, and on the desktop (the session's notification service) unless the studio is
// the active window; a drive left busy offers the lock resolver on the first volume a holder
// keeps, as a button and as what a click on the notification itself does.
TEST(MenuBarDiskController, ATrayEjectIsToldInThePopoverAndOnTheDesktop)
{
    // `elsewhere`: an eject asked for outside the tray (a URL, the app's menu).
    enum class Act { popoverEjectAll, popoverStop, menuEjectOne, menuEjectAll, elsewhere };
    // Where the user clicks the notification: its button, or the notification itself.
    enum class Click { button, notification };
    const struct {
        const char* what;
        Act act;
        VexaLanguage language;
        bool studioActive;
        // The toast's words (part of them); the label of the notification's action, if any.
        QString says;
        QString action;
        Click click = Click::button;
        // Eject all leaves two drives busy, the first of them with no volume mounted (its
        // holder has the device open): the lock resolver goes to the second one's volume.
        bool firstBusyUnmounted = false;
    } cases[] = {
        {"popover eject all, a drive busy", Act::popoverEjectAll, VexaLanguage::en, false,
         u"1 drive not ejected: Stick disk5"_s, u"Lock Resolver"_s},
        {"popover eject all, a drive busy, Turkish, the notification clicked", Act::popoverEjectAll,
         VexaLanguage::tr, false, u"1 disk çıkarılmadı: Stick disk5"_s, u"Kilit Çözücü"_s,
         Click::notification},
        {"tray menu eject all, Turkish, the first busy drive has no volume mounted",
         Act::menuEjectAll, VexaLanguage::tr, false, u"2 disk çıkarılmadı: Stick disk5"_s,
         u"Kilit Çözücü"_s, Click::notification, true},
        {"Stop in the popover while an unmount goes on",
         Act::popoverStop,
         VexaLanguage::en,
         false,
         u"the unmount of /media/u/disk4 goes on"_s,
         {}},
        {"tray menu eject, the drive busy", Act::menuEjectOne, VexaLanguage::tr, false,
         u"Stick disk5"_s, u"Kilit Çözücü"_s},
        {"tray menu eject all, all ejected",
         Act::menuEjectAll,
         VexaLanguage::en,
         false,
         u"Safely ejected 2 external drive(s)."_s,
         {}},
        {"an eject from elsewhere",
         Act::elsewhere,
         VexaLanguage::en,
         false,
         u"Safely ejected 2 external drive(s)."_s,
         {}},
        {"tray menu eject all with the studio the active window",
         Act::menuEjectAll,
         VexaLanguage::en,
         true,
         u"Safely ejected 2 external drive(s)."_s,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NotificationDesk desk;
        ASSERT_TRUE(desk.ready());
        auto& [bus, service] = desk;

        Studio studio;
        // The tool's account is worded in the process's language, the toast around it in the
        // view model's: both are the row's.
        VexaLanguageInfo::setCurrent(c.language);
        studio.vm().setLanguage(c.language);
        const PhysicalDiskInfo disk4 =
            usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/u/disk4"_s)});
        const PhysicalDiskInfo disk5 =
            c.firstBusyUnmounted ? usbDisk(u"disk5"_s, {volume(u"disk5s1"_s, std::nullopt, false)})
                                 : usbDisk(u"disk5"_s, {volume(u"disk5s1"_s, u"/media/u/disk5"_s)});
        const PhysicalDiskInfo disk6 =
            usbDisk(u"disk6"_s, {volume(u"disk6s1"_s, u"/media/u/disk6"_s)});
        QList<PhysicalDiskInfo> listed{disk4, disk5};
        if (c.firstBusyUnmounted)
            listed << disk6;
        scan(studio, listed);
        const bool leavesBusy = !c.action.isEmpty();
        studio.fake().disks = !leavesBusy            ? QList<PhysicalDiskInfo>{}
                              : c.firstBusyUnmounted ? QList<PhysicalDiskInfo>{disk5, disk6}
                                                     : QList<PhysicalDiskInfo>{disk5};
        const QString lockPath = c.firstBusyUnmounted ? u"/media/u/disk6"_s : u"/media/u/disk5"_s;
        const DiskOperationError busy =
            c.firstBusyUnmounted
                ? DiskOperationError::ejectFailed(u"disk5"_s,
                                                  u"disk5 is busy; in use by dd (PID 8)"_s, true)
                : DiskOperationError::ejectFailed(
                      u"disk5"_s, u"/media/u/disk5 is busy; in use by bash (PID 7)"_s, true,
                      u"/media/u/disk5"_s);
        studio.fake().onEject = [&](const QString& id) -> QString {
            if (c.act == Act::popoverStop) {
                // Writing back until Stop ends the tool, which says the unmount goes on.
                const VexaProcessCancellation* token = VexaProcessCancellationScope::current();
                while (token && !token->isCancelled())
                    QThread::msleep(10);
                throw DiskOperationError::ejectFailed(
                    id, DiskToolReason({{u"stopped-going-on"_s, {u"/media/u/disk4"_s}}}));
            }
            throw busy;
        };
        studio.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>&) {
            if (!leavesBusy)
                return DiskDiscoveryEngine::EjectAllResult{{u"disk4"_s, u"disk5"_s}, {}};
            DiskDiscoveryEngine::EjectAllResult result{{u"disk4"_s}, {{u"disk5"_s, u"busy"_s}}};
            result.refusals.push_back(busy);
            if (c.firstBusyUnmounted) {
                result.failed.append({u"disk6"_s, u"busy"_s});
                result.refusals.push_back(DiskOperationError::ejectFailed(
                    u"disk6"_s, u"/media/u/disk6 is busy; in use by bash (PID 7)"_s, true,
                    u"/media/u/disk6"_s));
            }
            return result;
        };

        int opened = 0;
        QString token;
        MenuBarDiskController controller(studio.vm(), [&] { ++opened; });
        controller.setNotificationBus(bus.connect(u"app"_s));
        controller.setStudioActiveCheck([&] { return c.studioActive; });
        controller.setActivationTokenHandler([&](const QString& given) { token = given; });

        QQuickItem* popoverToast = nullptr;
        const bool inPopover = c.act == Act::popoverEjectAll || c.act == Act::popoverStop;
        if (inPopover) {
            controller.showPopover();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.popover()));
            auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
            ASSERT_TRUE(quick && quick->rootObject());
            // (Rows made by a repeater are the column's items, not its QObject children.)
            const std::function<QQuickItem*(QQuickItem*, const QString&)> under =
                [&](QQuickItem* parent, const QString& name) -> QQuickItem* {
                for (QQuickItem* child : parent->childItems()) {
                    if (child->objectName() == name)
                        return child;
                    if (QQuickItem* found = under(child, name))
                        return found;
                }
                return nullptr;
            };
            const auto item = [&](const QString& name) { return under(quick->rootObject(), name); };
            popoverToast = item(u"popoverToast"_s);
            ASSERT_NE(popoverToast, nullptr);
            EXPECT_FALSE(popoverToast->isVisible());
            if (c.act == Act::popoverEjectAll) {
                ASSERT_NE(item(u"popoverEjectAll"_s), nullptr);
                QMetaObject::invokeMethod(item(u"popoverEjectAll"_s), "clicked");
            } else {
                ASSERT_TRUE(QTest::qWaitFor([&] { return item(u"eject_disk4"_s) != nullptr; }));
                QMetaObject::invokeMethod(item(u"eject_disk4"_s), "clicked");
                ASSERT_TRUE(Studio::waitUntil([&] {
                    return studio.vm().ejectProgress(u"disk4"_s) == DiskEjectProgress::ejecting;
                }));
                ASSERT_TRUE(QTest::qWaitFor([&] { return item(u"stopEject_disk4"_s) != nullptr; }));
                QMetaObject::invokeMethod(item(u"stopEject_disk4"_s), "clicked");
            }
        } else if (c.act == Act::menuEjectOne) {
            controller.menuEjectOne(QStringList{u"disk5"_s, u"Stick disk5"_s});
        } else if (c.act == Act::menuEjectAll) {
            controller.menuEjectAll();
        } else {
            studio.vm().ejectAllExternalDrives();
        }
        ASSERT_TRUE(Studio::waitUntil([&] {
            return studio.vm().toastMessage().contains(c.says) &&
                   studio.vm().ejectProgress(u"disk4"_s) == DiskEjectProgress::idle &&
                   studio.vm().ejectAllProgress() == DiskEjectProgress::idle &&
                   !studio.vm().isScanningDisks() && !studio.vm().isScanningLocks();
        })) << studio.vm().toastMessage().toStdString();
        const QString toast = studio.vm().toastMessage();

        if (popoverToast) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return popoverToast->isVisible(); }));
            EXPECT_EQ(popoverToast->property("message").toString(), toast);
            EXPECT_TRUE(controller.isPopoverShown()) << "the eject leaves the popover open";
        }
        if (c.studioActive || c.act == Act::elsewhere) {
            QTest::qWait(200);
            EXPECT_TRUE(service.sent().isEmpty()) << "the studio tells it";
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.sent().isEmpty(); }));
        ASSERT_EQ(service.sent().size(), 1);
        const auto& sent = service.sent().constFirst();
        EXPECT_EQ(sent.appName, u"VexaDisk"_s);
        EXPECT_EQ(sent.body, toast);
        // Eject all's notice says first what stayed: a bubble cut at its end still tells it.
        if (leavesBusy && (c.act == Act::popoverEjectAll || c.act == Act::menuEjectAll))
            EXPECT_TRUE(sent.body.startsWith(c.says)) << sent.body.toStdString();
        EXPECT_EQ(sent.appIcon, QGuiApplication::desktopFileName()) << "the app's own icon";
        EXPECT_EQ(vexa::test::FakeNotificationService::labels(sent),
                  c.action.isEmpty() ? QStringList() : QStringList{c.action});
        EXPECT_EQ(vexa::test::FakeNotificationService::defaultLabel(sent), c.action);
        if (c.action.isEmpty())
            continue;
        // The lock resolver on the busy volume, in the studio, with the token of the click.
        studio.vm().setActiveTab(DiskWorkspaceTab::drives);
        studio.vm().setLockTargetPath(u"/elsewhere"_s);
        ASSERT_TRUE(c.click == Click::button ? service.invoke(sent.id, c.action, u"click-token"_s)
                                             : service.invokeDefault(sent.id, u"click-token"_s));
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened == 1; }));
        EXPECT_EQ(studio.vm().activeTab(), DiskWorkspaceTab::locks);
        EXPECT_EQ(studio.vm().lockTargetPath(), lockPath);
        EXPECT_EQ(token, u"click-token"_s);
        EXPECT_FALSE(controller.isPopoverShown());
    }
}

// The desktop keeps one notice per drive, and none that tells what no longer is: a drive's next
// eject replaces its notice in place, whichever action told it (its own eject, eject all's
// notice in the place of the drives' it tells of, and the other way round), and a notice that
// a drive stayed goes once the drive has gone (pulled, or ejected where the studio told it).
// Eject all's notice says first what stayed and goes once those drives have gone. The app's
// notices go when it quits.
TEST(MenuBarDiskController, ADrivesNoticeIsReplacedByItsNextAndWithdrawnOnceOvertaken)
{
    enum class Step {
        trayEjectBusy,
        trayEjectDone,
        studioEjectDone,
        trayEjectAllOneBusy,
        pulled,
        quit
    };
    const struct {
        const char* what;
        QList<Step> steps;
        // The notices shown once the last step has been told (part of each).
        QStringList shown;
    } cases[] = {
        {"busy, then ejected from the tray: replaced",
         {Step::trayEjectBusy, Step::trayEjectDone},
         {u"Safely ejected Stick disk5."_s}},
        {"busy, then pulled: withdrawn", {Step::trayEjectBusy, Step::pulled}, {}},
        {"busy, then ejected in the studio: withdrawn",
         {Step::trayEjectBusy, Step::studioEjectDone},
         {}},
        {"eject all with a drive busy: what stayed first",
         {Step::trayEjectAllOneBusy},
         {u"1 drive not ejected: Stick disk5: "_s}},
        {"eject all with a drive busy, then that drive pulled: withdrawn",
         {Step::trayEjectAllOneBusy, Step::pulled},
         {}},
        {"a drive busy, then eject all: eject all's notice in the drive's place",
         {Step::trayEjectBusy, Step::trayEjectAllOneBusy},
         {u"1 drive not ejected: Stick disk5: "_s}},
        {"eject all, then the drive busy again: the drive's notice in eject all's place",
         {Step::trayEjectAllOneBusy, Step::trayEjectBusy},
         {u"in use by bash"_s}},
        {"busy, then the app quits: withdrawn", {Step::trayEjectBusy, Step::quit}, {}},
        {"eject all, then the app quits: withdrawn", {Step::trayEjectAllOneBusy, Step::quit}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NotificationDesk desk;
        ASSERT_TRUE(desk.ready());
        auto& [bus, service] = desk;
        Studio studio;
        const PhysicalDiskInfo disk4 =
            usbDisk(u"disk4"_s, {volume(u"disk4s1"_s, u"/media/u/disk4"_s)});
        const PhysicalDiskInfo disk5 =
            usbDisk(u"disk5"_s, {volume(u"disk5s1"_s, u"/media/u/disk5"_s)});
        scan(studio, {disk4, disk5});
        const DiskOperationError busy = DiskOperationError::ejectFailed(
            u"disk5"_s, u"/media/u/disk5 is busy; in use by bash (PID 7)"_s, true,
            u"/media/u/disk5"_s);
        MenuBarDiskController controller(studio.vm(), [] {});
        const QDBusConnection app = bus.connect(u"app"_s);
        controller.setNotificationBus(app);
        bool studioActive = false;
        controller.setStudioActiveCheck([&] { return studioActive; });
        qsizetype told = 0;
        for (const Step step : c.steps) {
            studioActive = step == Step::studioEjectDone;
            // What the rescan after the step lists.
            studio.fake().disks =
                step == Step::trayEjectBusy         ? QList<PhysicalDiskInfo>{disk4, disk5}
                : step == Step::trayEjectAllOneBusy ? QList<PhysicalDiskInfo>{disk5}
                                                    : QList<PhysicalDiskInfo>{disk4};
            studio.fake().onEject = [&](const QString&) -> QString {
                if (step == Step::trayEjectBusy)
                    throw busy;
                return {};
            };
            studio.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>&) {
                DiskDiscoveryEngine::EjectAllResult result{{u"disk4"_s}, {{u"disk5"_s, u"busy"_s}}};
                result.refusals.push_back(busy);
                return result;
            };
            QString says;
            switch (step) {
            case Step::trayEjectBusy:
                controller.menuEjectOne(QStringList{u"disk5"_s, u"Stick disk5"_s});
                says = u"in use by bash"_s;
                break;
            case Step::trayEjectDone:
                controller.menuEjectOne(QStringList{u"disk5"_s, u"Stick disk5"_s});
                says = u"Safely ejected Stick disk5."_s;
                break;
            case Step::studioEjectDone:
                studio.vm().ejectDisk(u"disk5"_s, u"Stick disk5"_s);
                says = u"Safely ejected Stick disk5."_s;
                break;
            case Step::trayEjectAllOneBusy:
                controller.menuEjectAll();
                says = u"1 drive not ejected"_s;
                break;
            case Step::pulled:
                ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
                break;
            case Step::quit:
                controller.tearDown();
                break;
            }
            ASSERT_TRUE(Studio::waitUntil([&] {
                return studio.vm().toastMessage().contains(says) &&
                       studio.vm().ejectProgress(u"disk5"_s) == DiskEjectProgress::idle &&
                       studio.vm().ejectAllProgress() == DiskEjectProgress::idle &&
                       !studio.vm().isScanningDisks() && !studio.vm().isScanningLocks();
            })) << studio.vm().toastMessage().toStdString();
            if (step != Step::pulled && step != Step::quit && !studioActive)
                ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() > told; }));
            told = service.sent().size();
        }
        const auto shownBodies = [&] {
            QStringList bodies;
            for (const auto& notice : service.shown())
                bodies << notice.body;
            return bodies;
        };
        const auto matches = [&] {
            const QStringList bodies = shownBodies();
            if (bodies.size() != c.shown.size())
                return false;
            for (qsizetype i = 0; i < bodies.size(); ++i)
                if (!bodies.at(i).contains(c.shown.at(i)))
                    return false;
            return true;
        };
        EXPECT_TRUE(QTest::qWaitFor(matches)) << shownBodies().join(u" | "_s).toStdString();
        // Nothing more comes or goes. A call of the app's through the service is answered after
        // all the app sent before it, and the answers to those are taken first: two such round
        // trips in a row that change nothing leave nothing on its way (what the answers of the
        // first set off, the second has seen through).
        const auto roundTrip = [&] {
            QDBusPendingCallWatcher ping(app.asyncCall(QDBusMessage::createMethodCall(
                VexaDesktopNotifier::serviceName, VexaDesktopNotifier::objectPath,
                u"org.freedesktop.Notifications"_s, u"GetCapabilities"_s)));
            return QTest::qWaitFor([&] { return ping.isFinished(); }) && !ping.isError();
        };
        const auto state = [&] { return std::pair(service.sent().size(), shownBodies()); };
        for (int unchanged = 0, round = 0; unchanged < 2; ++round) {
            ASSERT_LT(round, 20) << "the notices keep changing";
            const auto before = state();
            ASSERT_TRUE(roundTrip());
            unchanged = state() == before ? unchanged + 1 : 0;
        }
        EXPECT_TRUE(matches()) << shownBodies().join(u" | "_s).toStdString();
        if (c.steps.size() > 1 && c.shown.size() == 1)
            EXPECT_EQ(service.shown().constFirst().id, service.sent().constFirst().id)
                << "replaced in place";
    }
}

// Without a notification service on the bus the app says why, once per notification, to its
// log, and the popover opens to tell how the tray's eject ended.
TEST(MenuBarDiskController, WithoutANotificationServiceThePopoverTellsIt)
{
    vexa::test::PrivateBus bus;
    ASSERT_TRUE(bus.isValid()) << bus.error().toStdString();
    Studio studio;
    scan(studio, {usbDisk(u"disk4"_s)});
    studio.fake().disks.clear();
    studio.fake().onEjectAll = [](const QList<PhysicalDiskInfo>&) {
        return DiskDiscoveryEngine::EjectAllResult{{u"disk4"_s}, {}};
    };
    MenuBarDiskController controller(studio.vm(), [] {});
    controller.setNotificationBus(bus.connect(u"app"_s));
    QStringList failures;
    controller.setNotificationFailureHandler([&](const QString& why) { failures << why; });
    controller.menuEjectAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(studio.vm().toastMessage(), u"Safely ejected 1 external drive(s)."_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isPopoverShown(); }));
    auto* quick = qobject_cast<QQuickWidget*>(controller.popover()->content());
    ASSERT_TRUE(quick && quick->rootObject());
    auto* toast = quick->rootObject()->findChild<QQuickItem*>(u"popoverToast"_s);
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->property("message").toString(), studio.vm().toastMessage());
}

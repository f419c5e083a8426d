/*
 * These tests drive a controller that builds the studio window on request, keeps it for a delay
 * after it is closed and then deletes it with its content, while the view model in the Studio
 * fixture lives on. Tests about the window itself pass a factory returning a plain QLabel; tests
 * about the screens pass none and get a QQuickWidget holding the QML root view. Desktop facts and
 * the work area are handed in before the first ensureWindow(), because the window's size, place
 * and title bar are settled there. Most outcomes arrive through events, so checks come after an
 * exposure wait, processEvents() or a polling wait.
 */
#include "Controllers/DiskStudioWindowController.h"
#include "Controllers/DiskQuickContent.h"
#include "VexaTestQuickItems.h"

#include "ControllerTestSupport.h"
#include "Design/Window/VexaWindowChrome.h"
#include "Utilities/VexaUserDefaults.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDropEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;
using vexa::test::studio::Gate;
using vexa::test::studio::lockHolder;
using vexa::test::studio::Studio;
using vexa::test::studio::usbDisk;

TEST(DiskStudioWindowController, BuildsTheWindowOnceAndKeepsItWhileClosedWithinTheDelay)
{
    // The controller works on the fixture's view model by reference, so the fixture is declared
    // first and is destroyed last.
    Studio studio;
    int built = 0;
    DiskStudioWindowController controller(studio.vm(), [&](DiskStudioViewModel&) {
        ++built;
        return new QLabel(u"content"_s);
    });
    // An hour is far longer than the test runs, so the timer cannot fire and only the second
    // ensureWindow() can end the pending release.
    controller.setReleaseDelay(std::chrono::hours(1));
    EXPECT_EQ(controller.window(), nullptr) << "no window before the first request";
    EXPECT_EQ(built, 0);

    QMainWindow* window = controller.ensureWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible()) << "the caller shows it";
    EXPECT_EQ(window->windowTitle(), u"VexaDisk — by CorvantOn"_s);
    // A QPointer turns null when its widget is deleted, so content that was thrown away and
    // rebuilt could not pass for the old one in the comparison below.
    QPointer<QWidget> content = DiskStudioWindowController::contentOf(window);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(controller.isReleasePending());
    EXPECT_TRUE(window->close());
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.isReleasePending()) << "closed: released after the delay";
    // The second request has to cancel the release as well as return the window. Otherwise the
    // timer would later delete a window that the caller had just been given.
    EXPECT_EQ(controller.ensureWindow(), window) << "the same window, not a new one";
    EXPECT_FALSE(controller.isReleasePending()) << "asked for again: kept";
    EXPECT_EQ(DiskStudioWindowController::contentOf(window), content.data())
        << "with the same screens";
    EXPECT_EQ(built, 1);
}

// The order matters here: the scan must be running before the close and still be running after the
// reopening. That proves the state lives in the view model and not in the scene that was deleted.
TEST(DiskStudioWindowController, AClosedWindowGoesWithItsSceneAndComesBackWithTheSameState)
{
    using vexa::test::findItem;
    using vexa::test::liveQuickScenes;
    Studio studio;
    // The fake's disks are in place before refreshAll(), so the view model already holds one disk
    // when the first window is built.
    studio.fake().disks = {usbDisk(u"disk4"_s)};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    Gate gate;
    const VolumeLockProcess holder = lockHolder(4242, u"holder"_s);
    // The fake scan blocks in gate.wait() until the test opens the gate, so its length does not
    // depend on timing. Both locals are captured by reference and must stay alive until the scan
    // has returned.
    studio.fake().onScanLocks = [&](const QString&) {
        gate.wait();
        return std::vector<VolumeLockProcess>{holder};
    };
    // Scenes are counted relative to this snapshot, so any that already exist do not disturb the
    // result. It has to be taken before the controller builds its window.
    const vexa::test::QuickScenes before = liveQuickScenes();
    DiskStudioWindowController controller(studio.vm());
    // With no delay the release is due as soon as the event loop runs again, so the test polls for
    // it after the close.
    controller.setReleaseDelay(std::chrono::milliseconds(0));
    // QMainWindow takes ownership of a menu bar set on it and would delete it along with itself.
    // The controller therefore has to detach the bar before the window goes, and the QPointer
    // shows whether it did.
    QPointer<QMenuBar> menuBar = new QMenuBar;
    menuBar->addMenu(u"File"_s);
    controller.setMenuBar(menuBar);
    QPointer<QMainWindow> window = controller.ensureWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // No factory was passed, so the content is the real Qt Quick view; a plain widget would make
    // this cast null and stop the test at the assertion.
    auto* quick = qobject_cast<QQuickWidget*>(DiskStudioWindowController::contentOf(window));
    ASSERT_TRUE(quick && quick->rootObject());
    QPointer<QQmlEngine> engine = quick->engine();
    EXPECT_EQ(liveQuickScenes(), before.plus(1));

    // A lock scan runs on the locks workspace when the window is closed.
    studio.vm().setActiveTab(DiskWorkspaceTab::locks);
    studio.vm().inspectLocks(u"/media/USB"_s);
    // The window is closed only once the scan's indicator is on screen, so the close surely falls
    // in the middle of a scan that the old scene was showing.
    ASSERT_TRUE(Studio::waitUntil([&] {
        QQuickItem* scanning = findItem(quick->rootObject(), u"scanningState"_s);
        return scanning && scanning->isVisible();
    }));
    window->close();
    // Once window() is null the old content is gone too, so `quick` must not be used again until
    // it is assigned from the new window further down.
    ASSERT_TRUE(Studio::waitUntil([&] { return controller.window() == nullptr; }));
    EXPECT_TRUE(window.isNull()) << "the window is deleted";
    EXPECT_TRUE(engine.isNull()) << "with its QML engine";
    EXPECT_EQ(liveQuickScenes(), before);
    ASSERT_FALSE(menuBar.isNull()) << "the app's menu outlives the window";
    EXPECT_TRUE(studio.vm().isScanningLocks()) << "the work goes on without a window";

    // Opened again: a new window over the same state, the scan still running, then its result.
    window = controller.ensureWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The very same menu bar moves to the new window, and it must be visible there again after
    // having been taken off the old one.
    EXPECT_EQ(window->menuBar(), menuBar.data());
    EXPECT_TRUE(menuBar->isVisible());
    quick = qobject_cast<QQuickWidget*>(DiskStudioWindowController::contentOf(window));
    ASSERT_TRUE(quick && quick->rootObject());
    // All items are looked up afresh, since the earlier pointers belonged to the scene that was
    // deleted.
    QQuickItem* root = quick->rootObject();
    QQuickItem* scanning = findItem(root, u"scanningState"_s);
    ASSERT_NE(scanning, nullptr) << "the locks workspace";
    EXPECT_TRUE(scanning->isVisible()) << "the scan that runs";
    QQuickItem* path = findItem(root, u"lockPathField"_s);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->property("text").toString(), u"/media/USB"_s);
    // The gate opens only after the new window has shown the running scan, so the result is
    // delivered to a scene that did not exist when the scan began.
    gate.open();
    EXPECT_TRUE(Studio::waitUntil([&] {
        // The row's button is named after the holder's id, so finding it proves that this holder
        // reached the new scene and not just that the scan ended.
        return findItem(root, u"release_"_s + holder.id()) != nullptr;
    })) << "the scan's result";
    window->close();
}

// Centred on a floating X11 desktop. A Wayland compositor places the window itself and does
// not tell where: there the window keeps the origin, so that the places of its controls are
// counted within it, not from a place the compositor never used.
TEST(DiskStudioWindowController, OpensCentredAtItsSizeAndCannotShrinkBelowTheMinimum)
{
    // Both rows are floating desktops with the same flags; only the platform name differs, and it
    // alone decides whether the window is centred or left at the origin.
    const struct {
        const char* desktop;
        DiskStudioWindowDesktop::Facts facts;
        bool centred;
    } desktops[] = {
        {"X11", {u"xcb"_s, false, false}, true},
        {"GNOME on Wayland", {u"wayland"_s, false, false}, false},
    };
    for (const auto& d : desktops) {
        SCOPED_TRACE(d.desktop);
        Studio studio;
        DiskStudioWindowController controller(studio.vm(),
                                              [](DiskStudioViewModel&) { return new QLabel; });
        controller.setDesktop(d.facts);       // a floating desktop
        const QRect screen(0, 0, 1600, 1000); // room for the whole window
        // A fixed work area makes the numbers independent of the screen the test runs on. At 1600
        // by 1000 it holds the standard content of 1280 by 820 with space left for bars and edges.
        controller.setWorkArea(screen);
        QMainWindow* window = controller.ensureWindow();
        // The size is promised for the content, not the window: a title bar drawn by the window
        // itself comes on top of these 820 pixels.
        EXPECT_EQ(DiskStudioWindowController::contentOf(window)->size(), QSize(1280, 820))
            << "the content's size";
        // manhattanLength() adds the horizontal and the vertical offset, so a limit of 2 allows
        // one pixel of integer rounding on each axis. For example, the centre of 0 to 1599 is
        // given as 799.
        if (d.centred)
            EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 2);
        else
            EXPECT_EQ(window->pos(), QPoint(0, 0));

        window->show();
        // 400 by 300 is below the minimum in both directions. QWidget::resize() clamps to the
        // minimum size, so the content must stay at 1020 by 660 or more.
        window->resize(400, 300);
        QCoreApplication::processEvents();
        EXPECT_GE(DiskStudioWindowController::contentOf(window)->width(), 1020);
        EXPECT_GE(DiskStudioWindowController::contentOf(window)->height(), 660);
        window->close();
    }
}

// A window manager that ignores the minimum (X11 without one, or one that disregards size
// hints) makes the window as narrow as it likes: the screens lay out to the window's own width
// down to the least they lay out in, and scroll below that.
TEST(DiskStudioWindowController, LaysOutToTheWindowsWidthWhereTheDesktopIgnoresTheMinimum)
{
    Studio studio;
    DiskStudioWindowController controller(studio.vm(),
                                          [](DiskStudioViewModel&) { return new QLabel; });
    controller.setDesktop({u"xcb"_s, false, false}); // a floating desktop
    controller.setWorkArea(QRect(0, 0, 1600, 1000)); // a screen that holds the minimum
    // The work area set above must hold the whole minimum, because on a smaller one the minimum
    // itself gives way and the next check on 1020 would not apply.
    QMainWindow* window = controller.ensureWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_GE(window->minimumWidth(), 1020) << "the window manager is still asked for the minimum";
    // Down to 440 the content is exactly as wide as the window. The last pair goes below that: the
    // window is 400 wide, the content stays at 440, and the remaining 40 pixels are reached by
    // scrolling.
    const struct {
        int windowWidth;
        int contentWidth;
    } cases[] = {{1280, 1280}, {1020, 1020}, {960, 960}, {683, 683}, {534, 534}, {440, 440},
                 {400, 440}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowWidth);
        // As the window manager does it: the window's new size, whatever it asked for.
        window->windowHandle()->resize(c.windowWidth, 740);
        // QWidget::resize() would be clamped to the minimum, whereas resizing the native QWindow
        // bypasses that. The widget takes over the new size from the resize event, so events have
        // to run before its width is read.
        QCoreApplication::processEvents();
        ASSERT_EQ(window->width(), c.windowWidth);
        QWidget* content = DiskStudioWindowController::contentOf(window);
        EXPECT_EQ(content->width(), c.contentWidth);
        // The content's parent is the part through which it is seen. Its right edge is mapped into
        // the window, so in the 400 pixel case it must end at 400 or less even though the content
        // reaches to 440.
        EXPECT_LE(
            content->parentWidget()->mapTo(window, QPoint(content->parentWidget()->width(), 0)).x(),
            window->width())
            << "the visible part of the content ends inside the window";
    }
    window->close();
}

TEST(DiskStudioWindowController, FitsANarrowTileOfATilingDesktopWithoutScrollingSideways)
{
    // A tiling desktop gets the compact minimum instead of the floating one. The tiles below are
    // all at least 451 wide and 368 high, so they stay above its 440 by 360.
    Studio studio;
    DiskStudioWindowController controller(studio.vm(),
                                          [](DiskStudioViewModel&) { return new QLabel; });
    controller.setDesktop({u"wayland"_s, true, true}); // sway
    QMainWindow* window = controller.ensureWindow();
    window->show();
    // Half of a 1366 by 768 and of a 1920 by 1080 screen, side by side or one above the other,
    // less a panel; a third of a 1366 and of a 1600 one; 600 pixels.
    for (const QSize tile : {QSize(683, 736), QSize(1366, 368), QSize(960, 1048), QSize(451, 736),
                             QSize(534, 970), QSize(600, 970)}) {
        SCOPED_TRACE(QString(u"%1×%2"_s).arg(tile.width()).arg(tile.height()).toStdString());
        // A plain widget resize is the right probe here: it clamps to the window's minimum, so a
        // minimum that is too large would show at once as a window bigger than its tile.
        window->resize(tile);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), tile) << "the window fits the tile";
        QWidget* content = DiskStudioWindowController::contentOf(window);
        // The content's rectangle is moved into window coordinates and clipped to the window. If
        // the clipped width equals the full width, nothing is cut off at the left or right; the
        // height is left out, as the content may scroll vertically.
        const QRect shown =
            QRect(content->mapTo(window, QPoint()), content->size()).intersected(window->rect());
        EXPECT_EQ(shown.width(), content->width())
            << "content " << content->width() << " wide in a window " << window->width();
    }
    // This size lies below the compact minimum, so here the clamp has to work and the width stops
    // at 440 or above.
    window->resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_GE(window->width(), 440) << "no narrower than the screens lay out in";
    window->close();
}

TEST(DiskStudioWindowController, FrameIsSavedUnderTheAutosaveNameAndRestored)
{
    // Saved as the window closes, and as the controller goes while the window is shown
    // (quitting with the window open, before the last move was saved).
    for (const bool closed : {true, false}) {
        // In the second round nothing closes the window, so the saving depends on the controller's
        // destructor alone.
        SCOPED_TRACE(closed ? "window closed" : "controller gone with the window shown");
        Studio studio; // a private home: private user defaults
        QRect frame;
        {
            // The inner block ends the first controller before the saved value is read, while the
            // Studio outside it keeps the same user defaults for the second controller.
            DiskStudioWindowController controller(studio.vm(),
                                                  [](DiskStudioViewModel&) { return new QLabel; });
            controller.setWorkArea(QRect(0, 0, 1600, 1000));
            QMainWindow* window = controller.ensureWindow();
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            // The frame reaches to 1540 and 950, inside the 1600 by 1000 work area, and is larger
            // than the minimum. Restoring it therefore needs no move or change of size, and the
            // two frames can be compared exactly.
            window->setGeometry(40, 50, 1500, 900);
            QCoreApplication::processEvents();
            // The geometry is read back instead of reusing the literals, because the platform may
            // have adjusted what was asked for.
            frame = window->geometry();
            if (closed)
                window->close();
        }
        // Checking the stored value on its own tells a frame that was not saved apart from one
        // that was saved but not restored.
        const auto saved = VexaUserDefaults::standard().data(
            u"NSWindow Frame com.corvanton.vexadisk.studioWindow"_s);
        ASSERT_TRUE(saved.has_value());

        DiskStudioWindowController next(studio.vm(),
                                        [](DiskStudioViewModel&) { return new QLabel; });
        next.setWorkArea(QRect(0, 0, 1600, 1000));
        // The restored window is not shown: ensureWindow() has to apply the saved frame itself,
        // before the caller makes the window visible.
        EXPECT_EQ(next.ensureWindow()->geometry(), frame) << "the last frame comes back";
    }

    // A frame that cannot be read is no frame: centred at the standard size.
    Studio studio;
    // The value exists but does not decode, which is a different path from a missing one. It must
    // be stored before ensureWindow(), where the frame is looked up.
    VexaUserDefaults::standard().setValue(u"NSWindow Frame com.corvanton.vexadisk.studioWindow"_s,
                                          QByteArray("garbage"));
    DiskStudioWindowController fresh(studio.vm(), [](DiskStudioViewModel&) { return new QLabel; });
    fresh.setWorkArea(QRect(0, 0, 1600, 1000));
    EXPECT_EQ(DiskStudioWindowController::contentOf(fresh.ensureWindow())->size(),
              QSize(1280, 820));
}

TEST(DiskStudioWindowController, IsDarkWhateverTheDesktopsColours)
{
    Studio studio;
    // The palette belongs to the whole application, so it is kept here and put back at the end;
    // other tests in the same process would otherwise run with the light one.
    const QPalette before = QApplication::palette();
    QPalette light = before;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    // The light palette is active before any widget exists, so a window or menu bar that simply
    // inherited its colours would come out white and fail.
    QApplication::setPalette(light);
    DiskStudioWindowController controller(studio.vm(),
                                          [](DiskStudioViewModel&) { return new QLabel; });
    auto* menuBar = new QMenuBar;
    menuBar->addMenu(u"File"_s);
    controller.setMenuBar(menuBar);
    controller.setWorkArea(QRect(0, 0, 1600, 1000));
    QMainWindow* window = controller.ensureWindow();
    EXPECT_EQ(window->menuBar(), menuBar) << "the app's menu sits on the window";
    // Lightness runs from 0 to 255. An inherited white background would give 255 and inherited
    // black text 0, so the limits of 64 and 192 leave both far on the wrong side.
    EXPECT_LT(window->palette().color(QPalette::Window).lightness(), 64);
    EXPECT_GT(window->palette().color(QPalette::WindowText).lightness(), 192);
    // The menu bar was created on its own under the light palette, so it has to turn dark by being
    // placed on the window.
    EXPECT_LT(menuBar->palette().color(QPalette::Window).lightness(), 64);
    EXPECT_EQ(DiskStudioWindowController::contentOf(window)->size(), QSize(1280, 820))
        << "the menu comes on top";
    QApplication::setPalette(before);
}

TEST(DiskStudioWindowController, DrawsItsOwnTitleBarOnlyWhereNothingElseWould)
{
    struct Case {
        const char* desktop;
        DiskStudioWindowDesktop::Facts facts;
        bool ownChrome;
    };
    // The own title bar is expected only on Wayland where neither flag is set. The X11 row has the
    // same flags and differs just in its platform name.
    const Case cases[] = {
        {"X11", {u"xcb"_s, false, false}, false},
        {"sway", {u"wayland"_s, true, true}, false},
        {"GNOME on Wayland", {u"wayland"_s, false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        Studio studio;
        DiskStudioWindowController controller(studio.vm(),
                                              [](DiskStudioViewModel&) { return new QLabel; });
        controller.setDesktop(c.facts);
        auto* menuBar = new QMenuBar;
        menuBar->addMenu(u"File"_s);
        controller.setMenuBar(menuBar);
        QMainWindow* window = controller.ensureWindow();
        EXPECT_EQ(window->windowTitle(), u"VexaDisk — by CorvantOn"_s);
        EXPECT_EQ(window->menuBar(), menuBar);
        EXPECT_EQ(window->windowFlags().testFlag(Qt::FramelessWindowHint), c.ownChrome)
            << "the window manager's title bar is off only where the window draws its own";
        const VexaWindowChrome* chrome = VexaWindowChrome::of(window);
        // Comparing both sides as booleans catches a title bar that is missing as well as one too
        // many, and it stops the test before a null pointer is used.
        ASSERT_EQ(chrome != nullptr, c.ownChrome);
        // Where the window manager decorates, the remaining checks have nothing to look at; the
        // window then goes with the controller at the end of the round.
        if (!chrome)
            continue;
        // A widget in the menu bar's top left corner pushes the first menu to the right. Its width
        // has to follow the clearance the title bar reports, or the menus would lie under the
        // window buttons.
        const QWidget* clearance = menuBar->cornerWidget(Qt::TopLeftCorner);
        ASSERT_NE(clearance, nullptr) << "the menus make room for the window buttons";
        EXPECT_EQ(clearance->width(), chrome->leadingClearance());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The button and the menu bar are both mapped into window coordinates, since rectangles in
        // their parents' coordinates could not be compared. This needs the shown window, whose
        // layout has been done.
        const QRect close(chrome->button(VexaWindowChrome::Button::close)->mapTo(window, QPoint()),
                          chrome->button(VexaWindowChrome::Button::close)->size());
        EXPECT_TRUE(QRect(menuBar->mapTo(window, QPoint()), menuBar->size()).contains(close))
            << "the buttons sit in the menu bar's row";
        const QRect firstMenu = menuBar->actionGeometry(menuBar->actions().first());
        EXPECT_GE(firstMenu.left(), chrome->leadingClearance()) << "right of the buttons";
        window->close();
    }
}

TEST(DiskStudioWindowController, OwnTitleBarMinimisesZoomsAndClosesTheWindowToTheTray)
{
    // The release delay is left at its default here, so the closed window must still be there when
    // it is asked for at the end.
    Studio studio;
    DiskStudioWindowController controller(studio.vm(),
                                          [](DiskStudioViewModel&) { return new QLabel; });
    controller.setDesktop({u"wayland"_s, false, false});
    auto* menuBar = new QMenuBar;
    menuBar->addMenu(u"File"_s);
    controller.setMenuBar(menuBar);
    QMainWindow* window = controller.ensureWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const VexaWindowChrome* chrome = VexaWindowChrome::of(window);
    ASSERT_NE(chrome, nullptr);

    // A double click on the menu bar's empty area zooms the window, as one on a title bar does;
    // one on a menu opens the menu and leaves the window as it is.
    const QPoint empty(menuBar->width() - 40, menuBar->height() / 2);
    // If this point hit a menu, the double clicks below would open it instead of zooming, so the
    // emptiness of the spot is checked first.
    ASSERT_EQ(menuBar->actionAt(empty), nullptr);
    QTest::mouseDClick(menuBar, Qt::LeftButton, {}, empty);
    // The window's state may change only after an exchange with the window system, so it is polled
    // for instead of being read right after the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }));
    QTest::mouseDClick(menuBar, Qt::LeftButton, {}, empty);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }));
    const QPoint onFile = menuBar->actionGeometry(menuBar->actions().first()).center();
    QTest::mouseDClick(menuBar, Qt::LeftButton, {}, onFile);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isMaximized()) << "a menu is no title area";
    // The double click may have left the File menu open. Qt hands mouse events to an open popup
    // first, so it would swallow the clicks on the window buttons that follow.
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();

    QTest::mouseClick(chrome->button(VexaWindowChrome::Button::zoom), Qt::LeftButton);
    EXPECT_TRUE(window->isMaximized());
    QTest::mouseClick(chrome->button(VexaWindowChrome::Button::zoom), Qt::LeftButton);
    EXPECT_FALSE(window->isMaximized());
    QTest::mouseClick(chrome->button(VexaWindowChrome::Button::miniaturize), Qt::LeftButton);
    EXPECT_TRUE(window->isMinimized());
    // Brings the window back from its minimised state, so that the close button is tried on a
    // window that is on screen.
    window->showNormal();

    // Close hides the window, as the window manager's close does: the app goes on in the tray.
    QTest::mouseClick(chrome->button(VexaWindowChrome::Button::close), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    // The button has to go through the same path as any other close: the window is hidden, kept,
    // and scheduled for release, until ensureWindow() claims it again.
    EXPECT_TRUE(controller.isReleasePending());
    EXPECT_EQ(controller.ensureWindow(), window) << "the same window comes back";
}

namespace {

using vexa::test::findItem;

// Drags `urls` onto the middle of `widget` and drops them; whether the drop was taken.
bool dropOn(QWidget* widget, const QList<QUrl>& urls)
{
    // The events hold just a pointer to this data, so it has to outlive all three of them.
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // Enter, move and drop are sent in the order of a real drag, because a receiver may choose its
    // target on the enter or the move and would not expect a drop without them.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    // Lets work queued by the drop run, so that callers can check the view model directly after
    // the call.
    QCoreApplication::processEvents();
    // A QDropEvent starts out as ignored, so this is true only if a receiver accepted the drop
    // itself.
    return drop.isAccepted();
}

} // namespace

namespace {

// Builds and shows the controller's window; `quick` is its Qt Quick content, the view loaded.
void showRootView(DiskStudioWindowController& controller, QQuickWidget*& quick)
{
    // Desktop facts must be set by the caller beforehand, since the window is built two lines
    // further down.
    controller.setWorkArea(QRect(0, 0, 1600, 1000)); // a screen that holds the whole window
    QMainWindow* window = controller.ensureWindow();
    window->show();
    // A failed ASSERT returns from this helper only, which is also why it is void and hands the
    // view back by reference. Callers wrap it in ASSERT_NO_FATAL_FAILURE so as not to go on with a
    // null `quick`.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    quick = qobject_cast<QQuickWidget*>(DiskStudioWindowController::contentOf(window));
    ASSERT_NE(quick, nullptr);
    ASSERT_NE(quick->rootObject(), nullptr) << "the view loads";
}

} // namespace

// The drives screen in a window the window manager made narrower than the minimum: the header
// and every disk's and volume's buttons stand inside the window, in either language.
TEST(DiskStudioWindowController, NothingIsCutOffInAWindowNarrowerThanTheMinimum)
{
    Studio studio;
    // The second volume has no mount point, so that the screen has a reason to offer Mount as well
    // as Eject.
    studio.fake().disks = {
        usbDisk(u"disk4"_s, {vexa::test::studio::volume(u"disk4s1"_s, u"/media/user/BACKUP"_s),
                             vexa::test::studio::volume(u"disk4s2"_s, std::nullopt, false)}),
        usbDisk(u"disk5"_s, {vexa::test::studio::volume(u"disk5s1"_s, u"/media/user/USB"_s)})};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    // Catching begins before the controller exists, so that warnings given while the QML loads are
    // recorded as well.
    vexa::test::QtMessageCatcher warnings;
    DiskStudioWindowController controller(studio.vm());
    controller.setDesktop({u"xcb"_s, false, false}); // a floating desktop
    QQuickWidget* quick = nullptr;
    ASSERT_NO_FATAL_FAILURE(showRootView(controller, quick));
    QMainWindow* window = controller.window();
    // The walk starts at the scene's content item and not at the root object, so items placed
    // beside the root view are covered too.
    QQuickItem* top = quick->quickWindow()->contentItem();
    // The language changes in the live window, so button texts of another length have to be laid
    // out again at both widths.
    for (const VexaLanguage language : {VexaLanguage::en, VexaLanguage::tr}) {
        studio.vm().setLanguage(language);
        for (const int width : {683, 960}) {
            SCOPED_TRACE(rawValue(language).toStdString() + " " + std::to_string(width));
            // Both widths are below the floating minimum of 1020, so the size is set on the native
            // window, past the clamp of the widget.
            window->windowHandle()->resize(width, 740);
            QCoreApplication::processEvents();
            ASSERT_EQ(window->width(), width);
            EXPECT_EQ(quick->width(), width) << "the view is as wide as the window";
            // Every shown button (the header's, each disk's Eject, each volume's Mount and
            // the rest) lies within the view.
            int buttons = 0;
            // A std::function is used because the lambda calls itself. Hidden items end the walk
            // for their whole subtree, as a child of a hidden item is not visible either.
            const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
                if (!item->isVisible())
                    return;
                if (item->inherits("QQuickAbstractButton")) {
                    ++buttons;
                    // Scene coordinates include the offsets of all parents, so a button deep
                    // inside a card is measured against the view's own edges from 0 to `width`.
                    const QRectF at = item->mapRectToScene(item->boundingRect());
                    EXPECT_GE(at.left(), 0) << item->objectName().toStdString();
                    EXPECT_LE(at.right(), width) << item->objectName().toStdString();
                }
                for (QQuickItem* child : item->childItems())
                    walk(child);
            };
            walk(top);
            // Without a lower bound the walk would also pass when it met no button at all, for
            // example on an empty screen.
            EXPECT_GE(buttons, 10);
            for (const QString& name : {u"ejectAllButton"_s, u"refreshButton"_s,
                                        u"settingsButton"_s, u"ejectButton"_s, u"mountButton"_s})
                EXPECT_NE(findItem(top, name), nullptr) << name.toStdString();
        }
    }
    // Broken bindings and missing properties show up as QML messages rather than failures, so an
    // empty list is part of the result.
    EXPECT_EQ(warnings.messages(), QStringList());
    window->close();
}

TEST(DiskStudioWindowController, HostsTheRootViewWithTheAppsScreensSheetAndBadge)
{
    Studio studio;
    studio.fake().disks = {usbDisk(u"disk4"_s)};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    vexa::test::QtMessageCatcher warnings;
    DiskStudioWindowController controller(studio.vm());
    controller.setWorkArea(QRect(0, 0, 1600, 1000));
    QQuickWidget* quick = nullptr;
    ASSERT_NO_FATAL_FAILURE(showRootView(controller, quick));
    QMainWindow* window = controller.window();
    QQuickItem* root = quick->rootObject();
    // The pointer must be the fixture's own view model, because the test later changes that object
    // and expects the view to react.
    EXPECT_EQ(root->property("viewModel").value<QObject*>(), &studio.vm());
    EXPECT_EQ(root->size(), QSizeF(1280, 820)) << "the view fills the window's content";
    QQuickItem* top = quick->quickWindow()->contentItem();

    // Every slot of the root view is filled: sidebar, drives screen, version badge.
    EXPECT_NE(findItem(top, u"liveSummary"_s), nullptr) << "the sidebar";
    EXPECT_NE(findItem(top, u"externalSection"_s), nullptr) << "the drives screen";
    QQuickItem* badge = findItem(top, u"studioVersionBadge"_s);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->property("appName").toString(), u"VexaDisk"_s);
    EXPECT_FALSE(badge->property("shortVersion").toString().isEmpty());
    EXPECT_FALSE(badge->property("showBuild").toBool());
    EXPECT_TRUE(badge->property("showFeedbackButton").toBool());

    // Each screen is recognised by one item that belongs to it. The events run in between so that
    // the view can swap screens first.
    studio.vm().setActiveTab(DiskWorkspaceTab::benchmark);
    QCoreApplication::processEvents();
    EXPECT_NE(findItem(top, u"runsCard"_s), nullptr) << "the benchmark screen";
    studio.vm().setActiveTab(DiskWorkspaceTab::flasher);
    QCoreApplication::processEvents();
    EXPECT_NE(findItem(top, u"flashButton"_s), nullptr) << "the flasher";

    // The settings sheet opens over the view and its Done button closes it.
    studio.vm().setShowSettingsSheet(true);
    QCoreApplication::processEvents();
    QQuickItem* sheet = findItem(top, u"studioSettingsView"_s);
    ASSERT_NE(sheet, nullptr);
    // The sheet keeps its own size: 520 wide, as high as its content (no empty band). Its
    // content is laid out in a later polish pass, which a loaded machine may not have run yet.
    QTest::qWaitFor([&] { return sheet->height() > 250; }, 5000);
    EXPECT_EQ(sheet->width(), 520);
    EXPECT_GT(sheet->height(), 250);
    // The upper limit catches a sheet stretched to the height of the view, the lower one a sheet
    // whose content has not been laid out.
    EXPECT_LT(sheet->height(), 390);
    // Kept for the second window below, whose sheet must come out at the same size although it is
    // opened in another way.
    const QSizeF sheetSize = sheet->size();
    QQuickItem* done = findItem(top, u"doneButton"_s);
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isVisible());
    // Emitting the button's signal directly runs its handler without depending on where the button
    // lies on screen.
    QMetaObject::invokeMethod(done, "clicked");
    QCoreApplication::processEvents();
    // The button has to clear the flag in the view model, since the sheet is driven from there;
    // hiding just the item would leave the two out of step.
    EXPECT_FALSE(studio.vm().showSettingsSheet());

    studio.vm().setLanguage(VexaLanguage::tr);
    QCoreApplication::processEvents();
    EXPECT_EQ(badge->property("language").toString(), u"tr"_s) << "the badge follows the language";
    window->close();

    // A window built while the sheet is up shows it at its size too.
    studio.vm().setShowSettingsSheet(true);
    // The flag is already set when this view is built, so no change signal will follow. The sheet
    // has to be opened and sized from the initial state.
    DiskStudioWindowController second(studio.vm());
    second.setWorkArea(QRect(0, 0, 1600, 1000));
    second.ensureWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.window()));
    auto* secondQuick =
        qobject_cast<QQuickWidget*>(DiskStudioWindowController::contentOf(second.window()));
    QQuickItem* secondSheet =
        findItem(secondQuick->quickWindow()->contentItem(), u"studioSettingsView"_s);
    ASSERT_NE(secondSheet, nullptr);
    EXPECT_EQ(secondSheet->size(), sheetSize);
    second.window()->close();
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(u'\n').toStdString();
}

// Launching keeps the event loop from running; the view loading ahead finishes all the same
// when the main thread answers the loader between its steps, and waits for that otherwise.
TEST(DiskStudioWindowController, RootViewLoadsAheadWhileTheMainThreadAnswersBetweenBusySteps)
{
    Studio studio;
    vexa::test::QtMessageCatcher warnings;
    // The function returns true while a load is still going on, so with nothing prepared it must
    // return false at once instead of waiting.
    EXPECT_FALSE(answerDiskQuickContentLoader()) << "nothing prepared";
    DiskStudioWindowController::prepareRootContent();
    // msleep() blocks without running the event loop, unlike QTest::qWait(), so the loader gets no
    // answer during this step and must still be unfinished on the next line.
    QThread::msleep(300); // a busy step; the loader waits for the main thread
    EXPECT_TRUE(answerDiskQuickContentLoader());
    // The limit ends the loop if the loader never finishes, so that a hang becomes a failed check.
    const QDeadlineTimer deadline(20000);
    bool loading = true;
    while (loading && !deadline.hasExpired()) {
        QThread::msleep(5); // the next busy step
        // Each call answers the loader once and returns; no other event handling is done in this
        // loop, so the load advances through these answers alone.
        loading = answerDiskQuickContentLoader();
    }
    EXPECT_FALSE(loading) << "still loading after 20 s of steps";
    DiskStudioWindowController controller(studio.vm());
    QQuickWidget* quick = nullptr;
    ASSERT_NO_FATAL_FAILURE(showRootView(controller, quick));
    EXPECT_NE(findItem(quick->quickWindow()->contentItem(), u"studioVersionBadge"_s), nullptr);
    controller.window()->close();
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(u'\n').toStdString();
}

TEST(DiskStudioWindowController, RootViewLoadedAheadIsTheSameViewAndGoesWithTheWindow)
{
    Studio studio;
    studio.fake().disks = {usbDisk(u"disk4"_s)};
    ASSERT_TRUE(Studio::wait(studio.vm().refreshAll()));
    vexa::test::QtMessageCatcher warnings;
    // Made while the types still load, once they have loaded, and after a second preparation
    // replaced the first.
    for (const int loadsFor : {0, 300, -1}) {
        // The three rounds stand for different moments: 0 takes the content almost at once, 300
        // gives the load that many milliseconds, and -1 prepares a second time without waiting.
        SCOPED_TRACE(loadsFor);
        DiskStudioWindowController::prepareRootContent();
        if (loadsFor < 0)
            DiskStudioWindowController::prepareRootContent();
        else
            QTest::qWait(loadsFor);
        // Declared outside the block so that it can still be checked once the controller has gone.
        QPointer<QQmlEngine> engine;
        {
            DiskStudioWindowController controller(studio.vm());
            QQuickWidget* quick = nullptr;
            ASSERT_NO_FATAL_FAILURE(showRootView(controller, quick));
            EXPECT_EQ(quick->rootObject()->property("viewModel").value<QObject*>(), &studio.vm());
            QQuickItem* top = quick->quickWindow()->contentItem();
            EXPECT_NE(findItem(top, u"liveSummary"_s), nullptr) << "the sidebar";
            EXPECT_NE(findItem(top, u"externalSection"_s), nullptr) << "the drives screen";
            EXPECT_NE(findItem(top, u"studioVersionBadge"_s), nullptr);
            engine = quick->engine();
            // Closing alone merely starts the release delay; it is the controller's destructor at
            // the end of this block that takes the window away.
            controller.window()->close();
        }
        // No event loop runs between the end of the block and this check, so the engine has to be
        // deleted directly and not through a queued deletion.
        EXPECT_TRUE(engine.isNull()) << "the engine goes with the window";
    }
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join(u'\n').toStdString();
}

TEST(DiskStudioWindowController, FilesDroppedOnTheWindowReachTheRootView)
{
    Studio studio;
    DiskStudioWindowController controller(studio.vm());
    QMainWindow* window = controller.ensureWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QWidget* content = DiskStudioWindowController::contentOf(window);
    // Qt delivers drag events only to widgets that accept drops, so the content itself has to be
    // switched on for them.
    EXPECT_TRUE(content->acceptDrops());

    // The refused address comes first, while the tab is still the initial one, so a drop that was
    // wrongly handled would show as a change of tab.
    EXPECT_FALSE(dropOn(content, {QUrl(u"https://example.org/a.iso"_s)})) << "a web address";
    EXPECT_EQ(studio.vm().activeTab(), DiskWorkspaceTab::drives);
    // The ending is written in capitals on purpose: image files have to be recognised whatever the
    // case of their extension.
    EXPECT_TRUE(dropOn(content, {QUrl::fromLocalFile(u"/tmp/stick.IMG"_s)}));
    // Selecting an image may start a hash in the background, so the test waits for that to end
    // before it reads the state and drops the next file.
    ASSERT_TRUE(Studio::waitUntil([&] { return !studio.vm().isComputingHash(); }));
    EXPECT_EQ(studio.vm().activeTab(), DiskWorkspaceTab::flasher);
    // An ASSERT is needed here because the next line dereferences the optional.
    ASSERT_TRUE(studio.vm().selectedFlashImage().has_value());
    EXPECT_EQ(studio.vm().selectedFlashImage()->url, u"/tmp/stick.IMG"_s);
    // A file that is not taken as a disk image is accepted too, but it leads to the locks
    // workspace, even though the flasher was the active tab.
    EXPECT_TRUE(dropOn(content, {QUrl::fromLocalFile(u"/tmp/notes.zip"_s)}));
    EXPECT_EQ(studio.vm().activeTab(), DiskWorkspaceTab::locks);
    window->close();
}

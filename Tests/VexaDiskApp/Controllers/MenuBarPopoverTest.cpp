#include "Controllers/MenuBarPopover.h"

#include "ControllerTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QQuickWidget>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using vexa::test::controllers::widgetApplication;

TEST(MenuBarPopover, OpensBesideTheIconAndStaysOnTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(320, 400);
    struct Case {
        const char* what;
        QRect anchor;
        QPoint expected;
    } cases[] = {
        {"icon in a top panel: below it, centred", {1000, 0, 22, 22}, {850, 26}},
        {"icon in a bottom panel: above it", {1000, 1058, 22, 22}, {850, 654}},
        {"icon at the right edge: kept on the screen", {1900, 0, 20, 22}, {1600, 26}},
        {"icon at the left edge", {0, 0, 22, 22}, {0, 26}},
        {"pointer (1 x 1) in the middle of the upper half", {700, 300, 1, 1}, {540, 305}},
        {"pointer near the bottom", {700, 1079, 1, 1}, {540, 675}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarPopover::placement(c.anchor, size, screen), c.expected) << c.what;

    // A second screen to the right, its panel at the top.
    EXPECT_EQ(MenuBarPopover::placement({3000, 0, 22, 22}, size, {1920, 0, 1280, 1024}),
              QPoint(2850, 26));
    // Taller than the free area: its top stays on the screen.
    EXPECT_EQ(MenuBarPopover::placement({1000, 1058, 22, 22}, {320, 2000}, screen), QPoint(850, 0));
}

// The room a popover has: the free area on the side of its icon where it opens, clear of the
// icon and its gap; on a 1366 × 768 screen whose panel sets no strut (the free area is the
// whole screen) as where panels keep theirs.
TEST(MenuBarPopover, ItsRoomIsBesideTheIconClearOfThePanel)
{
    const struct {
        const char* what;
        QRect anchor, screen, expected;
    } cases[] = {
        {"top panel without a strut", {1300, 0, 22, 22}, {0, 0, 1366, 768}, {0, 26, 1366, 742}},
        {"top panel with a strut", {1300, 0, 22, 22}, {0, 27, 1366, 741}, {0, 27, 1366, 741}},
        {"bottom panel without a strut", {1300, 746, 22, 22}, {0, 0, 1366, 768}, {0, 0, 1366, 742}},
        {"bottom panel with a strut", {1300, 741, 22, 27}, {0, 0, 1366, 741}, {0, 0, 1366, 737}},
        {"pointer in the lower half", {700, 500, 1, 1}, {0, 0, 1366, 768}, {0, 0, 1366, 496}},
        {"second screen to the right",
         {3000, 0, 22, 22},
         {1366, 0, 1920, 1080},
         {1366, 26, 1920, 1054}},
    };
    for (const auto& c : cases) {
        const QRect room = MenuBarPopover::roomBeside(c.anchor, c.screen);
        EXPECT_EQ(room, c.expected) << c.what;
        // A popover as tall as the room, placed for that anchor, lies in it.
        EXPECT_EQ(MenuBarPopover::placement(c.anchor, {340, room.height()}, c.screen).y(),
                  room.top())
            << c.what;
        EXPECT_FALSE(room.intersects(c.anchor)) << c.what;
    }
}

TEST(MenuBarPopover, IsAFramelessPopUpThatClosesOnEscape)
{
    widgetApplication();
    MenuBarPopover popover;
    EXPECT_TRUE(popover.windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(popover.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(popover.testAttribute(Qt::WA_NoMouseReplay))
        << "the click that closes it must not reopen it";

    auto* label = new QLabel(u"content"_s);
    label->setFixedSize(200, 120);
    label->setFocusPolicy(Qt::StrongFocus);
    popover.setContent(label);
    QSignalSpy closed(&popover, &MenuBarPopover::closed);
    popover.popUp(QRect(100, 0, 22, 22));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    EXPECT_EQ(popover.size(), QSize(200, 120)) << "sized by its content";
    EXPECT_EQ(popover.pos(), MenuBarPopover::placement(QRect(100, 0, 22, 22), QSize(200, 120),
                                                       popover.screen()->availableGeometry()));

    // Content that grows while the popover is open: the popover follows it and stays attached
    // to the icon, here above an icon in a bottom panel.
    popover.close();
    const QRect screen = popover.screen()->availableGeometry();
    const QRect bottomIcon(100, screen.bottom() - 22, 22, 22);
    popover.popUp(bottomIcon);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    label->setFixedSize(200, 300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover.height() == 300; }));
    EXPECT_EQ(popover.pos(), MenuBarPopover::placement(bottomIcon, QSize(200, 300), screen));
    EXPECT_EQ(popover.geometry().bottom(), bottomIcon.top() - 5) << "its bottom edge stays put";
    closed.clear();

    QTest::keyClick(label, Qt::Key_Escape);
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(closed.count(), 1);

    // Replacing the content deletes the old one.
    QPointer<QWidget> old = label;
    popover.setContent(new QLabel(u"other"_s));
    EXPECT_TRUE(old.isNull());
}

// Content taller than the screen (a long drive list) that can give way: told the height of the
// room beside its icon as the popover opens, it takes no more, and the popover lies whole on the
// screen beside the icon, above an icon in a bottom panel as below one in a top panel.
TEST(MenuBarPopover, ContentThatCanGiveWayIsKeptToTheScreen)
{
    widgetApplication();
    MenuBarPopover popover;
    auto* content = new QQuickWidget;
    content->setResizeMode(QQuickWidget::SizeViewToRootObject);
    content->setSource(QUrl(u"data:text/plain,import QtQuick; Item { property real maximumHeight: "
                            "Number.POSITIVE_INFINITY; implicitWidth: 200; implicitHeight: "
                            "Math.min(5000, maximumHeight) }"_s));
    ASSERT_TRUE(content->rootObject());
    popover.setContent(content);
    const QRect screen = popover.screen()->availableGeometry();
    for (const QRect& icon :
         {QRect(100, screen.top(), 22, 22), QRect(100, screen.bottom() - 22, 22, 22)}) {
        popover.popUp(icon);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
        const int room = MenuBarPopover::roomBeside(icon, screen).height();
        EXPECT_EQ(content->rootObject()->property("maximumHeight").toDouble(), room);
        EXPECT_TRUE(QTest::qWaitFor([&] { return popover.height() == room; }))
            << popover.height() << " on " << room;
        EXPECT_TRUE(screen.contains(popover.geometry()));
        EXPECT_FALSE(popover.geometry().intersects(icon)) << "the icon and its panel stay in view";
        popover.close();
    }
}

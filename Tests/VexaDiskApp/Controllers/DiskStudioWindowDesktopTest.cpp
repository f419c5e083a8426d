/*
 * These table tests check the rules that turn facts about the desktop into the window's
 * decoration, its minimum size and its opening frame. No window is created: facts, environment
 * variables and rectangles are passed in as plain values, so the results do not depend on the
 * machine. Each row runs under SCOPED_TRACE, which names the desktop or situation in a failure.
 */
#include "Controllers/DiskStudioWindowDesktop.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace DiskStudioWindowDesktop;

TEST(DiskStudioWindowDesktop, TheWindowDrawsItsOwnTitleBarOnlyOnAWaylandCompositorThatDrawsNone)
{
    struct Case {
        const char* desktop;
        Facts facts;
        Decoration decoration;
        QSize minimum;
    };
    const QSize floating(1020, 660), compact(440, 360);
    // Own chrome needs a Wayland platform, of which "wayland-egl" is one too, with both flags
    // false. The minimum follows the last flag alone: i3 on X11 and sway on Wayland both get the
    // compact size, whoever draws the title bar.
    const Case cases[] = {
        {"GNOME on Wayland", {u"wayland"_s, false, false}, Decoration::ownChrome, floating},
        {"Weston", {u"wayland-egl"_s, false, false}, Decoration::ownChrome, floating},
        {"KDE Plasma on Wayland", {u"wayland"_s, true, false}, Decoration::windowManager, floating},
        {"sway", {u"wayland"_s, true, true}, Decoration::windowManager, compact},
        {"GNOME on X11", {u"xcb"_s, false, false}, Decoration::windowManager, floating},
        {"i3", {u"xcb"_s, false, true}, Decoration::windowManager, compact},
        {"no screen", {u"offscreen"_s, false, false}, Decoration::windowManager, floating},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(decoration(c.facts), c.decoration);
        EXPECT_EQ(minimumContentSize(c.facts), c.minimum);
    }
}

TEST(DiskStudioWindowDesktop, TilingDesktopsAreKnownByTheirNameOrTheirSocket)
{
    struct Case {
        QList<std::pair<QString, QString>> variables;
        bool tiles;
    };
    // XDG_CURRENT_DESKTOP is a list separated by colons. Its entries are compared whole and
    // without regard to case, so "SWAY:wlroots" counts as tiling while "swayfx-like" does not.
    const Case cases[] = {
        {{}, false},
        {{{u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s}}, false},
        {{{u"XDG_CURRENT_DESKTOP"_s, u"ubuntu:GNOME"_s}}, false},
        {{{u"XDG_CURRENT_DESKTOP"_s, u"KDE"_s}}, false},
        {{{u"XDG_CURRENT_DESKTOP"_s, u"sway"_s}}, true},
        {{{u"XDG_CURRENT_DESKTOP"_s, u"SWAY:wlroots"_s}}, true},
        {{{u"XDG_CURRENT_DESKTOP"_s, u"i3"_s}}, true},
        {{{u"XDG_CURRENT_DESKTOP"_s, u"Hyprland"_s}}, true},
        {{{u"XDG_CURRENT_DESKTOP"_s, u"swayfx-like"_s}}, false},
        {{{u"SWAYSOCK"_s, u"/run/user/1000/sway-ipc.sock"_s}}, true},
        {{{u"I3SOCK"_s, u"/run/user/1000/i3/ipc-socket"_s}}, true},
        {{{u"HYPRLAND_INSTANCE_SIGNATURE"_s, u"abc"_s}}, true},
        {{{u"SWAYSOCK"_s, QString()}}, false},
    };
    for (const Case& c : cases) {
        // A default constructed QProcessEnvironment is empty, so variables of the session that
        // runs the tests cannot leak into a row.
        QProcessEnvironment environment;
        QStringList shown;
        for (const auto& [name, value] : c.variables) {
            environment.insert(name, value);
            shown << name + u'=' + value;
        }
        SCOPED_TRACE(shown.join(u' ').toStdString());
        EXPECT_EQ(isTilingDesktop(environment), c.tiles);
    }
}

TEST(DiskStudioWindowDesktop, TheWindowOpensInsideTheWorkAreaAndItsMinimumGivesWayToASmallOne)
{
    // The studio's frames with openbox's edges: 1280 by 820 of content, a menu bar of 22, a
    // title bar of 22 and edges of 1; its minimum likewise.
    const QSize wanted(1282, 866), minimum(1022, 706);
    // An empty `workArea` stands for an unknown screen, and an empty `saved` for a first start
    // without a stored frame.
    struct Case {
        const char* what;
        QRect workArea;
        std::optional<QRect> saved;
        Placement placed;
    };
    // Without a saved frame the window is centred: (1600 - 1282) / 2 = 159 and (1000 - 866) / 2 =
    // 67. On 1366 by 768 the height is cut to 768, leaving x = 42 and y = 0. At 1024 by 600 only
    // the minimum's height gives way, since 1022 still fits.
    const Case cases[] = {
        {"1600×1000: centred, whole", {0, 0, 1600, 1000}, {}, {{159, 67, 1282, 866}, minimum}},
        {"1366×768: as tall as the screen", {0, 0, 1366, 768}, {}, {{42, 0, 1282, 768}, minimum}},
        {"1024×600: the minimum gives way",
         {0, 0, 1024, 600},
         {},
         {{0, 0, 1024, 600}, {1022, 600}}},
        {"1366×768 less a panel at the top",
         {0, 24, 1366, 744},
         {},
         {{42, 24, 1282, 744}, minimum}},
        {"a frame from a larger screen",
         {0, 0, 1366, 768},
         QRect(1800, 900, 1500, 950),
         {{0, 0, 1366, 768}, minimum}},
        {"a frame partly off the screen",
         {0, 0, 1600, 1000},
         QRect(-200, -50, 1100, 800),
         {{0, 0, 1100, 800}, minimum}},
        {"a frame below the screen's bottom",
         {0, 0, 1366, 768},
         QRect(100, 300, 1100, 720),
         {{100, 48, 1100, 720}, minimum}},
        {"a frame inside stays",
         {0, 0, 1600, 1000},
         QRect(40, 50, 1500, 900),
         {{40, 50, 1500, 900}, minimum}},
        {"a frame smaller than the minimum",
         {0, 0, 1600, 1000},
         QRect(10, 20, 500, 300),
         {{10, 20, 1022, 706}, minimum}},
        {"a second screen on the right",
         {1600, 0, 1366, 768},
         QRect(1500, 0, 1100, 720),
         {{1600, 0, 1100, 720}, minimum}},
        {"no screen known", {}, {}, {{0, 0, 1282, 866}, minimum}},
        {"no screen known, a saved frame",
         {},
         QRect(-10, -10, 900, 700),
         {{-10, -10, 900, 700}, minimum}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A saved frame is grown to the minimum (500 by 300 becomes 1022 by 706), cut to the work
        // area, and moved no further than needed: 720 high on a 768 screen, y goes from 300 to 48.
        // With no screen known it is left as it was, even below the minimum.
        const Placement placed = placement(c.workArea, c.saved, wanted, minimum);
        EXPECT_EQ(placed.frame, c.placed.frame);
        EXPECT_EQ(placed.minimumFrame, c.placed.minimumFrame);
        // An empty rectangle contains nothing, so the check applies only where a work area is
        // known.
        if (!c.workArea.isEmpty()) {
            EXPECT_TRUE(c.workArea.contains(placed.frame));
        }
    }
}

TEST(DiskStudioWindowDesktop, TheMinimumKeepsRoomWhereTheCompositorRestoresWindowsSmaller)
{
    struct Case {
        const char* desktop;
        Facts facts;
        QSize room;
    };
    const QSize laptop(1366, 768);
    // Floating Wayland desktops keep 85 percent of the work area: 1366 * 0.85 = 1161.1 and 768 *
    // 0.85 = 652.8, rounded to 1161 by 653. X11, tiling and screenless platforms get the full
    // area, and who draws the title bar makes no difference.
    const Case cases[] = {
        {"X11: the work area", {u"xcb"_s, false, false}, laptop},
        {"GNOME on Wayland", {u"wayland"_s, false, false}, {1161, 653}},
        {"KDE Plasma on Wayland", {u"wayland"_s, true, false}, {1161, 653}},
        {"sway: the tile", {u"wayland"_s, true, true}, laptop},
        {"no screen", {u"offscreen"_s, false, false}, laptop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(minimumRoom(c.facts, laptop), c.room);
    }
}

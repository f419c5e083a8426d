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
    const QSize floating(1020, 660), compact(640, 360);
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

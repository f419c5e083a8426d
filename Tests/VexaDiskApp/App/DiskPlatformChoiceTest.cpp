#include "App/DiskPlatformChoice.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(DiskPlatformChoice, WaylandFirstWhereTheSessionHasItOneLineWhereNothingCanOpenAWindow)
{
    const struct {
        const char* what;
        DiskPlatformChoice::Facts facts;
        QString platforms;
        const char* problemMentions; // nullptr: no problem
    } cases[] = {
        {"the user's platform wins", {u"xcb"_s, u"wayland-0"_s, u":0"_s, true, true}, {}, nullptr},
        {"the user's platform wins, missing plugins or not",
         {u"offscreen"_s, {}, {}, false, false},
         {},
         nullptr},
        {"Wayland session with XWayland",
         {{}, u"wayland-0"_s, u":0"_s, true, true},
         u"wayland;xcb"_s,
         nullptr},
        {"Wayland-only session", {{}, u"wayland-0"_s, {}, true, true}, u"wayland"_s, nullptr},
        {"X11 session", {{}, {}, u":0"_s, true, true}, u"xcb"_s, nullptr},
        {"Wayland session without the Wayland plugin falls back to XWayland",
         {{}, u"wayland-0"_s, u":0"_s, false, true},
         u"xcb"_s,
         nullptr},
        {"Wayland-only session without the Wayland plugin",
         {{}, u"wayland-0"_s, {}, false, true},
         {},
         "qt6-wayland"},
        {"no plugin at all", {{}, u"wayland-0"_s, u":0"_s, false, false}, {}, "qt6-qpa-plugins"},
        {"X11 without its plugin", {{}, {}, u":0"_s, true, false}, {}, "qt6-qpa-plugins"},
        {"no display", {{}, {}, {}, true, true}, {}, "WAYLAND_DISPLAY"},
        {"a blank QT_QPA_PLATFORM is none", {u"  "_s, {}, u":1"_s, true, true}, u"xcb"_s, nullptr},
    };
    for (const auto& c : cases) {
        const DiskPlatformChoice::Choice choice = DiskPlatformChoice::choose(c.facts);
        EXPECT_EQ(choice.platforms, c.platforms) << c.what;
        if (c.problemMentions) {
            EXPECT_TRUE(choice.problem.contains(QString::fromUtf8(c.problemMentions))) << c.what;
            EXPECT_FALSE(choice.problem.contains(u'\n')) << c.what << ": one line";
        } else {
            EXPECT_TRUE(choice.problem.isEmpty()) << c.what;
        }
    }
}

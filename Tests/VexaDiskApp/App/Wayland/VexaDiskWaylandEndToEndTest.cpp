// The desktop app on a Wayland desktop (sway, headless, with waybar as the tray host), as a user
// there meets it: it runs natively (no X server in the session), its tray icon registers, the
// tray's popover opens as a layer surface in the tray's corner, takes clicks and keys and goes
// away as a pop-up does, and a later launch's activation token reaches the
// compositor with the request to bring the window forward.
#include "../AccessibleControls.h"
#include "../ShownMenu.h"
#include "VexaTestSupport.h"
#include "VexaTestWayland.h"
#include "WaylandEndToEndSupport.h"

#include "Controllers/MenuBarPopover.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMargins>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <linux/input-event-codes.h>

using namespace Qt::StringLiterals;

namespace {

using namespace vexa::test::wayland;
using vexa::test::changedPixels;

// The app's mapped window titled `title`: "app_id\ttitle\tfocused" or empty.
QString windowTitled(vexa::test::WaylandDesktop& desktop, const QString& title)
{
    for (const QString& window : desktop.windows()) {
        const QStringList fields = window.split(u'\t');
        if (fields.value(0) == appId && fields.value(1) == title)
            return window;
    }
    return {};
}

QString screenshotPath(const QString& name)
{
    const QString folder = QStringLiteral(VEXA_TEST_BINARY_DIR) + u"/screenshots/wayland"_s;
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

// How sway shows the app's window titled `title` to the user: focused, marked urgent (its
// workspace's button turns red), neither, or not mapped at all.
struct Notice {
    bool mapped = false;
    bool focused = false;
    bool urgent = false;
};

Notice noticeOf(const QJsonObject& node, const QString& title)
{
    if (node.value(u"app_id"_s).toString() == appId && node.value(u"name"_s).toString() == title)
        return {true, node.value(u"focused"_s).toBool(), node.value(u"urgent"_s).toBool()};
    for (const char* key : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray())
            if (const Notice notice = noticeOf(child.toObject(), title); notice.mapped)
                return notice;
    return {};
}

// Whether sway holds the app's window titled `title` hidden in its scratchpad.
bool inScratchpad(const QJsonObject& node, const QString& title, bool scratch)
{
    scratch = scratch || (node.value(u"type"_s).toString() == u"workspace"_s &&
                          node.value(u"name"_s).toString() == u"__i3_scratch"_s);
    if (node.value(u"app_id"_s).toString() == appId && node.value(u"name"_s).toString() == title)
        return scratch;
    for (const char* key : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray())
            if (inScratchpad(child.toObject(), title, scratch))
                return true;
    return false;
}

bool inScratchpad(vexa::test::WaylandDesktop& desktop, const QString& title)
{
    return inScratchpad(QJsonDocument::fromJson(desktop.swaymsg({u"-t"_s, u"get_tree"_s})).object(),
                        title, false);
}

Notice noticeOf(vexa::test::WaylandDesktop& desktop, const QString& title)
{
    return noticeOf(QJsonDocument::fromJson(desktop.swaymsg({u"-t"_s, u"get_tree"_s})).object(),
                    title);
}

} // namespace

TEST(VexaDiskOnWayland, RunsNativelyWithItsTrayPopoverAndTakesALaterLaunchsToken)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::WaylandDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());

    // The app as a Wayland session starts it: no Qt platform named, no X display. The client's
    // side of the protocol is written out, to see what reaches the compositor.
    // The screen's middle, which the window covers, as it is before the window.
    const auto shoot = [&](const QString& path) { return desktop.screenshot(path); };
    const QPoint middle(800, 500);
    const QRgb desktopMiddle = colourNow(shoot, screenshotPath(u"window.png"_s), middle);
    QProcessEnvironment env;
    env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
    QProcess& app = desktop.start(program, {}, env);
    ASSERT_TRUE(waitFor([&] { return !windowTitled(desktop, studioTitle).isEmpty(); }))
        << "no native studio window; windows: " << desktop.windows().join(u'\n').toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    EXPECT_TRUE(screenshotOnceShown(shoot, screenshotPath(u"window.png"_s), middle, desktopMiddle))
        << "the window does not show in a screenshot";

    // The tray icon is registered with the tray host.
    const auto registeredItems = [&] {
        return QString::fromUtf8(
            desktop
                .run(u"gdbus"_s,
                     {u"call"_s, u"--session"_s, u"--dest"_s, u"org.kde.StatusNotifierWatcher"_s,
                      u"--object-path"_s, u"/StatusNotifierWatcher"_s, u"--method"_s,
                      u"org.freedesktop.DBus.Properties.Get"_s, u"org.kde.StatusNotifierWatcher"_s,
                      u"RegisteredStatusNotifierItems"_s})
                .out);
    };
    QString items;
    ASSERT_TRUE(waitFor([&] { return (items = registeredItems()).contains(u'/'); }))
        << "no tray icon registered: " << items.toStdString();
    // "service/path" (or a bare service, whose item sits at /StatusNotifierItem).
    const QRegularExpressionMatch item = QRegularExpression(u"'([^'/]+)(/[^']*)?'"_s).match(items);
    ASSERT_TRUE(item.hasMatch()) << items.toStdString();
    const QString itemService = item.captured(1);
    const QString itemPath =
        item.captured(2).isEmpty() ? u"/StatusNotifierItem"_s : item.captured(2);
    // A click as the tray host reports it, with the point on the screen.
    const auto clickTrayIcon = [&](const QPoint& at) {
        return desktop
            .run(u"gdbus"_s,
                 {u"call"_s, u"--session"_s, u"--dest"_s, itemService, u"--object-path"_s, itemPath,
                  u"--method"_s, u"org.kde.StatusNotifierItem.Activate"_s, QString::number(at.x()),
                  QString::number(at.y())})
            .ok();
    };
    const QPoint topRightTray(1580, 10);
    // The popover is a layer surface of the app's own Wayland client (sway offers the layer
    // shell); the client's requests and events are in the app's output.
    const auto protocolLog = [&] { return QString::fromUtf8(desktop.output(app)); };
    const auto layerSurfacesOpen = [&] {
        const QString log = protocolLog();
        return log.count(u"get_layer_surface("_s) -
               log.count(QRegularExpression(u"zwlr_layer_surface_v1@\\d+\\.destroy\\(\\)"_s));
    };
    // Open once the compositor has configured it and given it the keyboard: the popover then
    // hands the keyboard's later moves to the compositor (keyboard interactivity "on demand").
    const auto popoverShown = [&] { return layerSurfacesOpen() > 0; };
    const auto focusedOpenings = [&] {
        return protocolLog().count(u"set_keyboard_interactivity(2)"_s);
    };
    const auto openPopover = [&](const QPoint& at) {
        const qsizetype before = focusedOpenings();
        return clickTrayIcon(at) && waitFor(popoverShown) &&
               waitFor([&] { return focusedOpenings() > before; });
    };

    // It opens in the corner of the click (Activate at 1580, 10: the upper right one), right
    // below the panel (26 pixels).
    const QString before = screenshotPath(u"before-popover.png"_s);
    ASSERT_TRUE(desktop.screenshot(before));
    ASSERT_TRUE(openPopover(topRightTray)) << desktop.output(app).right(3000).toStdString();
    EXPECT_TRUE(protocolLog().contains(
        QRegularExpression(u"zwlr_layer_surface_v1@\\d+\\.set_anchor\\(9\\)"_s)))
        << "anchored at the top (1) and right (8) edges";
    const QRegularExpressionMatch size =
        QRegularExpression(u"zwlr_layer_surface_v1@\\d+\\.set_size\\((\\d+), (\\d+)\\)"_s)
            .match(protocolLog());
    ASSERT_TRUE(size.hasMatch());
    const QRect expected(1600 - size.captured(1).toInt(), 26, size.captured(1).toInt(),
                         size.captured(2).toInt());
    QThread::msleep(500); // drawn
    const QString shot = screenshotPath(u"popover.png"_s);
    ASSERT_TRUE(desktop.screenshot(shot));
    const QImage without(before);
    const QImage with(shot);
    ASSERT_EQ(with.size(), QSize(1600, 1000));
    EXPECT_EQ(notCoveredIn(without, with, expected), QString()) << "no popover there";
    for (const QPoint& outside : {QPoint(expected.left() - 3, expected.center().y()),
                                  QPoint(expected.center().x(), expected.bottom() + 3)})
        EXPECT_EQ(with.pixel(outside), without.pixel(outside))
            << "popover beyond its corner at " << outside.x() << "," << outside.y();

    // It has the keyboard: Escape closes it.
    EXPECT_TRUE(desktop.pressKey(KEY_ESC));
    EXPECT_TRUE(waitFor([&] { return !popoverShown(); }, 10000)) << "Escape closes it";

    // A tray in a bottom panel's left corner: the popover opens in that corner.
    if (!popoverShown()) {
        ASSERT_TRUE(openPopover(QPoint(20, 990)));
        const QRegularExpressionMatchIterator anchors =
            QRegularExpression(u"zwlr_layer_surface_v1@\\d+\\.set_anchor\\((\\d+)\\)"_s)
                .globalMatch(protocolLog());
        // The surface anchored to every edge (15) only measures the room beside the panels.
        QString lastAnchor;
        for (QRegularExpressionMatchIterator it = anchors; it.hasNext();)
            if (const QString anchor = it.next().captured(1); anchor != u"15"_s)
                lastAnchor = anchor;
        EXPECT_EQ(lastAnchor, u"6"_s) << "anchored at the bottom (2) and left (4) edges";
        QThread::msleep(500); // drawn
        EXPECT_TRUE(desktop.screenshot(screenshotPath(u"popover-bottom-left.png"_s)));
    }

    // It closes when the user clicks elsewhere (here: the studio window).
    ASSERT_TRUE(desktop.click(QPoint(800, 300)));
    EXPECT_TRUE(waitFor([&] { return !popoverShown(); }, 10000))
        << "a click elsewhere closes it: " << desktop.windows().join(u'\n').toStdString();

    // Its content takes a click: with the studio window closed, the popover's Studio button
    // (its lower right corner) brings it back, and the popover closes.
    desktop.swaymsg({u"[title=\"%1\"] kill"_s.arg(studioTitle)});
    ASSERT_TRUE(waitFor([&] { return windowTitled(desktop, studioTitle).isEmpty(); }, 10000));
    ASSERT_TRUE(openPopover(topRightTray));
    QThread::msleep(500); // drawn
    ASSERT_TRUE(desktop.click(expected.bottomRight() - QPoint(30, 24)));
    EXPECT_TRUE(waitFor([&] { return !windowTitled(desktop, studioTitle).isEmpty(); }, 15000))
        << "the Studio button did not open the window";
    EXPECT_TRUE(waitFor([&] { return !popoverShown(); }, 10000));

    // A later launch hands its launcher's token to the running app, which brings the window
    // forward with it: the token goes to the compositor's activation interface.
    QProcessEnvironment later;
    later.insert(u"XDG_ACTIVATION_TOKEN"_s, u"later-launch-token-4711"_s);
    const vexa::test::CommandResult second = desktop.run(program, {}, later);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(waitFor(
        [&] { return desktop.output(app).contains("activate(\"later-launch-token-4711\""); },
        10000))
        << "the token did not reach the compositor";
    EXPECT_TRUE(app.state() == QProcess::Running);
}

namespace {

// Whether the app's tray item is registered with waybar's tray.
bool trayItemRegistered(vexa::test::WaylandDesktop& desktop)
{
    return QString::fromUtf8(
               desktop
                   .run(u"gdbus"_s,
                        {u"call"_s, u"--session"_s, u"--dest"_s, u"org.kde.StatusNotifierWatcher"_s,
                         u"--object-path"_s, u"/StatusNotifierWatcher"_s, u"--method"_s,
                         u"org.freedesktop.DBus.Properties.Get"_s,
                         u"org.kde.StatusNotifierWatcher"_s, u"RegisteredStatusNotifierItems"_s})
                   .out)
        .contains(u'/');
}

// What the popover said of itself (its debug lines) in the app's output, for a failure's message.
QString popoverSaid(const QByteArray& output)
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(output).split(u'\n'))
        if (line.contains(u"popover"_s) && !line.contains(u"@"_s))
            lines << line;
    return lines.join(u'\n');
}

// The tray popover's layer surface as the app's protocol log (WAYLAND_DEBUG=client) tells it:
// the last one the app made, whether it is still there, and how the app placed it.
struct PopoverSurface {
    bool open = false;
    int anchor = 0; // top 1, bottom 2, left 4, right 8
    QMargins margins;
    QSize size;
};

PopoverSurface lastPopoverSurface(const QString& log)
{
    PopoverSurface popover;
    QString id;
    for (QRegularExpressionMatchIterator it =
             QRegularExpression(u"get_layer_surface\\(new id (zwlr_layer_surface_v1@\\d+), "
                                u"[^\\n]*\"vexadisk-popover\"\\)"_s)
                 .globalMatch(log);
         it.hasNext();)
        id = it.next().captured(1);
    if (id.isEmpty())
        return popover;
    // Later requests on that id, up to its destruction.
    const QString from = log.mid(log.lastIndexOf(u"new id "_s + id + u','));
    const qsizetype destroyed = from.indexOf(id + u".destroy()"_s);
    const QString requests = destroyed < 0 ? from : from.left(destroyed);
    popover.open = destroyed < 0;
    const QString escaped = QRegularExpression::escape(id);
    const QRegularExpressionMatch anchor =
        QRegularExpression(escaped + u"\\.set_anchor\\((\\d+)\\)"_s).match(requests);
    const QRegularExpressionMatch margin =
        QRegularExpression(escaped + u"\\.set_margin\\((-?\\d+), (-?\\d+), (-?\\d+), (-?\\d+)\\)"_s)
            .match(requests);
    const QRegularExpressionMatch size =
        QRegularExpression(escaped + u"\\.set_size\\((\\d+), (\\d+)\\)"_s).match(requests);
    popover.anchor = anchor.captured(1).toInt();
    popover.margins = QMargins(margin.captured(4).toInt(), margin.captured(1).toInt(),
                               margin.captured(2).toInt(), margin.captured(3).toInt());
    popover.size = QSize(size.captured(1).toInt(), size.captured(2).toInt());
    return popover;
}

} // namespace

// A user's click on the tray icon in waybar, at the top or the bottom of the screen: waybar tells
// the app the point within the icon, and the popover still opens next to the icon, at the
// panel's edge, and takes the keys there, also while the studio window is open.
TEST(VexaDiskOnWayland, TrayIconClickedInWaybarOpensThePopoverNextToItAtTheTopOrBottom)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    using PanelEdge = vexa::test::WaylandDesktop::PanelEdge;
    const int panelHeight = 26;
    for (const PanelEdge edge : {PanelEdge::top, PanelEdge::bottom}) {
        const bool top = edge == PanelEdge::top;
        SCOPED_TRACE(top ? "panel at the top" : "panel at the bottom");
        const QString name = top ? u"top"_s : u"bottom"_s;
        vexa::test::WaylandDesktop desktop(edge);
        VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
        const QRect panel(0, top ? 0 : 1000 - panelHeight, 1600, panelHeight);

        const QString empty = screenshotPath(u"waybar-%1-empty.png"_s.arg(name));
        ASSERT_TRUE(desktop.screenshot(empty));
        QProcessEnvironment env;
        env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
        // The popover says why it closes or stays open after the keyboard left it.
        env.insert(u"QT_LOGGING_RULES"_s, u"com.corvanton.vexadisk.popover.debug=true"_s);
        QProcess& app = desktop.start(program, {}, env);
        ASSERT_TRUE(waitFor([&] { return !windowTitled(desktop, studioTitle).isEmpty(); }))
            << desktop.output(app).right(3000).toStdString();
        ASSERT_TRUE(waitFor([&] { return trayItemRegistered(desktop); }));

        // The icon is where the panel now differs from the empty one.
        const QString withIcon = screenshotPath(u"waybar-%1-icon.png"_s.arg(name));
        QRect icon;
        ASSERT_TRUE(waitFor([&] {
            return desktop.screenshot(withIcon) &&
                   !(icon = changedPixels(QImage(empty), QImage(withIcon), panel)).isEmpty();
        })) << "no tray icon in the panel";
        EXPECT_GT(icon.left(), 1600 / 2) << "the tray is at the panel's right end";

        const auto protocolLog = [&] { return QString::fromUtf8(desktop.output(app)); };
        // Open once the compositor has given it the keyboard and it has handed the keyboard's
        // later moves back to the compositor (keyboard interactivity "on demand").
        const auto focusedOpenings = [&] {
            return protocolLog().count(u"set_keyboard_interactivity(2)"_s);
        };
        const auto popoverOpen = [&] { return lastPopoverSurface(protocolLog()).open; };
        const auto keyboardLeaves = [&] {
            return protocolLog().count(QRegularExpression(u"wl_keyboard@\\d+\\.leave\\("_s));
        };
        const auto clickIcon = [&] {
            const qsizetype before = focusedOpenings();
            return desktop.click(icon.center()) && waitFor(popoverOpen, 15000) &&
                   waitFor([&] { return focusedOpenings() > before; }, 15000);
        };
        // What the popover said about the keyboard leaving it, and the end of its grace.
        const auto said = [&](const QString& what) {
            return QString::fromUtf8(desktop.output(app)).count(what);
        };
        const QString graceOver = u"focus-loss grace over"_s;

        const QString before = screenshotPath(u"waybar-%1-before-popover.png"_s.arg(name));
        ASSERT_TRUE(desktop.screenshot(before));
        ASSERT_TRUE(clickIcon()) << desktop.output(app).right(3000).toStdString();

        // At the panel's edge on the icon's side, right beside the panel, over the icon.
        const PopoverSurface popover = lastPopoverSurface(protocolLog());
        EXPECT_EQ(popover.anchor, (top ? 1 : 2) | 8);
        ASSERT_FALSE(popover.size.isEmpty());
        const QRect expected(1600 - popover.margins.right() - popover.size.width(),
                             top ? panelHeight + popover.margins.top()
                                 : 1000 - panelHeight - popover.margins.bottom() -
                                       popover.size.height(),
                             popover.size.width(), popover.size.height());
        EXPECT_TRUE(expected.left() <= icon.center().x() && icon.center().x() <= expected.right())
            << "the popover (" << expected.x() << "," << expected.y() << " " << expected.width()
            << "×" << expected.height() << ") is not over the icon at " << icon.center().x();
        EXPECT_LE(top ? expected.top() - icon.bottom() : icon.top() - expected.bottom(), 10)
            << "the popover is not beside the panel";
        EXPECT_EQ(top ? popover.margins.top() : popover.margins.bottom(), 0)
            << "a gap between the panel and the popover";
        // The room the compositor leaves beside the panel, which the popover is told it may
        // take (a long drive list gives way to it).
        EXPECT_TRUE(
            QRegularExpression(u"zwlr_layer_surface_v1@\\d+\\.configure\\(\\d+, 1600, %1\\)"_s.arg(
                                   1000 - panelHeight))
                .match(protocolLog())
                .hasMatch());
        QThread::msleep(500); // drawn
        const QString shot = screenshotPath(u"waybar-%1-popover.png"_s.arg(name));
        ASSERT_TRUE(desktop.screenshot(shot));
        const QImage without(before);
        const QImage with(shot);
        EXPECT_EQ(notCoveredIn(without, with, expected), QString()) << "no popover there";

        // The pointer goes from the icon through the panel's edge into the popover, as a hand
        // does. sway gives the keyboard to any window the pointer crosses (focus_follows_mouse):
        // the popover lies flush against the panel, and it is still open and has the keys.
        const QPoint inPopover(icon.center().x(),
                               top ? expected.top() + 40 : expected.bottom() - 40);
        const qsizetype gracesBefore = said(graceOver);
        ASSERT_TRUE(desktop.moveTo(inPopover));
        ASSERT_TRUE(waitFor([&] { return said(graceOver) > gracesBefore; }, 15000));
        EXPECT_TRUE(popoverOpen()) << "the popover closed on the pointer's way into it";

        // The keys, with the studio window open behind it: Return with no button chosen does
        // nothing; Tab chooses the first button and Return or Space presses it (it opens the
        // studio and the popover closes). The button asks for the studio's token with the
        // serial of the key press that pressed it: the second Return's, not the first's.
        const qsizetype keysFrom = protocolLog().size();
        EXPECT_TRUE(desktop.pressKey(KEY_ENTER));
        EXPECT_TRUE(desktop.pressKey(KEY_TAB));
        EXPECT_TRUE(desktop.pressKey(KEY_ENTER));
        EXPECT_TRUE(waitFor([&] { return !popoverOpen(); }, 10000))
            << "Tab and Return pressed no button";
        const QString keys = protocolLog().mid(keysFrom);
        QStringList returnPresses;
        for (QRegularExpressionMatchIterator it =
                 QRegularExpression(
                     u"wl_keyboard@\\d+\\.key\\((\\d+), \\d+, %1, 1\\)"_s.arg(KEY_ENTER))
                     .globalMatch(keys);
             it.hasNext();)
            returnPresses << it.next().captured(1);
        const QRegularExpressionMatch token =
            QRegularExpression(u"xdg_activation_token_v1@\\d+\\.set_serial\\((\\d+),"_s)
                .match(keys);
        ASSERT_EQ(returnPresses.size(), 2) << keys.right(3000).toStdString();
        EXPECT_EQ(token.captured(1).toStdString(), returnPresses.last().toStdString())
            << "Return with no button chosen pressed a button (Return's serials "
            << returnPresses.join(u' ').toStdString() << ")";
        ASSERT_TRUE(clickIcon());
        QThread::msleep(300); // drawn, with the view taking the keys
        EXPECT_TRUE(desktop.pressKey(KEY_TAB));
        EXPECT_TRUE(desktop.pressKey(KEY_SPACE));
        EXPECT_TRUE(waitFor([&] { return !popoverOpen(); }, 10000))
            << "Tab and Space pressed no button";
        EXPECT_FALSE(windowTitled(desktop, studioTitle).isEmpty());
        if (!top)
            continue;

        // A way in that crosses the studio window beside the popover, where sway moves the
        // keyboard: along the panel, down past the popover's side, into it. The popover, reached
        // soon after it opened, is still open and has the keys (Escape closes it).
        const QPoint besideInThePanel(expected.left() - 30, panel.center().y());
        const qsizetype gracesBeforeCrossing = said(graceOver);
        ASSERT_TRUE(clickIcon());
        const qsizetype leftBefore = keyboardLeaves();
        ASSERT_TRUE(desktop.moveTo(besideInThePanel));
        ASSERT_TRUE(desktop.moveTo(QPoint(expected.left() - 30, expected.top() + 20)));
        ASSERT_TRUE(desktop.moveTo(QPoint(expected.left() - 30, expected.center().y())));
        ASSERT_TRUE(desktop.moveTo(expected.center()));
        EXPECT_GT(keyboardLeaves(), leftBefore) << "the pointer moved no keyboard";
        ASSERT_TRUE(waitFor([&] { return said(graceOver) > gracesBeforeCrossing; }, 15000))
            << popoverSaid(desktop.output(app)).toStdString();
        EXPECT_TRUE(popoverOpen()) << "the popover closed on the pointer's way into it";
        EXPECT_TRUE(desktop.pressKey(KEY_ESC));
        EXPECT_TRUE(waitFor([&] { return !popoverOpen(); }, 10000))
            << "the popover did not get the keyboard back";

        // A click in another application's window soon after the opening closes the popover at
        // once, and a key typed right after the click reaches the clicked window: also when the
        // hand then comes back over the popover, which would keep it open then. The hand goes
        // through the popover (sway moves the keyboard to the window as the hand gets there, and
        // says nothing of the click), or around it across the studio window (which took the
        // keyboard from the popover); the popover closes as the keyboard goes on from the studio.
        // (sway splits the screen: first the studio on the left and the other window on the
        // right, then the other way round, the studio a narrow tile under the popover.)
        const QString otherTitle = u"Other work"_s;
        QProcess& other = desktop.start(QStringLiteral(VEXA_TEST_WINDOW_PROGRAM), {otherTitle});
        ASSERT_TRUE(waitFor([&] {
            return desktop.windows().filter(otherTitle).join(QString()).contains(u"focused"_s);
        })) << desktop.windows().join(u'\n').toStdString();
        struct ClickElsewhere {
            const char* what;
            QList<QPoint> way; // the pointer's way to the click, the click at its end
            bool acrossTheStudio;
            int key;
            const char* typed;
        };
        const ClickElsewhere clicks[] = {
            {"straight to the other window", {QPoint(1200, 700)}, false, KEY_V, "typed: v"},
            {"through the popover to right below it",
             {QPoint(expected.center().x(), expected.bottom() + 24)},
             false,
             KEY_X,
             "typed: x"},
            {"through the popover to right beside it",
             {QPoint(expected.left() - 24, expected.center().y())},
             false,
             KEY_Z,
             "typed: z"},
            {"along the panel and down into the other window right beside it",
             {besideInThePanel, QPoint(expected.left() - 24, expected.top() + 20),
              QPoint(expected.left() - 24, expected.center().y())},
             false,
             KEY_Y,
             "typed: y"},
            {"across the studio window",
             {besideInThePanel, QPoint(expected.left() - 30, expected.top() + 20),
              QPoint(900, 120)},
             true,
             KEY_W,
             "typed: w"},
        };
        for (const ClickElsewhere& click : clicks) {
            SCOPED_TRACE(click.what);
            if (click.acrossTheStudio) {
                // The studio a narrow tile on the right, so that a hand gets across it soon.
                desktop.swaymsg({u"[title=\"%1\"] move left"_s.arg(otherTitle)});
                desktop.swaymsg({u"[title=\"%1\"] resize set width 60 ppt"_s.arg(otherTitle)});
            }
            ASSERT_TRUE(clickIcon());
            const qsizetype gracesBefore = said(graceOver);
            for (const QPoint& at : click.way)
                ASSERT_TRUE(desktop.moveTo(at));
            // Whether the hand got there within the popover's grace (it is slow on a busy machine).
            const bool withinTheGrace = said(graceOver) == gracesBefore;
            ASSERT_TRUE(desktop.click(click.way.last()));
            ASSERT_TRUE(desktop.pressKey(click.key));
            if (!click.acrossTheStudio)
                ASSERT_TRUE(desktop.moveTo(expected.center()));
            EXPECT_TRUE(waitFor([&] { return !popoverOpen(); }, 10000))
                << "a click in another window left the popover open";
            EXPECT_TRUE(waitFor([&] { return desktop.output(other).contains(click.typed); }, 10000))
                << "the key typed right after the click did not reach the clicked window";
            if (withinTheGrace)
                EXPECT_EQ(said(graceOver), gracesBefore)
                    << "closed only when its grace was over\n"
                    << desktop.output(app).right(3000).toStdString();
            else
                RecordProperty("closing at once", "not seen: the hand was slower than the grace");
        }
    }
}

// Started again from a terminal, a key binding or xdg-open, no launcher hands the later launch
// an activation token; the window still comes to the user's notice. sway, as it is configured
// unless the user says otherwise, marks a window that asks to be activated as urgent (or
// focuses it).
TEST(VexaDiskOnWayland, ALaterLaunchWithoutALaunchersTokenBringsTheWindowToTheUsersNotice)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::WaylandDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    QProcess& app = desktop.start(program);
    ASSERT_TRUE(waitFor([&] { return noticeOf(desktop, studioTitle).focused; }))
        << "no focused studio window; windows: " << desktop.windows().join(u'\n').toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();

    for (const LaterLaunch& launch : laterLaunchesWithoutAToken) {
        // The user is on another workspace: the window is out of sight.
        desktop.swaymsg({u"workspace"_s, u"2"_s});
        ASSERT_TRUE(waitFor([&] { return !noticeOf(desktop, studioTitle).focused; }, 10000))
            << launch.what;
        // The desktop's environment holds no token: the launch has only the row's.
        const vexa::test::CommandResult later =
            desktop.run(program, launch.arguments, launch.environment());
        EXPECT_EQ(later.exitCode, 0) << launch.what << ": " << later.err.toStdString();
        Notice notice;
        EXPECT_TRUE(waitFor(
            [&] {
                notice = noticeOf(desktop, studioTitle);
                return notice.focused || notice.urgent;
            },
            15000))
            << launch.what
            << ": the window is neither focused nor urgent (mapped: " << notice.mapped
            << ")\napp said: " << desktop.output(app).right(3000).toStdString();
        // Back to the window: sway clears the mark once the window has had the focus a moment.
        desktop.swaymsg({u"workspace"_s, u"1"_s});
        ASSERT_TRUE(waitFor(
            [&] {
                notice = noticeOf(desktop, studioTitle);
                return notice.focused && !notice.urgent;
            },
            10000))
            << launch.what;
    }
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// The user's other work in front of the studio window: the popover's buttons (a click on them)
// and the tray menu's "Open VexaDisk Studio" bring the studio to the user's notice. The popover
// asks sway for a token made from the click it took; the menu is waybar's, so the app asks for
// a token of its own there. sway, as it is configured unless the user says otherwise, marks the
// window urgent with either (or focuses it).
TEST(VexaDiskOnWayland, PopoverButtonsAndTheTrayMenuBringTheStudioFromBehindAnotherWindow)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::WaylandDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    const QRect panel(0, 0, 1600, 26);
    const QString empty = screenshotPath(u"behind-empty.png"_s);
    ASSERT_TRUE(desktop.screenshot(empty));
    QProcessEnvironment env;
    env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
    QProcess& app = desktop.start(program, {}, env);
    ASSERT_TRUE(waitFor([&] { return noticeOf(desktop, studioTitle).focused; }))
        << desktop.output(app).right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return trayItemRegistered(desktop); }));
    const QString withIcon = screenshotPath(u"behind-icon.png"_s);
    QRect icon;
    ASSERT_TRUE(waitFor([&] {
        return desktop.screenshot(withIcon) &&
               !(icon = changedPixels(QImage(empty), QImage(withIcon), panel)).isEmpty();
    })) << "no tray icon in the panel";

    // Another application's window, in front of the studio (both tabs of one container).
    const QString otherTitle = u"Other work"_s;
    const auto otherFocused = [&] {
        return desktop.windows().filter(otherTitle).join(QString()).contains(u"focused"_s);
    };
    QProcess& other = desktop.start(QStringLiteral(VEXA_TEST_WINDOW_PROGRAM), {otherTitle});
    ASSERT_TRUE(waitFor(otherFocused, 15000))
        << desktop.windows().join(u'\n').toStdString() << desktop.output(other).toStdString();
    desktop.swaymsg({u"layout"_s, u"tabbed"_s});
    const auto putOtherInFront = [&] {
        // The studio's mark, if any, goes once it has had the focus a moment.
        // After the app's own second try for a studio it did not see focused (within a second).
        QThread::msleep(1500);
        desktop.swaymsg({u"[title=\"%1\"] focus"_s.arg(studioTitle)});
        waitFor([&] { return !noticeOf(desktop, studioTitle).urgent; }, 5000);
        desktop.swaymsg({u"[title=\"%1\"] focus"_s.arg(otherTitle)});
        return waitFor([&] {
            const Notice studio = noticeOf(desktop, studioTitle);
            return otherFocused() && studio.mapped && !studio.focused && !studio.urgent;
        });
    };

    const auto protocolLog = [&] { return QString::fromUtf8(desktop.output(app)); };
    const auto popoverOpen = [&] { return lastPopoverSurface(protocolLog()).open; };
    const auto focusedOpenings = [&] {
        return protocolLog().count(u"set_keyboard_interactivity(2)"_s);
    };
    const auto clickIcon = [&] {
        const qsizetype before = focusedOpenings();
        return desktop.click(icon.center()) && waitFor(popoverOpen, 15000) &&
               waitFor([&] { return focusedOpenings() > before; }, 15000);
    };
    const auto tokensAskedWithASerial = [&] {
        return protocolLog().count(
            QRegularExpression(u"xdg_activation_token_v1@\\d+\\.set_serial\\("_s));
    };
    // The studio's requests to be activated with a token.
    const auto activationsAsked = [&] {
        return protocolLog().count(QRegularExpression(u"xdg_activation_v1@\\d+\\.activate\\("_s));
    };

    // Focused or marked urgent, as sway's configuration says (its answer goes to `answers`).
    QStringList answers;
    const auto studioNoticed = [&] {
        Notice notice;
        const bool noticed = waitFor(
            [&] {
                notice = noticeOf(desktop, studioTitle);
                return notice.focused || notice.urgent;
            },
            15000);
        answers << (!noticed ? u"neither"_s : notice.focused ? u"focused"_s : u"urgent"_s);
        return noticed;
    };
    // A hand's click on `button` of the open popover, where sway shows it once drawn.
    const auto clickInPopover = [&](const PopoverButton& button) {
        const PopoverSurface popover = lastPopoverSurface(protocolLog());
        const QRect shown(1600 - popover.margins.right() - popover.size.width(),
                          panel.bottom() + 1 + popover.margins.top(), popover.size.width(),
                          popover.size.height());
        QThread::msleep(300); // drawn
        return desktop.moveTo(button.at(shown)) && desktop.click(button.at(shown));
    };
    for (const PopoverButton& button : studioButtons) {
        SCOPED_TRACE(button.what);
        ASSERT_TRUE(putOtherInFront()) << desktop.windows().join(u'\n').toStdString();
        ASSERT_TRUE(clickIcon());
        const qsizetype tokensBefore = tokensAskedWithASerial();
        ASSERT_TRUE(clickInPopover(button));
        EXPECT_TRUE(waitFor([&] { return !popoverOpen(); }, 10000)) << "the button did nothing";
        EXPECT_TRUE(studioNoticed()) << "the studio is neither focused nor marked\n"
                                     << desktop.output(app).right(4000).toStdString();
        EXPECT_GT(tokensAskedWithASerial(), tokensBefore)
            << "no token asked for with the click's serial";
    }

    // The tray menu: waybar draws it from the app's menu on a right click on the icon, as a
    // pop-up of its panel, below the icon. A hand moves onto "Open VexaDisk Studio", the item
    // right above the last one (Quit), and clicks it; the item under the pointer is the one the
    // menu lights up.
    const QRect belowIcon(1600 - 500, panel.bottom() + 1, 500, 500);
    const auto clickOpenStudioInMenu = [&]() -> bool {
        // sway draws the pointer into the screenshots: it is on the icon in both of these.
        const QString noMenu = screenshotPath(u"behind-no-menu.png"_s);
        if (!desktop.moveTo(icon.center()) || !desktop.screenshot(noMenu) ||
            !desktop.rightClick(icon.center()))
            return false;
        const QString withMenu = screenshotPath(u"behind-menu.png"_s);
        QRect menu;
        if (!waitFor(
                [&] {
                    // Drawn: two screenshots in a row show it alike.
                    const QRect before = menu;
                    menu = desktop.screenshot(withMenu)
                               ? changedPixels(QImage(noMenu), QImage(withMenu), belowIcon)
                               : QRect();
                    return !menu.isEmpty() && menu == before;
                },
                15000)) {
            ADD_FAILURE() << "no menu below the icon";
            return false;
        }
        const QString hovered = screenshotPath(u"behind-menu-item.png"_s);
        const QRect openItem = vexa::test::itemAboveTheLast(
            menu, QImage(withMenu), [&](const QPoint& at) { return desktop.moveTo(at); },
            [&] { return desktop.screenshot(hovered) ? QImage(hovered) : QImage(); });
        if (openItem.isEmpty()) {
            ADD_FAILURE() << "no item lights up above the menu's last one";
            return false;
        }
        return desktop.click(openItem.center());
    };
    ASSERT_TRUE(putOtherInFront()) << desktop.windows().join(u'\n').toStdString();
    const qsizetype activationsBefore = activationsAsked();
    ASSERT_TRUE(clickOpenStudioInMenu());
    EXPECT_TRUE(studioNoticed()) << "the menu item did not bring the studio forward\n"
                                 << desktop.output(app).right(4000).toStdString();
    EXPECT_GT(activationsAsked(), activationsBefore) << "no activation with a token reached sway";

    // The studio moved to sway's scratchpad is hidden, and sway brings it forward for no
    // request: the popover's "Studio" and the menu's "Open VexaDisk Studio" bring it back where
    // the user is, with the keyboard (as a click on the app's notification does, through the
    // same routine).
    const auto hideInScratchpad = [&] {
        waitFor([&] { return noticeOf(desktop, studioTitle).focused; }, 5000);
        desktop.swaymsg({u"[title=\"%1\"] move scratchpad"_s.arg(studioTitle)});
        return waitFor([&] { return inScratchpad(desktop, studioTitle); }, 10000);
    };
    const auto broughtBack = [&] {
        return waitFor(
            [&] {
                return noticeOf(desktop, studioTitle).focused &&
                       !inScratchpad(desktop, studioTitle);
            },
            15000);
    };
    const PopoverButton& studioButton = studioButtons[std::size(studioButtons) - 1];
    ASSERT_TRUE(hideInScratchpad()) << desktop.windows().join(u'\n').toStdString();
    ASSERT_TRUE(clickIcon());
    ASSERT_TRUE(clickInPopover(studioButton));
    EXPECT_TRUE(broughtBack()) << "the popover's Studio left the studio in the scratchpad\n"
                               << desktop.output(app).right(4000).toStdString();
    ASSERT_TRUE(hideInScratchpad()) << desktop.windows().join(u'\n').toStdString();
    ASSERT_TRUE(clickOpenStudioInMenu());
    EXPECT_TRUE(broughtBack()) << "the menu's item left the studio in the scratchpad\n"
                               << desktop.output(app).right(4000).toStdString();

    RecordProperty("sway's answers", answers.join(u' ').toStdString());
    EXPECT_TRUE(app.state() == QProcess::Running);
}

namespace {

// The accessibility bus of the desktop's session, where the app publishes its interface (when
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set), for a test to read as a screen reader does.
std::unique_ptr<vexa::test::app::AccessibleControls>
accessibleControls(vexa::test::WaylandDesktop& desktop)
{
    const vexa::test::CommandResult address = desktop.run(
        u"gdbus"_s, {u"call"_s, u"--session"_s, u"--dest"_s, u"org.a11y.Bus"_s, u"--object-path"_s,
                     u"/org/a11y/bus"_s, u"--method"_s, u"org.a11y.Bus.GetAddress"_s});
    const QRegularExpressionMatch quoted =
        QRegularExpression(u"'([^']+)'"_s).match(QString::fromUtf8(address.out));
    return std::make_unique<vexa::test::app::AccessibleControls>(
        vexa::test::app::AccessibleControls::BusAddress{quoted.captured(1)});
}

} // namespace

// sway gives the keyboard to any window the user clicks: a click on the studio while its file
// chooser is open takes it there. The keys typed next still go to the chooser, until it closes:
// a folder's name and Return choose it, and the lock resolver shows the folder.
TEST(VexaDiskOnWayland, KeysTypedAfterAClickOnTheStudioGoToItsOpenFileChooser)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::WaylandDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    // A folder in the home, where the chooser opens.
    const QString folder = desktop.home() + u"/kasa"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcessEnvironment env;
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    QProcess& app = desktop.start(program, {}, env);
    ASSERT_TRUE(waitFor([&] { return noticeOf(desktop, studioTitle).focused; }))
        << desktop.output(app).right(3000).toStdString();
    const auto screen = accessibleControls(desktop);
    ASSERT_TRUE(screen->error().isEmpty()) << screen->error().toStdString();

    // The app's window that is neither the studio nor the popover: the chooser.
    const auto chooser = [&]() -> QString {
        for (const QString& window : desktop.windows()) {
            const QStringList fields = window.split(u'\t');
            if (fields.value(0) == appId && fields.value(1) != studioTitle &&
                fields.value(1) != popoverTitle)
                return window;
        }
        return {};
    };
    // File ▸ Inspect Folder Locks… (Ctrl+Shift+L) opens the chooser, with the keyboard (pressed
    // again until it does: the studio takes its shortcuts once its content is there).
    ASSERT_TRUE(waitFor([&] {
        return desktop.pressKeys({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_L}) &&
               waitFor([&] { return chooser().endsWith(u"focused"_s); }, 3000);
    })) << desktop.windows().join(u'\n').toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    // Drawn, with the folder listed.
    EXPECT_TRUE(waitFor([&] { return screen->names(u"VexaDisk"_s).contains(u"kasa"_s); }, 15000))
        << "no folder kasa in the chooser";
    EXPECT_TRUE(desktop.screenshot(screenshotPath(u"chooser.png"_s)));

    // A click on the studio (its sidebar, beside the floating chooser) takes the keyboard there.
    ASSERT_TRUE(desktop.click(QPoint(40, 600)));
    ASSERT_TRUE(waitFor([&] { return noticeOf(desktop, studioTitle).focused; }, 10000))
        << desktop.windows().join(u'\n').toStdString();
    ASSERT_FALSE(chooser().isEmpty()) << "the click closed the chooser";

    // The name typed there is the folder the app took: its path is in the lock resolver's field.
    for (const int key : {KEY_K, KEY_A, KEY_S, KEY_A, KEY_ENTER})
        ASSERT_TRUE(desktop.pressKey(key));
    QStringList fields;
    EXPECT_TRUE(waitFor(
        [&] {
            fields = screen->fieldTexts(u"VexaDisk"_s);
            return fields.contains(folder);
        },
        15000))
        << "the keys did not choose the folder; the fields hold: "
        << fields.join(u" | "_s).toStdString()
        << "\nwindows: " << desktop.windows().join(u'\n').toStdString();
    EXPECT_TRUE(chooser().isEmpty()) << "the chooser stayed open";
    EXPECT_TRUE(app.state() == QProcess::Running);
}

namespace {

// Where sway shows the content of the app's window titled `title` (its rect and, inside it, the
// window's own rect, without the borders sway draws); empty when it is not mapped.
QRect contentRectOf(const QJsonObject& node, const QString& title)
{
    if (node.value(u"app_id"_s).toString() == appId && node.value(u"name"_s).toString() == title) {
        const QJsonObject outer = node.value(u"rect"_s).toObject();
        const QJsonObject inner = node.value(u"window_rect"_s).toObject();
        return QRect(outer.value(u"x"_s).toInt() + inner.value(u"x"_s).toInt(),
                     outer.value(u"y"_s).toInt() + inner.value(u"y"_s).toInt(),
                     inner.value(u"width"_s).toInt(), inner.value(u"height"_s).toInt());
    }
    for (const char* key : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray())
            if (const QRect rect = contentRectOf(child.toObject(), title); !rect.isEmpty())
                return rect;
    return {};
}

} // namespace

// A tiling desktop gives the studio its tile whatever the window asks for: a third of a
// 1600-pixel screen, 600 pixels and half of it, with a drive whose name is long (a disk image's
// file). Every button the studio shows lies inside the tile, also those at its right
// edge, and a click on them reaches them: the settings gear opens the sheet, the flasher's
// button in the sidebar opens the flasher, whose buttons lie inside the tile too.
TEST(VexaDiskOnWayland, EveryButtonOfTheStudioLiesInsideANarrowTileAndTakesAClick)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    // A disk image the test attaches, its file's long name the drive's.
    QTemporaryDir images;
    const QString longName = u"Debian 12 Bookworm netinst amd64 with a long name"_s;
    vexa::test::AttachedFile image(images.path() + u'/' + longName + u".img"_s, 16);
    VEXA_REQUIRE(!image.device().isEmpty(), "no loop device for the disk image");
    vexa::test::WaylandDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    // The app publishes its interface on the accessibility bus for the test to read.
    QProcessEnvironment env;
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    QProcess& app = desktop.start(program, {}, env);
    ASSERT_TRUE(waitFor([&] { return noticeOf(desktop, studioTitle).focused; }))
        << desktop.output(app).right(3000).toStdString();
    // Another application's window beside it: the two share the screen's width.
    const QString otherTitle = u"Beside"_s;
    desktop.start(QStringLiteral(VEXA_TEST_WINDOW_PROGRAM), {otherTitle});
    ASSERT_TRUE(waitFor([&] { return !desktop.windows().filter(otherTitle).isEmpty(); }, 15000));

    const auto controls = accessibleControls(desktop);
    ASSERT_TRUE(controls->error().isEmpty()) << controls->error().toStdString();
    vexa::test::app::AccessibleControls& screen = *controls;
    const QString appName = u"VexaDisk"_s;
    const auto buttons = [&] {
        QList<vexa::test::app::AccessibleControls::Control> shown;
        for (const auto& control :
             screen.find(appName, [](const QString& name) { return !name.isEmpty(); }))
            if (control.showing && control.role == u"push button"_s)
                shown << control;
        return shown;
    };
    const auto named = [&](const QString& name) {
        for (const auto& control : buttons())
            if (control.name.startsWith(name))
                return control;
        return vexa::test::app::AccessibleControls::Control{};
    };
    ASSERT_TRUE(waitFor([&] { return !named(u"Settings"_s).name.isEmpty(); }))
        << "the app's interface is not on the accessibility bus";
    const auto tree = [&] {
        return QJsonDocument::fromJson(desktop.swaymsg({u"-t"_s, u"get_tree"_s})).object();
    };
    // The buttons, in the window's coordinates, that reach past the sides of `size` (the lists
    // scroll down: on a machine with many disks a card further down is cut by the bottom edge
    // until the list is scrolled to it).
    const auto outside = [&](QSize size) {
        QStringList names;
        for (const auto& control : buttons())
            if (control.extents.left() < 0 || control.extents.right() >= size.width())
                names << u"%1 (%2,%3 %4×%5)"_s.arg(control.name)
                             .arg(control.extents.x())
                             .arg(control.extents.y())
                             .arg(control.extents.width())
                             .arg(control.extents.height());
        return names.join(u", "_s);
    };
    const QStringList header{u"Eject All External"_s, u"Refresh Disks & SMART"_s, u"Settings"_s,
                             u"Drives & Volumes"_s, u"ISO / USB Flasher"_s};

    for (const int width : {534, 600, 800}) {
        SCOPED_TRACE(width);
        desktop.swaymsg({u"[title=\"%1\"] resize set width %2 px"_s.arg(studioTitle).arg(width)});
        QRect content;
        ASSERT_TRUE(waitFor(
            [&] {
                content = contentRectOf(tree(), studioTitle);
                return std::abs(content.width() - width) <= 8;
            },
            10000))
            << "the tile is " << content.width() << " wide";
        // Laid out anew: the gear sits at the tile's right edge and stays there.
        int gearRight = -1;
        ASSERT_TRUE(waitFor(
            [&] {
                const int before = gearRight;
                gearRight = named(u"Settings"_s).extents.right();
                return gearRight > 0 && gearRight == before;
            },
            15000));
        for (const QString& name : header)
            EXPECT_FALSE(named(name).name.isEmpty()) << name.toStdString() << " is not shown";
        // The image's card is among the disks the machine shows (further down where the
        // machine has many), and with it an Eject button named by the drive.
        const QStringList names = screen.names(appName);
        EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                [&](const QString& name) {
                                    return name.startsWith(u"Eject "_s) &&
                                           name.contains(u"Debian 12 Bookworm"_s);
                                }))
            << "no Eject button of the image: " << names.join(u" | "_s).toStdString();
        EXPECT_EQ(outside(content.size()), QString()) << "past the tile's edges";
        EXPECT_TRUE(desktop.screenshot(screenshotPath(u"tile-%1.png"_s.arg(width))));
    }

    // The clicks, in the narrowest tile (the last one asked for stays until the next).
    desktop.swaymsg({u"[title=\"%1\"] resize set width 534 px"_s.arg(studioTitle)});
    QRect content;
    ASSERT_TRUE(waitFor(
        [&] {
            content = contentRectOf(tree(), studioTitle);
            return std::abs(content.width() - 534) <= 8 &&
                   named(u"Settings"_s).extents.right() < content.width();
        },
        15000));
    const auto clickOn = [&](const QString& name) {
        const auto control = named(name);
        return !control.name.isEmpty() && desktop.moveTo(content.topLeft() + control.center()) &&
               desktop.click(content.topLeft() + control.center());
    };
    ASSERT_TRUE(clickOn(u"Settings"_s));
    EXPECT_TRUE(waitFor([&] { return !named(u"Done"_s).name.isEmpty(); }, 10000))
        << "the gear did not open the settings sheet";
    EXPECT_EQ(outside(content.size()), QString()) << "the sheet reaches past the tile";
    // Its check boxes are check boxes to a screen reader, checked or not as they show, inside
    // the tile; a click where the bus says one is turns it over, and back.
    const auto checkBox = [&] {
        for (const auto& control : screen.named(appName, u"Start in System Tray only"_s))
            if (control.showing)
                return control;
        return vexa::test::app::AccessibleControls::Control{};
    };
    ASSERT_EQ(checkBox().role.toStdString(), "check box");
    // A Wayland client knows only its place within its window: that is what the bus tells in
    // both coordinates, the sheet's controls counted from the window's corner like the others.
    for (const auto& control : {checkBox(), named(u"Done"_s)}) {
        EXPECT_TRUE(QRect(QPoint(0, 0), content.size()).contains(control.windowExtents))
            << control.name.toStdString();
        EXPECT_EQ(control.windowExtents, control.extents) << control.name.toStdString();
    }
    const bool checkedBefore = checkBox().checked;
    for (const bool checked : {!checkedBefore, checkedBefore}) {
        const QPoint at = content.topLeft() + checkBox().windowExtents.center();
        ASSERT_TRUE(desktop.moveTo(at) && desktop.click(at));
        EXPECT_TRUE(waitFor([&] { return checkBox().checked == checked; }, 10000))
            << "the check box is not " << (checked ? "checked" : "unchecked");
    }
    ASSERT_TRUE(clickOn(u"Done"_s));
    ASSERT_TRUE(waitFor([&] { return named(u"Done"_s).name.isEmpty(); }, 10000));
    ASSERT_TRUE(clickOn(u"ISO / USB Flasher"_s));
    EXPECT_TRUE(waitFor([&] { return !named(u"Choose Image"_s).name.isEmpty(); }, 10000))
        << "the sidebar's button did not open the flasher";
    EXPECT_FALSE(named(u"Flash to USB Drive"_s).name.isEmpty());
    EXPECT_EQ(outside(content.size()), QString()) << "the flasher's buttons past the tile";
    EXPECT_TRUE(desktop.screenshot(screenshotPath(u"tile-534-flasher.png"_s)));
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// The tray popover as a screen reader meets it on sway, opened from waybar's tray with a drive in
// it (a disk image the disk tool takes for a USB stick): a window of the app on the
// accessibility bus, a frame named as the app (not the empty "Offscreen" one its Qt Quick view
// renders into), with the drive's row and the buttons, each with its role and name and shown; Tab
// focuses the first button and the bus says so. sway does not tell a client where it put its
// surface (the popover's corner lies past the panel, whose height the app does not know): places
// are told within the popover (PopoverOnTheBus), inside its size and as high as a line of text
// is; a click at such a place in the popover, where sway shows it, reaches that control.
TEST(VexaDiskOnWayland, TheTrayPopoverTellsAssistiveToolsEachControlsRoleStateAndPlace)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    VEXA_REQUIRE_TEST_HOOKS();
    vexa::test::WaylandDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    // The image and the file naming it in the desktop user's home, where the disk tools the
    // app starts (as that user) find them and take the image for removable media.
    const QString imageFile = desktop.home() + u"/Kasa yedek.img"_s;
    vexa::test::AttachedFile image(imageFile, 16);
    VEXA_REQUIRE(!image.device().isEmpty(), "no loop device for the disk image");
    const QString removable = desktop.home() + u"/removable-loops"_s;
    vexa::test::writeFile(removable, QFile::encodeName(imageFile) + '\n');
    QFile::setPermissions(removable, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                         QFile::ReadOther);
    const QRect panel(0, 0, 1600, 26);
    const QString empty = screenshotPath(u"a11y-popover-empty.png"_s);
    ASSERT_TRUE(desktop.screenshot(empty));
    QProcessEnvironment env;
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
    env.insert(u"VEXA_TEST_REMOVABLE_LOOPS"_s, removable);
    QProcess& app = desktop.start(program, {}, env);
    ASSERT_TRUE(waitFor([&] { return noticeOf(desktop, studioTitle).focused; }))
        << desktop.output(app).right(3000).toStdString();
    ASSERT_TRUE(waitFor([&] { return trayItemRegistered(desktop); }));
    const QString withIcon = screenshotPath(u"a11y-popover-icon.png"_s);
    QRect icon;
    ASSERT_TRUE(waitFor([&] {
        return desktop.screenshot(withIcon) &&
               !(icon = changedPixels(QImage(empty), QImage(withIcon), panel)).isEmpty();
    })) << "no tray icon in the panel";

    const auto controls = accessibleControls(desktop);
    ASSERT_TRUE(controls->error().isEmpty()) << controls->error().toStdString();
    vexa::test::app::AccessibleControls& screen = *controls;
    const QString appName = u"VexaDisk"_s;
    const auto popover = [&] { return PopoverOnTheBus(screen, appName); };
    // The studio's drive list shows the image: the disk tools have answered.
    ASSERT_TRUE(waitFor([&] { return screen.names(appName).contains(u"Kasa yedek.img"_s); }))
        << screen.names(appName).join(u" | "_s).toStdString();

    const auto protocolLog = [&] { return QString::fromUtf8(desktop.output(app)); };
    const auto popoverOpen = [&] { return lastPopoverSurface(protocolLog()).open; };
    const auto focusedOpenings = [&] {
        return protocolLog().count(u"set_keyboard_interactivity(2)"_s);
    };
    const qsizetype openingsBefore = focusedOpenings();
    ASSERT_TRUE(desktop.click(icon.center()) && waitFor(popoverOpen, 15000) &&
                waitFor([&] { return focusedOpenings() > openingsBefore; }, 15000));
    // Where sway shows it: at the right end, right below the panel.
    const PopoverSurface surface = lastPopoverSurface(protocolLog());
    ASSERT_FALSE(surface.size.isEmpty());
    const QRect shown(1600 - surface.margins.right() - surface.size.width(),
                      panel.bottom() + 1 + surface.margins.top(), surface.size.width(),
                      surface.size.height());

    // Its controls, once the drive's row is there.
    const auto ejectButton = [&] {
        for (const QString& name : popover().buttons())
            if (name.startsWith(u"Eject "_s) && name.contains(u"Kasa yedek"_s))
                return name;
        return QString();
    };
    ASSERT_TRUE(waitFor([&] { return !ejectButton().isEmpty(); }, 15000))
        << "no row of the drive in the popover: " << popover().told().toStdString();
    EXPECT_EQ(popover()
                  .faults(surface.size,
                          {ejectButton(), u"Lock Resolver"_s, u"ISO Flasher"_s, u"Studio"_s})
                  .toStdString(),
              "");
    EXPECT_FALSE(screen.names(appName).contains(u"Offscreen"_s)) << "a window that is never shown";
    RecordProperty("the popover on the bus", popover().told().toStdString());

    // Tab focuses the first button (the drive's); the bus says which one has the focus.
    const QString firstButton = popover().buttons().value(0);
    EXPECT_EQ(popover().focusedButtons().join(u", "_s).toStdString(), "");
    ASSERT_TRUE(desktop.pressKey(KEY_TAB));
    QStringList afterTab;
    EXPECT_TRUE(waitFor(
        [&] { return (afterTab = popover().focusedButtons()) == QStringList{firstButton}; }, 10000))
        << "focused: " << afterTab.join(u", "_s).toStdString() << "; the first button is "
        << firstButton.toStdString();

    // A click where the bus says Lock Resolver is, in the popover where sway shows it, opens the
    // studio's lock resolver.
    ASSERT_FALSE(shows(screen, appName, u"Scan Locks"_s));
    const auto lockResolver = popover().shown(u"Lock Resolver"_s);
    ASSERT_TRUE(lockResolver);
    const QPoint at = shown.topLeft() + lockResolver->windowExtents.center();
    ASSERT_TRUE(desktop.moveTo(at) && desktop.click(at));
    EXPECT_TRUE(waitFor([&] { return !popoverOpen(); }, 10000)) << "the click did nothing";
    EXPECT_TRUE(waitFor([&] { return shows(screen, appName, u"Scan Locks"_s); }, 15000))
        << "the click did not reach Lock Resolver: "
        << screen.names(appName).join(u" | "_s).toStdString();
    EXPECT_TRUE(app.state() == QProcess::Running);
}

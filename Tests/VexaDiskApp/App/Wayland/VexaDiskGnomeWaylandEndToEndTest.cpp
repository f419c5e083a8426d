// The desktop app on GNOME (gnome-shell as a headless Wayland display server, its AppIndicator
// extension as the tray), as a user there meets it: it runs natively, its tray icon sits in the
// top bar, a click on it opens the tray menu and a double click the popover. GNOME has no layer
// shell, so the popover is a window that the shell places as it places every new window (under
// the top bar, from its upper left), and it goes away as a pop-up does. A later launch's
// activation token brings the window forward; a stale one, which the shell refuses, marks it.
#include "VexaTestGnome.h"
#include "VexaTestSupport.h"
#include "WaylandEndToEndSupport.h"

#include "../AccessibleControls.h"
#include "../TestVault.h"

#include "Design/Window/VexaWindowChrome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <linux/input-event-codes.h>
#include <list>
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

using namespace vexa::test::wayland;

std::optional<vexa::test::GnomeDesktop::Window> windowTitled(vexa::test::GnomeDesktop& desktop,
                                                             const QString& title)
{
    for (const auto& window : desktop.windows())
        if (window.appId == appId && window.title == title)
            return window;
    return std::nullopt;
}

QString describe(const QList<vexa::test::GnomeDesktop::Window>& windows)
{
    QStringList out;
    for (const auto& w : windows)
        out << u"%1 \"%2\" at %3,%4 %5×%6%7%8"_s.arg(w.appId, w.title)
                   .arg(w.frame.x())
                   .arg(w.frame.y())
                   .arg(w.frame.width())
                   .arg(w.frame.height())
                   .arg(w.focused ? u" focused"_s : QString())
                   .arg(w.demandsAttention ? u" demands attention"_s : QString());
    return out.join(u'\n');
}

QString screenshotPath(const QString& name)
{
    const QString folder = QStringLiteral(VEXA_TEST_BINARY_DIR) + u"/screenshots/gnome"_s;
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

// The lines of a Wayland client log (WAYLAND_DEBUG=client) that ask for or use an activation
// token, and the keyboard focus the client was told of, with their times.
QString activationRequests(const QString& log)
{
    QStringList lines;
    for (const QString& line : log.split(u'\n'))
        if (line.contains(u"xdg_activation"_s) || line.contains(u"wl_keyboard@"_s))
            lines << line;
    return lines.mid(std::max(qsizetype(0), lines.size() - 40)).join(u'\n');
}

// The app's windows (toplevels) a Wayland client log (WAYLAND_DEBUG=client) shows taken down
// while a frame callback of theirs was not answered yet, each as "wl_surface@S (wl_callback@C)".
// Qt 6.4's plugin hears a frame callback's answer on a thread of its own, and a window taken down
// meanwhile is freed under that thread: the app crashes, now and then. The log's threads write
// each message in pieces, and a piece of one may land inside another's line: every message is
// looked for anywhere in a line, and one whose arguments were torn from it is passed over.
QStringList toplevelsTakenDownMidFrame(const QString& log)
{
    static const QRegularExpression message(
        uR"((-> )?(\w+)@(\d+)\.(\w+)\((?:new id \w+@(\d+))?(?:, wl_surface@(\d+))?)"_s);
    QHash<QString, QString> surfaceOfXdg;   // xdg_surface → wl_surface
    QSet<QString> toplevels;                // wl_surfaces with a toplevel role
    QHash<QString, QStringList> unanswered; // wl_surface → its frame callbacks
    QStringList takenDown;
    for (const QString& line : log.split(u'\n')) {
        for (auto it = message.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            const bool asked = !m.captured(1).isEmpty();
            const QString kind = m.captured(2), id = m.captured(3), what = m.captured(4);
            const QString made = m.captured(5);
            if (!asked) {
                if (kind == u"wl_callback"_s && what == u"done"_s)
                    for (QStringList& callbacks : unanswered)
                        callbacks.removeAll(id);
            } else if (kind == u"xdg_wm_base"_s && what == u"get_xdg_surface"_s) {
                if (!made.isEmpty() && !m.captured(6).isEmpty())
                    surfaceOfXdg[made] = m.captured(6);
            } else if (kind == u"xdg_surface"_s && what == u"get_toplevel"_s) {
                if (surfaceOfXdg.contains(id))
                    toplevels.insert(surfaceOfXdg.value(id));
            } else if (kind == u"wl_surface"_s && what == u"frame"_s) {
                if (!made.isEmpty())
                    unanswered[id] << made;
            } else if (kind == u"wl_surface"_s && what == u"destroy"_s) {
                const QStringList callbacks = unanswered.take(id);
                if (toplevels.remove(id) && !callbacks.isEmpty())
                    takenDown << u"wl_surface@%1 (wl_callback@%2)"_s.arg(id,
                                                                         callbacks.join(u", "_s));
            }
        }
    }
    return takenDown;
}

// Whether the shell has its pointer at `point` with no button held: it has taken the moves and
// clicks sent to it up to there (and passed them on to the window under the pointer).
bool pointerSettledAt(vexa::test::GnomeDesktop& desktop, const QPoint& point)
{
    const QJsonArray pointer = desktop.eval(u"global.get_pointer()"_s).toArray();
    const int buttons = 0x1f00; // Clutter's BUTTON1_MASK … BUTTON5_MASK
    return pointer.size() == 3 && pointer.at(0).toInt() == point.x() &&
           pointer.at(1).toInt() == point.y() && (pointer.at(2).toInt() & buttons) == 0;
}

// Whether the shell shows the window titled `title` whole: mapped, its opening animation (a
// fade and a scale) over, so that a click lands where its frame says.
bool shownWhole(vexa::test::GnomeDesktop& desktop, const QString& title)
{
    return desktop
        .eval(u"global.get_window_actors().some(a => a.meta_window.get_title() === '%1'"
              u" && a.visible && a.opacity === 255 && a.scale_x === 1 && a.scale_y === 1)"_s.arg(
                  title))
        .toBool(false);
}

// `where` once it gives the same place twice in a row a tenth of a second apart (a menu that
// has slid into place); empty when it does not within `timeoutMs`.
QRect stillAt(const std::function<QRect()>& where, int timeoutMs = 10000)
{
    QRect last;
    QRect now;
    const bool still = waitFor(
        [&] {
            last = std::exchange(now, where());
            if (now.isEmpty() || now != last) {
                QThread::msleep(100);
                return false;
            }
            return true;
        },
        timeoutMs);
    return still ? now : QRect();
}

// Where a shell actor is on the screen: `find` is a script that sets `i` to the actor, or
// returns null when there is none (then the rectangle is empty).
QRect actorFrame(vexa::test::GnomeDesktop& desktop, const QString& find)
{
    const QJsonObject o = desktop
                              .eval(u"(() => { "_s + find +
                                    u" const [x, y] = i.get_transformed_position();"
                                    u" return { x, y, width: i.width, height: i.height }; })()"_s)
                              .toObject();
    return QRect(o.value(u"x"_s).toInt(), o.value(u"y"_s).toInt(), o.value(u"width"_s).toInt(),
                 o.value(u"height"_s).toInt());
}

// The app's tray icon in the top bar (the shell's AppIndicator icon for its item); empty while
// there is none.
QRect trayIconOf(vexa::test::GnomeDesktop& desktop)
{
    return actorFrame(desktop,
                      u"const entry = Object.entries(imports.ui.main.panel.statusArea).find("
                      u"([id, i]) => id.startsWith('appindicator-') && i && i.mapped"
                      u" && i.width > 0); if (!entry) return null; const i = entry[1];"_s);
}

// The open tray menu's item "Open VexaDisk Studio" on the screen; empty while there is none.
QRect openStudioItemOf(vexa::test::GnomeDesktop& desktop)
{
    return actorFrame(desktop, u"const m = imports.ui.main.panel.menuManager.activeMenu;"
                               u" if (!m || !m.isOpen) return null; const i = m._getMenuItems()"
                               u".find(i => i.label && i.label.text === 'Open VexaDisk Studio');"
                               u" if (!i) return null;"_s);
}

// Minimises the window titled `title` as the shell's minimise does; false if there is none.
bool minimizeWindow(vexa::test::GnomeDesktop& desktop, const QString& title)
{
    return desktop
        .eval(u"(() => { const w = global.get_window_actors().map(a => a.meta_window)"
              u".find(w => w.get_title() === '%1'); if (!w) return false;"
              u" w.minimize(); return true; })()"_s.arg(title))
        .toBool(false);
}

// The app's window that is neither the studio nor the popover: a file chooser.
std::optional<vexa::test::GnomeDesktop::Window> chooserOf(vexa::test::GnomeDesktop& desktop)
{
    for (const auto& window : desktop.windows())
        if (window.appId == appId && window.title != studioTitle && window.title != popoverTitle)
            return window;
    return std::nullopt;
}

// Starts the built app in `desktop` (with `extra` in its environment), its Wayland messages in
// its output (`app`), and waits until its studio window has the keyboard and its tray icon is in
// the top bar (`icon`).
::testing::AssertionResult startWithTrayIcon(vexa::test::GnomeDesktop& desktop, QProcess*& app,
                                             QRect& icon, const QProcessEnvironment& extra = {})
{
    QProcessEnvironment env = extra;
    env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
    app = &desktop.start(vexa::test::bundleProgram(u"VexaDisk"_s), {}, env);
    if (!waitFor([&] {
            const auto studio = windowTitled(desktop, studioTitle);
            return studio && studio->focused;
        }))
        return ::testing::AssertionFailure()
               << describe(desktop.windows()).toStdString()
               << "\napp said: " << desktop.output(*app).right(3000).toStdString();
    if (!waitFor([&] { return !(icon = trayIconOf(desktop)).isEmpty(); }))
        return ::testing::AssertionFailure() << "no tray icon in the top bar";
    return ::testing::AssertionSuccess();
}

// Starts the built app as startWithTrayIcon does, its interface on the accessibility bus, and
// reads that bus (`screen`).
::testing::AssertionResult
startReadable(vexa::test::GnomeDesktop& desktop, QProcess*& app, QRect& icon,
              std::unique_ptr<vexa::test::app::AccessibleControls>& screen)
{
    QProcessEnvironment env;
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    if (::testing::AssertionResult started = startWithTrayIcon(desktop, app, icon, env); !started)
        return started;
    const QString bus = accessibilityBusOf(desktop);
    if (bus.isEmpty())
        return ::testing::AssertionFailure() << "no accessibility bus";
    screen = std::make_unique<vexa::test::app::AccessibleControls>(
        vexa::test::app::AccessibleControls::BusAddress{bus});
    if (!screen->error().isEmpty())
        return ::testing::AssertionFailure() << screen->error().toStdString();
    return ::testing::AssertionSuccess();
}

// The keys (evdev codes, on the shell's US layout) that type `text`: lower-case letters,
// digits, spaces, dots and line feeds (Return); none when it holds anything else.
QList<QList<int>> keysTyping(const QByteArray& text)
{
    // Each row of the keyboard has consecutive codes.
    const struct {
        const char* keys;
        int first;
    } rows[] = {
        {"1234567890", KEY_1}, {"qwertyuiop", KEY_Q}, {"asdfghjkl", KEY_A}, {"zxcvbnm", KEY_Z}};
    QList<QList<int>> out;
    for (const char c : text) {
        int key = c == ' ' ? KEY_SPACE : c == '.' ? KEY_DOT : c == '\n' ? KEY_ENTER : 0;
        for (const auto& row : rows)
            if (const char* at = c ? std::strchr(row.keys, c) : nullptr; at && !key)
                key = row.first + int(at - row.keys);
        if (!key)
            return {};
        out << QList<int>{key};
    }
    return out;
}

// Types `count` letters one at a time, `pauseMs` apart, as a person types, into whatever has
// the keyboard; `meanwhile` runs once, after the fifth. False when the shell took none.
bool typeAtAPersonsPace(vexa::test::GnomeDesktop& desktop, int count, int pauseMs,
                        const std::function<void()>& meanwhile = {})
{
    for (int i = 0; i < count; ++i) {
        if (!desktop.typeKeys({{KEY_A + i % 9}}))
            return false;
        if (i == 4 && meanwhile)
            meanwhile();
        QThread::msleep(static_cast<unsigned long>(pauseMs));
    }
    return true;
}

// Whether the keys typed into the window of the test's window program (`other`), which has the
// keyboard, stay there while the user goes on typing for a good second and a half: longer than
// the app's later steps for a request it had last (which come within a second of it).
::testing::AssertionResult keysStayIn(vexa::test::GnomeDesktop& desktop, const QProcess& other)
{
    const auto typed = [&] { return desktop.output(other).count("typed: "); };
    // The shell's virtual keyboard in place first (the first key of a new one may go nowhere).
    if (!desktop.typeKeys({}))
        return ::testing::AssertionFailure() << "no virtual keyboard";
    QThread::msleep(300);
    const qsizetype before = typed();
    if (!typeAtAPersonsPace(desktop, 12, 125))
        return ::testing::AssertionFailure() << "the shell took no keys";
    qsizetype arrived = 0;
    if (waitFor([&] { return (arrived = typed() - before) == 12; }, 10000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << arrived << " of 12 keys reached the window typed in; "
                                         << describe(desktop.windows()).toStdString();
}

} // namespace

TEST(VexaDiskOnGnomeWayland, TrayPopoverOpensUnderTheTopBarAndALaterLaunchIsBroughtForward)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    RecordProperty("shell", desktop.version().toStdString());
    // The shell's clock (milliseconds), which its launch tokens carry.
    const auto now = [&] {
        return qint64(desktop.eval(u"global.display.get_current_time_roundtrip()"_s).toDouble());
    };
    const qint64 startedAt = now();
    ASSERT_GT(startedAt, 0);

    // The screen's middle, which the window covers, as it is before the window.
    const auto shoot = [&](const QString& path) { return desktop.screenshot(path); };
    const QPoint middle(800, 500);
    const QRgb desktopMiddle = colourNow(shoot, screenshotPath(u"window.png"_s), middle);
    QProcessEnvironment env;
    env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
    QProcess& app = desktop.start(program, {}, env);
    ASSERT_TRUE(waitFor([&] { return windowTitled(desktop, studioTitle).has_value(); }))
        << "no studio window; windows:\n"
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    EXPECT_TRUE(windowTitled(desktop, studioTitle)->wayland) << "not a native Wayland window";
    EXPECT_TRUE(screenshotOnceShown(shoot, screenshotPath(u"window.png"_s), middle, desktopMiddle))
        << "the window does not show in a screenshot";

    // The tray icon is in the top bar: the shell's AppIndicator icon for the app's item.
    QRect icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = trayIconOf(desktop)).isEmpty(); }))
        << "no tray icon in the top bar";
    const QRect workArea = desktop.workArea();
    EXPECT_LE(icon.bottom(), workArea.top()) << "the icon is in the top bar";
    EXPECT_GT(icon.center().x(), 1600 / 2) << "on its right";

    // A click opens the tray menu (the shell shows the app's menu), with the app's entries;
    // Escape closes it.
    const auto openMenuItems = [&] {
        return desktop
            .eval(u"(() => { const m = imports.ui.main.panel.menuManager.activeMenu;"
                  u" if (!m || !m.isOpen) return null;"
                  u" return m._getMenuItems().filter(i => i.label).map(i => i.label.text); })()"_s)
            .toArray();
    };
    ASSERT_TRUE(desktop.click(icon.center()));
    QJsonArray items;
    EXPECT_TRUE(waitFor([&] { return !(items = openMenuItems()).isEmpty(); }, 10000))
        << "a click on the icon shows no menu";
    EXPECT_TRUE(QJsonDocument(items).toJson().contains("VexaDisk"))
        << QJsonDocument(items).toJson().toStdString();
    EXPECT_TRUE(desktop.pressKey(KEY_ESC));
    EXPECT_TRUE(waitFor([&] { return openMenuItems().isEmpty(); }, 10000));

    // A double click activates the item: the popover opens, with the keyboard.
    const auto popover = [&] { return windowTitled(desktop, popoverTitle); };
    const auto openPopover = [&] {
        return desktop.clickAfresh(icon.center(), 2) &&
               waitFor([&] { return popover() && popover()->focused; }, 15000);
    };
    const QString before = screenshotPath(u"before-popover.png"_s);
    ASSERT_TRUE(desktop.screenshot(before));
    ASSERT_TRUE(openPopover()) << describe(desktop.windows()).toStdString()
                               << "\napp said: " << desktop.output(app).right(3000).toStdString();
    EXPECT_TRUE(openMenuItems().isEmpty()) << "the double click also left the menu open";

    // Where: GNOME places a client's new window itself (xdg-shell lets no client place its
    // toplevel). Without the user's "centre new windows" setting it tiles it into the first
    // free place from the upper left of the work area, cascading from that corner when none is
    // free; so the popover opens under the top bar, wholly on the screen, in front of the
    // studio window. A parent would only move it over the studio window, which the user may
    // well have closed.
    const QRect frame = popover()->frame;
    EXPECT_TRUE(workArea.contains(frame)) << describe(desktop.windows()).toStdString();
    EXPECT_LT(frame.top() - workArea.top(), frame.height())
        << "at the top of the screen: " << describe(desktop.windows()).toStdString();
    EXPECT_EQ(desktop.windows().last().title, popoverTitle)
        << "not in front: " << describe(desktop.windows()).toStdString();

    ASSERT_TRUE(waitFor([&] { return shownWhole(desktop, popoverTitle); }, 10000));
    const QString shot = screenshotPath(u"popover.png"_s);
    ASSERT_TRUE(desktop.screenshot(shot));
    const QImage without(before);
    const QImage with(shot);
    ASSERT_EQ(with.size(), QSize(1600, 1000));
    EXPECT_EQ(notCoveredIn(without, with, frame), QString()) << "no popover there";

    // Escape closes it.
    EXPECT_TRUE(desktop.pressKey(KEY_ESC));
    EXPECT_TRUE(waitFor([&] { return !popover(); }, 10000)) << "Escape closes it";

    // It closes when the focus goes elsewhere (here: the studio window).
    ASSERT_TRUE(openPopover()) << describe(desktop.windows()).toStdString();
    EXPECT_TRUE(desktop.focusWindow(studioTitle));
    EXPECT_TRUE(waitFor([&] { return !popover(); }, 10000))
        << "focus loss closes it: " << describe(desktop.windows()).toStdString();

    // The user's other work in front of the studio: the popover's buttons (a click on them) and
    // the tray menu's "Open VexaDisk Studio" bring the studio forward, or have it ask for the
    // user's attention.
    const QString otherTitle = u"Other work"_s;
    const auto other = [&]() -> std::optional<vexa::test::GnomeDesktop::Window> {
        for (const auto& window : desktop.windows())
            if (window.title == otherTitle)
                return window;
        return std::nullopt;
    };
    const QProcess& otherProgram =
        desktop.start(QStringLiteral(VEXA_TEST_WINDOW_PROGRAM), {otherTitle});
    ASSERT_TRUE(waitFor([&] { return other().has_value(); }, 15000))
        << describe(desktop.windows()).toStdString();
    // Right after the studio answered the last request: the user moves on to the other window,
    // and the keys typed there stay there.
    const auto putOtherInFront = [&]() -> ::testing::AssertionResult {
        // The studio's mark, if any, goes with the focus.
        desktop.focusWindow(studioTitle);
        if (!waitFor([&] {
                const auto studio = windowTitled(desktop, studioTitle);
                return studio && studio->focused && !studio->demandsAttention;
            }))
            return ::testing::AssertionFailure() << "the studio takes no focus";
        desktop.focusWindow(otherTitle);
        if (!waitFor([&] {
                const auto studio = windowTitled(desktop, studioTitle);
                return other() && other()->focused && studio && !studio->focused &&
                       !studio->demandsAttention;
            }))
            return ::testing::AssertionFailure() << "the other window takes no focus";
        return keysStayIn(desktop, otherProgram);
    };
    const auto studioNoticed = [&](QString& answer) {
        std::optional<vexa::test::GnomeDesktop::Window> studio;
        const bool noticed = waitFor(
            [&] {
                studio = windowTitled(desktop, studioTitle);
                return studio && (studio->focused || studio->demandsAttention);
            },
            15000);
        answer = !noticed ? u"neither"_s : studio->focused ? u"focused"_s : u"marked"_s;
        return noticed;
    };
    QStringList answers;
    for (const PopoverButton& button : studioButtons) {
        SCOPED_TRACE(button.what);
        ASSERT_TRUE(putOtherInFront());
        ASSERT_TRUE(openPopover()) << describe(desktop.windows()).toStdString();
        ASSERT_TRUE(waitFor([&] { return shownWhole(desktop, popoverTitle); }, 10000));
        ASSERT_TRUE(desktop.click(button.at(popover()->frame)));
        EXPECT_TRUE(waitFor([&] { return !popover(); }, 10000)) << "the button did nothing";
        QString answer;
        EXPECT_TRUE(studioNoticed(answer))
            << describe(desktop.windows()).toStdString() << "\nthe app's activation requests:\n"
            << activationRequests(desktop.output(app)).toStdString();
        answers << answer;
    }
    // The shell draws the tray's menu; a click on its item, once the menu has slid into place.
    ASSERT_TRUE(putOtherInFront());
    ASSERT_TRUE(desktop.clickAfresh(icon.center()));
    const QRect openItem = stillAt([&] { return openStudioItemOf(desktop); });
    ASSERT_FALSE(openItem.isEmpty()) << "no Open VexaDisk Studio in the tray menu";
    ASSERT_TRUE(desktop.click(openItem.center()));
    QString answer;
    EXPECT_TRUE(studioNoticed(answer))
        << describe(desktop.windows()).toStdString() << "\nthe app's activation requests:\n"
        << activationRequests(desktop.output(app)).toStdString();
    answers << answer;
    RecordProperty("GNOME's answers", answers.join(u' ').toStdString());

    // A later launch with a token the shell handed out (as it does when it starts an app, and
    // as the tray does before it activates an item) brings the minimized window forward.
    const auto minimizeStudio = [&] { return minimizeWindow(desktop, studioTitle); };
    // The shell's token for a launch the user started at `time` (the shell's clock).
    const auto shellToken = [&](qint64 time) {
        return desktop
            .eval(u"(() => { const Gio = imports.gi.Gio;"
                  u" const context = global.create_app_launch_context(%1, -1);"
                  u" const info = Gio.AppInfo.create_from_commandline('vexadisk', 'VexaDisk',"
                  u" Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION);"
                  u" return context.get_startup_notify_id(info, []); })()"_s.arg(time))
            .toString();
    };
    const auto launchWithToken = [&](const QString& token) {
        QProcessEnvironment later;
        later.insert(u"XDG_ACTIVATION_TOKEN"_s, token);
        return desktop.run(program, {}, later);
    };
    ASSERT_TRUE(minimizeStudio());
    ASSERT_TRUE(waitFor([&] {
        return windowTitled(desktop, studioTitle) && !windowTitled(desktop, studioTitle)->focused;
    }));
    const QString token = shellToken(now());
    ASSERT_FALSE(token.isEmpty());
    const vexa::test::CommandResult second = launchWithToken(token);
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(waitFor(
        [&] {
            return windowTitled(desktop, studioTitle) &&
                   windowTitled(desktop, studioTitle)->focused;
        },
        15000))
        << "the later launch did not bring the window forward: "
        << describe(desktop.windows()).toStdString();

    // A launch the user started before the clicks and keys that came since: the shell may
    // refuse to let it take the focus from what the user did meanwhile, and then the window asks
    // for the user's attention instead. Which of the two the shell does rests on its own clock
    // and how busy it is; either way the window shows itself and nothing is left hidden.
    ASSERT_TRUE(minimizeStudio());
    ASSERT_TRUE(waitFor([&] {
        return windowTitled(desktop, studioTitle) && !windowTitled(desktop, studioTitle)->focused;
    }));
    const QString stale = shellToken(startedAt);
    ASSERT_FALSE(stale.isEmpty());
    const vexa::test::CommandResult third = launchWithToken(stale);
    EXPECT_EQ(third.exitCode, 0) << third.err.toStdString();
    std::optional<vexa::test::GnomeDesktop::Window> shown;
    const bool answered = waitFor(
        [&] {
            shown = windowTitled(desktop, studioTitle);
            return shown && (shown->demandsAttention || shown->focused);
        },
        15000);
    EXPECT_TRUE(answered) << describe(desktop.windows()).toStdString()
                          << "\nthe app's activation requests:\n"
                          << activationRequests(desktop.output(app)).toStdString();
    if (answered)
        RecordProperty("stale launch", shown->focused ? "focused" : "marked");
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// GNOME draws no title bar for a Wayland client: the studio window draws its own, with the
// window buttons at the left of its menu bar. A user moves the window by dragging that bar,
// resizes it at its edges, zooms, minimises, and closes it to the tray with the buttons.
TEST(VexaDiskOnGnomeWayland, StudioWindowDrawsATitleBarThatMovesResizesAndClosesIt)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    const auto shoot = [&](const QString& path) { return desktop.screenshot(path); };
    const QPoint middle(800, 500);
    const QRgb desktopMiddle = colourNow(shoot, screenshotPath(u"title-bar.png"_s), middle);
    QProcess& app = desktop.start(program);
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    ASSERT_TRUE(waitFor([&] { return studio() && studio()->focused; }))
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    ASSERT_TRUE(
        screenshotOnceShown(shoot, screenshotPath(u"title-bar.png"_s), middle, desktopMiddle));
    const QRect opened = studio()->frame;
    EXPECT_GE(opened.width(), 1020) << "GNOME lets windows float: the full minimum holds";
    // The shell's pointer comes into being with the first move: the window is told of it a
    // moment later, and a press before that would not reach it.
    ASSERT_TRUE(desktop.moveTo(opened.bottomRight() + QPoint(20, 20)));
    ASSERT_TRUE(waitFor(
        [&] { return pointerSettledAt(desktop, opened.bottomRight() + QPoint(20, 20)); }, 10000));

    // The window's own buttons, where the window draws them: close in its red while the window
    // is active, light grey while not (the shell's keyboard focus reaches it with the first key).
    using Button = VexaWindowChrome::Button;
    const auto buttonAt = [&](Button button) {
        return studio()->frame.topLeft() +
               VexaWindowChrome::buttonFrame(button, VexaUnifiedTitlebarMode::fullHeightSidebar)
                   .center();
    };
    const QRgb close =
        QImage(screenshotPath(u"title-bar.png"_s)).pixel(buttonAt(Button::close) + QPoint(2, 0));
    EXPECT_GT(qRed(close), 200) << "no close button drawn: " << std::hex << close;

    // A drag on the title area (the menu bar right of its menus) moves the window: the shell
    // takes the move once the pointer leaves the press point, and follows the pointer.
    const QPoint title(opened.right() - 200, opened.top() + 12);
    ASSERT_TRUE(desktop.press(title));
    ASSERT_TRUE(desktop.moveTo(title + QPoint(6, 3)));
    waitFor([&] { return desktop.isGrabbing(); }, 5000);
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE(desktop.moveTo(title + QPoint(6 + 30 * step, 3 + 15 * step)));
    ASSERT_TRUE(desktop.release());
    EXPECT_TRUE(waitFor(
        [&] {
            const QPoint moved = studio()->frame.topLeft() - opened.topLeft();
            return moved.x() >= 90 && moved.y() >= 45;
        },
        10000))
        << "the window did not follow the drag: " << describe(desktop.windows()).toStdString();
    EXPECT_EQ(studio()->frame.size(), opened.size()) << "moved, not resized";

    // A drag on the right edge resizes it.
    const QRect beforeResize = studio()->frame;
    const QPoint edge(beforeResize.right() - 1, beforeResize.center().y());
    ASSERT_TRUE(desktop.press(edge));
    waitFor([&] { return desktop.isGrabbing(); }, 5000);
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE(desktop.moveTo(edge + QPoint(-25 * step, 0)));
    ASSERT_TRUE(desktop.release());
    EXPECT_TRUE(waitFor([&] { return studio()->frame.width() < beforeResize.width() - 50; }, 10000))
        << "the edge did not resize: " << describe(desktop.windows()).toStdString();

    // Zoom fills the work area and restores; minimise hides it in the shell.
    const QRect workArea = desktop.workArea();
    const QRect beforeZoom = studio()->frame;
    ASSERT_TRUE(desktop.click(buttonAt(Button::zoom)));
    EXPECT_TRUE(waitFor([&] { return studio()->frame == workArea; }, 10000))
        << describe(desktop.windows()).toStdString();
    ASSERT_TRUE(desktop.click(buttonAt(Button::zoom)));
    // Zoomed again, it leaves the maximised state (its former place back).
    EXPECT_TRUE(waitFor([&] { return studio()->frame.topLeft() == beforeZoom.topLeft(); }, 10000))
        << describe(desktop.windows()).toStdString();
    const auto minimized = [&] {
        return desktop
            .eval(u"global.get_window_actors().map(a => a.meta_window)"
                  u".some(w => w.get_title() === '%1' && w.minimized)"_s.arg(studioTitle))
            .toBool(false);
    };
    ASSERT_TRUE(desktop.click(buttonAt(Button::miniaturize)));
    EXPECT_TRUE(waitFor(minimized, 10000));
    ASSERT_TRUE(desktop.focusWindow(studioTitle));
    ASSERT_TRUE(waitFor([&] { return !minimized() && studio() && studio()->focused; }, 10000));

    // Close takes the window away; the app goes on in the tray.
    ASSERT_TRUE(desktop.click(buttonAt(Button::close)));
    EXPECT_TRUE(waitFor([&] { return !studio(); }, 10000))
        << describe(desktop.windows()).toStdString();
    EXPECT_TRUE(app.state() == QProcess::Running) << "closing the window quit the app";
}

// The studio behind the user's other work, or minimised: each way to ask for it (a button of the
// popover, the tray menu's "Open VexaDisk Studio", starting the app again from a terminal)
// brings it forward with the keyboard, at the first request and at the next one alike (the
// shell shows a window's call for attention only when it is new: a mark alone would be
// silence from the second request on).
TEST(VexaDiskOnGnomeWayland, EveryRouteBringsTheStudioForwardWithTheFocusEveryTime)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    QProcess* started = nullptr;
    QRect icon;
    ASSERT_TRUE(startWithTrayIcon(desktop, started, icon));
    QProcess& app = *started;
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    const QString otherTitle = u"Other work"_s;
    const QProcess& otherProgram =
        desktop.start(QStringLiteral(VEXA_TEST_WINDOW_PROGRAM), {otherTitle});
    ASSERT_TRUE(waitFor([&] {
        for (const auto& window : desktop.windows())
            if (window.title == otherTitle && window.focused)
                return true;
        return false;
    })) << describe(desktop.windows()).toStdString();

    enum class Away { covered, minimised };
    enum class Route { popoverButton, trayMenu, relaunch };
    // Right after the studio came forward for the last request: the user minimises it, or moves
    // on to the other window, where the keys typed stay.
    const auto putAway = [&](Away away) -> ::testing::AssertionResult {
        if (away == Away::minimised)
            return minimizeWindow(desktop, studioTitle) &&
                           waitFor([&] { return studio() && !studio()->focused; })
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << "the studio stays";
        if (!desktop.focusWindow(otherTitle) ||
            !waitFor([&] { return studio() && !studio()->focused; }))
            return ::testing::AssertionFailure() << "the other window takes no focus";
        return keysStayIn(desktop, otherProgram);
    };
    const auto popover = [&] { return windowTitled(desktop, popoverTitle); };
    int buttons = 0;
    const auto ask = [&](Route route) -> QString {
        switch (route) {
        case Route::popoverButton: {
            // A double click on the icon opens the popover; a click on one of its buttons.
            if (!desktop.clickAfresh(icon.center(), 2) ||
                !waitFor([&] { return popover() && popover()->focused; }, 15000))
                return u"no popover with the keyboard: "_s + describe(desktop.windows()) +
                       u"\nthe app's activation requests:\n"_s +
                       activationRequests(desktop.output(app));
            if (!waitFor([&] { return shownWhole(desktop, popoverTitle); }, 10000))
                return u"the popover is not shown whole"_s;
            const PopoverButton& button = studioButtons[buttons++ % std::size(studioButtons)];
            if (!desktop.click(button.at(popover()->frame)))
                return u"no click"_s;
            return QString();
        }
        case Route::trayMenu: {
            // A click on the icon opens the menu; a click on its item once it has slid in.
            if (!desktop.clickAfresh(icon.center()))
                return u"no click"_s;
            const QRect item = stillAt([&] { return openStudioItemOf(desktop); });
            if (item.isEmpty())
                return u"no Open VexaDisk Studio in the tray menu"_s;
            if (!desktop.click(item.center()))
                return u"no click on the menu item"_s;
            return QString();
        }
        case Route::relaunch: {
            // From a terminal: no launcher hands the later launch a token.
            const vexa::test::CommandResult later = desktop.run(program);
            return later.exitCode == 0 ? QString() : u"the later launch failed: "_s + later.err;
        }
        }
        return QString();
    };
    const struct {
        const char* what;
        Away away;
    } aways[] = {{"covered", Away::covered}, {"minimised", Away::minimised}};
    const struct {
        const char* what;
        Route route;
    } routes[] = {{"popover button", Route::popoverButton},
                  {"tray menu", Route::trayMenu},
                  {"relaunch", Route::relaunch}};
    for (const auto& away : aways) {
        for (const auto& route : routes) {
            for (const char* request : {"first request", "second request"}) {
                SCOPED_TRACE(std::string(away.what) + ", " + route.what + ", " + request);
                ASSERT_TRUE(putAway(away.away));
                const QString failed = ask(route.route);
                ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
                EXPECT_TRUE(waitFor([&] { return studio() && studio()->focused; }, 15000))
                    << describe(desktop.windows()).toStdString()
                    << "\nthe app's activation requests:\n"
                    << activationRequests(desktop.output(app)).toStdString();
                EXPECT_TRUE(waitFor([&] { return !popover(); }, 10000)) << "the popover stays";
            }
        }
    }
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// A laptop's screen: the studio, maximised and restored again (by GNOME at its first showing,
// as it does with a window nearly as large as the screen, or by the user), lies inside the
// work area: GNOME restores a maximised window at most at nine tenths of the work area a side,
// which the window's minimum must not exceed.
TEST(VexaDiskOnGnomeWayland, TheRestoredStudioLiesInsideTheWorkAreaOfALaptopsScreen)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop(QSize(1366, 768));
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    QProcess& app = desktop.start(program);
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    ASSERT_TRUE(waitFor([&] { return studio() && studio()->focused; }))
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    const QRect workArea = desktop.workArea();
    const auto maximised = [&] {
        return desktop
            .eval(
                u"global.get_window_actors().map(a => a.meta_window)"
                u".some(w => w.get_title() === '%1' && w.get_maximized() !== 0)"_s.arg(studioTitle))
            .toBool(false);
    };
    const auto setMaximised = [&](bool on) {
        return desktop
            .eval(u"(() => { const w = global.get_window_actors().map(a => a.meta_window)"
                  u".find(w => w.get_title() === '%1'); if (!w) return false;"
                  u" const both = imports.gi.Meta.MaximizeFlags.BOTH;"
                  u" if (%2) w.maximize(both); else w.unmaximize(both); return true; })()"_s.arg(
                      studioTitle, on ? u"true"_s : u"false"_s))
            .toBool(false);
    };
    QStringList frames;
    for (int round = 0; round < 2; ++round) {
        if (!maximised()) {
            ASSERT_TRUE(setMaximised(true));
            ASSERT_TRUE(waitFor(maximised, 10000));
        }
        // As a person's click would, the restore comes once the maximised window is drawn: a
        // restore before the app answered the maximise races it (the app then draws its
        // maximised size into the restored window, on a busy machine).
        const auto drawnMaximised = [&] { return studio() && studio()->frame == workArea; };
        bool drawn = waitFor(drawnMaximised, 10000);
        if (!drawn && round == 0) {
            // GNOME maximises the window as it first maps it; on a busy machine the toolkit
            // now and then keeps drawing its first size into it. Asked again, it is drawn.
            RecordProperty("first showing", describe(desktop.windows()).toStdString());
            ASSERT_TRUE(setMaximised(false));
            ASSERT_TRUE(waitFor([&] { return !maximised(); }, 10000));
            ASSERT_TRUE(setMaximised(true));
            drawn = waitFor(drawnMaximised, 10000);
        }
        ASSERT_TRUE(drawn) << "round " << round << ": "
                           << describe(desktop.windows()).toStdString();
        ASSERT_TRUE(setMaximised(false));
        ASSERT_TRUE(waitFor([&] { return !maximised(); }, 10000));
        std::optional<vexa::test::GnomeDesktop::Window> shown;
        EXPECT_TRUE(
            waitFor([&] { return (shown = studio()) && workArea.contains(shown->frame); }, 10000))
            << describe(desktop.windows()).toStdString() << "\nwork area " << workArea.x() << ","
            << workArea.y() << " " << workArea.width() << "×" << workArea.height();
        if (shown)
            frames << u"%1,%2 %3×%4"_s.arg(shown->frame.x())
                          .arg(shown->frame.y())
                          .arg(shown->frame.width())
                          .arg(shown->frame.height());
    }
    RecordProperty("restored frames", frames.join(u"; "_s).toStdString());
}

// On a laptop's screen, where GNOME's top bar takes its share of the height, the tray popover with
// a dozen drives (disk images the disk tool takes for USB sticks) is kept to the free area below
// the top bar, where the shell places it, and lies wholly on the screen; its drive list scrolls.
// GNOME tells a window nothing of its top bar: the app asks the shell with a window of its own
// that it never shows, maximised from the start (the shell's first configure has the size of that
// area), and takes it away at once.
TEST(VexaDiskOnGnomeWayland, TheTrayPopoverKeepsToTheFreeAreaBelowTheTopBarOfALaptopsScreen)
{
    VEXA_REQUIRE(QFileInfo(vexa::test::bundleProgram(u"VexaDisk"_s)).isExecutable(),
                 "VexaDisk is not built");
    VEXA_REQUIRE_TEST_HOOKS();
    const QSize screen(1366, 768);
    vexa::test::GnomeDesktop desktop(screen);
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    // The images and the file naming them in the desktop user's home, where the disk tools the
    // app starts (as that user) find them.
    std::list<vexa::test::AttachedFile> images;
    QByteArray imageNames;
    for (int i = 1; i <= 12; ++i) {
        const QString file = desktop.home() + u"/Yedek %1.img"_s.arg(i);
        VEXA_REQUIRE(!images.emplace_back(file, 16).device().isEmpty(),
                     "no loop device for a disk image");
        imageNames += QFile::encodeName(file) + '\n';
    }
    const QString removable = desktop.home() + u"/removable-loops"_s;
    vexa::test::writeFile(removable, imageNames);
    QFile::setPermissions(removable, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                         QFile::ReadOther);
    QProcessEnvironment env;
    env.insert(u"VEXA_TEST_REMOVABLE_LOOPS"_s, removable);
    QProcess* started = nullptr;
    QRect icon;
    ASSERT_TRUE(startWithTrayIcon(desktop, started, icon, env));
    QProcess& app = *started;
    const QRect workArea = desktop.workArea();
    ASSERT_EQ(workArea.bottom(), screen.height() - 1);
    ASSERT_GT(workArea.top(), 0) << "no top bar";

    // A double click on the icon opens it, with the keyboard (the shell's keyboard comes into
    // being with its first key: one typed first in the studio).
    ASSERT_TRUE(desktop.pressKey(KEY_LEFTSHIFT));
    const auto popover = [&] { return windowTitled(desktop, popoverTitle); };
    ASSERT_TRUE(desktop.clickAfresh(icon.center(), 2) &&
                waitFor([&] { return popover() && popover()->focused; }, 15000))
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();

    // The window that asked: maximised before its first commit, configured by the shell to the
    // free area's size, then destroyed, and never given a buffer (no window of the app but the
    // studio and the popover is on the screen).
    const auto answer = [&] {
        const QString log = QString::fromUtf8(desktop.output(app));
        const QRegularExpressionMatch asked =
            QRegularExpression(u"xdg_toplevel@(\\d+)\\.set_maximized\\(\\)"_s).match(log);
        if (!asked.hasMatch())
            return std::pair(QSize(), false);
        const QString id = QRegularExpression::escape(u"xdg_toplevel@"_s + asked.captured(1));
        const QRegularExpressionMatch configured =
            QRegularExpression(id + u"\\.configure\\((\\d+), (\\d+), "_s)
                .match(log, asked.capturedEnd());
        const QSize size = configured.hasMatch() ? QSize(configured.captured(1).toInt(),
                                                         configured.captured(2).toInt())
                                                 : QSize();
        const bool destroyed =
            configured.hasMatch() && QRegularExpression(id + u"\\.destroy\\(\\)"_s)
                                         .match(log, configured.capturedEnd())
                                         .hasMatch();
        return std::pair(size, destroyed);
    };
    std::pair<QSize, bool> told;
    EXPECT_TRUE(waitFor([&] { return (told = answer()).second; }, 10000))
        << "the window that asks for the free area did not go: "
        << desktop.output(app).right(3000).toStdString();
    EXPECT_EQ(told.first, workArea.size())
        << "the shell's answer " << told.first.width() << "×" << told.first.height()
        << ", its work area " << workArea.width() << "×" << workArea.height();
    RecordProperty("the shell's answer",
                   u"%1×%2"_s.arg(told.first.width()).arg(told.first.height()).toStdString());
    QStringList appWindows;
    for (const auto& window : desktop.windows())
        if (window.appId == appId || window.title.isEmpty())
            appWindows << window.title;
    appWindows.sort();
    EXPECT_EQ(appWindows, QStringList({popoverTitle, studioTitle}))
        << describe(desktop.windows()).toStdString();

    // The popover, once it lists the drives (it is then taller than half the screen), lies
    // wholly in that area: no taller, its bottom edge on the screen.
    ASSERT_TRUE(waitFor([&] { return shownWhole(desktop, popoverTitle); }, 10000));
    ASSERT_TRUE(waitFor(
        [&] { return popover() && popover()->frame.height() > screen.height() / 2; }, 30000))
        << "the drives are not listed: " << describe(desktop.windows()).toStdString();
    const QRect frame = stillAt([&] { return popover() ? popover()->frame : QRect(); });
    ASSERT_FALSE(frame.isEmpty()) << describe(desktop.windows()).toStdString();
    RecordProperty("the popover", describe({*popover()}).toStdString());
    EXPECT_LE(frame.height(), workArea.height());
    EXPECT_TRUE(workArea.contains(frame)) << describe(desktop.windows()).toStdString();
    EXPECT_LT(frame.bottom(), screen.height());
    EXPECT_TRUE(desktop.pressKey(KEY_ESC));
    EXPECT_TRUE(waitFor([&] { return !popover(); }, 10000)) << "Escape closes it";
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// Started again from a terminal or xdg-open, no launcher hands the later launch an activation
// token; the minimized window still comes forward, or asks for the user's attention.
TEST(VexaDiskOnGnomeWayland, ALaterLaunchWithoutALaunchersTokenBringsTheWindowForwardOrMarksIt)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    QProcess& app = desktop.start(program);
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    ASSERT_TRUE(waitFor([&] { return studio() && studio()->focused; }))
        << "no focused studio window; windows:\n"
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();

    for (const LaterLaunch& launch : laterLaunchesWithoutAToken) {
        // In front and unmarked (a mark left by the launch before goes with the focus), then
        // minimized.
        ASSERT_TRUE(desktop.focusWindow(studioTitle)) << launch.what;
        ASSERT_TRUE(waitFor([&] {
            return studio() && studio()->focused && !studio()->demandsAttention;
        })) << launch.what
            << ": " << describe(desktop.windows()).toStdString();
        ASSERT_TRUE(minimizeWindow(desktop, studioTitle)) << launch.what;
        ASSERT_TRUE(waitFor([&] { return studio() && !studio()->focused; })) << launch.what;
        // The desktop's environment holds no token: the launch has only the row's.
        const vexa::test::CommandResult later =
            desktop.run(program, launch.arguments, launch.environment());
        EXPECT_EQ(later.exitCode, 0) << launch.what << ": " << later.err.toStdString();
        EXPECT_TRUE(waitFor(
            [&] { return studio() && (studio()->focused || studio()->demandsAttention); }, 15000))
            << launch.what << ": " << describe(desktop.windows()).toStdString()
            << "\napp said: " << desktop.output(app).right(3000).toStdString();
    }
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// Started with files (a file manager's Open With, a terminal), the app shows its studio with
// them once: the window its launch maps is the one the files open in, never mapped anew for
// them (which would take the keyboard a second time).
TEST(VexaDiskOnGnomeWayland, FilesOpenedAtLaunchOpenInTheStudioTheLaunchShows)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    for (const QString& name : {u"one"_s, u"two"_s})
        ASSERT_TRUE(QDir().mkpath(desktop.home() + u"/"_s + name));
    ASSERT_TRUE(desktop
                    .eval(u"global._vexaMapped = []; global.display.connect('window-created',"
                          u" (d, w) => global._vexaMapped.push(w)); true"_s)
                    .toBool(false));
    QProcess& app =
        desktop.start(program, {desktop.home() + u"/one"_s, desktop.home() + u"/two"_s});
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    ASSERT_TRUE(waitFor([&] { return studio() && studio()->focused; }))
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    // A window mapped anew comes right after the first one; the files are scanned by then.
    QThread::msleep(2000);
    EXPECT_EQ(desktop
                  .eval(u"global._vexaMapped.filter(w => w.get_title() === '%1').length"_s.arg(
                      studioTitle))
                  .toInt(-1),
              1)
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    EXPECT_TRUE(studio() && studio()->focused) << describe(desktop.windows()).toStdString();
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// Commands from elsewhere (URLs of the app's scheme, as a link or a script hands them over) and
// files a script hands to a later launch (`VexaDisk a.img b.img`, no launcher's token) while the
// user types in another window, the studio behind that window or minimised: the studio asks for
// the user's attention, and every key reaches the window typed in.
TEST(VexaDiskOnGnomeWayland, ACommandFromElsewhereMarksTheStudioAndLeavesTheKeyboardWhereItIs)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    QProcess& app = desktop.start(program);
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    ASSERT_TRUE(waitFor([&] { return studio() && studio()->focused; }))
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    const QStringList images{desktop.home() + u"/a.img"_s, desktop.home() + u"/b.img"_s};
    for (const QString& image : images)
        vexa::test::writeFile(image, QByteArray(64 * 1024, 'x'));
    const QString otherTitle = u"Other work"_s;
    const QProcess& other = desktop.start(QStringLiteral(VEXA_TEST_WINDOW_PROGRAM), {otherTitle});
    const auto otherFocused = [&] {
        for (const auto& window : desktop.windows())
            if (window.title == otherTitle)
                return window.focused;
        return false;
    };
    const auto keysInOther = [&] { return desktop.output(other).count("typed: "); };
    ASSERT_TRUE(waitFor(otherFocused)) << describe(desktop.windows()).toStdString();
    // The shell's virtual keyboard in place (the first key of a new one may go nowhere).
    ASSERT_TRUE(desktop.typeKeys({{KEY_A}}));
    QThread::msleep(300);
    ASSERT_TRUE(desktop.typeKeys({{KEY_A}}));
    ASSERT_TRUE(waitFor([&] { return keysInOther() >= 1; }, 10000));

    enum class Studio { covered, minimised, closed };
    const struct {
        const char* what;
        QStringList arguments;
        Studio studio;
    } cases[] = {
        {"a URL, the studio covered", {u"vexadisk://vaults"_s}, Studio::covered},
        {"a URL, the studio minimised", {u"vexadisk://vaults"_s}, Studio::minimised},
        {"two images, the studio covered", images, Studio::covered},
        {"two images, the studio minimised", images, Studio::minimised},
        {"two images, the app in the tray", images, Studio::closed},
    };
    QStringList keptInTheTray;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Unmarked (a mark goes with the focus), then behind the other window, minimised or
        // closed.
        ASSERT_TRUE(desktop.focusWindow(studioTitle));
        ASSERT_TRUE(waitFor([&] {
            return studio() && studio()->focused && !studio()->demandsAttention;
        })) << describe(desktop.windows()).toStdString();
        if (c.studio == Studio::minimised)
            ASSERT_TRUE(minimizeWindow(desktop, studioTitle));
        if (c.studio == Studio::closed) {
            ASSERT_TRUE(desktop
                            .eval(u"global.get_window_actors().map(a => a.meta_window)"
                                  u".filter(w => w.get_title() === '%1')"
                                  u".forEach(w => w.delete(global.get_current_time())); true"_s.arg(
                                      studioTitle))
                            .toBool(false));
            ASSERT_TRUE(waitFor([&] { return !studio(); }, 10000));
        }
        ASSERT_TRUE(desktop.focusWindow(otherTitle));
        ASSERT_TRUE(waitFor(otherFocused)) << describe(desktop.windows()).toStdString();

        // 110 keys as a person types them; the request comes while they are typed.
        const qsizetype before = keysInOther();
        QProcess* request = nullptr;
        ASSERT_TRUE(typeAtAPersonsPace(desktop, 110, 40,
                                       [&] { request = &desktop.start(program, c.arguments); }));
        ASSERT_TRUE(request && request->waitForFinished(30000));
        EXPECT_EQ(request->exitCode(), 0) << desktop.output(*request).toStdString();
        if (c.studio == Studio::closed) {
            // GNOME gives the keyboard to a window it maps, as it decides: what it did is noted.
            EXPECT_TRUE(waitFor([&] { return studio().has_value(); }, 15000))
                << describe(desktop.windows()).toStdString();
            QThread::msleep(1000);
            keptInTheTray << u"%1 of 110 keys"_s.arg(keysInOther() - before);
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return studio() && studio()->demandsAttention; }, 15000))
            << describe(desktop.windows()).toStdString()
            << "\napp said: " << desktop.output(app).right(3000).toStdString();
        EXPECT_TRUE(waitFor([&] { return keysInOther() - before == 110; }, 10000))
            << keysInOther() - before << " of 110 keys reached the window typed in";
        // Another command after it, handed over and taken in turn: the keyboard stays.
        const vexa::test::CommandResult next = desktop.run(program, {u"vexadisk://refresh"_s});
        EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
        EXPECT_TRUE(keysStayIn(desktop, other));
        EXPECT_TRUE(otherFocused()) << describe(desktop.windows()).toStdString();
        EXPECT_TRUE(studio() && !studio()->focused) << describe(desktop.windows()).toStdString();
    }
    RecordProperty("keys kept in the window typed in, the studio mapped from the tray",
                   keptInTheTray.join(u"; "_s).toStdString());
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// GNOME draws no title bar for a Wayland client: the studio draws its own, and so do the app's
// dialogs (the file choosers of the flasher, the vaults and the lock resolver), whose close
// button closes them, without OpenGL in the app (Qt's own frames would need it). The chooser
// opens over the studio, and a click on the studio while it is open leaves the keys with the
// chooser.
TEST(VexaDiskOnGnomeWayland, FileChooserHasATitleBarWithACloseButtonAndOpensOverTheStudio)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    // A folder in the home, where the chooser opens.
    ASSERT_TRUE(QDir().mkpath(desktop.home() + u"/kasa"_s));
    QProcess& app = desktop.start(program);
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    ASSERT_TRUE(waitFor([&] { return studio() && studio()->focused; }))
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    const auto chooser = [&] { return chooserOf(desktop); };
    // A menu item's shortcut opens a chooser, with the keyboard (pressed again until it does:
    // the studio takes its shortcuts once its content is there).
    const auto openChooser = [&](const QList<int>& shortcut) {
        return waitFor([&] {
            return desktop.pressKeys(shortcut) &&
                   waitFor([&] { return chooser() && chooser()->focused; }, 3000);
        });
    };
    // Over the studio: in front of it, centred on it, clear of its window buttons.
    const auto checkOverTheStudio = [&](const QString& name) {
        ASSERT_TRUE(
            waitFor([&] { return chooser() && shownWhole(desktop, chooser()->title); }, 10000));
        EXPECT_TRUE(desktop.screenshot(screenshotPath(name + u".png"_s)));
        const QRect frame = chooser()->frame;
        const QRect studioFrame = studio()->frame;
        RecordProperty(name.toStdString(),
                       u"%1,%2 %3×%4 over the studio at %5,%6 %7×%8"_s.arg(frame.x())
                           .arg(frame.y())
                           .arg(frame.width())
                           .arg(frame.height())
                           .arg(studioFrame.x())
                           .arg(studioFrame.y())
                           .arg(studioFrame.width())
                           .arg(studioFrame.height())
                           .toStdString());
        EXPECT_EQ(desktop.windows().last().title, chooser()->title)
            << describe(desktop.windows()).toStdString();
        EXPECT_TRUE(studioFrame.contains(frame)) << describe(desktop.windows()).toStdString();
        EXPECT_LE(std::abs(frame.center().x() - studioFrame.center().x()), 2)
            << describe(desktop.windows()).toStdString();
        using Button = VexaWindowChrome::Button;
        for (const Button button : {Button::close, Button::miniaturize, Button::zoom})
            EXPECT_FALSE(frame.intersects(
                VexaWindowChrome::buttonFrame(button, VexaUnifiedTitlebarMode::fullHeightSidebar)
                    .translated(studioFrame.topLeft())))
                << "over the studio's window buttons: "
                << describe(desktop.windows()).toStdString();
    };

    // File ▸ Inspect Folder Locks… (Ctrl+Shift+L): the lock resolver's chooser.
    ASSERT_TRUE(openChooser({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_L}))
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    checkOverTheStudio(u"chooser-locks"_s);
    QFile maps(u"/proc/%1/maps"_s.arg(app.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libEGL_mesa")) << "OpenGL loaded for the chooser's frame";
    // A click on the studio leaves the keys with the chooser: a folder's name and Return choose
    // it.
    const QRect studioFrame = studio()->frame;
    const QPoint onTheStudio(studioFrame.left() + 40, studioFrame.bottom() - 40);
    ASSERT_TRUE(desktop.click(onTheStudio));
    ASSERT_TRUE(waitFor([&] { return pointerSettledAt(desktop, onTheStudio); }, 10000))
        << "the shell did not take the click";
    ASSERT_TRUE(chooser().has_value()) << "the click closed the chooser";
    for (const int key : {KEY_K, KEY_A, KEY_S, KEY_A, KEY_ENTER})
        ASSERT_TRUE(desktop.pressKey(key));
    EXPECT_TRUE(waitFor([&] { return !chooser(); }, 10000))
        << "the keys did not reach the chooser: " << describe(desktop.windows()).toStdString();

    // File ▸ Open ISO / IMG to Flash… (Ctrl+O): the flasher's chooser. The title bar's close
    // button (where the studio's is) closes it.
    ASSERT_TRUE(desktop.focusWindow(studioTitle));
    ASSERT_TRUE(waitFor([&] { return studio() && studio()->focused && !chooser(); }, 10000));
    ASSERT_TRUE(openChooser({KEY_LEFTCTRL, KEY_O})) << describe(desktop.windows()).toStdString();
    checkOverTheStudio(u"chooser-flasher"_s);
    ASSERT_TRUE(desktop.moveTo(chooser()->frame.center()));
    ASSERT_TRUE(
        waitFor([&] { return pointerSettledAt(desktop, chooser()->frame.center()); }, 10000))
        << "the shell did not move the pointer into the chooser";
    ASSERT_TRUE(
        desktop.click(chooser()->frame.topLeft() +
                      VexaWindowChrome::buttonFrame(VexaWindowChrome::Button::close,
                                                    VexaUnifiedTitlebarMode::fullHeightSidebar)
                          .center()));
    EXPECT_TRUE(waitFor([&] { return !chooser(); }, 10000))
        << "no close button: " << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// The studio has the keyboard, and the user double-clicks the tray icon: the popover opens with
// the keyboard, at every opening, so that Escape closes it.
TEST(VexaDiskOnGnomeWayland, ThePopoverOpensWithTheKeyboardAtEveryOpening)
{
    VEXA_REQUIRE(QFileInfo(vexa::test::bundleProgram(u"VexaDisk"_s)).isExecutable(),
                 "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    QProcess* started = nullptr;
    QRect icon;
    ASSERT_TRUE(startWithTrayIcon(desktop, started, icon));
    QProcess& app = *started;
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    const auto popover = [&] { return windowTitled(desktop, popoverTitle); };

    int withTheKeyboard = 0;
    const int openings = 10;
    for (int opening = 1; opening <= openings; ++opening) {
        SCOPED_TRACE(opening);
        // The user clicks into the studio (on its sidebar's free part) and types there (the
        // shell's keyboard comes into being with its first key: a key typed later reaches it).
        const QPoint inStudio(studio()->frame.left() + 100, studio()->frame.bottom() - 200);
        ASSERT_TRUE(desktop.click(inStudio));
        ASSERT_TRUE(waitFor([&] { return pointerSettledAt(desktop, inStudio); }, 10000));
        ASSERT_TRUE(desktop.pressKey(KEY_LEFTSHIFT));
        ASSERT_TRUE(waitFor([&] { return studio() && studio()->focused && !popover(); }, 10000))
            << describe(desktop.windows()).toStdString();
        // A double click, sent as one (as a quick hand makes it) or as two clicks each sent on
        // its own (a slower hand, for which the shell opens the tray menu at the first click).
        if (opening % 2)
            ASSERT_TRUE(desktop.click(icon.center(), 2));
        else
            ASSERT_TRUE(desktop.click(icon.center()) && desktop.click(icon.center()));
        ASSERT_TRUE(waitFor([&] { return popover().has_value(); }, 15000))
            << "no popover: " << describe(desktop.windows()).toStdString()
            << "\napp said: " << desktop.output(app).right(6000).toStdString();
        const bool focused = waitFor([&] { return popover() && popover()->focused; }, 5000);
        EXPECT_TRUE(focused) << describe(desktop.windows()).toStdString()
                             << "\nthe app's keyboard and activation:\n"
                             << activationRequests(desktop.output(app)).toStdString();
        withTheKeyboard += focused ? 1 : 0;
        ASSERT_TRUE(desktop.pressKey(KEY_ESC));
        if (!waitFor([&] { return !popover(); }, 10000)) {
            ADD_FAILURE() << "Escape did not close it: "
                          << describe(desktop.windows()).toStdString() << "\nthe shell: "
                          << QJsonDocument::fromVariant(
                                 desktop
                                     .eval(u"(() => { const s = global.stage;"
                                           u" return { keyFocus: String(s.key_focus),"
                                           u" grab: String(s.get_grab_actor()),"
                                           u" menu: String(imports.ui.main.panel.menuManager"
                                           u".activeMenu), focus: String(global.display"
                                           u".focus_window && global.display.focus_window"
                                           u".get_title()) }; })()"_s)
                                     .toVariant())
                                 .toJson(QJsonDocument::Compact)
                                 .toStdString()
                          << "\nthe app's keyboard and activation:\n"
                          << activationRequests(desktop.output(app)).toStdString();
            // Closed as the shell's close button would, for the next opening.
            desktop.eval(u"global.get_window_actors().map(a => a.meta_window)"
                         u".filter(w => w.get_title() === '%1')"
                         u".forEach(w => w.delete(global.get_current_time()))"_s.arg(popoverTitle));
            ASSERT_TRUE(waitFor([&] { return !popover(); }, 10000));
        }
    }
    RecordProperty("openings with the keyboard", withTheKeyboard);
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// Vaults ▸ Mount…, then the vault's name, Return, the passphrase and Return all at once, as a
// typing tool sends them (or a person while the app is busy a moment): every key of the
// passphrase reaches the sheet that asks for it, in order, and the vault opens at each try.
TEST(VexaDiskOnGnomeWayland, APassphraseTypedWithTheChoiceOfTheVaultReachesTheSheetWhole)
{
    VEXA_REQUIRE(QFileInfo(vexa::test::bundleProgram(u"VexaDisk"_s)).isExecutable(),
                 "VexaDisk is not built");
    VEXA_REQUIRE(QFileInfo(vexa::test::app::cryptsetup).isExecutable(), "needs cryptsetup");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    // The vault in the home, where the chooser opens.
    const QByteArray passphrase = "right passphrase 7";
    const QString vault = desktop.home() + u"/kasa.img"_s;
    ASSERT_TRUE(vexa::test::app::makeVault(vault, passphrase));
    ASSERT_TRUE(vexa::test::run(u"/bin/chown"_s, {u"nobody"_s, vault}).ok());
    // A bundle whose image tool notes the passphrase it is handed, one line per attach, and
    // attaches nothing.
    const QString bundle = desktop.home() + u"/VexaDisk.app"_s;
    ASSERT_TRUE(vexa::test::run(u"/bin/cp"_s, {u"-a"_s, vexa::test::bundleDir(), bundle}).ok());
    const QString handed = desktop.home() + u"/handed"_s;
    const QString tool =
        vexa::test::writeScript(bundle + u"/Contents/Helpers/hdiutil"_s,
                                "printf '%s\\n' \"$(cat)\" >> '" + handed.toUtf8() + "'\n");
    ASSERT_TRUE(vexa::test::run(u"/bin/chmod"_s, {u"755"_s, tool}).ok());
    QProcessEnvironment env;
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
    QProcess& app = desktop.start(bundle + u"/Contents/MacOS/VexaDisk"_s, {}, env);
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    ASSERT_TRUE(waitFor([&] { return studio() && studio()->focused; }))
        << describe(desktop.windows()).toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    const auto chooser = [&] { return chooserOf(desktop); };

    // The studio's controls, where the accessibility bus says they are.
    const QString bus = accessibilityBusOf(desktop);
    ASSERT_FALSE(bus.isEmpty()) << "no accessibility bus";
    vexa::test::app::AccessibleControls screen(
        vexa::test::app::AccessibleControls::BusAddress{bus});
    ASSERT_TRUE(screen.error().isEmpty()) << screen.error().toStdString();
    // Where the shell shows the studio, and there where the bus says the control is within it
    // (the studio that opens at start, whose place the app does not choose).
    const auto placeOf = [&](const QString& name) {
        for (const auto& control : screen.named(u"VexaDisk"_s, name))
            if (control.showing && studio())
                return studio()->frame.topLeft() + control.windowExtents.center();
        return QPoint();
    };
    // Disks ▸ Encrypted Vaults & Images (Ctrl+5), pressed until the screen shows its button.
    QPoint mount;
    ASSERT_TRUE(waitFor([&] {
        return desktop.pressKeys({KEY_LEFTCTRL, KEY_5}) &&
               waitFor([&] { return !(mount = placeOf(u"Mount IMG / ISO / Vault…"_s)).isNull(); },
                       3000);
    })) << "no vaults screen";

    const QList<QList<int>> burst = keysTyping("kasa.img\n" + passphrase + "\n");
    ASSERT_FALSE(burst.isEmpty());

    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // Clicked until the chooser has the keyboard: the button does nothing while the refresh
        // after the last mount runs.
        ASSERT_TRUE(studio()->frame.contains(mount)) << describe(desktop.windows()).toStdString();
        ASSERT_TRUE(desktop.moveTo(mount));
        ASSERT_TRUE(waitFor([&] { return pointerSettledAt(desktop, mount); }, 10000));
        ASSERT_TRUE(waitFor([&] {
            return desktop.click(mount) &&
                   waitFor([&] { return chooser() && chooser()->focused; }, 5000);
        })) << "no file chooser at "
            << mount.x() << "," << mount.y() << " in " << describe(desktop.windows()).toStdString();
        const qsizetype mounts = vexa::test::readFile(handed).count('\n');
        ASSERT_TRUE(desktop.typeKeys(burst));
        const bool opened =
            waitFor([&] { return vexa::test::readFile(handed).count('\n') > mounts; }, 30000);
        if (!opened)
            app.waitForFinished(100); // its end, if it ended, is known by now
        EXPECT_TRUE(opened) << "the vault did not open: "
                            << describe(desktop.windows()).toStdString() << "\nthe app: "
                            << (app.state() == QProcess::Running
                                    ? "running as " + std::to_string(app.processId())
                                : app.exitStatus() == QProcess::CrashExit
                                    ? "killed by signal " + std::to_string(app.exitCode())
                                    : "ended with " + std::to_string(app.exitCode()))
                            << "\nthe app's keyboard:\n"
                            << activationRequests(desktop.output(app)).toStdString();
        if (!opened) {
            // What the studio showed, and what the app was told of its keyboard.
            desktop.screenshot(screenshotPath(u"vault-%1.png"_s.arg(attempt)));
            vexa::test::writeFile(screenshotPath(u"vault-%1.log"_s.arg(attempt)),
                                  desktop.output(app));
            vexa::test::writeFile(screenshotPath(u"vault-%1-shell.log"_s.arg(attempt)),
                                  desktop.shellOutput());
            // The sheet (or the chooser) goes, for the next try.
            desktop.pressKey(KEY_ESC);
            waitFor([&] { return !chooser() && studio() && studio()->focused; }, 10000);
            desktop.pressKey(KEY_ESC);
        }
    }
    QStringList lines = QString::fromUtf8(vexa::test::readFile(handed)).split(u'\n');
    lines.removeAll(QString());
    EXPECT_EQ(lines, QStringList(3, QString::fromUtf8(passphrase)));
    EXPECT_TRUE(app.state() == QProcess::Running);
    // Each time, the chooser went only once the compositor had shown its last frame.
    const QStringList midFrame = toplevelsTakenDownMidFrame(QString::fromUtf8(desktop.output(app)));
    EXPECT_TRUE(midFrame.isEmpty())
        << "taken down mid-frame: " << midFrame.join(u"; "_s).toStdString();
}

// The tray popover as a screen reader meets it on GNOME, where it is a window the shell places
// itself: on the accessibility bus with its buttons, each with its role and name and shown, Tab
// focusing the first one. The shell does not tell the app where it put the window: places are
// told within the popover (PopoverOnTheBus), and a click at such a place in the popover, where
// the shell shows it, reaches that control.
TEST(VexaDiskOnGnomeWayland, TheTrayPopoverTellsAssistiveToolsEachControlsRoleStateAndPlace)
{
    VEXA_REQUIRE(QFileInfo(vexa::test::bundleProgram(u"VexaDisk"_s)).isExecutable(),
                 "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    QProcess* started = nullptr;
    QRect icon;
    std::unique_ptr<vexa::test::app::AccessibleControls> readable;
    ASSERT_TRUE(startReadable(desktop, started, icon, readable));
    QProcess& app = *started;
    vexa::test::app::AccessibleControls& screen = *readable;
    const QString appName = u"VexaDisk"_s;
    const auto onTheBus = [&] { return PopoverOnTheBus(screen, appName); };

    // A double click on the icon opens it, with the keyboard (the shell's keyboard comes into
    // being with its first key: one typed first in the studio).
    ASSERT_TRUE(desktop.pressKey(KEY_LEFTSHIFT));
    const auto popover = [&] { return windowTitled(desktop, popoverTitle); };
    ASSERT_TRUE(desktop.clickAfresh(icon.center(), 2) &&
                waitFor([&] { return popover() && popover()->focused; }, 15000))
        << describe(desktop.windows()).toStdString();
    ASSERT_TRUE(waitFor([&] { return shownWhole(desktop, popoverTitle); }, 10000));
    const QRect frame = popover()->frame;
    const QStringList buttons{u"Lock Resolver"_s, u"ISO Flasher"_s, u"Studio"_s};
    ASSERT_TRUE(waitFor([&] { return onTheBus().shown(u"Studio"_s).has_value(); }, 15000))
        << "the popover shows no buttons on the bus: " << onTheBus().told().toStdString();
    EXPECT_EQ(onTheBus().faults(frame.size(), buttons).toStdString(), "");
    EXPECT_FALSE(screen.names(appName).contains(u"Offscreen"_s)) << "a window that is never shown";
    RecordProperty("the popover on the bus", onTheBus().told().toStdString());

    // Tab focuses the first button; the bus says which one has the focus.
    const QString firstButton = onTheBus().buttons().value(0);
    EXPECT_EQ(onTheBus().focusedButtons().join(u", "_s).toStdString(), "");
    ASSERT_TRUE(desktop.pressKey(KEY_TAB));
    QStringList afterTab;
    EXPECT_TRUE(waitFor(
        [&] { return (afterTab = onTheBus().focusedButtons()) == QStringList{firstButton}; },
        10000))
        << "focused: " << afterTab.join(u", "_s).toStdString() << "; the first button is "
        << firstButton.toStdString();

    // A click where the bus says Lock Resolver is, in the popover where the shell shows it,
    // opens the studio's lock resolver.
    ASSERT_FALSE(shows(screen, appName, u"Scan Locks"_s));
    const auto lockResolver = onTheBus().shown(u"Lock Resolver"_s);
    ASSERT_TRUE(lockResolver);
    const QPoint at = frame.topLeft() + lockResolver->windowExtents.center();
    ASSERT_TRUE(desktop.moveTo(at));
    ASSERT_TRUE(waitFor([&] { return pointerSettledAt(desktop, at); }, 10000));
    ASSERT_TRUE(desktop.click(at));
    EXPECT_TRUE(waitFor([&] { return !popover(); }, 10000)) << "the click did nothing";
    EXPECT_TRUE(waitFor([&] { return shows(screen, appName, u"Scan Locks"_s); }, 15000))
        << "the click did not reach Lock Resolver: "
        << screen.names(appName).join(u" | "_s).toStdString();
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// File ▸ Open ISO / IMG to Flash… (Ctrl+O) and a name typed at once behind it, as a typing tool
// sends them (or a quick hand while the app builds the chooser): the keys that come for the
// studio while the chooser opens reach the chooser's name field, each once and in order, at
// every opening.
TEST(VexaDiskOnGnomeWayland, KeysTypedWithTheShortcutThatOpensTheFlashersChooserReachItsNameField)
{
    VEXA_REQUIRE(QFileInfo(vexa::test::bundleProgram(u"VexaDisk"_s)).isExecutable(),
                 "VexaDisk is not built");
    vexa::test::GnomeDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());
    QProcess* started = nullptr;
    QRect icon;
    std::unique_ptr<vexa::test::app::AccessibleControls> readable;
    ASSERT_TRUE(startReadable(desktop, started, icon, readable));
    QProcess& app = *started;
    vexa::test::app::AccessibleControls& screen = *readable;
    const auto studio = [&] { return windowTitled(desktop, studioTitle); };
    const auto chooser = [&] { return chooserOf(desktop); };
    const auto closeChooser = [&] {
        return desktop.pressKey(KEY_ESC) &&
               waitFor([&] { return !chooser() && studio() && studio()->focused; }, 10000);
    };
    // The studio takes its shortcuts once its content is there: pressed until the chooser
    // opens, and closed again.
    ASSERT_TRUE(waitFor([&] {
        return desktop.pressKeys({KEY_LEFTCTRL, KEY_O}) &&
               waitFor([&] { return chooser() && chooser()->focused; }, 3000);
    })) << describe(desktop.windows()).toStdString();
    ASSERT_TRUE(closeChooser()) << describe(desktop.windows()).toStdString();

    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_TRUE(desktop.typeKeys({{KEY_LEFTCTRL, KEY_O}, {KEY_K}, {KEY_A}, {KEY_S}, {KEY_A}}));
        ASSERT_TRUE(waitFor([&] { return chooser() && chooser()->focused; }, 10000))
            << describe(desktop.windows()).toStdString();
        QStringList fields;
        EXPECT_TRUE(waitFor(
            [&] { return (fields = screen.fieldTexts(u"VexaDisk"_s)).contains(u"kasa"_s); }, 10000))
            << "the fields hold: " << fields.join(u" | "_s).toStdString()
            << "\nthe app's keyboard:\n"
            << activationRequests(desktop.output(app)).toStdString();
        ASSERT_TRUE(closeChooser()) << describe(desktop.windows()).toStdString();
    }
    EXPECT_TRUE(app.state() == QProcess::Running);
}

// The desktop app on a Wayland desktop (sway, headless, with waybar as the tray host), as a user
// there meets it: it runs natively (no X server in the session), its tray icon registers, the
// tray's popover goes away as a pop-up does, and a later launch's activation token reaches the
// compositor with the request to bring the window forward.
#include "VexaTestSupport.h"
#include "VexaTestWayland.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString appId = u"com.corvanton.vexadisk"_s;
const QString studioTitle = u"VexaDisk — by CorvantOn"_s;
const QString popoverTitle = u"VexaDisk"_s;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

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

} // namespace

TEST(VexaDiskOnWayland, RunsNativelyWithItsTrayPopoverAndTakesALaterLaunchsToken)
{
    const QString program = vexa::test::bundleProgram(u"VexaDisk"_s);
    VEXA_REQUIRE(QFileInfo(program).isExecutable(), "VexaDisk is not built");
    vexa::test::WaylandDesktop desktop;
    VEXA_REQUIRE(desktop.isValid(), desktop.error().toStdString());

    // The app as a Wayland session starts it: no Qt platform named, no X display. The client's
    // side of the protocol is written out, to see what reaches the compositor.
    QProcessEnvironment env;
    env.insert(u"WAYLAND_DEBUG"_s, u"client"_s);
    QProcess& app = desktop.start(program, {}, env);
    ASSERT_TRUE(waitFor([&] { return !windowTitled(desktop, studioTitle).isEmpty(); }))
        << "no native studio window; windows: " << desktop.windows().join(u'\n').toStdString()
        << "\napp said: " << desktop.output(app).right(3000).toStdString();
    EXPECT_TRUE(desktop.screenshot(screenshotPath(u"window.png"_s)));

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
    const auto clickTrayIcon = [&] {
        return desktop
            .run(u"gdbus"_s,
                 {u"call"_s, u"--session"_s, u"--dest"_s, itemService, u"--object-path"_s, itemPath,
                  u"--method"_s, u"org.kde.StatusNotifierItem.Activate"_s, u"1580"_s, u"10"_s})
            .ok();
    };
    const auto popoverShown = [&] { return !windowTitled(desktop, popoverTitle).isEmpty(); };
    const auto popoverFocused = [&] {
        return windowTitled(desktop, popoverTitle).endsWith(u"focused"_s);
    };

    // The popover opens with the focus, and Escape closes it.
    ASSERT_TRUE(clickTrayIcon());
    ASSERT_TRUE(waitFor(popoverFocused)) << desktop.windows().join(u'\n').toStdString();
    QThread::msleep(500); // drawn
    EXPECT_TRUE(desktop.screenshot(screenshotPath(u"popover.png"_s)));
    const bool haveKeys = !QStandardPaths::findExecutable(u"wtype"_s).isEmpty();
    if (haveKeys) {
        EXPECT_TRUE(desktop.run(u"wtype"_s, {u"-k"_s, u"Escape"_s}).ok());
        EXPECT_TRUE(waitFor([&] { return !popoverShown(); }, 10000)) << "Escape closes it";
    }

    // It closes when the focus goes elsewhere (here: the studio window).
    if (!popoverShown()) {
        ASSERT_TRUE(clickTrayIcon());
        ASSERT_TRUE(waitFor(popoverFocused));
    }
    desktop.swaymsg({u"[title=\"%1\"] focus"_s.arg(studioTitle)});
    EXPECT_TRUE(waitFor([&] { return !popoverShown(); }, 10000))
        << "focus loss closes it: " << desktop.windows().join(u'\n').toStdString();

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

/*
 * Exercises the delegate that names the application, logs its launch and brings its main window
 * forward, from pure decisions up to real windows and a session bus. The first tests feed tables
 * to static functions that pick the name, sort window flags and choose the way to raise a window.
 * The later ones show, minimise and hide real windows, wait for activation, and use ReopenCounter
 * to tell whether a reopen went to a window or was passed to the host as a notification. Window
 * creation order matters in these, since the delegate takes the first suitable window.
 */
#include "Design/Window/VexaAppActivationDelegate.h"

#include "Utilities/VexaAppLogger.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaNotificationCenter.h"
#include "VexaTestEnv.h"
#include "WindowTestSupport.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QQuickWidget>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <memory>

using namespace Qt::StringLiterals;
using vexa::test::processEventsUntil;
using Delegate = VexaAppActivationDelegate;

namespace {

// Counts the reopen notifications posted while it lives.
struct ReopenCounter {
    // Handed to the notification center as the observer's context. A QObject member also makes the
    // counter impossible to copy, which matters because the handler below holds `this`.
    QObject context;
    int count = 0;
    ReopenCounter()
    {
        VexaNotificationCenter::shared().observe(
            Delegate::reopenStudioWindowNotification, &context,
            [this](const QVariant& object, const QVariantMap& info) {
                // The notification is a bare signal: the host gets neither an object nor extra
                // information with it.
                EXPECT_FALSE(object.isValid());
                EXPECT_TRUE(info.isEmpty());
                ++count;
            });
    }
};

// Makes the application before the widget, since a QWidget cannot be built without one. The window
// comes back unshown, so each test picks its first state, and the flags default to an ordinary
// top-level window.
std::unique_ptr<QWidget> makeWindow(Qt::WindowFlags flags = Qt::Window)
{
    vexa::test::windowTestApplication();
    auto window = std::make_unique<QWidget>(nullptr, flags);
    window->resize(300, 200);
    return window;
}

} // namespace

TEST(VexaAppActivationDelegate, ApplicationNameComesFromTheBundleThenTheProcess)
{
    QTemporaryDir dir;
    // Each call writes its own <name>.app folder below the temporary directory, so the bundles
    // cannot overwrite each other's property list.
    const auto bundle = [&](const QString& name, const QString& dict) {
        const QString path = dir.filePath(name + u".app"_s);
        vexa::test::writeFile(path + u"/Contents/Info.plist"_s,
                              vexa::test::xmlPlist(u"<dict>"_s + dict + u"</dict>"_s));
        return VexaBundle(path);
    };
    struct Case {
        const char* name;
        VexaBundle bundle;
        QString expected;
    } cases[] = {
        {"display name first",
         bundle(u"A"_s, u"<key>CFBundleDisplayName</key><string>Vexa Memory</string>"
                        "<key>CFBundleName</key><string>VexaMemory</string>"_s),
         u"Vexa Memory"_s},
        {"bundle name next",
         bundle(u"B"_s, u"<key>CFBundleName</key><string>VexaMemory</string>"_s), u"VexaMemory"_s},
        {"an empty display name is used as it is",
         bundle(u"C"_s, u"<key>CFBundleDisplayName</key><string></string>"
                        "<key>CFBundleName</key><string>VexaMemory</string>"_s),
         u""_s},
        {"a display name that is no string is skipped",
         bundle(u"D"_s, u"<key>CFBundleDisplayName</key><integer>3</integer>"
                        "<key>CFBundleName</key><string>VexaMemory</string>"_s),
         u"VexaMemory"_s},
        {"neither: the process name", bundle(u"E"_s, u""_s), u"vexa-proc"_s},
        {"no bundle: the process name", VexaBundle(), u"vexa-proc"_s},
    };
    // The display name wins if it is a string, even an empty one; then comes the bundle name, then
    // the process name passed in.
    for (const Case& c : cases)
        EXPECT_EQ(Delegate::applicationName(c.bundle, u"vexa-proc"_s), c.expected) << c.name;

    EXPECT_EQ(Delegate::launchLine(u"Vexa Memory"_s, VexaAppVersion(u"2.1"_s, u"57"_s),
                                   u"Debian GNU/Linux 12 (bookworm)"_s),
              u"Vexa Memory v2.1 (57) launched (Debian GNU/Linux 12 (bookworm))"_s);
    // An empty name is not replaced here, so the line begins with the space that separates name
    // and version.
    EXPECT_EQ(Delegate::launchLine(u""_s, VexaAppVersion(u"1.0.0"_s, u"100"_s), u"X"_s),
              u" v1.0.0 (100) launched (X)"_s);
    EXPECT_FALSE(Delegate::operatingSystemVersionText().contains(u"macOS"_s));
}

TEST(VexaAppActivationDelegate, StudioWindowIsAnOrdinaryWindowThatTakesFocus)
{
    // Qt::Tool, Qt::Dialog and Qt::Popup all contain the Qt::Window bit, so testing that bit alone
    // would take each for an ordinary window; the whole window type has to be compared. In this
    // table every studio candidate also counts as an app window, but tools, dialogs and windows
    // that refuse focus count without being candidates.
    struct Case {
        Qt::WindowFlags flags;
        bool studio, counts;
    } cases[] = {
        {Qt::Window, true, true},
        {Qt::Window | Qt::FramelessWindowHint, true, true},
        {Qt::Window | Qt::WindowStaysOnTopHint, true, true},
        {Qt::Tool, false, true},
        {Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint, false, true},
        {Qt::Dialog, false, true},
        {Qt::Window | Qt::WindowDoesNotAcceptFocus, false, true},
        {Qt::Popup, false, false},
        {Qt::ToolTip, false, false},
        {Qt::SplashScreen, false, false},
        {Qt::Window | Qt::X11BypassWindowManagerHint, false, false},
        {Qt::Window | Qt::BypassWindowManagerHint, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Delegate::isStudioWindowCandidate(c.flags), c.studio) << int(c.flags);
        EXPECT_EQ(Delegate::countsAsAppWindow(c.flags), c.counts) << int(c.flags);
    }
}

TEST(VexaAppActivationDelegate, OnlyGnomeOnWaylandBringsAWindowForwardByMappingItAgain)
{
    // The desktop value is a colon-separated list whose entries are compared whole and without
    // regard to case: "GNOME-Classic:GNOME" matches by its second entry, while "GNOME-Flashback"
    // does not match by its beginning. The platform may carry a suffix, as in "wayland-egl".
    struct Case {
        const char* platform;
        const char* desktop;
        bool mapsAnew;
    } cases[] = {
        {"wayland", "GNOME", true},
        {"wayland", "ubuntu:GNOME", true},
        {"wayland", "GNOME-Classic:GNOME", true},
        {"wayland-egl", "gnome", true},
        {"xcb", "GNOME", false},
        {"wayland", "sway", false},
        {"wayland", "KDE", false},
        {"wayland", "", false},
        {"wayland", "GNOME-Flashback", false},
        {"offscreen", "GNOME", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Delegate::mapsAnewToComeForward(QString::fromLatin1(c.platform),
                                                  QString::fromLatin1(c.desktop)),
                  c.mapsAnew)
            << c.platform << " " << c.desktop;
}

TEST(VexaAppActivationDelegate, BringsTheFirstOrdinaryWindowForward)
{
    vexa::test::windowTestApplication();
    QQuickWidget quickHelper; // its off-screen scene window comes first in the list
    QWindow panel;
    panel.setFlags(Qt::Tool | Qt::FramelessWindowHint);
    panel.resize(100, 100);
    panel.show();
    QWindow noFocus;
    noFocus.setFlags(Qt::Window | Qt::WindowDoesNotAcceptFocus);
    // Creates the native window without showing it. It comes before the studio window, so a
    // delegate that ignored the focus flag would pick it and make it visible.
    noFocus.create();
    auto studio = makeWindow();
    auto later = makeWindow();
    studio->showMinimized();
    later->show();
    later->activateWindow();
    // Waiting until the other window is active proves that the studio window's activation below is
    // the delegate's doing and not left over from showMinimized().
    ASSERT_TRUE(QTest::qWaitForWindowActive(later.get()));

    Delegate::bringStudioWindowToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(studio.get()));
    EXPECT_FALSE(studio->isMinimized()) << "a minimised studio window is restored";
    EXPECT_TRUE(studio->isVisible());
    // The windows passed over keep their state: the hidden one stays hidden and the second
    // ordinary one stays shown.
    EXPECT_FALSE(noFocus.isVisible());
    EXPECT_TRUE(later->isVisible());

    // A hidden studio window is shown again.
    studio->hide();
    // Visibility is checked straight after the call, so showing a hidden window must not wait for
    // the event loop.
    Delegate::bringStudioWindowToFront();
    EXPECT_TRUE(studio->isVisible());
}

TEST(VexaAppActivationDelegate, ReopenBringsTheWindowForwardOrAsksTheHost)
{
    ReopenCounter reopens;
    Delegate delegate;
    auto studio = makeWindow();
    auto other = makeWindow();
    // winId() forces the native window into being without showing it, so these two lines fix the
    // order in which the delegate finds the windows.
    studio->winId(); // the studio window is the first the window system knows
    other->winId();

    // No visible window: the host is asked, and no window is touched.
    EXPECT_FALSE(Delegate::hasVisibleWindows());
    // The argument tells whether any window is visible. The call answers true here and in the
    // visible case below; what differs is who does the work.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(reopens.count, 1);
    EXPECT_FALSE(studio->isVisible());

    other->show();
    other->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
    EXPECT_TRUE(Delegate::hasVisibleWindows());
    studio->showMinimized();
    // With a window visible the delegate acts itself: the minimised studio window becomes active
    // and the count stays at 1.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(reopens.count, 1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(studio.get()));

    // A click on the tray icon is a reopen; its other activations are not.
    QSystemTrayIcon icon;
    // The icon is never shown; its signal is emitted by hand, so the test needs no system tray.
    delegate.reopenOnTrayActivation(&icon);
    // With both windows hidden a reopen goes to the host, where the counter can see it.
    studio->hide();
    other->hide();
    Q_EMIT icon.activated(QSystemTrayIcon::Context);
    EXPECT_EQ(reopens.count, 1);
    Q_EMIT icon.activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(reopens.count, 2);
}

TEST(VexaAppActivationDelegate, LaunchLogsOneLineThenBringsTheStudioWindowForward)
{
    vexa::test::TempHome home;
    auto studio = makeWindow();
    studio->showMinimized();
    Delegate delegate;
    delegate.applicationDidFinishLaunching();

    // Works out the expected name by the same rule, with the executable's file name as the
    // fallback, so the test does not depend on what the test program is called.
    const QString name = Delegate::applicationName(
        VexaBundle::main(), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // Asking for up to ten entries from the debug level on lets a surplus line show up, so a size
    // of 1 means a single line was logged.
    const QList<VexaLogEntry> entries =
        VexaAppLogger::shared(name).recentEntries(10, VexaLogLevel::debug);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().level, VexaLogLevel::info);
    EXPECT_EQ(entries.first().category, u"lifecycle"_s);
    EXPECT_EQ(entries.first().message,
              name + u" v1.0.0 (100) launched ("_s + QSysInfo::prettyProductName() + u")"_s);
    // The window comes forward only after the launch handler has returned.
    EXPECT_TRUE(studio->isMinimized());
    // Only now does the event loop run, and with it the queued step that restores the window.
    ASSERT_TRUE(processEventsUntil([&] { return !studio->isMinimized(); }));
    EXPECT_TRUE(QTest::qWaitForWindowActive(studio.get()));
}

TEST(VexaAppActivationDelegate, SecondLaunchHandsReopenToTheRunningInstance)
{
    vexa::test::windowTestApplication();
    VEXA_REQUIRE(QDBusConnection::sessionBus().isConnected(), "no D-Bus session bus");
    vexa::test::TempHome home;
    // Two named connections let one process play two launches, because the bus sees each
    // connection as a separate client.
    QDBusConnection first = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"first"_s);
    QDBusConnection second =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"second"_s);
    ReopenCounter reopens;
    {
        // The inner block destroys both delegates while their connections are still open; the
        // connections are closed after it.
        Delegate running;
        ASSERT_TRUE(running.install(first));
        Delegate launchedAgain;
        EXPECT_FALSE(launchedAgain.install(second)) << "the second launch ends";
        ASSERT_TRUE(processEventsUntil([&] { return reopens.count == 1; }))
            << "no window is shown, so the running app asks its host";
        // The wait above ends at the first notification; these extra 50 ms give a second one time
        // to arrive and be noticed.
        QTest::qWait(50);
        EXPECT_EQ(reopens.count, 1);
    }
    QDBusConnection::disconnectFromBus(u"first"_s);
    QDBusConnection::disconnectFromBus(u"second"_s);
}

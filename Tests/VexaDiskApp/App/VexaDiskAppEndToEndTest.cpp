// The built app under a real X session with a window manager and a tray host.

#include "AccessibleControls.h"
#include "AppEndToEndSupport.h"
#include "AppTestSupport.h"
#include "PopoverButtons.h"
#include "ShownMenu.h"

#include "Models/VexaDiskSettings.h"
#include "Utilities/VexaUserDefaults.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <signal.h>
#include <sys/stat.h>
#include <tuple>

using namespace Qt::StringLiterals;
using vexa::test::ScopedEnv;
using vexa::test::app::AccessibleControls;
using vexa::test::app::DesktopSession;
using vexa::test::app::waitFor;

namespace {

// Starts the app with `settings` in its own defaults domain (in the session's home) and waits
// for its studio window.
bool startWithSettings(DesktopSession& session, const VexaDiskSettings& settings, QString* studio)
{
    return VexaUserDefaults(u"com.corvanton.vexadisk"_s)
               .setValue(QString::fromLatin1(VexaDiskSettings::kDefaultsKey),
                         settings.toJsonData()) &&
           session.startApp() &&
           waitFor([&] { return !(*studio = session.studioWindow()).isEmpty(); });
}

// The app started in a desktop with its tray: its tray icon and studio window, once both are
// there; else why not (`error`).
struct InTheTray {
    QString icon;
    QString studio;
    QString error;
};

InTheTray startInTheTray(DesktopSession& session)
{
    InTheTray started;
    if (!session.start(&started.error))
        return started;
    if (!session.startApp())
        started.error = u"the app does not start"_s;
    else if (!waitFor([&] { return !(started.icon = session.trayIcon()).isEmpty(); }))
        started.error = u"no tray icon among "_s + session.windowsNamed(u"VexaDisk"_s).join(u' ') +
                        u" (panels "_s +
                        session.windowsNamed(u"panel"_s, true, u"trayer"_s).join(u' ') +
                        u"); app said: "_s + session.appOutput();
    else if (!waitFor([&] { return !(started.studio = session.studioWindow()).isEmpty(); }))
        started.error = u"no studio window; app said: "_s + session.appOutput();
    return started;
}

// Closes the studio window as a user would; on a loaded machine a key pressed while the window
// manager is still busy can go nowhere, so it is pressed again while the window stays.
bool closeWithAltF4(DesktopSession& session, const QString& window)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        session.xdotool({u"windowactivate"_s, u"--sync"_s, window, u"key"_s, u"alt+F4"_s});
        if (waitFor([&] { return session.studioWindow().isEmpty(); }, 10000))
            return true;
    }
    return false;
}

// How the window manager shows `window` (xdotool's window number) to the user: "active" (it has
// the focus), "marked" (it demands the user's attention) or "neither".
QString noticeOf(DesktopSession& session, const QString& window)
{
    const QRegularExpressionMatch active =
        QRegularExpression(u"window id # (0x[0-9a-fA-F]+)"_s)
            .match(session.xprop({u"-root"_s, u"_NET_ACTIVE_WINDOW"_s}));
    if (active.hasMatch() && active.captured(1).toULongLong(nullptr, 16) == window.toULongLong())
        return u"active"_s;
    if (session.xprop({u"-id"_s, window, u"_NET_WM_STATE"_s})
            .contains(u"_NET_WM_STATE_DEMANDS_ATTENTION"_s))
        return u"marked"_s;
    return u"neither"_s;
}

// The windows the window manager manages, from the bottom of the stack to its top.
QList<qulonglong> stacking(DesktopSession& session)
{
    QList<qulonglong> windows;
    for (QRegularExpressionMatchIterator it =
             QRegularExpression(u"0x[0-9a-fA-F]+"_s)
                 .globalMatch(session.xprop({u"-root"_s, u"_NET_CLIENT_LIST_STACKING"_s}));
         it.hasNext();)
        windows << it.next().captured().toULongLong(nullptr, 16);
    return windows;
}

// Starts another application's window ("Other work", which writes each key it gets to its
// output) in `other`; its window, once shown (empty when it does not show).
QString startOtherWindow(DesktopSession& session, QProcess& other)
{
    other.setProcessEnvironment(session.environment());
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QStringLiteral(VEXA_TEST_WINDOW_PROGRAM), {u"Other work"_s});
    QString window;
    waitFor([&] {
        window = session.xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Other work$"_s})
                     .split(u'\n', Qt::SkipEmptyParts)
                     .value(0);
        return !window.isEmpty();
    });
    return window;
}

} // namespace

TEST(VexaDiskAppEndToEnd, StatusItemStudioWindowLaterLaunchesAndQuitFromTheTray)
{
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    // The status item appears in the tray, and the studio window maps.
    const auto [icon, studio, error] = startInTheTray(session);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_FALSE(session.xprop({u"-id"_s, studio, u"_NET_WM_STATE"_s})
                     .contains(u"_NET_WM_STATE_SKIP_TASKBAR"_s))
        << "in the taskbar by default";
    // The first refresh publishes the live tile.
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(session.liveTilePath()); }, 60000));

    // Closing the window keeps the app in the tray; a later launch brings the window back.
    ASSERT_TRUE(closeWithAltF4(session, studio));
    QThread::msleep(300);
    EXPECT_EQ(session.app().state(), QProcess::Running) << "closing the window does not quit";
    vexa::test::CommandResult again = session.launchAgain({});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(waitFor([&] { return !session.studioWindow().isEmpty(); }))
        << "the later launch asked the running app to reopen";

    // A vexadisk: URL handed to a later launch reaches the running app, which shows the studio.
    ASSERT_TRUE(closeWithAltF4(session, session.studioWindow()));
    again = session.launchAgain({u"vexadisk://vaults"_s});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(waitFor([&] { return !session.studioWindow().isEmpty(); }))
        << "the URL reached the running app";
    EXPECT_EQ(session.windowsNamed(DesktopSession::studioTitle).size(), 1) << "one window only";

    // A left click on the tray icon opens the popover beside it; Escape closes it. (The
    // popover and the tray menu are the app's only shown windows named "VexaDisk" that are
    // larger than an icon.)
    session.click(icon, 1);
    QString popover;
    ASSERT_TRUE(waitFor([&] { return !(popover = session.popover()).isEmpty(); }));
    const auto iconAt = session.geometry(icon);
    const auto popoverAt = session.geometry(popover);
    EXPECT_GE(popoverAt.y, iconAt.y + iconAt.height) << "below the icon in the top panel";
    EXPECT_LE(popoverAt.x, iconAt.x + iconAt.width);
    session.keys({u"Escape"_s});
    EXPECT_TRUE(waitFor([&] { return session.popover().isEmpty(); }));

    // The tray menu's last item quits the app through its quit steps.
    session.click(icon, 3);
    ASSERT_TRUE(waitFor([&] { return !session.popover().isEmpty(); })) << "the menu opens";
    // On a loaded machine the menu may map before it takes the keyboard: keys that went
    // nowhere are sent again while it is still open.
    int exitCode = -1;
    for (int attempt = 0; attempt < 4 && exitCode == -1; ++attempt) {
        if (attempt > 0 && session.popover().isEmpty())
            break;
        session.keys({u"Up"_s, u"Return"_s});
        exitCode = session.waitForAppExit(15000);
    }
    EXPECT_EQ(exitCode, 0) << session.appOutput().toStdString();
    EXPECT_FALSE(QFileInfo::exists(session.liveTilePath())) << "the live tile is deleted";
    EXPECT_TRUE(waitFor([&] { return session.trayIcon().isEmpty(); }));
}

TEST(VexaDiskAppEndToEnd, HiddenDockIconKeepsTheWindowOutOfTheTaskbarAndASignalQuitsCleanly)
{
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    VexaDiskSettings settings;
    settings.hideDockIcon = true;
    QString studio;
    ASSERT_TRUE(startWithSettings(session, settings, &studio)) << session.appOutput().toStdString();
    EXPECT_TRUE(waitFor([&] {
        return session.xprop({u"-id"_s, studio, u"_NET_WM_STATE"_s})
            .contains(u"_NET_WM_STATE_SKIP_TASKBAR"_s);
    })) << "left out of the taskbar";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(session.liveTilePath()); }, 60000));

    ::kill(pid_t(session.app().processId()), SIGTERM);
    EXPECT_EQ(session.waitForAppExit(), 0) << session.appOutput().toStdString();
    EXPECT_FALSE(QFileInfo::exists(session.liveTilePath())) << "quit ran its steps";
}

TEST(VexaDiskAppEndToEnd, WithoutATrayHostTheWindowOpensAndClosingItQuits)
{
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    QString error;
    ASSERT_TRUE(session.start(&error, false)) << error.toStdString();
    VexaDiskSettings settings;
    settings.startInMenuBarOnly = true; // asked for, but there is no tray to start in
    settings.hideDockIcon = true;
    QString studio;
    ASSERT_TRUE(startWithSettings(session, settings, &studio))
        << "the window opens in place of the tray icon; app said: "
        << session.appOutput().toStdString();
    EXPECT_TRUE(session.trayIcon().isEmpty());
    EXPECT_FALSE(session.xprop({u"-id"_s, studio, u"_NET_WM_STATE"_s})
                     .contains(u"_NET_WM_STATE_SKIP_TASKBAR"_s))
        << "the taskbar entry stays: it is the only way back";

    // Closing the window (its Close Window key) ends the app.
    session.xdotool({u"windowactivate"_s, u"--sync"_s, studio});
    session.keys({u"ctrl+w"_s});
    EXPECT_EQ(session.waitForAppExit(60000), 0) << session.appOutput().toStdString();
}

TEST(VexaDiskAppEndToEnd, ASignalQuitsWhileAnOpenedImageIsReadOrHashed)
{
    // Images that once froze the app or kept it from quitting: a FIFO (open() waited for a
    // writer on the GUI thread), an xz file whose index sizes wrap (the size reader looped on
    // the GUI thread), a zstd image whose frame walk crosses a sparse terabyte (inspected on the
    // GUI thread for hours), and a large image whose SHA-256 is still being computed. Each time
    // the window shows and SIGTERM ends the app, while the walk or the hash still runs. The ten
    // seconds are a hang check, not a timing goal: a quit takes well under a second.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(u"pipe.img"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Two xz streams (84 bytes): an empty one, and before it one whose index records two
    // blocks of nearly 2^63 bytes each (ImageCompressionTest builds it step by step).
    const QString crafted = dir.filePath(u"crafted.img"_s);
    vexa::test::writeFile(
        crafted, QByteArray::fromHex("fd377a585a000001000000000002fcffffffffffffff7f00d0ffffffff"
                                     "ffffff7f0000000000000000000000060000000001595afd377a585a0000"
                                     "0100000000000000000000000000000000010000000001595a"));
    // A frame that records its size, then zeros: empty blocks, none of them the frame's last.
    const QString endless = dir.filePath(u"endless.img.zst"_s);
    {
        QFile file(endless);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromHex("28b52ffdc000") + QByteArray(8, '\x01'));
        ASSERT_TRUE(file.resize(qint64(1) << 40));
    }
    const QString large = dir.filePath(u"large.img"_s);
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(1) << 40)); // sparse: hashing it takes minutes
    }
    const auto holdsOpen = [](qint64 pid, const QString& path) {
        const QDir fds(u"/proc/%1/fd"_s.arg(pid));
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System))
            if (fd.symLinkTarget() == path)
                return true;
        return false;
    };
    for (const QString& image : {fifo, crafted, endless, large}) {
        SCOPED_TRACE(image.toStdString());
        DesktopSession session;
        VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        ASSERT_TRUE(session.startApp({image}));
        ASSERT_TRUE(waitFor([&] { return !session.studioWindow().isEmpty(); }, 60000))
            << session.appOutput().toStdString();
        if (image == endless || image == large)
            ASSERT_TRUE(waitFor([&] { return holdsOpen(session.app().processId(), image); }))
                << "the walk or the hash runs";
        ::kill(pid_t(session.app().processId()), SIGTERM);
        EXPECT_EQ(session.waitForAppExit(10000), 0) << session.appOutput().toStdString();
    }
}

// The drive list waiting on a disk tool that does not answer, nor end when asked to (as one
// waiting on a disk or file system that does not answer): SIGTERM still ends the app within a
// few seconds. The ten seconds are a hang check: before, the quit waited
// for the list's own deadline.
TEST(VexaDiskAppEndToEnd, ASignalQuitsWhileTheDiskToolDoesNotAnswer)
{
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    QTemporaryDir copy;
    const QString bundle = copy.filePath(u"VexaDisk.app"_s);
    ASSERT_TRUE(vexa::test::run(u"/bin/cp"_s, {u"-a"_s, vexa::test::bundleDir(), bundle}).ok());
    const QString started = copy.filePath(u"started"_s);
    vexa::test::writeScript(bundle + u"/Contents/Helpers/diskutil"_s,
                            "trap '' TERM INT HUP\necho $$ >> '" + started.toUtf8() +
                                "'\nexec sleep 600");
    const auto tools = [&] {
        QList<pid_t> pids;
        QFile file(started);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    pids << pid_t(line.toInt());
        return pids;
    };
    // The stand-in tools are this test's: whatever the app left of them goes.
    const auto endTools = qScopeGuard([&] {
        for (const pid_t pid : tools())
            ::kill(pid, SIGKILL);
    });
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    ASSERT_TRUE(session.startApp({}, bundle + u"/Contents/MacOS/VexaDisk"_s));
    ASSERT_TRUE(waitFor([&] { return !tools().isEmpty(); }, 60000))
        << "the list starts; app said: " << session.appOutput().toStdString();
    ASSERT_TRUE(waitFor([&] { return !session.studioWindow().isEmpty(); }, 60000))
        << session.appOutput().toStdString();

    ::kill(pid_t(session.app().processId()), SIGTERM);
    EXPECT_EQ(session.waitForAppExit(10000), 0) << session.appOutput().toStdString();
}

// The user's other work in front of the studio window: a click on each of the popover's buttons
// that open the studio, and on the tray menu's "Open VexaDisk Studio", leaves the studio active,
// or marked as demanding attention where the window manager keeps the focus where it is.
TEST(VexaDiskAppEndToEnd, PopoverButtonsAndTheTrayMenuBringTheStudioFromBehindAnotherWindow)
{
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    const auto [icon, studio, error] = startInTheTray(session);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    // Another application's window.
    QProcess other;
    const QString otherWindow = startOtherWindow(session, other);
    ASSERT_FALSE(otherWindow.isEmpty()) << QString::fromLocal8Bit(other.readAll()).toStdString();
    const auto putOtherInFront = [&] {
        // The studio's mark, if any, goes once it has had the focus.
        session.xdotool({u"windowactivate"_s, u"--sync"_s, studio});
        waitFor([&] { return noticeOf(session, studio) == u"active"_s; }, 10000);
        session.xdotool({u"windowactivate"_s, u"--sync"_s, otherWindow});
        return waitFor(
            [&] {
                const QList<qulonglong> stack = stacking(session);
                const qsizetype studioAt = stack.indexOf(studio.toULongLong());
                return noticeOf(session, otherWindow) == u"active"_s &&
                       noticeOf(session, studio) == u"neither"_s && studioAt >= 0 &&
                       studioAt < stack.indexOf(otherWindow.toULongLong());
            },
            10000);
    };
    const auto frameOf = [&](const QString& window) {
        const auto g = session.geometry(window);
        return QRect(g.x, g.y, g.width, g.height);
    };
    QStringList answers;
    const auto studioNoticed = [&] {
        QString notice;
        const bool noticed =
            waitFor([&] { return (notice = noticeOf(session, studio)) != u"neither"_s; }, 15000);
        answers << notice;
        return noticed;
    };

    for (const vexa::test::PopoverButton& button : vexa::test::studioButtons) {
        SCOPED_TRACE(button.what);
        ASSERT_TRUE(putOtherInFront());
        session.click(icon, 1);
        QString popover;
        ASSERT_TRUE(waitFor([&] { return !(popover = session.popover()).isEmpty(); }));
        QThread::msleep(300); // drawn
        session.clickAt(button.at(frameOf(popover)));
        EXPECT_TRUE(waitFor([&] { return session.popover().isEmpty(); }))
            << "the button did nothing";
        EXPECT_TRUE(studioNoticed()) << "the studio is neither active nor marked";
    }

    // The tray menu (a right click on the icon): a hand moves onto "Open VexaDisk Studio", the
    // item right above the last one (Quit), and clicks it.
    ASSERT_TRUE(putOtherInFront());
    session.click(icon, 3);
    QString menu;
    ASSERT_TRUE(waitFor([&] { return !(menu = session.popover()).isEmpty(); })) << "no menu";
    const QRect menuFrame = frameOf(menu);
    // No item lit: the pointer away from the menu.
    session.xdotool({u"mousemove"_s, u"10"_s, u"500"_s, u"sleep"_s, u"0.3"_s});
    const QRect openItem = vexa::test::itemAboveTheLast(
        menuFrame, session.screenshot(),
        [&](const QPoint& at) {
            session.xdotool({u"mousemove"_s, QString::number(at.x()), QString::number(at.y())});
            return true;
        },
        [&] { return session.screenshot(); });
    ASSERT_FALSE(openItem.isEmpty()) << "no item lights up above the menu's last one";
    session.clickAt(openItem.center());
    EXPECT_TRUE(waitFor([&] { return session.popover().isEmpty(); })) << "the menu stays";
    EXPECT_TRUE(studioNoticed()) << "the studio is neither active nor marked";

    RecordProperty("openbox's answers", answers.join(u' ').toStdString());
    EXPECT_EQ(session.app().state(), QProcess::Running) << session.appOutput().toStdString();
}

// The studio opens with its whole frame (the window manager's title bar and edges with it)
// inside the screen's work area: on laptop screens smaller than the window as on large ones,
// under a window manager and on a bare X server, with fresh settings and with a frame saved on a
// larger screen.
TEST(VexaDiskAppEndToEnd, TheStudioOpensInsideTheWorkAreaOfEveryScreen)
{
    const QString frameKey = u"NSWindow Frame com.corvanton.vexadisk.studioWindow"_s;
    // A frame saved on a larger screen, in its lower right part: the window moved there, and
    // the app quit.
    QByteArray largerScreens;
    {
        DesktopSession session(QSize(2560, 1440));
        VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
        QString error;
        ASSERT_TRUE(session.start(&error, false)) << error.toStdString();
        QString studio;
        ASSERT_TRUE(session.startApp());
        ASSERT_TRUE(waitFor([&] { return !(studio = session.studioWindow()).isEmpty(); }))
            << session.appOutput().toStdString();
        session.xdotool({u"windowmove"_s, u"--sync"_s, studio, u"1180"_s, u"520"_s});
        ASSERT_TRUE(waitFor([&] { return session.geometry(studio).x >= 1100; }, 10000));
        session.app().terminate();
        ASSERT_EQ(session.waitForAppExit(), 0);
        largerScreens =
            VexaUserDefaults(u"com.corvanton.vexadisk"_s).data(frameKey).value_or(QByteArray());
        ASSERT_FALSE(largerScreens.isEmpty()) << "no frame saved";
    }

    struct Case {
        QSize screen;
        bool windowManager;
        bool savedOnALargerScreen;
    };
    const Case cases[] = {
        {{1024, 600}, true, false},  {{1366, 768}, true, false},  {{1600, 1000}, true, false},
        {{1024, 600}, false, false}, {{1366, 768}, false, false}, {{1600, 1000}, false, false},
        {{1366, 768}, true, true},   {{1024, 600}, false, true},
    };
    QStringList frames;
    for (const Case& c : cases) {
        const QString what = u"%1×%2 %3%4"_s.arg(c.screen.width())
                                 .arg(c.screen.height())
                                 .arg(c.windowManager ? u"openbox"_s : u"no window manager"_s)
                                 .arg(c.savedOnALargerScreen ? u", saved frame"_s : QString());
        SCOPED_TRACE(what.toStdString());
        DesktopSession session(c.screen);
        if (c.savedOnALargerScreen)
            ASSERT_TRUE(
                VexaUserDefaults(u"com.corvanton.vexadisk"_s).setValue(frameKey, largerScreens));
        QString error;
        ASSERT_TRUE(session.start(&error, false, c.windowManager)) << error.toStdString();
        QString studio;
        ASSERT_TRUE(session.startApp());
        ASSERT_TRUE(waitFor([&] { return !(studio = session.studioWindow()).isEmpty(); }))
            << session.appOutput().toStdString();

        // The work area the window manager sets (the screen less its panels); the screen
        // without one.
        QRect workArea(QPoint(), c.screen);
        const QRegularExpressionMatch area =
            QRegularExpression(u"= (\\d+), (\\d+), (\\d+), (\\d+)"_s)
                .match(session.xprop({u"-root"_s, u"_NET_WORKAREA"_s}));
        if (c.windowManager) {
            ASSERT_TRUE(area.hasMatch()) << "openbox sets the work area";
            workArea = QRect(area.captured(1).toInt(), area.captured(2).toInt(),
                             area.captured(3).toInt(), area.captured(4).toInt());
        }
        // The frame: the window (where the server shows it) and the edges the window manager
        // put around it.
        const auto frame = [&] {
            const QString info =
                QString::fromUtf8(vexa::test::run(QStandardPaths::findExecutable(u"xwininfo"_s),
                                                  {u"-id"_s, studio}, {}, 10000)
                                      .out);
            const auto number = [&](const QString& label) {
                return QRegularExpression(label + u":\\s+(-?\\d+)"_s)
                    .match(info)
                    .captured(1)
                    .toInt();
            };
            QRect frame(number(u"Absolute upper-left X"_s), number(u"Absolute upper-left Y"_s),
                        number(u"Width"_s), number(u"Height"_s));
            const QRegularExpressionMatch edges =
                QRegularExpression(u"= (\\d+), (\\d+), (\\d+), (\\d+)"_s)
                    .match(session.xprop({u"-id"_s, studio, u"_NET_FRAME_EXTENTS"_s}));
            if (edges.hasMatch())
                frame.adjust(-edges.captured(1).toInt(), -edges.captured(3).toInt(),
                             edges.captured(2).toInt(), edges.captured(4).toInt());
            return frame;
        };
        QRect shown;
        EXPECT_TRUE(waitFor([&] { return workArea.contains(shown = frame()); }, 10000))
            << "frame " << shown.x() << "," << shown.y() << " " << shown.width() << "×"
            << shown.height() << " on a work area of " << workArea.width() << "×"
            << workArea.height();
        if (c.screen.height() < 900) {
            EXPECT_EQ(shown.height(), workArea.height()) << "as tall as the screen lets it be";
        } else if (!c.savedOnALargerScreen) {
            EXPECT_EQ(session.geometry(studio).width, 1280) << "its full size where it fits";
        }
        // For a look at what the user sees.
        const QString shots = QStringLiteral(VEXA_TEST_BINARY_DIR) + u"/screenshots/placement"_s;
        QDir().mkpath(shots);
        session.screenshot().save(shots +
                                  u"/%1x%2-%3%4.png"_s.arg(c.screen.width())
                                      .arg(c.screen.height())
                                      .arg(c.windowManager ? u"openbox"_s : u"bare"_s)
                                      .arg(c.savedOnALargerScreen ? u"-saved"_s : QString()));
        frames << what + u": "_s +
                      u"%1,%2 %3×%4"_s.arg(shown.x())
                          .arg(shown.y())
                          .arg(shown.width())
                          .arg(shown.height());
    }
    RecordProperty("frames", frames.join(u"; "_s).toStdString());
}

// The tray popover as a keyboard user meets it. A click on the tray icon opens it with the keys.
// Escape closes it and the keys go back to the studio window, where the next Tab moves the focus
// ring on at once. At the next opening Tab chooses its first button (Lock Resolver) and Return
// presses it.
TEST(VexaDiskAppEndToEnd, TheTrayPopoverTakesTheKeysAndGivesThemBackWhenItCloses)
{
    // The app publishes its interface on the accessibility bus for the test to read.
    ScopedEnv accessibility("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", QByteArray("1"));
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    const auto [icon, studio, error] = startInTheTray(session);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    AccessibleControls screen(session.busAddress());
    VEXA_REQUIRE(screen.error().isEmpty(), screen.error().toStdString());
    const QString app = u"VexaDisk"_s;
    const QString lockResolverTitle = u"Volume & Folder Lock Resolver"_s;
    ASSERT_TRUE(waitFor([&] { return !screen.names(app).isEmpty(); }))
        << "the app's interface is not on the accessibility bus";
    EXPECT_FALSE(screen.names(app).contains(lockResolverTitle)) << "the studio opens on the drives";
    ASSERT_TRUE(waitFor([&] { return noticeOf(session, studio) == u"active"_s; }))
        << "the studio window does not have the keys";
    // The control with the keyboard focus (the focus ring), if any: its accessible object.
    const auto focusRing = [&] {
        for (const AccessibleControls::Control& control :
             screen.find(app, [](const QString& name) { return !name.isEmpty(); }))
            if (control.focused)
                return control.path;
        return QString();
    };
    const auto openPopover = [&] {
        session.click(icon, 1);
        return waitFor([&] { return !session.popover().isEmpty(); });
    };

    // The studio's focus ring on a control; the popover opened and closed with Escape; the next
    // Tab in the studio.
    session.keys({u"Tab"_s});
    QString ring;
    ASSERT_TRUE(waitFor([&] { return !(ring = focusRing()).isEmpty(); }))
        << "Tab in the studio shows no focus ring";
    ASSERT_TRUE(openPopover());
    session.keys({u"Escape"_s});
    ASSERT_TRUE(waitFor([&] { return session.popover().isEmpty(); }, 10000));
    session.keys({u"Tab"_s});
    EXPECT_TRUE(waitFor([&] {
        const QString now = focusRing();
        return !now.isEmpty() && now != ring;
    })) << "Tab did not move the studio's focus ring after the popover closed";

    ASSERT_TRUE(openPopover());
    session.keys({u"Tab"_s, u"Return"_s});
    EXPECT_TRUE(waitFor([&] { return session.popover().isEmpty(); }, 10000))
        << "Tab and Return pressed no button";
    EXPECT_TRUE(waitFor([&] { return screen.names(app).contains(lockResolverTitle); }))
        << "the Lock Resolver did not open";
    EXPECT_EQ(session.app().state(), QProcess::Running) << session.appOutput().toStdString();
}

// The app busy a moment as the user clicks its tray icon and then, before the popover is there,
// into another window: the popover that opens late leaves the keys with that window (the X
// server refuses a request for the keyboard made as of a click older than its last move) and
// closes.
TEST(VexaDiskAppEndToEnd, APopoverOpeningAfterAClickInAnotherWindowLeavesTheKeysThere)
{
    ScopedEnv logging("QT_LOGGING_RULES", QByteArray("com.corvanton.vexadisk.popover.debug=true"));
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    const auto [icon, studio, error] = startInTheTray(session);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QProcess other;
    const QString otherWindow = startOtherWindow(session, other);
    ASSERT_FALSE(otherWindow.isEmpty()) << QString::fromLocal8Bit(other.readAll()).toStdString();
    QByteArray typed;
    const auto typedInOther = [&] {
        while (other.waitForReadyRead(0)) {
        }
        typed += other.readAll();
        return typed;
    };

    // The app stopped, the clicks wait for it in the server's queue.
    const auto pid = pid_t(session.app().processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    session.click(icon, 1);
    session.click(otherWindow, 1);
    const bool otherActive =
        waitFor([&] { return noticeOf(session, otherWindow) == u"active"_s; }, 10000);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(otherActive) << "the click did not focus the other window";
    // The app takes the tray's click: the popover opens (and stays, with the keys) or closes.
    QString said;
    ASSERT_TRUE(waitFor([&] {
        said += session.appOutput();
        return !session.popover().isEmpty() ||
               said.contains(u"closed: the keyboard moved on after the click"_s);
    })) << said.toStdString();
    session.keys({u"a"_s});
    EXPECT_TRUE(waitFor([&] { return typedInOther().contains("typed: a"); }, 10000))
        << "the key did not reach the other window; app said: " << said.toStdString();
    EXPECT_TRUE(waitFor([&] { return session.popover().isEmpty(); }, 10000))
        << "the popover stays open";
    EXPECT_EQ(noticeOf(session, otherWindow), u"active"_s);
    EXPECT_EQ(session.app().state(), QProcess::Running);
}

// The user typing in another application's window while something else hands the app a command
// of its scheme or files (a script running `VexaDisk a.img b.img`, no launcher's token): with the
// app in the tray the studio maps without taking the keyboard, and a studio open behind that
// window stays there; every key reaches the window typed in, and the studio asks for the user's
// attention instead. A launch that carries the launcher's token brings the studio forward.
TEST(VexaDiskAppEndToEnd, AStudioMappedForACommandFromElsewhereLeavesTheKeysWhereTheUserTypes)
{
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    const auto [icon, studio, error] = startInTheTray(session);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QStringList images{files.filePath(u"a.img"_s), files.filePath(u"b.img"_s)};
    for (const QString& image : images)
        vexa::test::writeFile(image, QByteArray(64 * 1024, 'x'));
    QProcess other;
    const QString otherWindow = startOtherWindow(session, other);
    ASSERT_FALSE(otherWindow.isEmpty()) << QString::fromLocal8Bit(other.readAll()).toStdString();
    QByteArray typed;
    const auto keysInOther = [&] {
        while (other.waitForReadyRead(0)) {
        }
        typed += other.readAll();
        return typed.count("typed: ");
    };

    const struct {
        const char* what;
        QStringList arguments;
        bool studioOpen;
    } cases[] = {
        {"a URL, the app in the tray", {u"vexadisk://vaults"_s}, false},
        {"two images, the app in the tray", images, false},
        {"two images, the studio open behind", images, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The studio closed, or open (and unmarked: a mark goes with the focus) behind the other
        // window, which has the keyboard.
        QString shown = session.studioWindow();
        if (!c.studioOpen && !shown.isEmpty())
            ASSERT_TRUE(closeWithAltF4(session, shown));
        if (c.studioOpen) {
            if (shown.isEmpty()) {
                EXPECT_EQ(session.launchAgain({}).exitCode, 0);
                ASSERT_TRUE(waitFor([&] { return !(shown = session.studioWindow()).isEmpty(); }));
            }
            session.xdotool({u"windowactivate"_s, u"--sync"_s, shown});
            ASSERT_TRUE(waitFor([&] { return noticeOf(session, shown) == u"active"_s; }, 10000));
        }
        // The other window comes to the front (the studio may cover the place a click would go).
        session.xdotool({u"windowactivate"_s, u"--sync"_s, otherWindow});
        ASSERT_TRUE(waitFor([&] { return noticeOf(session, otherWindow) == u"active"_s; }, 10000));
        keysInOther();
        typed.clear();

        // 110 keys at a typist's pace; the request comes while they are typed.
        QString text;
        for (int i = 0; i < 110; ++i)
            text += QChar(u'a' + i % 26);
        QProcess typist;
        typist.setProcessEnvironment(session.environment());
        typist.start(QStandardPaths::findExecutable(u"xdotool"_s),
                     {u"type"_s, u"--delay"_s, u"40"_s, text});
        ASSERT_TRUE(typist.waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] { return keysInOther() >= 5; }, 10000)) << "no key was typed";
        const vexa::test::CommandResult request = session.launchAgain(c.arguments);
        EXPECT_EQ(request.exitCode, 0) << request.err.toStdString();
        const bool handledWhileTyping = typist.state() == QProcess::Running;
        ASSERT_TRUE(typist.waitForFinished(30000));
        ASSERT_TRUE(waitFor([&] { return !(shown = session.studioWindow()).isEmpty(); }))
            << "the request showed no studio; app said: " << session.appOutput().toStdString();
        if (!handledWhileTyping)
            RecordProperty(c.what, "the request came after the last key");
        EXPECT_TRUE(waitFor([&] { return keysInOther() == 110; }, 10000))
            << keysInOther() << " of 110 keys reached the window typed in";
        EXPECT_EQ(noticeOf(session, otherWindow), u"active"_s);
        EXPECT_TRUE(waitFor([&] { return noticeOf(session, shown) == u"marked"_s; }, 10000))
            << noticeOf(session, shown).toStdString();
    }

    // The user's own later launch, and one the launcher hands its token to with files, once the
    // studio is closed, map it with the keyboard again.
    const QMap<QString, QString> launcher{{u"DESKTOP_STARTUP_ID"_s, u"vexatest-1_TIME0"_s}};
    for (const auto& [what, arguments, environment] :
         {std::tuple{"a later launch", QStringList(), QMap<QString, QString>()},
          std::tuple{"a launcher's launch with files", images, launcher}}) {
        SCOPED_TRACE(what);
        QString shown = session.studioWindow();
        ASSERT_TRUE(shown.isEmpty() || closeWithAltF4(session, shown));
        const vexa::test::CommandResult launch = session.launchAgain(arguments, environment);
        EXPECT_EQ(launch.exitCode, 0) << launch.err.toStdString();
        EXPECT_TRUE(waitFor([&] {
            shown = session.studioWindow();
            return !shown.isEmpty() && noticeOf(session, shown) == u"active"_s;
        })) << "the studio the launch mapped is not active";
    }
    EXPECT_EQ(session.app().state(), QProcess::Running);
}

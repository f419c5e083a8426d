// The built app under a real X session with a window manager and a tray host.

#include "AppEndToEndSupport.h"
#include "AppTestSupport.h"

#include "Models/VexaDiskSettings.h"
#include "Utilities/VexaUserDefaults.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;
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

} // namespace

TEST(VexaDiskAppEndToEnd, StatusItemStudioWindowLaterLaunchesAndQuitFromTheTray)
{
    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    ASSERT_TRUE(session.startApp());

    // The status item appears in the tray, and the studio window maps.
    QString icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = session.trayIcon()).isEmpty(); }))
        << "no tray icon among " << session.windowsNamed(u"VexaDisk"_s).join(u' ').toStdString()
        << " (panels "
        << session.windowsNamed(u"panel"_s, true, u"trayer"_s).join(u' ').toStdString()
        << "); app said: " << session.appOutput().toStdString();
    QString studio;
    ASSERT_TRUE(waitFor([&] { return !(studio = session.studioWindow()).isEmpty(); }));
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

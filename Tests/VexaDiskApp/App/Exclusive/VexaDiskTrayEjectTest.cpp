// Ejecting a drive from the tray menu of the running app, for real: a loop disk the test makes
// is reported as removable USB media (the disk tool's test hook), and the
// app runs from a copy of the bundle whose disk tool acts on that disk only.

#include "../AppEndToEndSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using vexa::test::LoopDisk;
using vexa::test::RemovableLoopSetting;
using vexa::test::app::DesktopSession;
using vexa::test::app::waitFor;

TEST(VexaDiskTrayEject, EjectingFromTheTrayMenuRemovesTheDrive)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    vexa::test::coreApplication();
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    ASSERT_FALSE(disk.mount(disk.device()).isEmpty());
    RemovableLoopSetting setting({disk.imagePath()});
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());

    QTemporaryDir dir;
    const QString bundle = dir.filePath(u"VexaDisk.app"_s);
    ASSERT_TRUE(vexa::test::run(u"/bin/cp"_s, {u"-a"_s, vexa::test::bundleDir(), bundle}).ok());
    vexa::test::writeScript(bundle + u"/Contents/Helpers/diskutil"_s,
                            vexa::test::diskToolGuardedTo({id}));

    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    ASSERT_TRUE(session.startApp({}, bundle + u"/Contents/MacOS/VexaDisk"_s));
    QString icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = session.trayIcon()).isEmpty(); }))
        << session.appOutput().toStdString();
    // The first refresh, which finds the drive, publishes the live tile.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(session.liveTilePath()); }, 60000));

    // The menu's first item ejects the first external drive: ours. On a loaded machine the
    // menu may map before it takes the keyboard, and keys sent then go nowhere (once it has the
    // keyboard, none is lost): a menu still open a while after the keys is closed and opened
    // again, and they are sent once more.
    for (int attempt = 0; attempt < 4; ++attempt) {
        session.click(icon, 3);
        ASSERT_TRUE(waitFor([&] { return !session.popover().isEmpty(); })) << "the menu opens";
        session.keys({u"Down"_s, u"Return"_s});
        if (waitFor([&] { return session.popover().isEmpty(); }, 5000))
            break;
        session.keys({u"Escape"_s});
        waitFor([&] { return session.popover().isEmpty(); }, 5000);
    }
    EXPECT_TRUE(waitFor([&] { return !disk.isAttached(); }, 120000))
        << "the drive is ejected; app said: " << session.appOutput().toStdString();

    ::kill(pid_t(session.app().processId()), SIGTERM);
    EXPECT_EQ(session.waitForAppExit(60000), 0) << session.appOutput().toStdString();
}

// A drive the popover could not eject, told on the desktop by a real notification service
// (dunst, set to run a notification's default action on a left click): the popover is still open
// as the user clicks the notification, and the click reaches it (the popover's hold on the pointer
// does not eat it): the studio comes forward from behind the user's other work. (The lock resolver
// on the busy volume, as the action's own table checks it, is what the studio shows then.)
TEST(VexaDiskTrayEject, ABusyDrivesNotificationIsClickedWithThePopoverOpen)
{
    VEXA_REQUIRE_ROOT();
    VEXA_REQUIRE_TEST_HOOKS();
    vexa::test::coreApplication();
    const QString dunst = QStandardPaths::findExecutable(u"dunst"_s);
    VEXA_REQUIRE(!dunst.isEmpty(), "dunst is not installed");
    LoopDisk disk(32);
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    ASSERT_TRUE(disk.makeFileSystem(disk.device(), u"ext4"_s));
    const QString mounted = disk.mount(disk.device());
    ASSERT_FALSE(mounted.isEmpty());
    // A program that works in the volume holds it busy.
    QProcess holder;
    holder.setWorkingDirectory(mounted);
    holder.start(u"/bin/sleep"_s, {u"600"_s});
    ASSERT_TRUE(holder.waitForStarted());
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    RemovableLoopSetting setting({disk.imagePath()});
    const QString id = vexa::test::bundledDiskIdForNode(disk.device());
    ASSERT_FALSE(id.isEmpty());

    QTemporaryDir dir;
    const QString bundle = dir.filePath(u"VexaDisk.app"_s);
    ASSERT_TRUE(vexa::test::run(u"/bin/cp"_s, {u"-a"_s, vexa::test::bundleDir(), bundle}).ok());
    vexa::test::writeScript(bundle + u"/Contents/Helpers/diskutil"_s,
                            vexa::test::diskToolGuardedTo({id}));

    DesktopSession session;
    VEXA_REQUIRE(session.missing().isEmpty(), session.missing().toStdString());
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    // The notification service, in the lower left corner (away from the tray and the popover);
    // a left click on a notification runs its default action.
    const QString config = dir.filePath(u"dunstrc"_s);
    vexa::test::writeFile(config, "[global]\n"
                                  "    origin = bottom-left\n"
                                  "    offset = 20x20\n"
                                  "    mouse_left_click = do_action, close_current\n"
                                  "[urgency_normal]\n"
                                  "    timeout = 0\n"
                                  "[urgency_critical]\n"
                                  "    timeout = 0\n");
    QProcess notifications;
    notifications.setProcessEnvironment(session.environment());
    notifications.setProcessChannelMode(QProcess::MergedChannels);
    notifications.start(dunst, {u"-config"_s, config});
    ASSERT_TRUE(notifications.waitForStarted());
    const auto stopNotifications = qScopeGuard([&] {
        notifications.terminate();
        if (!notifications.waitForFinished(5000))
            notifications.kill();
    });

    ASSERT_TRUE(session.startApp({}, bundle + u"/Contents/MacOS/VexaDisk"_s));
    QString icon, studio;
    ASSERT_TRUE(waitFor([&] { return !(icon = session.trayIcon()).isEmpty(); }))
        << session.appOutput().toStdString();
    ASSERT_TRUE(waitFor([&] { return !(studio = session.studioWindow()).isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(session.liveTilePath()); }, 60000));

    // The user's other work in front, with the keyboard: the popover gives the keys back there.
    QProcess other;
    other.setProcessEnvironment(session.environment());
    other.start(QStringLiteral(VEXA_TEST_WINDOW_PROGRAM), {u"Other work"_s});
    QString otherWindow;
    ASSERT_TRUE(waitFor([&] {
        otherWindow =
            session.xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Other work$"_s})
                .split(u'\n', Qt::SkipEmptyParts)
                .value(0);
        return !otherWindow.isEmpty();
    }));
    session.xdotool({u"windowactivate"_s, u"--sync"_s, otherWindow});
    const auto activeWindow = [&] {
        const QRegularExpressionMatch active =
            QRegularExpression(u"window id # (0x[0-9a-fA-F]+)"_s)
                .match(session.xprop({u"-root"_s, u"_NET_ACTIVE_WINDOW"_s}));
        return active.hasMatch() ? active.captured(1).toULongLong(nullptr, 16) : 0;
    };
    ASSERT_TRUE(waitFor([&] { return activeWindow() == otherWindow.toULongLong(); }));

    // The popover's first control is the drive's eject button.
    session.click(icon, 1);
    ASSERT_TRUE(waitFor([&] { return !session.popover().isEmpty(); })) << "the popover opens";
    session.keys({u"Tab"_s, u"Return"_s});
    QString bubble;
    ASSERT_TRUE(waitFor(
        [&] {
            bubble = session.xdotool({u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"Dunst"_s})
                         .split(u'\n', Qt::SkipEmptyParts)
                         .value(0);
            return !bubble.isEmpty();
        },
        120000))
        << "no notification; app said: " << session.appOutput().toStdString()
        << "; dunst said: " << notifications.readAll().toStdString();
    ASSERT_FALSE(session.popover().isEmpty()) << "the eject leaves the popover open";

    session.click(bubble, 1);
    EXPECT_TRUE(waitFor([&] { return activeWindow() == studio.toULongLong(); }, 20000))
        << "the click ran the notification's action: the studio came forward";
    EXPECT_TRUE(waitFor([&] { return session.popover().isEmpty(); }));
    EXPECT_TRUE(disk.isAttached()) << "the busy drive stays";
    ASSERT_TRUE(waitFor([&] {
        return session.xdotool({u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"Dunst"_s})
            .trimmed()
            .isEmpty();
    })) << "the notification closed with the click";

    // Once more, and the user clicks into their other work instead: the popover, which lets
    // clicks through now, closes as the keyboard goes there.
    session.xdotool({u"windowactivate"_s, u"--sync"_s, otherWindow});
    ASSERT_TRUE(waitFor([&] { return activeWindow() == otherWindow.toULongLong(); }));
    session.click(icon, 1);
    ASSERT_TRUE(waitFor([&] { return !session.popover().isEmpty(); })) << "the popover opens";
    session.keys({u"Tab"_s, u"Return"_s});
    ASSERT_TRUE(waitFor(
        [&] {
            return !session.xdotool({u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"Dunst"_s})
                        .trimmed()
                        .isEmpty();
        },
        120000));
    ASSERT_FALSE(session.popover().isEmpty());
    session.click(otherWindow, 1);
    EXPECT_TRUE(waitFor([&] { return session.popover().isEmpty(); }, 10000))
        << "the popover closes as another window takes the keyboard";
    EXPECT_EQ(activeWindow(), otherWindow.toULongLong());

    ::kill(pid_t(session.app().processId()), SIGTERM);
    EXPECT_EQ(session.waitForAppExit(60000), 0) << session.appOutput().toStdString();
}

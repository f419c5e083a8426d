// Ejecting a drive from the tray menu of the running app, for real: a loop disk the test makes
// is reported as removable USB media (the disk tool's test hook), and the
// app runs from a copy of the bundle whose disk tool acts on that disk only.

#include "../AppEndToEndSupport.h"

#include <QFileInfo>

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

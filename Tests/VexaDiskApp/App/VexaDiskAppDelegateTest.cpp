/*
 * Runs the app delegate in process through launch, hand-overs, menus, sleep and quit, on a fixture
 * whose fake engine records calls by name ("scan", "locks", "ejectAll") for the tests to count.
 * Each test builds its own fixture, gives it settings first where they matter, and then calls
 * applicationDidFinishLaunching(), which creates the menu, tray and studio controllers. Scans,
 * image reads and lock changes finish later on the event loop or in the background, so results are
 * polled with a time limit. Where a test shows that a scan was started by one event, it first lets
 * the launch's own scan end and takes that count as its base.
 */
#include "App/VexaDiskAppDelegate.h"

#include "AppTestSupport.h"
#include "Controllers/DiskStudioWindowController.h"
#include "Controllers/MenuBarDiskController.h"
#include "Design/Chrome/VexaAppMenuController.h"
#include "System/VexaDistributedNotificationCenter.h"
#include "VexaTestBus.h"
#include "VexaTestNotifications.h"

#include "VexaTestQuickItems.h"
#include <QApplication>

#include <QClipboard>
#include <QFileInfo>
#include <QMainWindow>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSysInfo>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace vexa::test::studio;
using vexa::test::app::AppFixture;

namespace {

// Applies the change to default settings and returns them by value, so the fixture has them
// complete when it is built, before the launch acts on them.
VexaDiskSettings settingsWith(const std::function<void(VexaDiskSettings&)>& change)
{
    VexaDiskSettings settings;
    change(settings);
    return settings;
}

// False in three different states: no controller yet (before the launch), a controller without a
// window (a tray start, or a window released after closing), and a window that is hidden. Qt
// counts a minimized window as visible, so a test that cares about that has to ask isMinimized()
// as well.
bool studioShown(const AppFixture& f)
{
    const DiskStudioWindowController* controller = f.delegate->studioWindowController();
    return controller && controller->window() && controller->window()->isVisible();
}

} // namespace

TEST(VexaDiskAppDelegate, LaunchBuildsEverythingShowsTheStudioAndRefreshes)
{
    AppFixture f;
    // Set before the launch, because the launch starts the first scan. This one disk is the "1
    // external drive" the tray's tooltip has to reach below.
    f.fake().disks = {usbDisk(u"disk4"_s)};
    EXPECT_EQ(f.delegate->studioWindowController(), nullptr) << "nothing before the launch";
    f.delegate->openStudioWindow(); // no controller yet: nothing
    EXPECT_FALSE(studioShown(f));

    f.delegate->applicationDidFinishLaunching();
    ASSERT_FALSE(f.logLines().isEmpty());
    // The whole line is compared, with the system's name taken from the same Qt call, so the check
    // holds on whatever distribution runs it.
    EXPECT_EQ(f.logLines().first(), u"info lifecycle VexaDisk v1.0.0 (100) launched ("_s +
                                        QSysInfo::prettyProductName() + u')');
    EXPECT_FALSE(f.logLines().first().contains(u"macOS"_s));

    ASSERT_NE(f.delegate->menuController(), nullptr);
    ASSERT_NE(f.delegate->menuBarController(), nullptr);
    EXPECT_TRUE(f.delegate->menuBarController()->statusItem()->isVisible());
    EXPECT_TRUE(studioShown(f));
    EXPECT_EQ(f.delegate->studioWindowController()->window()->menuBar(),
              f.delegate->menuController()->mainMenu())
        << "the app's menu sits on the studio window";
    EXPECT_TRUE(f.delegate->studioWindowController()->showsInTaskbar());

    // The time of the last scan is invalid until a scan has ended, so waiting for it also means
    // the engine was called. The count of exactly 1 then shows that the launch asked for one
    // refresh and not several.
    ASSERT_TRUE(Studio::waitUntil([&] { return f.vm().lastScanAt().isValid(); }))
        << "the first refresh";
    EXPECT_EQ(f.fake().count(u"scan"_s), 1);
    ASSERT_TRUE(Studio::waitUntil([&] { return QFileInfo::exists(f.tilePath()); }));
    // The tooltip is polled because it follows the scan's result and need not be there the moment
    // the scan ends.
    ASSERT_TRUE(Studio::waitUntil([&] {
        return f.delegate->menuBarController()->statusItem()->toolTip() ==
               u"VexaDisk · 1 external drive"_s;
    }));

    // Closing the window does not quit; opening the studio again brings back the same one.
    QMainWindow* window = f.delegate->studioWindowController()->window();
    // The pointer taken before stays good here because the studio is opened again straight after
    // closing, before the release delay has run out. With a delay of zero, as in the scene test
    // below, the window goes and the controller's window() becomes null.
    window->close();
    EXPECT_FALSE(VexaDiskAppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    f.delegate->openStudioWindow();
    EXPECT_EQ(f.delegate->studioWindowController()->window(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST(VexaDiskAppDelegate, StartingInTheTrayOnlyShowsNoWindowButStillRefreshes)
{
    AppFixture f(settingsWith([](VexaDiskSettings& s) {
        s.startInMenuBarOnly = true;
        s.hideDockIcon = true;
    }));
    f.delegate->applicationDidFinishLaunching();
    // The controller exists after a tray start and only its window is missing. That differs from
    // the state before the launch, where the controller itself is null.
    EXPECT_EQ(f.delegate->studioWindowController()->window(), nullptr) << "no window is built";
    EXPECT_TRUE(f.delegate->menuBarController()->statusItem()->isVisible());
    EXPECT_TRUE(f.delegate->hidesFromTaskbar());
    EXPECT_FALSE(f.delegate->studioWindowController()->showsInTaskbar());
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"scan"_s) == 1; }));

    // The tray's "Open VexaDisk Studio" builds and shows it.
    f.delegate->menuBarController()->menuOpenStudio();
    EXPECT_TRUE(studioShown(f));
}

// Started in the tray, the app holds no Qt Quick scene until the popover or the studio opens,
// and gives each back once it has been closed.
TEST(VexaDiskAppDelegate, TrayStartBuildsNoSceneUntilAskedAndClosingGivesItBack)
{
    using vexa::test::liveQuickScenes;
    AppFixture f(settingsWith([](VexaDiskSettings& s) { s.startInMenuBarOnly = true; }));
    // Counted after the fixture is built and before the launch, so scenes that already live in the
    // process do not matter. The checks below compare with this base: the same, or one more.
    const vexa::test::QuickScenes before = liveQuickScenes();
    f.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"scan"_s) == 1; }));
    // Lets work queued by the end of the scan run first, so a scene built late would still be in
    // the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(liveQuickScenes(), before) << "no QML engine or scene in the tray";

    MenuBarDiskController* tray = f.delegate->menuBarController();
    DiskStudioWindowController* studio = f.delegate->studioWindowController();
    // With no delay the scenes go as soon as the event loop runs after a close, and the waits
    // below stay short. Both delays have to be set before anything is closed.
    tray->setReleaseDelay(std::chrono::milliseconds(0));
    studio->setReleaseDelay(std::chrono::milliseconds(0));
    tray->showPopover();
    EXPECT_EQ(liveQuickScenes(), before.plus(1)) << "the popover's";
    tray->closePopover();
    // Polled and not checked at once, because the release happens from the event loop and not
    // inside closePopover().
    EXPECT_TRUE(Studio::waitUntil([&] { return liveQuickScenes() == before; }));

    f.delegate->openStudioWindow();
    ASSERT_TRUE(studioShown(f));
    EXPECT_EQ(liveQuickScenes(), before.plus(1)) << "the studio's";
    // The tab and the name are put into the view model, which outlives the window. The window
    // built later can only show them if it reads them from there.
    f.vm().setActiveTab(DiskWorkspaceTab::vaults);
    f.vm().setVaultName(u"Kasa Bir"_s);
    studio->window()->close();
    // From here the old window is gone, so the code below asks the controller for window() again
    // and keeps no pointer across the close.
    ASSERT_TRUE(Studio::waitUntil([&] { return studio->window() == nullptr; }));
    EXPECT_EQ(liveQuickScenes(), before);

    // Reopened: the app's menu on a new window that shows the same workspace.
    EXPECT_TRUE(f.delegate->applicationShouldHandleReopen(false));
    ASSERT_TRUE(studioShown(f));
    EXPECT_EQ(studio->window()->menuBar(), f.delegate->menuController()->mainMenu());
    auto* quick = studio->window()->findChild<QQuickWidget*>();
    ASSERT_TRUE(quick && quick->rootObject());
    QQuickItem* field = vexa::test::findItem(quick->rootObject(), u"vaultNameField"_s);
    ASSERT_NE(field, nullptr) << "the vaults workspace";
    EXPECT_EQ(field->property("text").toString(), u"Kasa Bir"_s);
}

TEST(VexaDiskAppDelegate, WithoutATrayTheWindowOpensStaysInTheTaskbarAndClosingItQuits)
{
    // Both settings that keep the app out of sight are on, so the test shows that a missing tray
    // overrides the two of them together.
    AppFixture f(settingsWith([](VexaDiskSettings& s) {
        s.startInMenuBarOnly = true;
        s.hideDockIcon = true;
    }));
    // Has to be set before the launch, which decides there whether the window opens in place of
    // the icon.
    f.trayAvailable = false;
    const bool quitsBefore = QApplication::quitOnLastWindowClosed();
    f.delegate->applicationDidFinishLaunching();
    // This is one flag for the whole process. Its value after the launch is copied before the old
    // one is put back, since the check further down would otherwise see the restored value.
    const bool quits = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(quitsBefore); // the process's other tests
    EXPECT_TRUE(studioShown(f)) << "the window opens in place of the tray icon";
    EXPECT_TRUE(quits) << "closing the window quits";
    EXPECT_FALSE(f.delegate->hidesFromTaskbar()) << "the taskbar entry is the way back";
    EXPECT_TRUE(f.delegate->studioWindowController()->showsInTaskbar());
    EXPECT_TRUE(f.logLines().contains(
        u"info lifecycle No system tray on this desktop: the window opens in place of the tray "
        "icon"_s))
        << f.logLines().join(u'\n').toStdString();
}

TEST(VexaDiskAppDelegate, APluggedInDiskIsScannedWithoutARefresh)
{
    VEXA_REQUIRE_ROOT();
    AppFixture f(settingsWith([](VexaDiskSettings& s) { s.startInMenuBarOnly = true; }), false,
                 true);
    f.delegate->applicationDidFinishLaunching();
    // The launch's own scan has to be counted before the disk is attached, or the second scan
    // could not be put down to the device.
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"scan"_s) == 1; }));
    vexa::test::LoopDisk disk(32); // as a drive plugged in would, it sends device events
    ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
    // At least two and not exactly two: attaching one loop device can send several device events,
    // and each may lead to a scan.
    EXPECT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"scan"_s) >= 2; }));
}

TEST(VexaDiskAppDelegate, HidingTheDockIconTakesTheWindowOutOfTheTaskbarAndNothingElse)
{
    AppFixture f;
    f.delegate->applicationDidFinishLaunching();
    DiskStudioWindowController* controller = f.delegate->studioWindowController();
    // Changed on the running app through the view model, so the taskbar entry has to follow
    // without a new launch, and come back when the setting is turned off.
    f.vm().setHideDockIcon(true);
    EXPECT_TRUE(f.delegate->hidesFromTaskbar());
    EXPECT_FALSE(controller->showsInTaskbar());
    // Changing the window flags of a QWidget hides it until it is shown again, so the window's
    // visibility is checked after both changes.
    EXPECT_TRUE(controller->window()->isVisible()) << "the window stays";
    f.vm().setHideDockIcon(false);
    EXPECT_TRUE(controller->showsInTaskbar());
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST(VexaDiskAppDelegate, OpenedFilesAndURLsAreRoutedInOrder)
{
    AppFixture f(settingsWith([](VexaDiskSettings& s) { s.startInMenuBarOnly = true; }));
    QTemporaryDir dir;
    // The upper-case suffix is deliberate: the file still has to be known as an image and go to
    // the flasher, while notes.txt goes to the lock resolver.
    const QString image = dir.filePath(u"IMAGE.ISO"_s);
    const QString notes = dir.filePath(u"notes.txt"_s);
    vexa::test::writeFile(image, "iso");
    vexa::test::writeFile(notes, "text");

    // Before the launch: routed all the same, only the window step is skipped.
    f.delegate->applicationOpenURLs(QList<QUrl>{QUrl::fromLocalFile(notes)});
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"locks"_s) == 1; }));
    EXPECT_EQ(f.vm().lockTargetPath(), notes);

    f.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"scan"_s) == 1; }));
    EXPECT_FALSE(studioShown(f));
    // The overload that takes strings, as a command line or another program gives them. The folder
    // comes second and makes the second "locks" call, the first being that of notes.txt.
    f.delegate->applicationOpenURLs(QStringList{QUrl::fromLocalFile(image).toString(),
                                                QUrl::fromLocalFile(dir.path()).toString()});
    EXPECT_TRUE(studioShown(f)) << "a file brings the studio forward";
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"locks"_s) == 2; }));
    // The image is inspected in the background: its call may come after the folder's.
    EXPECT_TRUE(Studio::waitUntil([&] { return f.fake().calls().contains(u"inspect "_s + image); }))
        << "the image goes to the flasher";
    EXPECT_TRUE(f.fake().calls().contains(u"locks "_s + dir.path()))
        << "the folder to the lock resolver";
    // The image is read in the background: the order shows in the workspace, which the
    // folder given after it chose.
    ASSERT_TRUE(Studio::waitUntil([&] { return !f.vm().isComputingHash(); }));
    ASSERT_TRUE(f.vm().selectedFlashImage());
    EXPECT_EQ(f.vm().selectedFlashImage()->url, image);
    EXPECT_EQ(f.vm().activeTab(), DiskWorkspaceTab::locks) << "in the order given";

    // Two images at once: the flasher holds the last, and says which and what it passed over.
    const QString second = dir.filePath(u"second.img"_s);
    vexa::test::writeFile(second, "img");
    f.vm().setLanguage(VexaLanguage::tr);
    f.delegate->applicationOpenURLs(
        QList<QUrl>{QUrl::fromLocalFile(image), QUrl::fromLocalFile(second)});
    EXPECT_EQ(f.vm().toastMessage(),
              u"Yazıcıda: second.img. Açılmadı: IMAGE.ISO (yazıcı tek kalıp alır)."_s);
    // Both conditions are needed: until the new image is taken the selection may still be the
    // first one, and until the hash is done its reading is still under way.
    ASSERT_TRUE(Studio::waitUntil([&] {
        return f.vm().selectedFlashImage() && f.vm().selectedFlashImage()->url == second &&
               !f.vm().isComputingHash();
    }));
    // One inspect was made for IMAGE.ISO when it was opened alone, and one now for second.img. A
    // third would mean that the image passed over was read too.
    EXPECT_EQ(f.fake().count(u"inspect"_s), 2) << "the image passed over is not read";
    f.vm().setLanguage(VexaLanguage::en);

    // URLs of the app's scheme reach the view model; others are ignored.
    f.delegate->applicationOpenURLs(
        QStringList{u"https://example.com/x.iso"_s, u"vexadisk://nothing-known"_s});
    // Nothing happens that could be waited for, so a short fixed wait gives a wrong eject time to
    // show up. The known URL sent next shows that the same path does work.
    QTest::qWait(50);
    EXPECT_EQ(f.fake().count(u"ejectAll"_s), 0);
    f.delegate->applicationOpenURLs(QStringList{u"vexadisk://eject-all"_s});
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"ejectAll"_s) == 1; }));
}

// Files or a URL handed over while the studio does not come forward (behind another window, or
// hidden where the compositor drops the activation) are told on the desktop: what the studio now
// shows, and a click on the notification brings it forward. A studio that came forward says it
// itself.
TEST(VexaDiskAppDelegate, AHandOverTheStudioDoesNotShowIsToldOnTheDesktop)
{
    AppFixture f;
    vexa::test::PrivateBus bus;
    ASSERT_TRUE(bus.isValid()) << bus.error().toStdString();
    vexa::test::FakeNotificationService service(bus.connect(u"notifications"_s));
    ASSERT_TRUE(service.isRegistered());
    f.delegate->applicationDidFinishLaunching();
    // The tray controller is created by the launch, so it gets its bus only now. The fake service
    // is already registered on that bus, and finds the first notice as it is sent.
    f.delegate->menuBarController()->setNotificationBus(bus.connect(u"app"_s));
    ASSERT_TRUE(studioShown(f));
    QMainWindow* studio = f.delegate->studioWindowController()->window();
    QTemporaryDir dir;
    const QString image = dir.filePath(u"IMAGE.ISO"_s);
    vexa::test::writeFile(image, "iso");

    // Another window has the user: a program hands an image over, and the studio stays behind.
    QWidget other;
    other.setWindowTitle(u"Other work"_s);
    other.show();
    other.activateWindow();
    // The studio must really have lost the activation before the file is handed over; if it were
    // still the active window, no notice would be due.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }));
    f.delegate->applicationOpenURLs(QList<QUrl>{QUrl::fromLocalFile(image)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == 1; }, 10000));
    const auto& sent = service.sent().constFirst();
    EXPECT_EQ(sent.body, u"Opened IMAGE.ISO in ISO / USB Flasher."_s);
    EXPECT_EQ(vexa::test::FakeNotificationService::defaultLabel(sent), u"Open VexaDisk Studio"_s);
    // Plays the user's click on the notification. The studio becoming active again is the result,
    // so the other window has to be activated anew before the next hand-over.
    ASSERT_TRUE(service.invokeDefault(sent.id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return studio->isActiveWindow(); }))
        << "the click brings the studio forward";

    // A URL of the app's scheme, in Turkish: the workspace it opened.
    f.vm().setLanguage(VexaLanguage::tr);
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }));
    f.delegate->applicationOpenURLs(QStringList{u"vexadisk://vaults"_s});
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == 2; }, 10000));
    EXPECT_EQ(service.sent().at(1).body, u"Şifreli Kasalar açıldı."_s);

    // Two images: the notice names the one the flasher took and the one passed over for it. It
    // takes the place of the last one, which is still shown.
    f.vm().setLanguage(VexaLanguage::en);
    const QString second = dir.filePath(u"second.img"_s);
    vexa::test::writeFile(second, "img");
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }));
    f.delegate->applicationOpenURLs(
        QList<QUrl>{QUrl::fromLocalFile(image), QUrl::fromLocalFile(second)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == 3; }, 10000));
    EXPECT_EQ(service.sent().at(2).body, u"Opened second.img in ISO / USB Flasher. Not opened: "
                                         u"IMAGE.ISO (the flasher holds one image)."_s);
    // Three notices were sent in all, but one is on the screen: the third carries the id of the
    // second, which makes the service replace it and not add to it.
    EXPECT_EQ(service.shown().size(), 1);
    EXPECT_EQ(service.sent().at(2).id, service.sent().at(1).id) << "replaced in place";

    // The studio that comes forward for the user's own request tells it itself.
    f.delegate->setActivationToken(u"launcher-token"_s);
    f.delegate->applicationOpenURLs(QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return studio->isActiveWindow(); }));
    // A notice sent in error would come some time after the call, so the count is read only after
    // a wait. It stays at the 3 from before.
    QTest::qWait(2000);
    EXPECT_EQ(service.sent().size(), 3);
    EXPECT_TRUE(service.shown().isEmpty()) << "the studio came: the notice of it has gone";
}

TEST(VexaDiskAppDelegate, ReopenShowsTheStudioWhateverIsVisible)
{
    AppFixture f(settingsWith([](VexaDiskSettings& s) { s.startInMenuBarOnly = true; }));
    f.delegate->applicationDidFinishLaunching();
    // The argument says that a window is visible although none has been built. The studio has to
    // open all the same, so the answer cannot rest on that flag.
    EXPECT_TRUE(f.delegate->applicationShouldHandleReopen(true));
    EXPECT_TRUE(studioShown(f));
    QMainWindow* window = f.delegate->studioWindowController()->window();
    window->showMinimized();
    EXPECT_TRUE(f.delegate->applicationShouldHandleReopen(false));
    // This is the check that tells here, because a minimized window already counts as visible to
    // Qt.
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

TEST(VexaDiskAppDelegate, SuiteCommandsMountsAndUnmountsReachTheViewModel)
{
    AppFixture f(settingsWith([](VexaDiskSettings& s) { s.startInMenuBarOnly = true; }));
    // A command left before launch is read once the listener starts.
    ASSERT_TRUE(f.commands.enqueue(VexaSuiteCommandEnvelope::make(
        VexaSuiteCommandKind::diskOpenBenchmark, VexaSuiteApp::vexaDisk, VexaSuiteApp::vexaDisk)));
    f.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(
        Studio::waitUntil([&] { return f.vm().activeTab() == DiskWorkspaceTab::benchmark; }));
    EXPECT_TRUE(studioShown(f)) << "an open-UI command shows the studio";
    // The launch's scan, or one started by the command, may still be running. The base count is
    // taken only when it has ended, so that the next scan is the mount table's.
    ASSERT_TRUE(Studio::waitUntil([&] { return !f.vm().isScanningDisks(); }));
    const int scans = f.fake().count(u"scan"_s);

    // A change of the mount table starts a refresh.
    vexa::test::writeFile(f.mountTable(), "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                          "40 22 8:17 / /media/u/USB rw - vfat /dev/sdb1 rw\n");
    // The table written above has the form of Linux's mountinfo: mount 22 is the root, and mount
    // 40, a USB volume, hangs under it. Writing the file is all that happens between the two
    // counts.
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"scan"_s) == scans + 1; }));
}

TEST(VexaDiskAppDelegate, SleepEjectsExternalDrivesOnlyWhenTheSettingAsks)
{
    AppFixture f(settingsWith([](VexaDiskSettings& s) { s.startInMenuBarOnly = true; }), true);
    // The second argument of the fixture asks for a login manager on a private bus. Where none can
    // be had, the test stops here, before login is used.
    VEXA_REQUIRE(f.hasLogin(), "no private bus for the login manager");
    f.fake().disks = {usbDisk(u"disk4"_s)};
    f.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(Studio::waitUntil([&] { return f.vm().lastScanAt().isValid(); }));

    // Off: no lock, no eject.
    f.login->announce(true);
    f.login->announce(false);
    // announce(true) tells of the coming sleep and announce(false) of the waking. Neither may have
    // an effect while the setting is off, so the time is simply let pass before the counts are
    // read.
    QTest::qWait(200);
    EXPECT_EQ(f.fake().count(u"ejectAll"_s), 0);
    EXPECT_TRUE(f.login->locks.isEmpty());

    // On: the machine waits for the eject, and no longer than it.
    f.vm().setAutoEjectBeforeSleep(true);
    // The lock is taken as soon as the setting is on and not when sleep is announced: the login
    // manager only waits for locks it already holds by then.
    ASSERT_TRUE(Studio::waitUntil([&] { return f.login->heldLocks() == 1; }));
    // Keeps the fake eject from returning until the test opens it, which gives a stretch of time
    // in which the lock can be looked at. It has to be opened before the test ends, or the eject
    // would wait for good.
    Gate gate;
    f.fake().onEjectAll = [&](const QList<PhysicalDiskInfo>&) {
        gate.wait();
        return DiskDiscoveryEngine::EjectAllResult();
    };
    f.login->announce(true);
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"ejectAll"_s) == 1; }));
    // Time for a lock let go too early to be noticed, while the eject is still stopped at the
    // gate.
    QTest::qWait(100);
    EXPECT_EQ(f.login->heldLocks(), 1) << "held while the eject runs";
    gate.open();
    // The eject's return frees the lock, which lets the machine go to sleep without waiting out
    // the login manager's own limit.
    ASSERT_TRUE(Studio::waitUntil([&] { return f.login->heldLocks() == 0; }));
    f.login->announce(false);
    ASSERT_TRUE(Studio::waitUntil([&] { return f.login->heldLocks() == 1; }))
        << "taken again for the next sleep";

    // Turned off again: the lock goes.
    f.vm().setAutoEjectBeforeSleep(false);
    ASSERT_TRUE(Studio::waitUntil([&] { return f.login->heldLocks() == 0; }));
}

TEST(VexaDiskAppDelegate, QuitStopsListeningDeletesTheTileAndRemovesTheStatusItem)
{
    AppFixture f(settingsWith([](VexaDiskSettings& s) {
                     s.startInMenuBarOnly = true;
                     s.autoEjectBeforeSleep = true;
                 }),
                 true);
    VEXA_REQUIRE(f.hasLogin(), "no private bus for the login manager");
    f.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(Studio::waitUntil([&] { return QFileInfo::exists(f.tilePath()); }));
    ASSERT_TRUE(Studio::waitUntil([&] { return f.login->heldLocks() == 1; }));
    QTest::qWait(500); // past the listener's first read
    // Taken after the wait, so a scan from the launch or from the listener's first read is in the
    // base and not mistaken for one after the quit.
    const int scans = f.fake().count(u"scan"_s);

    f.delegate->applicationWillTerminate();
    EXPECT_FALSE(QFileInfo::exists(f.tilePath())) << "the live tile is deleted";
    EXPECT_EQ(f.delegate->menuBarController()->statusItem(), nullptr)
        << "the status item is removed";
    EXPECT_TRUE(Studio::waitUntil([&] { return f.login->heldLocks() == 0; }))
        << "the sleep watcher is gone, and its lock with it";

    // Nothing listens any more: commands, mounts and sleep change nothing.
    ASSERT_TRUE(f.commands.enqueue(VexaSuiteCommandEnvelope::make(
        VexaSuiteCommandKind::diskRefreshDrives, VexaSuiteApp::vexaDisk, VexaSuiteApp::vexaDisk)));
    // Rings the suite's bell by hand as well, so a listener still alive would be told of the
    // command and would read it, which the file check below would show.
    VexaDistributedNotificationCenter::shared().post(
        VexaSuiteCommandBus::notificationName(VexaSuiteApp::vexaDisk));
    vexa::test::writeFile(f.mountTable(), "changed\n");
    // The setting to eject before sleep is on in this test, so a sleep watcher still alive would
    // call for an eject here.
    f.login->announce(true);
    QTest::qWait(1000);
    EXPECT_EQ(f.fake().count(u"scan"_s), scans);
    EXPECT_EQ(f.fake().count(u"ejectAll"_s), 0);
    EXPECT_TRUE(QFileInfo::exists(f.commands.commandFilePath(VexaSuiteApp::vexaDisk)))
        << "the command stays unread";

    f.delegate->applicationWillTerminate(); // once only: nothing more happens
    EXPECT_FALSE(QFileInfo::exists(f.tilePath()));
}

namespace {

// Menus are found by their place on the bar, which does not change with the language: 0 is the
// app's, 1 File, 2 Edit, 3 Disks, 4 Window. An index past the end gives null; a negative one is
// not checked for.
QMenu* topMenu(VexaAppMenuController& controller, int index)
{
    const QList<QAction*> menus = controller.mainMenu()->actions();
    return index < menus.size() ? menus[index]->menu() : nullptr;
}

// Has the controller update the menu first, as opening it would, and then lists it. An item reads
// as its text and shortcut, such as "Refresh All Disks && SMART [Ctrl+R]", a separator as a dash,
// and an item without a shortcut ends in empty brackets.
QStringList itemTexts(VexaAppMenuController& controller, QMenu* menu)
{
    controller.menuNeedsUpdate(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator()
                      ? u"—"_s
                      : action->text() + u" ["_s + action->shortcut().toString() + u']');
    return texts;
}

// Takes the title as the user reads it and doubles each ampersand, since Qt writes a literal one
// that way: "Drives & Volumes" finds "Drives && Volumes". The title has to be in the language the
// menu is in now. Null when no item matches, which callers that trigger the result at once rule
// out by their choice of title.
QAction* itemTitled(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions())
        if (action->text() == QString(title).replace(u'&', u"&&"_s))
            return action;
    return nullptr;
}

} // namespace

TEST(VexaDiskAppDelegate, MainMenuHasTheAppsFileAndDisksItems)
{
    AppFixture f(settingsWith([](VexaDiskSettings& s) { s.startInMenuBarOnly = true; }));
    f.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(Studio::waitUntil([&] { return !f.vm().isScanningDisks(); }));
    VexaAppMenuController& menus = *f.delegate->menuController();
    QStringList titles;
    for (QAction* menu : menus.mainMenu()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{u"VexaDisk"_s, u"File"_s, u"Edit"_s, u"Disks"_s, u"Window"_s}));

    QMenu* file = topMenu(menus, 1);
    QMenu* disks = topMenu(menus, 3);
    ASSERT_TRUE(file && disks);
    // These two listings also fill the menus, so the items looked up by title further down are
    // there.
    EXPECT_EQ(itemTexts(menus, file), (QStringList{u"Open ISO / IMG to Flash… [Ctrl+O]"_s,
                                                   u"Inspect Folder Locks… [Ctrl+Shift+L]"_s}));
    EXPECT_EQ(itemTexts(menus, disks),
              (QStringList{u"Refresh All Disks && SMART [Ctrl+R]"_s,
                           u"Eject All External Drives [Ctrl+Shift+E]"_s, u"—"_s,
                           u"Drives && Volumes [Ctrl+1]"_s, u"Lock Resolver [Ctrl+2]"_s,
                           u"Bootable ISO / USB Flasher [Ctrl+3]"_s,
                           u"Benchmark && NVMe SMART [Ctrl+4]"_s,
                           u"Encrypted Vaults && Images [Ctrl+5]"_s}));

    // Refresh and eject-all leave the window alone.
    const int scans = f.fake().count(u"scan"_s);
    itemTitled(disks, u"Refresh All Disks & SMART"_s)->trigger();
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"scan"_s) == scans + 1; }));
    // The refresh has to be over before the eject is asked for, so the two do not overlap.
    ASSERT_TRUE(Studio::waitUntil([&] { return !f.vm().isScanningDisks(); }));
    itemTitled(disks, u"Eject All External Drives"_s)->trigger();
    ASSERT_TRUE(Studio::waitUntil([&] { return f.fake().count(u"ejectAll"_s) == 1; }));
    EXPECT_FALSE(studioShown(f));

    // The workspace items open the studio on their workspace.
    const std::pair<const char*, DiskWorkspaceTab> workspaces[] = {
        {"Lock Resolver", DiskWorkspaceTab::locks},
        {"Bootable ISO / USB Flasher", DiskWorkspaceTab::flasher},
        {"Benchmark & NVMe SMART", DiskWorkspaceTab::benchmark},
        {"Encrypted Vaults & Images", DiskWorkspaceTab::vaults},
        {"Drives & Volumes", DiskWorkspaceTab::drives},
    };
    // Drives comes last, after vaults, so its item too has another workspace to leave. The first
    // item has to build the window; the later ones find it open and change only the workspace.
    for (const auto& [title, tab] : workspaces) {
        itemTitled(disks, QString::fromUtf8(title))->trigger();
        EXPECT_EQ(f.vm().activeTab(), tab) << title;
        EXPECT_TRUE(studioShown(f)) << title;
    }

    // File items: the studio first, then the open panel (which the test answers with nothing).
    f.delegate->studioWindowController()->window()->close();
    // The window was closed and the drives workspace was the last one chosen, so both the window
    // and the locks workspace can only come from this item.
    itemTitled(file, u"Inspect Folder Locks…"_s)->trigger();
    EXPECT_TRUE(studioShown(f));
    EXPECT_EQ(f.vm().activeTab(), DiskWorkspaceTab::locks);

    // Settings: the studio with its settings sheet.
    f.delegate->studioWindowController()->window()->close();
    QMenu* app = topMenu(menus, 0);
    // Called for its update of the app's menu alone; the texts are not needed.
    itemTexts(menus, app);
    itemTitled(app, u"Settings…"_s)->trigger();
    EXPECT_TRUE(studioShown(f));
    EXPECT_TRUE(f.vm().showSettingsSheet());

    // Titles follow the view model's language when a menu opens.
    f.vm().setLanguage(VexaLanguage::tr);
    EXPECT_EQ(itemTexts(menus, file).first(), u"Yazdırmak İçin ISO / IMG Aç… [Ctrl+O]"_s);
    EXPECT_EQ(itemTexts(menus, disks).at(3), u"Diskler && Birimler [Ctrl+1]"_s);
}

// The menu bar reads in a new language the moment it changes, before any menu is opened.
TEST(VexaDiskAppDelegate, MenuBarTitlesFollowTheLanguageAtOnce)
{
    AppFixture f(settingsWith([](VexaDiskSettings& s) { s.startInMenuBarOnly = true; }));
    f.delegate->applicationDidFinishLaunching();
    VexaAppMenuController& menus = *f.delegate->menuController();
    const auto titles = [&] {
        QStringList list;
        for (QAction* menu : menus.mainMenu()->actions())
            list << menu->text();
        return list;
    };
    // Reads the item as it stands, without the update that itemTexts() asks for. What it finds was
    // therefore changed by the language switch itself and not by a menu being opened.
    const auto firstItem = [&](int menu) {
        return topMenu(menus, menu)->actions().first()->text();
    };
    struct Step {
        VexaLanguage language;
        QStringList titles;
        QString firstFileItem, firstDisksItem, firstEditItem;
    };
    // Turkish first and then back to English, so that both steps are a real change and the way
    // back is tested too.
    const Step steps[] = {
        {VexaLanguage::tr,
         {u"VexaDisk"_s, u"Dosya"_s, u"Düzen"_s, u"Diskler"_s, u"Pencere"_s},
         u"Yazdırmak İçin ISO / IMG Aç…"_s,
         u"Tüm Diskleri && SMART'ı Yenile"_s,
         u"Geri Al"_s},
        {VexaLanguage::en,
         {u"VexaDisk"_s, u"File"_s, u"Edit"_s, u"Disks"_s, u"Window"_s},
         u"Open ISO / IMG to Flash…"_s,
         u"Refresh All Disks && SMART"_s,
         u"Undo"_s},
    };
    for (const Step& step : steps) {
        f.vm().setLanguage(step.language);
        EXPECT_EQ(titles(), step.titles);
        EXPECT_EQ(firstItem(1), step.firstFileItem);
        EXPECT_EQ(firstItem(2), step.firstEditItem);
        EXPECT_EQ(firstItem(3), step.firstDisksItem);
    }
}

// Edit acts on the text field that has the focus, also when a menu of the bar was opened
// first (an open menu takes the keyboard focus from the window's Qt Quick view).
TEST(VexaDiskAppDelegate, EditMenuActsOnTheFocusedTextField)
{
    AppFixture f;
    f.delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(Studio::waitUntil([&] { return !f.vm().isScanningDisks(); }));
    f.vm().setVaultName(u"Kasa Bir"_s);
    f.vm().setActiveTab(DiskWorkspaceTab::vaults);
    QMainWindow* window = f.delegate->studioWindowController()->window();
    ASSERT_TRUE(window);
    window->activateWindow();
    auto* quick = window->findChild<QQuickWidget*>();
    ASSERT_TRUE(quick);
    QQuickItem* field = nullptr;
    // The field belongs to the vaults workspace, which may be built only after the tab has
    // changed, so it is looked for until it appears.
    ASSERT_TRUE(Studio::waitUntil([&] {
        field = vexa::test::findItem(quick->rootObject(), u"vaultNameField"_s);
        return field != nullptr;
    }));
    // Focus has two levels here: the widget needs it within the window, and the field within the
    // widget's scene. With only one of them the field would get no edit commands.
    quick->setFocus();
    field->forceActiveFocus();
    // Copy needs a selection. The field is a QML item, so its method is called by name.
    QMetaObject::invokeMethod(field, "selectAll");
    QCoreApplication::processEvents();

    VexaAppMenuController& menus = *f.delegate->menuController();
    QMenu* file = topMenu(menus, 1);
    QMenu* edit = topMenu(menus, 2);
    ASSERT_TRUE(file && edit);
    // As on the bar: one menu opens, the pointer moves on to Edit.
    file->popup(window->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::processEvents();
    // popup() returns at once, where exec() would hold the test until the menu closed. The events
    // are run after each opening so that the focus changes it causes have taken place before the
    // items are checked.
    edit->popup(window->mapToGlobal(QPoint(60, 10)));
    QCoreApplication::processEvents();
    for (const char* title : {"Cut", "Copy", "Paste", "Select All"})
        EXPECT_TRUE(itemTitled(edit, QString::fromUtf8(title))->isEnabled()) << title;
    // Emptied first, so that text left from before cannot pass for the result of Copy.
    QGuiApplication::clipboard()->clear();
    itemTitled(edit, u"Copy"_s)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Kasa Bir"_s);
    edit->close();
    file->close();
    QCoreApplication::processEvents();

    // Nothing to edit once the focus leaves the text field.
    field->setFocus(false);
    // The focus goes to the scene's root item, so the view keeps the focus but no text field in it
    // does. The menu is then opened again, and Copy has to be off for that state.
    quick->rootObject()->forceActiveFocus();
    QCoreApplication::processEvents();
    edit->popup(window->mapToGlobal(QPoint(60, 10)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(itemTitled(edit, u"Copy"_s)->isEnabled());
    edit->close();
}

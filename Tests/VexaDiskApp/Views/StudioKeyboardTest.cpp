// The studio as a keyboard user drives it: real key and wheel events on the window. Tab shows
// where focus is (and a click does not), Escape closes every sheet, Return and Enter press the
// focused button as Space does, Return elsewhere presses a sheet's default button but never
// the flash confirmation's destructive one.

#include "DiskViewTestKit.h"
#include "StudioScreensHarness.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

using vexa::test::studio::isShown;
using vexa::test::studio::ScreenHarness;
using vexa::test::views::ScreenScene;

// The focus rings shown anywhere in the window (popups included).
int shownRings(QQuickWindow& window)
{
    int count = 0;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item || !item->isVisible())
            return;
        if (item->objectName() == QLatin1String("focusRing"))
            ++count;
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(window.contentItem());
    return count;
}

void press(QQuickWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QTest::keyClick(&window, key, modifiers);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The shown item named `name` anywhere in the window, popups included.
QQuickItem* shownInWindow(QQuickWindow& window, const QString& name)
{
    QQuickItem* found = nullptr;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (found || !item || !item->isVisible())
            return;
        if (item->objectName() == name)
            found = item;
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(window.contentItem());
    return found;
}

// The buttons Tab reaches in `window` (popups included), in Tab order, once round.
QList<QPointer<QQuickItem>> tabButtons(QQuickWindow& window)
{
    QList<QPointer<QQuickItem>> buttons;
    QQuickItem* first = nullptr;
    for (int i = 0; i < 200; ++i) {
        press(window, Qt::Key_Tab);
        QQuickItem* item = window.activeFocusItem();
        if (!item || item == first)
            break;
        if (!first)
            first = item;
        if (item->inherits("QQuickAbstractButton") && !buttons.contains(item))
            buttons << item;
    }
    return buttons;
}

std::string describe(QQuickItem* button)
{
    QString name = button->objectName();
    if (name.isEmpty())
        name = button->property("text").toString();
    if (name.isEmpty())
        name = QString::fromLatin1(button->metaObject()->className());
    return name.toStdString();
}

// Gives each button Tab reaches in `window` the focus and presses Return on it (Enter on every
// other one): each is clicked once, a check box turns over. `restore` puts the screen back
// after each press (a button may open a sheet or switch the workspace). The names of the
// buttons pressed.
QStringList expectReturnPressesEveryButton(QQuickWindow& window, const std::string& screen,
                                           const std::function<void()>& restore)
{
    QStringList pressed;
    QList<QPointer<QQuickItem>> buttons = tabButtons(window);
    for (int i = 0; i < buttons.size(); ++i) {
        // A workspace switch makes the screen's buttons anew.
        if (!buttons[i])
            buttons = tabButtons(window);
        if (i >= buttons.size() || !buttons[i])
            break;
        QPointer<QQuickItem> button = buttons[i];
        if (!button->isVisible() || !button->isEnabled())
            continue;
        const std::string name = describe(button);
        button->forceActiveFocus(Qt::TabFocusReason);
        const bool checkable = button->property("checkable").toBool();
        const bool checked = button->property("checked").toBool();
        QSignalSpy clicked(button.data(), SIGNAL(clicked()));
        press(window, i % 2 ? Qt::Key_Enter : Qt::Key_Return);
        EXPECT_EQ(clicked.count(), 1) << screen << ": " << name;
        if (checkable && button)
            EXPECT_NE(button->property("checked").toBool(), checked) << screen << ": " << name;
        pressed << QString::fromStdString(name);
        restore();
    }
    return pressed;
}

// What the flasher's confirmation sheet needs: one USB stick scanned and an image read.
::testing::AssertionResult loadFlasher(vexa::test::studio::Studio& studio)
{
    using vexa::test::studio::Studio;
    studio.fake().disks = {vexa::test::studio::usbDisk(QStringLiteral("disk4"))};
    if (!Studio::wait(studio.vm().refreshAll()))
        return ::testing::AssertionFailure() << "the scan did not end";
    studio.vm().loadFlashImage(QStringLiteral("/tmp/debian.iso"));
    if (!Studio::waitUntil([&] { return !studio.vm().isComputingHash(); }))
        return ::testing::AssertionFailure() << "the image was not read";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(StudioKeyboard, TabShowsWhereFocusIsAndAClickDoesNot)
{
    auto studio = vexa::test::views::sampleStudio();
    ScreenScene scene(QStringLiteral("StudioWindowContent"),
                      vexa::test::views::withViewModel(*studio), QSize(1280, 820));
    ASSERT_EQ(scene.errors(), QString());
    EXPECT_EQ(shownRings(scene.window()), 0);

    // Each Tab moves the one ring on: the screen changes with every press.
    for (int tab = 0; tab < 8; ++tab) {
        const QImage before = scene.render();
        press(scene.window(), Qt::Key_Tab);
        const QImage after = scene.render();
        EXPECT_EQ(shownRings(scene.window()), 1) << "Tab " << tab;
        EXPECT_NE(after, before) << "Tab " << tab;
    }
    const QImage forward = scene.render();
    press(scene.window(), Qt::Key_Backtab);
    EXPECT_EQ(shownRings(scene.window()), 1);
    EXPECT_NE(scene.render(), forward);

    // A click gives the button focus, but no ring.
    scene.click(scene.find(QStringLiteral("refreshButton")));
    EXPECT_EQ(shownRings(scene.window()), 0);
    EXPECT_EQ(scene.messages(), QStringList());
}

TEST(StudioKeyboard, ReturnAndEnterPressTheFocusedButtonOfEveryScreen)
{
    auto studio = vexa::test::views::sampleStudio();
    auto& vm = studio->vm();
    vm.loadFlashImage(QStringLiteral("/tmp/debian.iso"));
    ASSERT_TRUE(vexa::test::studio::Studio::waitUntil([&] { return !vm.isComputingHash(); }));
    StudioScreensModel screens(&vm);
    ScreenScene scene(QStringLiteral("StudioWindowContent"),
                      vexa::test::views::withViewModel(
                          *studio, {{QStringLiteral("screens"),
                                     QVariant::fromValue<QObject*>(&screens)}}),
                      QSize(1280, 820));
    ASSERT_EQ(scene.errors(), QString());

    // Each workspace with the sidebar and the header, then the settings sheet over it.
    for (const DiskWorkspaceTab tab :
         {DiskWorkspaceTab::drives, DiskWorkspaceTab::locks, DiskWorkspaceTab::flasher,
          DiskWorkspaceTab::benchmark, DiskWorkspaceTab::vaults}) {
        const std::string screen = rawValue(tab).toStdString();
        const auto restore = [&] {
            press(scene.window(), Qt::Key_Escape); // a list a button opened
            vm.setShowSettingsSheet(false);
            vm.setShowFlashConfirmationSheet(false);
            vm.cancelVaultPassphrase();
            vm.cancelBenchmark();
            vm.setActiveTab(tab);
            scene.settle();
        };
        vm.setActiveTab(tab);
        scene.settle();
        const QStringList pressed = expectReturnPressesEveryButton(scene.window(), screen, restore);
        for (const QString& name : {QStringLiteral("nav-drives"), QStringLiteral("nav-vaults"),
                                    QStringLiteral("refreshButton"), QStringLiteral("settingsButton")})
            EXPECT_TRUE(pressed.contains(name)) << screen << ": " << name.toStdString();
    }
    {
        vm.setActiveTab(DiskWorkspaceTab::drives);
        vm.setShowSettingsSheet(true);
        scene.settle();
        const QStringList pressed =
            expectReturnPressesEveryButton(scene.window(), "settings", [&] {
                press(scene.window(), Qt::Key_Escape); // the language list, else the sheet
                vm.setShowSettingsSheet(true);
                scene.settle();
            });
        EXPECT_TRUE(pressed.contains(QStringLiteral("doneButton"))) << pressed.join(u' ').toStdString();
        EXPECT_TRUE(pressed.contains(QStringLiteral("autoEjectToggle")));
        vm.setShowSettingsSheet(false);
        scene.settle();
    }

    // What the presses did, as the view model and the engines saw it.
    const auto pressOn = [&](const QString& name, Qt::Key key) {
        QQuickItem* button = shownInWindow(scene.window(), name);
        EXPECT_TRUE(button) << name.toStdString();
        if (!button)
            return;
        button->forceActiveFocus(Qt::TabFocusReason);
        press(scene.window(), key);
        scene.settle();
    };
    vm.setActiveTab(DiskWorkspaceTab::drives);
    scene.settle();
    pressOn(QStringLiteral("nav-flasher"), Qt::Key_Return);
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::flasher);
    pressOn(QStringLiteral("nav-drives"), Qt::Key_Enter);
    EXPECT_EQ(vm.activeTab(), DiskWorkspaceTab::drives);
    const int ejects = studio->fake().count(QStringLiteral("eject"));
    pressOn(QStringLiteral("ejectButton"), Qt::Key_Return);
    EXPECT_TRUE(vexa::test::studio::Studio::waitUntil(
        [&] { return studio->fake().count(QStringLiteral("eject")) == ejects + 1; }));
    pressOn(QStringLiteral("settingsButton"), Qt::Key_Return);
    EXPECT_TRUE(vm.showSettingsSheet());
    pressOn(QStringLiteral("doneButton"), Qt::Key_Return);
    EXPECT_FALSE(vm.showSettingsSheet());
    // Return with Control is no press.
    QQuickItem* refresh = shownInWindow(scene.window(), QStringLiteral("refreshButton"));
    ASSERT_TRUE(refresh);
    refresh->forceActiveFocus(Qt::TabFocusReason);
    QSignalSpy clicked(refresh, SIGNAL(clicked()));
    press(scene.window(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(scene.messages(), QStringList());
}

TEST(StudioKeyboard, EscapeClosesAndReturnConfirmsTheSettingsAndVersionSheets)
{
    for (const char* language : {"en", "tr"}) {
        auto studio = vexa::test::views::sampleStudio();
        studio->vm().setLanguage(*VexaLanguageInfo::fromRawValue(QString::fromLatin1(language)));
        ScreenScene scene(QStringLiteral("StudioWindowContent"),
                          vexa::test::views::withViewModel(*studio), QSize(1280, 820));
        ASSERT_EQ(scene.errors(), QString());
        auto& vm = studio->vm();

        const struct {
            const char* name;
            std::vector<Qt::Key> keys; // pressed once the sheet is up
        } cases[] = {
            {"Escape", {Qt::Key_Escape}},
            {"Return", {Qt::Key_Return}},
            {"Enter", {Qt::Key_Enter}},
            // From a control inside the sheet, with its ring showing.
            {"Tab, Return", {Qt::Key_Tab, Qt::Key_Return}},
            {"Tab, Tab, Escape", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Escape}},
        };
        for (const auto& c : cases) {
            vm.setShowSettingsSheet(true);
            scene.settle();
            ASSERT_TRUE(shownInWindow(scene.window(), QStringLiteral("studioSettingsView")))
                << c.name;
            for (Qt::Key key : c.keys) {
                if (key == Qt::Key_Tab) {
                    press(scene.window(), key);
                    EXPECT_EQ(shownRings(scene.window()), 1) << language << " " << c.name;
                    continue;
                }
                press(scene.window(), key);
            }
            scene.settle();
            EXPECT_FALSE(vm.showSettingsSheet()) << language << " " << c.name;
            EXPECT_FALSE(shownInWindow(scene.window(), QStringLiteral("studioSettingsView")))
                << language << " " << c.name;
        }

        // The version-and-logs sheet closes on Escape.
        QQuickItem* badge = scene.find(QStringLiteral("studioVersionBadge"));
        ASSERT_TRUE(badge);
        badge->setProperty("isPresented", true);
        scene.settle();
        ASSERT_TRUE(shownInWindow(scene.window(), QStringLiteral("versionSheet")));
        press(scene.window(), Qt::Key_Escape);
        EXPECT_FALSE(badge->property("isPresented").toBool()) << language;
        EXPECT_EQ(scene.messages(), QStringList());
    }
}

TEST(StudioKeyboard, PassphraseSheetCancelsOnEscapeAndUnlocksOnReturn)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("Kasa.sparsebundle"));
    vexa::test::writeFile(image, QByteArray("LUKS\xba\xbe", 6) + QByteArray(4090, '\0'));
    vexa::test::studio::Studio studio;
    QStringList tried;
    studio.fake().onUnlock = [&](const QString&, const QString& given) -> std::optional<QString> {
        tried << given;
        return QString();
    };
    ScreenHarness screen(studio, QStringLiteral("VaultsAndImagesView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    auto* sheet = screen.root()->findChild<QObject*>(QStringLiteral("passphraseSheet"));
    ASSERT_TRUE(sheet);
    const auto open = [&] {
        studio.vm().openEncryptedImage(image);
        return vexa::test::studio::Studio::waitUntil(
            [&] { return sheet->property("opened").toBool(); });
    };

    // Escape from the field, and from the Cancel button reached with Tab.
    for (const std::vector<Qt::Key>& keys :
         {std::vector<Qt::Key>{Qt::Key_Escape}, {Qt::Key_Tab, Qt::Key_Escape}}) {
        ASSERT_TRUE(open());
        QTest::keyClick(&screen.window(), 'x');
        for (Qt::Key key : keys)
            press(screen.window(), key);
        EXPECT_FALSE(studio.vm().showVaultPassphraseSheet());
        EXPECT_EQ(screen.find(QStringLiteral("unlockPassphraseField"))->property("text").toString(),
                  QString());
    }
    EXPECT_TRUE(tried.isEmpty());

    // Return with nothing typed does nothing; on the focused Cancel button it cancels; from the
    // field it unlocks what was typed.
    const auto type = [&](const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&screen.window(), *c);
    };
    ASSERT_TRUE(open());
    press(screen.window(), Qt::Key_Return);
    EXPECT_TRUE(studio.vm().showVaultPassphraseSheet());
    type("pass");
    press(screen.window(), Qt::Key_Tab);
    ASSERT_TRUE(screen.window().activeFocusItem());
    EXPECT_EQ(screen.window().activeFocusItem()->objectName(), QStringLiteral("unlockCancelButton"));
    press(screen.window(), Qt::Key_Return);
    EXPECT_FALSE(studio.vm().showVaultPassphraseSheet());
    EXPECT_TRUE(tried.isEmpty());

    ASSERT_TRUE(open());
    type("pass");
    press(screen.window(), Qt::Key_Return);
    ASSERT_TRUE(vexa::test::studio::Studio::waitUntil(
        [&] { return !sheet->property("visible").toBool(); }));
    EXPECT_EQ(tried, QStringList{QStringLiteral("pass")});
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(StudioKeyboard, FlashSheetClosesOnEscapeAndFlashesOnlyFromItsFocusedConfirmButton)
{
    using vexa::test::studio::Studio;
    Studio studio;
    ScreenHarness screen(studio, QStringLiteral("ImageFlasherView"));
    ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
    ASSERT_TRUE(loadFlasher(studio));
    auto* sheet = screen.find(QStringLiteral("confirmationSheet"));
    ASSERT_TRUE(sheet);
    const auto open = [&] {
        studio.vm().setShowFlashConfirmationSheet(true);
        return Studio::waitUntil([&] { return sheet->property("opened").toBool(); });
    };

    ASSERT_TRUE(open());
    press(screen.window(), Qt::Key_Escape);
    EXPECT_FALSE(studio.vm().showFlashConfirmationSheet());

    // The typed identifier has the keys: typing it unlocks Confirm, yet Return or Enter in the
    // field writes nothing.
    ASSERT_TRUE(open());
    for (const char* c = "disk4"; *c; ++c)
        QTest::keyClick(&screen.window(), *c);
    screen.settle();
    EXPECT_EQ(studio.vm().flashConfirmTypedID(), QStringLiteral("disk4"));
    ASSERT_TRUE(screen.find(QStringLiteral("confirmButton"))->property("enabled").toBool());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        press(screen.window(), key);
        EXPECT_TRUE(studio.vm().showFlashConfirmationSheet());
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(studio.fake().count(QStringLiteral("flash")), 0);
    EXPECT_FALSE(studio.vm().isFlashing());

    // Confirm itself, reached with Tab, takes Return as it takes Space.
    press(screen.window(), Qt::Key_Tab);
    press(screen.window(), Qt::Key_Tab);
    ASSERT_TRUE(screen.window().activeFocusItem());
    ASSERT_EQ(screen.window().activeFocusItem()->objectName(), QStringLiteral("confirmButton"));
    press(screen.window(), Qt::Key_Return);
    EXPECT_TRUE(Studio::waitUntil([&] { return studio.fake().count(QStringLiteral("flash")) == 1; }));
    EXPECT_TRUE(screen.warnings().isEmpty())
        << screen.warnings().join(QLatin1Char('\n')).toStdString();
}

// Keys typed the moment a sheet with a text field is asked for (a password manager's auto-type
// right after the file dialog, a fast typist) land in its field, every one and in order: none is
// lost while the sheet comes up, and Return after them acts on all of them.
TEST(StudioKeyboard, KeysTypedAsASheetIsAskedForLandInItsFieldInOrder)
{
    using vexa::test::studio::Studio;
    // Every key sent at once, with no event handled in between.
    const auto typeAtOnce = [](QQuickWindow& window, const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(&window, *c);
    };

    // The passphrase of an encrypted image, then Return: it is tried as typed.
    {
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("Kasa.sparsebundle"));
        vexa::test::writeFile(image, QByteArray("LUKS\xba\xbe", 6) + QByteArray(4090, '\0'));
        Studio studio;
        QStringList tried;
        studio.fake().onUnlock = [&](const QString&,
                                     const QString& given) -> std::optional<QString> {
            tried << given;
            return QString();
        };
        ScreenHarness screen(studio, QStringLiteral("VaultsAndImagesView"));
        ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&screen.window()));
        {
            // The file dialog the image was chosen in: it takes the keyboard, then closes.
            QWindow dialog;
            dialog.resize(300, 200);
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        }
        studio.vm().openEncryptedImage(image);
        typeAtOnce(screen.window(), "open sesame 42");
        QTest::keyClick(&screen.window(), Qt::Key_Return);
        ASSERT_TRUE(Studio::waitUntil([&] { return !tried.isEmpty(); }));
        EXPECT_EQ(tried, QStringList{QStringLiteral("open sesame 42")});
        EXPECT_TRUE(screen.warnings().isEmpty())
            << screen.warnings().join(QLatin1Char('\n')).toStdString();
    }

    // The identifier that unlocks a flash.
    {
        Studio studio;
        ScreenHarness screen(studio, QStringLiteral("ImageFlasherView"));
        ASSERT_TRUE(screen.root()) << screen.errors().toStdString();
        ASSERT_TRUE(loadFlasher(studio));
        studio.vm().setShowFlashConfirmationSheet(true);
        typeAtOnce(screen.window(), "disk4");
        screen.settle();
        EXPECT_EQ(studio.vm().flashConfirmTypedID(), QStringLiteral("disk4"));
        EXPECT_TRUE(screen.find(QStringLiteral("confirmButton"))->property("enabled").toBool());
        EXPECT_TRUE(screen.warnings().isEmpty())
            << screen.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(StudioKeyboard, WheelScrollsTheLanguageListOfTheSettingsSheet)
{
    for (const char* language : {"en", "tr"}) {
        auto studio = vexa::test::views::sampleStudio();
        studio->vm().setLanguage(*VexaLanguageInfo::fromRawValue(QString::fromLatin1(language)));
        ScreenScene scene(QStringLiteral("StudioWindowContent"),
                          vexa::test::views::withViewModel(*studio), QSize(1280, 820));
        ASSERT_EQ(scene.errors(), QString());
        studio->vm().setShowSettingsSheet(true);
        scene.settle();
        QQuickItem* picker = shownInWindow(scene.window(), QStringLiteral("languagePicker"));
        ASSERT_TRUE(picker) << language;
        QTest::mouseClick(&scene.window(), Qt::LeftButton, {},
                          picker->mapToScene(QPointF(picker->width() / 2, picker->height() / 2))
                              .toPoint());
        scene.settle();
        // The open list: the menu's scrolling content, longer than the menu.
        QQuickItem* list = nullptr;
        for (QObject* object : picker->findChildren<QObject*>())
            if (object->inherits("QQuickPopup") && object->property("opened").toBool())
                list = qvariant_cast<QQuickItem*>(object->property("contentItem"));
        ASSERT_TRUE(list) << language;
        ASSERT_GT(list->property("contentHeight").toDouble(), list->height()) << language;
        list->setProperty("contentY", 0);
        scene.settle();

        // Real wheel events on the window, over the list or beside it.
        const auto wheelAt = [&](QPointF at, int notches) {
            QWheelEvent event(at, scene.window().mapToGlobal(at), QPoint(),
                              QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&scene.window(), &event);
            scene.settle();
        };
        const auto wheel = [&](int notches) {
            wheelAt(list->mapToScene(QPointF(list->width() / 2, list->height() / 2)), notches);
        };
        wheel(2);
        EXPECT_GT(list->property("contentY").toDouble(), 0) << language;
        wheel(100);
        EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(),
                         list->property("contentHeight").toDouble() - list->height())
            << language << ": stops at the end";
        wheel(-100);
        EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), 0) << language;
        // Beside the list the wheel moves nothing of it, and the list stays open.
        wheelAt(QPointF(20, 20), 3);
        EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), 0) << language;
        EXPECT_TRUE(list->isVisible()) << language;

        // Once the list closes, the sheet is modal again.
        QObject* sheet = nullptr;
        for (QObject* object : scene.root()->findChildren<QObject*>(QStringLiteral("settingsSheet")))
            sheet = object;
        ASSERT_TRUE(sheet) << language;
        EXPECT_FALSE(sheet->property("modal").toBool()) << language << ": while the list is open";
        press(scene.window(), Qt::Key_Escape);
        scene.settle();
        EXPECT_FALSE(list->isVisible()) << language;
        EXPECT_TRUE(studio->vm().showSettingsSheet()) << language << ": Escape took only the list";
        EXPECT_TRUE(sheet->property("modal").toBool()) << language;
        EXPECT_TRUE(studio->vm().showSettingsSheet()) << language << ": the sheet stays";
        EXPECT_EQ(scene.messages(), QStringList());
    }
}

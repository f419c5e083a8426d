/*
 * Drives the application menu controller as a user would: menus are opened, items triggered and
 * keys sent, then titles, enabled states and run counts are read back. Menus are found by their
 * place in the bar and items by their present text, so both depend on the configuration and the
 * language. Languages and item rules are closures over local variables declared before the
 * controller, which therefore outlive it. Changing such a variable shows when the controller asks
 * again: titles when a menu opens, rules also when a shortcut is pressed. Tests that depend on
 * focus first put the menu bar on a shown, active window.
 */
#include "Design/Chrome/VexaAppMenuController.h"
#include "ChromeTestSupport.h"
#include "Design/Chrome/VexaAppChrome.h"
#include "Design/Chrome/VexaFeedbackDesktop.h"
#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaBundle.h"
#include "VexaTestEnv.h"

#include <QAction>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using vexa::test::widgetsApplication;

namespace {

// Visible texts of a menu's entries ("-" for a separator), as the user reads them.
QStringList entries(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        // Hidden entries are left out, so a position in this list can differ from the position in
        // `actions()`.
        if (!action->isVisible())
            continue;
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

// Reads the menu's own title where there is one, since that is what the controller renames; an
// entry without a menu gives its action text.
QStringList topLevelTitles(QMenuBar* bar)
{
    QStringList titles;
    for (QAction* action : bar->actions())
        titles.append(action->menu() ? action->menu()->title() : action->text());
    return titles;
}

// The index counts the bar's entries, so it shifts with the configuration: Edit is 1 without file
// items and 2 with them. The index must exist.
QMenu* topLevelMenu(QMenuBar* bar, int index)
{
    return bar->actions().at(index)->menu();
}

// Compares the whole text as Qt stores it, including a doubled "&&" or a leading check mark, and
// returns the first match or null. After a language change and a refresh, the old text finds
// nothing.
QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Opens and closes a menu the way the user does, so that it refreshes itself.
void openAndClose(QMenu* menu)
{
    // `popup` returns at once, unlike `exec`, so the menu can be hidden again on the next line.
    // Its about-to-show signal has been sent by then.
    menu->popup(QPoint(10, 10));
    menu->hide();
}

// A window with a menu bar, a text field and a button, shown and active.
struct TestWindow {
    // The window owns the widgets placed in it; `field` and `button` only point at them and are
    // valid as long as the window is.
    QMainWindow window;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;

    explicit TestWindow(VexaAppMenuController& controller)
    {
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        field = new QLineEdit;
        button = new QPushButton(QStringLiteral("Button"));
        layout->addWidget(field);
        layout->addWidget(button);
        window.setCentralWidget(central);
        window.setMenuBar(controller.mainMenu());
        window.show();
        window.activateWindow();
        // Keyboard focus only counts in the active window, so the constructor waits for activation
        // before a test calls `setFocus`. It uses EXPECT because the ASSERT macros return from the
        // function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// A language that a test can change under a running controller. The closure holds `this`, so the
// box must stay where it is for as long as the controller may call it.
struct LanguageBox {
    VexaLanguage value = VexaLanguage::en;
    std::function<VexaLanguage()> function()
    {
        return [this] { return value; };
    }
};

} // namespace

TEST(VexaAppMenuController, BuildsTheMenusInOrderWithTitlesInTheLanguageOfTheMoment)
{
    widgetsApplication();
    struct Case {
        VexaLanguage language;
        QStringList bar;
        QStringList appMenu;
        QStringList editMenu;
        QStringList windowMenu;
    };
    // In the expected texts "&&" stands for one visible ampersand; Qt would take a single one as
    // the mark of a mnemonic.
    const Case cases[] = {
        {VexaLanguage::en,
         {"VexaDisk", "File", "Edit", "Disk", "Window"},
         {"Settings…", "-", "Send Feedback && Ideas…", "-", "Hide VexaDisk", "Show All", "-",
          "Quit VexaDisk"},
         {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"},
         {"Minimize", "Close Window", "-", "Bring All to Front"}},
        {VexaLanguage::tr,
         {"VexaDisk", "Dosya", "Düzen", "Disk", "Pencere"},
         {"Ayarlar…", "-", "Geri Bildirim && Fikir Gönder…", "-", "VexaDisk Uygulamasını Gizle",
          "Tümünü Göster", "-", "VexaDisk Uygulamasından Çık"},
         {"Geri Al", "Yinele", "-", "Kes", "Kopyala", "Yapıştır", "Tümünü Seç"},
         {"Küçült", "Pencereyi Kapat", "-", "Tümünü Öne Getir"}},
    };
    for (const Case& c : cases) {
        // Box and controller are made anew for each language, so these titles come from
        // construction and not from a refresh.
        LanguageBox language{c.language};
        VexaAppMenuController controller({
            .appName = QStringLiteral("VexaDisk"),
            .language = language.function(),
            .onOpenSettings = [] {},
            .fileMenuItems = {VexaMenuElement::item([] { return QStringLiteral("Open"); }, "o",
                                                    Qt::ControlModifier, {}, {}, false, [] {})},
            .customMenus = {VexaCustomMenu(QStringLiteral("Disk"), {})},
            .closeWindowKeyEquivalent = QStringLiteral("w"),
            .closeWindowModifiers = Qt::ControlModifier,
        });
        // The one file item makes the File menu appear at index 1, which moves Edit to 2 and
        // Window to 4. "Disk" is given as a fixed string and so reads the same in both languages.
        QMenuBar* bar = controller.mainMenu();
        EXPECT_EQ(topLevelTitles(bar), c.bar);
        EXPECT_EQ(entries(topLevelMenu(bar, 0)), c.appMenu);
        EXPECT_EQ(entries(topLevelMenu(bar, 2)), c.editMenu);
        EXPECT_EQ(entries(controller.windowsMenu()), c.windowMenu);
        EXPECT_EQ(topLevelMenu(bar, 4), controller.windowsMenu());
    }
}

TEST(VexaAppMenuController, KeysUseCtrlForTheCommandKey)
{
    widgetsApplication();
    VexaAppMenuController controller({
        .appName = QStringLiteral("VexaDisk"),
        .onOpenSettings = [] {},
        .closeWindowKeyEquivalent = QStringLiteral("w"),
        .closeWindowModifiers = Qt::ControlModifier,
    });
    // No language is set in this test, so items are found by position, which does not depend on
    // their titles. Separators count: Settings is 0, a separator 1, feedback 2. The portable
    // format keeps the key names independent of platform and locale.
    const auto shortcutOf = [](QMenu* menu, int index) {
        return menu->actions().at(index)->shortcut().toString(QKeySequence::PortableText);
    };
    QMenu* appMenu = topLevelMenu(controller.mainMenu(), 0);
    EXPECT_EQ(shortcutOf(appMenu, 0), "Ctrl+,");
    EXPECT_EQ(shortcutOf(appMenu, 2), ""); // feedback
    EXPECT_EQ(shortcutOf(appMenu, 4), "Ctrl+H");
    EXPECT_EQ(shortcutOf(appMenu, 7), "Ctrl+Q");
    QMenu* edit = topLevelMenu(controller.mainMenu(), 1);
    EXPECT_EQ(shortcutOf(edit, 0), "Ctrl+Z");
    EXPECT_EQ(shortcutOf(edit, 1), "Ctrl+Shift+Z");
    // Undo and Redo are 0 and 1, the separator 2, then Cut, Copy and Paste, which puts Select All
    // at 6.
    EXPECT_EQ(shortcutOf(edit, 6), "Ctrl+A");
    EXPECT_EQ(shortcutOf(controller.windowsMenu(), 0), "Ctrl+M");
    EXPECT_EQ(shortcutOf(controller.windowsMenu(), 1), "Ctrl+W");
}

TEST(VexaAppMenuController, OptionalPartsComeAndGo)
{
    widgetsApplication();
    // No Settings action, no file items, an empty close key.
    VexaAppMenuController bare({.appName = QStringLiteral("VexaDisk"),
                                .language = [] { return VexaLanguage::en; },
                                .closeWindowModifiers = Qt::ControlModifier});
    // With no file items there is no File menu at all, not an empty one.
    EXPECT_EQ(topLevelTitles(bare.mainMenu()), QStringList({"VexaDisk", "Edit", "Window"}));
    // Without a Settings action its separator goes as well, otherwise "-" would come first here.
    EXPECT_EQ(entries(topLevelMenu(bare.mainMenu(), 0)).first(), "Send Feedback && Ideas…");
    // Close Window stays in the menu, but a modifier without a key gives it no shortcut.
    EXPECT_TRUE(bare.windowsMenu()->actions().at(1)->shortcut().isEmpty());

    // A Settings title of the app's own.
    VexaAppMenuController titled({.appName = QStringLiteral("VexaDisk"),
                                  .language = [] { return VexaLanguage::en; },
                                  .settingsTitle = [] { return QStringLiteral("Preferences"); },
                                  .onOpenSettings = [] {}});
    EXPECT_EQ(entries(topLevelMenu(titled.mainMenu(), 0)).first(), "Preferences");
}

TEST(VexaAppMenuController, EditOverridesReplaceOnlyTheCommandsGiven)
{
    widgetsApplication();
    int duplicates = 0;
    VexaEditMenuOverrides overrides;
    // Only this override is set; the others stay empty, and the commands they stand for must keep
    // their standard behaviour.
    overrides.duplicate = [&] { ++duplicates; };
    VexaAppMenuController controller({.appName = QStringLiteral("VexaDisk"),
                                      .language = [] { return VexaLanguage::en; },
                                      .editOverrides = overrides});
    QMenu* edit = topLevelMenu(controller.mainMenu(), 1);
    EXPECT_EQ(entries(edit), QStringList({"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Duplicate",
                                          "Select All"}));
    // Undo, Cut and the other standard commands are not counted among the bindings, so an override
    // adds exactly one to the feedback item.
    EXPECT_EQ(controller.itemBindingCount(), 2); // Duplicate and the feedback item
    EXPECT_EQ(actionNamed(edit, "Duplicate")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));

    // Duplicate runs its override even while a text field has the focus.
    TestWindow window(controller);
    window.field->setFocus();
    // This is the condition under which an Undo override would step aside, so the run counted
    // below shows that Duplicate follows a different rule.
    ASSERT_TRUE(VexaAppMenuController::isTextInputFocused());
    actionNamed(edit, "Duplicate")->trigger();
    EXPECT_EQ(duplicates, 1);
}

TEST(VexaAppMenuController, UndoOverrideGivesWayToTheFocusedTextField)
{
    widgetsApplication();
    int undos = 0;
    bool canUndo = false;
    VexaEditMenuOverrides overrides;
    overrides.undo = [&] { ++undos; };
    // Captured by reference: the test flips `canUndo` later and expects the controller to notice
    // without being told.
    overrides.canUndo = [&] { return canUndo; };
    VexaAppMenuController controller({.appName = QStringLiteral("VexaDisk"),
                                      .language = [] { return VexaLanguage::en; },
                                      .editOverrides = overrides});
    TestWindow window(controller);
    QMenu* edit = topLevelMenu(controller.mainMenu(), 1);
    QAction* undo = actionNamed(edit, "Undo");

    // While the field is edited, Undo is enabled whatever canUndo says and undoes the typing.
    window.field->setFocus();
    // The three typed letters form one undo step in a QLineEdit, so a single Undo empties the
    // field. Text put in with `setText` would leave nothing to undo.
    QTest::keyClicks(window.field, "abc");
    ASSERT_EQ(window.field->text(), "abc");
    // `canUndo` is still false here, so a true answer can only come from the focused field.
    EXPECT_TRUE(controller.validateMenuItem(undo));
    undo->trigger();
    EXPECT_EQ(window.field->text(), "");
    // The field took the command; the override must not have run as well.
    EXPECT_EQ(undos, 0);

    // Without text focus it follows canUndo and runs the override.
    window.button->setFocus();
    // A button takes the focus but no text, which hands Undo back to the override.
    ASSERT_FALSE(VexaAppMenuController::isTextInputFocused());
    EXPECT_FALSE(controller.validateMenuItem(undo));
    undo->trigger(); // a shortcut on a stale state: the rules are asked again
    EXPECT_EQ(undos, 0);
    canUndo = true;
    EXPECT_TRUE(controller.validateMenuItem(undo));
    undo->trigger();
    EXPECT_EQ(undos, 1);
}

TEST(VexaAppMenuController, StandardEditCommandsActOnTheFocusedField)
{
    widgetsApplication();
    VexaAppMenuController controller(
        {.appName = QStringLiteral("VexaDisk"), .language = [] { return VexaLanguage::en; }});
    TestWindow window(controller);
    QMenu* edit = topLevelMenu(controller.mainMenu(), 1);

    window.field->setText(QStringLiteral("copied text"));
    window.field->setFocus();
    // Opening the menu lets the items take their state from the field that has just been focused.
    openAndClose(edit);
    // Select All has to come first, because a line edit copies only its selection and `setText`
    // leaves none.
    actionNamed(edit, "Select All")->trigger();
    actionNamed(edit, "Copy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "copied text");

    // With a button focused there is nothing to copy from: the items are shown disabled.
    window.button->setFocus();
    // The state is read while the menu is open, because that is when the user sees it. Once it is
    // closed, an item that was shown disabled may still have to answer its shortcut, as the Ctrl+R
    // test below requires.
    edit->popup(QPoint(10, 10));
    EXPECT_FALSE(actionNamed(edit, "Copy")->isEnabled());
    EXPECT_FALSE(actionNamed(edit, "Undo")->isEnabled());
    edit->hide();
}

TEST(VexaAppMenuController, ItemRulesDecideEnabledAndHidden)
{
    widgetsApplication();
    // The rules capture these by reference, so each case only has to set them. `dividerHidden`
    // starts true to cover a rule that applies before the menu has ever been opened.
    bool enabled = true, hidden = false, dividerHidden = true;
    int runs = 0;
    VexaAppMenuController controller({
        .appName = QStringLiteral("VexaDisk"),
        .language = [] { return VexaLanguage::en; },
        .customMenus = {VexaCustomMenu(
            QStringLiteral("Disk"),
            {VexaMenuElement::item([] { return QStringLiteral("Refresh"); }, "r",
                                   Qt::ControlModifier, [&] { return enabled; },
                                   [&] { return hidden; }, false, [&] { ++runs; }),
             VexaMenuElement::divider([&] { return dividerHidden; }),
             VexaMenuElement::item([] { return QStringLiteral("Rename"); }, "", {}, {}, {}, true,
                                   [&] { ++runs; })})},
    });
    TestWindow window(controller);
    // The bar holds VexaDisk, Edit, Disk and Window here, so the custom menu is at 2.
    QMenu* disk = topLevelMenu(controller.mainMenu(), 2);
    QAction* refresh = actionNamed(disk, "Refresh");
    QAction* rename = actionNamed(disk, "Rename");
    ASSERT_TRUE(refresh && rename);
    // The divider hid itself when it was made.
    EXPECT_EQ(entries(disk), QStringList({"Refresh", "Rename"}));

    // The first three values are set before the menu opens; the last three are what the items must
    // then show.
    struct Case {
        bool enabled, hidden, textFocus;
        bool refreshVisible, refreshEnabled, renameEnabled;
    };
    // In the third row the enabled rule says true and the item must still be disabled, because
    // hiding wins. Rename has no rules of its own, so only text focus can switch it off.
    const Case cases[] = {
        {true, false, false, true, true, true},
        {false, false, false, true, false, true},
        {true, true, false, false, false, true},
        {true, false, true, true, true, false}, // Rename is skipped while editing text
    };
    for (const Case& c : cases) {
        enabled = c.enabled;
        hidden = c.hidden;
        // The focus has to be set before the menu opens, since Rename's state depends on it at
        // that moment.
        if (c.textFocus)
            window.field->setFocus();
        else
            window.button->setFocus();
        disk->popup(QPoint(10, 10));
        EXPECT_EQ(refresh->isVisible(), c.refreshVisible);
        EXPECT_EQ(refresh->isEnabled(), c.refreshEnabled);
        EXPECT_EQ(rename->isEnabled(), c.renameEnabled);
        disk->hide();

        runs = 0;
        refresh->trigger();
        rename->trigger();
        // Both items raise the same counter, so it must equal the number of enabled ones: 2 in the
        // first row and 1 in each of the others. A disabled or hidden item that ran anyway would
        // make it too high.
        EXPECT_EQ(runs, int(c.refreshEnabled) + int(c.renameEnabled));
    }
    dividerHidden = false;
    // The divider's rule is asked again on opening; changing the variable alone does not bring it
    // back.
    openAndClose(disk);
    EXPECT_EQ(entries(disk), QStringList({"Refresh", "-", "Rename"}));
}

TEST(VexaAppMenuController, ShortcutsCheckTheRulesOfTheMomentWithoutOpeningTheMenu)
{
    widgetsApplication();
    bool enabled = false, hidden = false;
    int runs = 0;
    VexaAppMenuController controller({
        .appName = QStringLiteral("VexaDisk"),
        .language = [] { return VexaLanguage::en; },
        .customMenus = {VexaCustomMenu(
            QStringLiteral("Disk"),
            {VexaMenuElement::item([] { return QStringLiteral("Refresh"); }, "r",
                                   Qt::ControlModifier, [&] { return enabled; },
                                   [&] { return hidden; }, false, [&] { ++runs; })})},
    });
    TestWindow window(controller);
    // Keeps the text field out of the way, so that the key reaches the menu's shortcut.
    window.button->setFocus();
    QMenu* disk = topLevelMenu(controller.mainMenu(), 2);

    // Seen disabled when the menu was last open; enabled since then.
    openAndClose(disk);
    // The menu stays closed from here, so the run counted below can only come from asking the rule
    // when the key is pressed.
    enabled = true;
    QTest::keyClick(&window.window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, 1);

    // Seen enabled when the menu was last open; disabled or hidden since then.
    openAndClose(disk);
    enabled = false;
    QTest::keyClick(&window.window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, 1);
    // Enabled is switched back on before the item is hidden, so that hiding is the only thing that
    // can stop the shortcut.
    enabled = true;
    hidden = true;
    QTest::keyClick(&window.window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, 1);
    hidden = false;
    // The menu has not been opened since the item was hidden, yet the shortcut works again: a
    // refused key press must not leave it switched off.
    QTest::keyClick(&window.window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, 2);
}

TEST(VexaAppMenuController, TitlesFollowALanguageChangeWhenTheirMenuOpens)
{
    widgetsApplication();
    LanguageBox language;
    VexaAppMenuController controller({
        .appName = QStringLiteral("VexaDisk"),
        .language = language.function(),
        .customMenus = {VexaCustomMenu(
            [&] { return language.value == VexaLanguage::tr ? "Disk TR" : "Disk EN"; },
            {VexaMenuElement::item(
                [&] { return language.value == VexaLanguage::tr ? "Yenile" : "Refresh"; }, "", {},
                {}, {}, false, [] {})})},
    });
    QMenuBar* bar = controller.mainMenu();
    language.value = VexaLanguage::tr;
    // The language has changed but no menu has been opened, so the whole bar keeps its old titles.
    EXPECT_EQ(topLevelTitles(bar), QStringList({"VexaDisk", "Edit", "Disk EN", "Window"}));

    QMenu* edit = topLevelMenu(bar, 1);
    openAndClose(edit);
    EXPECT_EQ(edit->title(), "Düzen");
    EXPECT_EQ(entries(edit).first(), "Geri Al");
    // Only the opened menu was renamed. "Disk EN" stays until that menu is opened itself, so the
    // bar can show two languages for a while.
    EXPECT_EQ(topLevelTitles(bar), QStringList({"VexaDisk", "Düzen", "Disk EN", "Window"}));

    QMenu* disk = topLevelMenu(bar, 2);
    // The custom menu's title is a closure here, so it follows the language as the built-in titles
    // do; a title given as a fixed string would not.
    openAndClose(disk);
    EXPECT_EQ(disk->title(), "Disk TR");
    EXPECT_EQ(entries(disk), QStringList({"Yenile"}));
    // The application menu keeps the app's name.
    openAndClose(topLevelMenu(bar, 0));
    EXPECT_EQ(topLevelMenu(bar, 0)->title(), "VexaDisk");
    // Without a Settings action the menu starts with feedback and a separator, which puts Hide at
    // 2.
    EXPECT_EQ(entries(topLevelMenu(bar, 0)).at(2), "VexaDisk Uygulamasını Gizle");
}

TEST(VexaAppMenuController, DynamicSubmenusAreRebuiltWithoutLeftovers)
{
    widgetsApplication();
    int generation = 0;
    int picked = -1;
    // Called for each rebuild, with a different number of items from one call to the next:
    // generations 1, 2 and 3 give 2, 3 and 1 disks. Leftovers from an earlier round would
    // therefore upset the counts below.
    const auto content = [&] {
        ++generation;
        const int count = 1 + generation % 3;
        QList<VexaMenuElement> elements;
        for (int i = 0; i < count; ++i) {
            // `i` is copied into both closures because they run long after the loop has ended,
            // while `picked` is shared with the test.
            elements.append(VexaMenuElement::item([i] { return QStringLiteral("Disk %1").arg(i); },
                                                  "", {}, {}, {}, false,
                                                  [&picked, i] { picked = i; }));
        }
        elements.append(VexaMenuElement::divider([] { return false; }));
        // A submenu inside the rebuilt one: its builder and its inner item must be dropped with
        // the old content too.
        elements.append(VexaMenuElement::submenu(
            [] { return QStringLiteral("Nested"); },
            [] {
                return QList<VexaMenuElement>{VexaMenuElement::item(
                    [] { return QStringLiteral("Inner"); }, "", {}, {}, {}, false, [] {})};
            }));
        return elements;
    };
    VexaAppMenuController controller({
        .appName = QStringLiteral("VexaDisk"),
        .language = [] { return VexaLanguage::en; },
        .customMenus = {VexaCustomMenu(
            QStringLiteral("Disk"),
            {VexaMenuElement::submenu([] { return QStringLiteral("Eject"); }, content)})},
    });
    QMenu* disk = topLevelMenu(controller.mainMenu(), 2);
    QMenu* eject = disk->actions().at(0)->menu();
    ASSERT_TRUE(eject);

    for (int round = 0; round < 50; ++round) {
        openAndClose(eject);
        // Worked out after the opening, because the rebuild has just raised `generation`. At
        // generation 4 there are 2 disks, so 4 bindings and 4 actions are expected.
        const int items = 1 + generation % 3;
        // Feedback item + the disk items + the nested item.
        EXPECT_EQ(controller.itemBindingCount(), 1 + items + 1);
        // The divider inside the submenu is the only element with a hidden rule.
        EXPECT_EQ(controller.hiddenCheckCount(), 1);
        // One builder belongs to Eject and one to Nested; a builder kept from an older Nested
        // would raise the number each round.
        EXPECT_EQ(controller.dynamicSubmenuBuilderCount(), 2);
        EXPECT_EQ(eject->actions().size(), items + 2);
        // A nested menu that outlived its rebuild would still be a child of Eject and be found
        // here.
        EXPECT_EQ(eject->findChildren<QMenu*>().size(), 1);
        // The items, the separator and the menu's own menu action.
        EXPECT_EQ(eject->findChildren<QAction*>(Qt::FindDirectChildrenOnly).size(), items + 2);
    }
    // Taken after fifty rebuilds and compared after one more: reopening must add nothing to either
    // count, whatever the number of items.
    const qsizetype titles = controller.titleUpdaterCount();
    const qsizetype menuTitles = controller.menuTitleUpdaterCount();
    openAndClose(eject);
    EXPECT_EQ(controller.titleUpdaterCount(), titles);
    EXPECT_EQ(controller.menuTitleUpdaterCount(), menuTitles);

    // The rebuilt items run their own actions.
    actionNamed(eject, "Disk 0")->trigger();
    EXPECT_EQ(picked, 0);
}

TEST(VexaAppMenuController, ItemsItDoesNotRunAreEnabledAndDoNothing)
{
    widgetsApplication();
    VexaAppMenuController controller(
        {.appName = QStringLiteral("VexaDisk"), .language = [] { return VexaLanguage::en; }});
    QAction stranger(QStringLiteral("Stranger"));
    // Disabled on purpose: the answer true then cannot have been read from the action itself, and
    // the last check shows that the controller did not write to it either.
    stranger.setEnabled(false);
    EXPECT_TRUE(controller.validateMenuItem(&stranger));
    controller.handleMenuAction(&stranger); // nothing happens, nothing breaks
    EXPECT_FALSE(stranger.isEnabled());
}

TEST(VexaAppMenuController, LanguageSubmenuMarksAndStoresTheChoice)
{
    widgetsApplication();
    vexa::test::TempHome home;
    // Makes German the system language, which the system entry shows in brackets. It is set before
    // the controller is built.
    vexa::test::ScopedEnv languageList("LANGUAGE", QByteArray("de"));
    std::optional<VexaLanguage> selected;
    VexaLanguage shown = VexaLanguage::de;
    VexaAppMenuController controller({
        .appName = QStringLiteral("VexaDisk"),
        .language = [&] { return shown; },
        .customMenus = {VexaCustomMenu(
            QStringLiteral("View"), {VexaMenuElement::languageSubmenu([&] { return shown; },
                                                                      [&](VexaLanguage language) {
                                                                          // `selected` records what was reported, while
                                                                          // `shown` feeds the language back, so that marks and
                                                                          // titles change at the next opening.
                                                                          selected = language;
                                                                          shown = language;
                                                                      })})},
    });
    QMenu* view = topLevelMenu(controller.mainMenu(), 2);
    QMenu* languages = view->actions().at(0)->menu();
    ASSERT_TRUE(languages);
    // Collects every marked entry and not just the first, so that an old mark left beside the new
    // one fails the comparison.
    const auto marked = [&] {
        QStringList texts;
        for (const QString& text : entries(languages))
            if (text.startsWith(QStringLiteral("✓ ")))
                texts.append(text);
        return texts;
    };

    // The rest depends on starting with no stored choice, which the temporary home provides.
    ASSERT_EQ(VexaLanguageInfo::storedPreferenceCode(), "system");
    openAndClose(languages);
    EXPECT_EQ(marked(), QStringList({"✓ System Language (Deutsch)"}));
    // The system entry and a separator come first, followed by 37 languages, 39 entries in all.
    EXPECT_EQ(entries(languages).size(), 2 + 37);
    EXPECT_EQ(entries(languages).at(1), "-");

    actionNamed(languages, "Türkçe (Turkish)")->trigger();
    EXPECT_EQ(selected, VexaLanguage::tr);
    // The callback above stores nothing, so the preference must have been written by the submenu
    // itself.
    EXPECT_EQ(VexaLanguageInfo::storedPreferenceCode(), "tr");
    openAndClose(languages);
    EXPECT_EQ(languages->title(), "Dil");
    EXPECT_EQ(marked(), QStringList({"✓ Türkçe (Turkish)"}));
    // The entry's wording is now Turkish, but it still names Deutsch, because the system language
    // has not changed. It has also lost its mark.
    EXPECT_EQ(entries(languages).first(), "Sistem Dili (Deutsch)");

    actionNamed(languages, "Sistem Dili (Deutsch)")->trigger();
    // Going back to the system entry reports the language it stands for, German, while the stored
    // code is "system" and not "de".
    EXPECT_EQ(selected, VexaLanguage::de);
    EXPECT_EQ(VexaLanguageInfo::storedPreferenceCode(), "system");
}

TEST(VexaAppMenuController, WindowAndApplicationCommandsActOnTheAppsWindows)
{
    widgetsApplication();
    VexaAppMenuController controller({.appName = QStringLiteral("VexaDisk"),
                                      .language = [] { return VexaLanguage::en; },
                                      .closeWindowKeyEquivalent = QStringLiteral("w"),
                                      .closeWindowModifiers = Qt::ControlModifier});
    TestWindow window(controller);
    window.button->setFocus();
    QMenu* appMenu = topLevelMenu(controller.mainMenu(), 0);
    QMenu* windows = controller.windowsMenu();

    actionNamed(windows, "Minimize")->trigger();
    // Reads the state from the native window handle, which exists because the window has been
    // shown.
    EXPECT_TRUE(window.window.windowHandle()->windowStates() & Qt::WindowMinimized);
    actionNamed(appMenu, "Show All")->trigger();
    EXPECT_FALSE(window.window.windowHandle()->windowStates() & Qt::WindowMinimized);
    actionNamed(appMenu, "Hide VexaDisk")->trigger();
    // Hide has the same effect on the window as Minimize, and Show All undoes either of them.
    EXPECT_TRUE(window.window.windowHandle()->windowStates() & Qt::WindowMinimized);
    actionNamed(appMenu, "Show All")->trigger();

    // The window was minimized a moment ago; it must be active again for the shortcut to reach it.
    window.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.window));
    QTest::keyClick(&window.window, Qt::Key_W, Qt::ControlModifier);
    // Ctrl+W comes from the close key given in the configuration, and closing hides the window.
    EXPECT_FALSE(window.window.isVisible());
}

TEST(VexaAppKitLauncher, KeepsTheControllerForTheRunAndPutsItsMenuBarOnTheWindow)
{
    QApplication& application = widgetsApplication();
    QMainWindow window;
    auto delegate = std::make_unique<QObject>();
    // The launcher takes over the delegate, so a guarded pointer is kept: it turns null when the
    // object is deleted, where a raw one would dangle.
    QPointer<QObject> delegateWatch = delegate.get();
    QStringList seenTitles;
    // Queued before `run` starts the event loop, so it fires inside it. It reads the bar while the
    // controller is still alive and then ends the loop, without which `run` would not return.
    QTimer::singleShot(0, &application, [&] {
        if (window.menuBar())
            seenTitles = topLevelTitles(window.menuBar());
        QCoreApplication::exit(7);
    });
    const int code = VexaAppKitLauncher::run(
        application, std::move(delegate),
        {.appName = QStringLiteral("VexaDisk"), .language = [] { return VexaLanguage::en; }},
        window);
    // 7 differs from the usual 0, so it shows that the exit code of the loop is passed on.
    EXPECT_EQ(code, 7);
    EXPECT_EQ(seenTitles, QStringList({"VexaDisk", "Edit", "Window"}));
    EXPECT_TRUE(delegateWatch.isNull()); // released when the run ended
}

// Where no browser shows the form (always as root: browsers refuse to run there), the menu's
// feedback item says so in the feedback button's own words, and the address stays on the
// clipboard after the message has gone.
TEST(VexaAppMenuController, FeedbackItemTellsABrowserThatDidNotStartAsTheButtonDoes)
{
    widgetsApplication();
    vexa::test::TempHome home;
    vexa::test::ScopedEnv environment(VexaFeedbackService::baseURLEnvironmentVariable,
                                      std::nullopt);
    // Takes the address in place of a real browser, so it has to exist before the item is
    // triggered.
    vexa::test::OpenedUrls opened;
    QStringList told;
    VexaAppMenuController menu({.appName = QStringLiteral("VexaDisk"),
                                .language = [] { return VexaLanguage::tr; },
                                .onFeedbackFailed = [&](const QString& m) { told << m; }});
    QAction* feedback = actionNamed(topLevelMenu(menu.mainMenu(), 0),
                                    QStringLiteral("Geri Bildirim && Fikir Gönder…"));
    ASSERT_NE(feedback, nullptr);
    // Emptied first, so that an address found there at the end was put there by this test.
    QGuiApplication::clipboard()->clear();
    feedback->trigger();
    ASSERT_EQ(opened.urls.size(), 1);
    // Kept now, because the button's call below opens the form a second time and adds another
    // address.
    const QString address = opened.urls.last().toString();
    EXPECT_TRUE(address.contains(QStringLiteral("/tr/geri-bildirim"))) << address.toStdString();

    // The button's call needs the app's version as an argument; this looks it up, with fallback
    // values in case the bundle names none.
    const QString version =
        VexaAppVersion::current(VexaBundle::main(), QStringLiteral("1.0.0"), QStringLiteral("100"))
            .shortVersion;
    // Returns what the button would tell the user: an empty text when the form was handed over,
    // otherwise the message that the menu item has to match word for word.
    const QString buttonSays = VexaAppChrome::openFeedbackForm(
        QStringLiteral("VexaDisk"), version, QStringLiteral("feature"), QStringLiteral("tr"), {});
    // Both outcomes are checked, but a run only reaches the one that fits its user; the checks
    // after this block are for root.
    if (!VexaFeedbackService::runsAsRoot()) {
        EXPECT_EQ(buttonSays, QString());
        EXPECT_TRUE(told.isEmpty()); // the browser was handed the form
        return;
    }
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first(), buttonSays);
    // The message must end with the very address that was tried, so that the user can open it
    // elsewhere.
    EXPECT_TRUE(told.first().endsWith(address)) << told.first().toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
}

#pragma once

#include "Design/Chrome/VexaMenuElement.h"

#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

class QAction;
class QApplication;
class QMainWindow;

// An app's main menu, built in code: the application menu (titled with the app's name),
// File (when the app has file items), Edit, the app's own menus and Window. Every title is an
// English/Turkish pair resolved in the language the app's language function returns when the
// menu opens; the app's items run its actions and follow its enable and hide rules.
//
// Linux has no global menu bar: `mainMenu()` is a QMenuBar for the app's main window
// (QMainWindow::setMenuBar takes it over). Titles, enabled and hidden states are refreshed when
// a menu is about to open. A keyboard shortcut fires without opening its menu, so while a menu
// is closed its items stay enabled and the trigger checks the item's rules again before it
// runs the action. Ctrl stands for the Command key. The application menu holds
// "Hide <app>" (minimises the app's windows) and "Show All" (restores them); "Hide Others"
// has no counterpart here and is left out.
//
// Create and use it on the GUI thread of a QApplication.
class VexaAppMenuController : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        QString appName;
        std::function<VexaLanguage()> language;
        // The Settings item's title; "Settings…" / "Ayarlar…" when none.
        VexaMenuElement::TitleFunction settingsTitle;
        // The Settings action; without it there is no Settings item.
        VexaMenuElement::Action onOpenSettings;
        // Without items there is no File menu.
        QList<VexaMenuElement> fileMenuItems;
        std::optional<VexaEditMenuOverrides> editOverrides;
        QList<VexaCustomMenu> customMenus;
        // "Send Feedback & Ideas…" could open no browser: the words to show the user (the
        // feedback button's words for the same failure).
        std::function<void(const QString&)> onFeedbackFailed;
        // "Close Window": its key (empty for none) and modifiers.
        QString closeWindowKeyEquivalent;
        Qt::KeyboardModifiers closeWindowModifiers;
    };

    explicit VexaAppMenuController(Configuration configuration, QObject* parent = nullptr);
    ~VexaAppMenuController() override;

    // The menu bar. It is deleted with the controller unless a window has taken it over.
    QMenuBar* mainMenu() const { return mainMenu_; }
    // The Window menu.
    QMenu* windowsMenu() const { return windowsMenu_; }

    // True when the focused object of the active window is a text field or text editor.
    static bool isTextInputFocused();

    // Refreshes one of the app's items (title, hidden, enabled) and returns whether it is
    // enabled; an item the controller does not run is enabled.
    bool validateMenuItem(QAction* item);
    // Before `menu` opens: its title, and either its rebuilt content (a submenu produced by
    // its function) or the title, hidden and enabled state of every item.
    void menuNeedsUpdate(QMenu* menu);
    // Runs the action of the app's item `sender` when its rules allow it now; nothing for an
    // item the controller does not run.
    void handleMenuAction(QAction* sender);
    // Re-reads the title of every menu and item in the current language, so that the menu bar
    // reads in a new language at once (also runs on every language announcement).
    void retranslate();

    // What the controller keeps, for checks: items it runs, separators that can hide, items and
    // menus with a live title, and submenus rebuilt on opening.
    qsizetype itemBindingCount() const { return itemBindings_.size(); }
    qsizetype hiddenCheckCount() const { return hiddenChecks_.size(); }
    qsizetype titleUpdaterCount() const { return titleUpdaters_.size(); }
    qsizetype menuTitleUpdaterCount() const { return menuTitleUpdaters_.size(); }
    qsizetype dynamicSubmenuBuilderCount() const { return dynamicSubmenuBuilders_.size(); }

private:
    struct ItemBinding {
        VexaMenuElement::TitleFunction title;
        VexaMenuElement::FlagFunction isEnabled;
        VexaMenuElement::FlagFunction isHidden;
        bool skipWhenEditingText = false;
        VexaMenuElement::Action action;
    };
    // Commands that act on whatever has the focus (the other platform's responder chain).
    enum class StandardCommand {
        undo,
        redo,
        cut,
        copy,
        paste,
        selectAll,
        hideApp,
        showAll,
        quit,
        minimize,
        closeWindow,
        bringAllToFront,
    };

    QString text(const char* en, const char* tr) const;
    QMenu* addTopLevelMenu(const VexaMenuElement::TitleFunction& title, bool liveTitle);
    void watchMenu(QMenu* menu);
    QAction* addBoundItem(QMenu* menu, ItemBinding binding, const QString& keyEquivalent,
                          Qt::KeyboardModifiers modifiers);
    QAction* addStandardItem(QMenu* menu, StandardCommand command,
                             VexaMenuElement::TitleFunction title, const QString& keyEquivalent,
                             Qt::KeyboardModifiers modifiers);
    void forget(QObject* object);
    void appendElements(const QList<VexaMenuElement>& elements, QMenu* menu);
    void populateEditMenu(QMenu* menu, const std::optional<VexaEditMenuOverrides>& overrides);
    void unregisterBindings(QMenu* menu);
    void menuDidClose(QMenu* menu);
    static bool canPerform(StandardCommand command);
    static void perform(StandardCommand command);

    Configuration configuration_;
    QPointer<QMenuBar> mainMenu_;
    QPointer<QMenu> windowsMenu_;
    // Keyed by QObject*: an entry goes when its object is destroyed, and by then the object may
    // no longer be cast to QAction or QMenu. The menu maps hold menus, the others actions.
    QHash<QObject*, ItemBinding> itemBindings_;
    QHash<QObject*, VexaMenuElement::FlagFunction> hiddenChecks_;
    QHash<QObject*, VexaMenuElement::TitleFunction> titleUpdaters_;
    QHash<QObject*, VexaMenuElement::TitleFunction> menuTitleUpdaters_;
    QHash<QObject*, VexaMenuElement::ElementsFunction> dynamicSubmenuBuilders_;
    QHash<QObject*, StandardCommand> standardCommands_;
};

// Starts an app whose main menu the kit builds: keeps the delegate and the controller for the
// whole run, puts the controller's menu bar on `window` and runs the event loop. Returns the
// loop's exit code.
namespace VexaAppKitLauncher {

int run(QApplication& application, std::unique_ptr<QObject> delegate,
        VexaAppMenuController::Configuration configuration, QMainWindow& window);

} // namespace VexaAppKitLauncher

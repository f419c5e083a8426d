/*
 * Builds the application's menu bar from a configuration and keeps its titles, enabled states and
 * visibility in step with the app. The items fall in two groups: bound items run rules and actions
 * given by the host, while standard items run a fixed command on the focused object or the app's
 * windows. Maps keyed by menu or action hold what belongs to each; they are read when a menu
 * opens, when an item triggers and when the language changes, and cleared as objects are
 * destroyed. Because shortcuts fire with the menus closed, the rules are checked again at the
 * trigger.
 */
#include "VexaAppMenuController.h"

#include "Design/Chrome/VexaAppChrome.h"
#include "Design/Chrome/VexaFeedbackDesktop.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaNotificationCenter.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

namespace {

// "&" marks a mnemonic in Qt menu texts; a title shows it as written.
QString menuText(QString title)
{
    // "R&D" becomes "R&&D", which Qt draws as "R&D" instead of underlining the D. The title is
    // taken by value because replace() changes it in place.
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Uses the first character of the key text and ignores the rest. It is upper-cased because Qt's
// key codes for letters are those of the capitals: "z" with Ctrl and Shift gives 'Z', 0x5A, which
// is Qt::Key_Z, so Ctrl+Shift+Z. An empty key gives an empty sequence, that is, no shortcut.
QKeySequence shortcutFor(const QString& keyEquivalent, Qt::KeyboardModifiers modifiers)
{
    if (keyEquivalent.isEmpty())
        return {};
    const QChar key = keyEquivalent.at(0).toUpper();
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key.unicode())));
}

// The app's own windows that a user works with (no menus, pop-ups or tool tips).
QList<QWindow*> appWindows()
{
    QList<QWindow*> windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Compared for equality, not tested as a flag: Qt's pop-up, tool and tool tip types
        // contain the Qt::Window bit too and would pass a bit test.
        const Qt::WindowType type = window->type();
        if (type == Qt::Window || type == Qt::Dialog)
            windows.append(window);
    }
    return windows;
}

// Widget windows are asked first; a window without a widget, such as a plain Qt Quick one, is
// found through the focus window. The result is null when the app has no active window.
QWindow* activeWindow()
{
    if (QWidget* widget = QApplication::activeWindow())
        return widget->windowHandle();
    return QGuiApplication::focusWindow();
}

const char* methodFor(int command);

bool isTextInput(const QObject* object)
{
    // The Qt Quick text classes are private to Qt, so they are recognised by class name;
    // inherits() also accepts types derived from them. A null object counts as no text input.
    return object &&
           (qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
            qobject_cast<const QPlainTextEdit*>(object) ||
            qobject_cast<const QAbstractSpinBox*>(object) || object->inherits("QQuickTextInput") ||
            object->inherits("QQuickTextEdit"));
}

// The focused object of the active window; inside a Qt Quick view hosted in a widget, the
// view's own focused item.
QObject* focusedObject()
{
    // Any step that fails, such as a Qt Quick view without an active item, falls back to the focus
    // object itself, which may be null.
    QObject* focus = QGuiApplication::focusObject();
    if (auto* quick = qobject_cast<QQuickWidget*>(focus))
        if (QQuickWindow* window = quick->quickWindow())
            if (QQuickItem* item = window->activeFocusItem())
                return item;
    return focus;
}

// The text field that had the focus when a menu opened: an open menu takes the keyboard focus
// from the window (a text field in a Qt Quick view then has no active focus, though it keeps
// its selection), yet Edit's items act on that field.
QPointer<QObject>& rememberedTextInput()
{
    // A QPointer, so the entry turns null by itself if the field is destroyed while a menu is
    // open. It is one value for the whole process, not one per controller.
    static QPointer<QObject> input;
    return input;
}

// Three cases: a focused text field is remembered; another focus with no pop-up open clears the
// memory; another focus while a pop-up is open leaves it alone, since the menu itself caused that
// change.
void noteFocusObject()
{
    QObject* focus = focusedObject();
    if (isTextInput(focus))
        rememberedTextInput() = focus;
    else if (!QApplication::activePopupWidget())
        rememberedTextInput() = nullptr;
}

// What Edit's items act on: the focused text field, or while a menu is open the one that had
// the focus before it; else the focused object.
QObject* editTarget()
{
    QObject* focus = focusedObject();
    if (isTextInput(focus))
        return focus;
    if (QApplication::activePopupWidget() && rememberedTextInput())
        return rememberedTextInput();
    return focus;
}

} // namespace

VexaAppMenuController::VexaAppMenuController(Configuration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration))
{
    // Must come before the first title is built, because text() calls this function without
    // checking it.
    if (!configuration_.language)
        configuration_.language = [] { return VexaLanguageInfo::current(); };
    // On macOS Qt maps this modifier to the Command key by default, so the same shortcuts suit
    // each platform.
    const Qt::KeyboardModifiers command = Qt::ControlModifier;

    // The focus may already be set before the signal is connected, so it is noted once by hand.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        noteFocusObject();
        connect(application, &QGuiApplication::focusObjectChanged, this,
                [](QObject*) { noteFocusObject(); });
    }
    // Created without a parent: the window that takes the bar over becomes its owner, and until
    // then the destructor below is responsible for it. The menus are children of the bar and go
    // with it.
    mainMenu_ = new QMenuBar();
    // Created early but added to the bar at the very end, so that it stands after the host's
    // custom menus.
    windowsMenu_ = new QMenu(menuText(text("Window", "Pencere")), mainMenu_);

    // The application menu, titled with the app's name in every language.
    const QString appName = configuration_.appName;
    QMenu* appMenu = addTopLevelMenu([appName] { return appName; }, false);
    if (configuration_.onOpenSettings) {
        VexaMenuElement::TitleFunction title = configuration_.settingsTitle;
        if (!title)
            title = [this] { return text("Settings…", "Ayarlar…"); };
        // The binding's values are, in order: title, enabled rule, hidden rule, skip while editing
        // text, action. An empty rule means the item is enabled or visible.
        addBoundItem(appMenu, {title, {}, {}, false, configuration_.onOpenSettings},
                     QStringLiteral(","), command);
        appMenu->addSeparator();
    }
    addBoundItem(
        appMenu,
        {[this] { return text("Send Feedback & Ideas…", "Geri Bildirim & Fikir Gönder…"); },
         {},
         {},
         false,
         [this] {
             // Version and language are read at the click, so a language changed since the menu
             // was built is respected.
             const VexaAppVersion version = VexaAppVersion::current(
                 VexaBundle::main(), QStringLiteral("1.0.0"), QStringLiteral("100"));
             const QString failure = VexaAppChrome::openFeedbackForm(
                 configuration_.appName, version.shortVersion, rawValue(VexaFeedbackKind::feature),
                 VexaLanguageInfo::rawValue(configuration_.language()), QString());
             // An empty text means that the form opened or that no address could be formed;
             // neither is reported to the host.
             if (!failure.isEmpty() && configuration_.onFeedbackFailed)
                 configuration_.onFeedbackFailed(failure);
         }},
        {}, {});
    appMenu->addSeparator();
    addStandardItem(
        appMenu, StandardCommand::hideApp,
        [this] {
            return vexaText(QStringLiteral("Hide ") + configuration_.appName,
                            configuration_.appName + QStringLiteral(" Uygulamasını Gizle"), {},
                            configuration_.language());
        },
        QStringLiteral("h"), command);
    addStandardItem(appMenu, StandardCommand::showAll,
                    [this] { return text("Show All", "Tümünü Göster"); }, {}, {});
    appMenu->addSeparator();
    addStandardItem(
        appMenu, StandardCommand::quit,
        [this] {
            return vexaText(QStringLiteral("Quit ") + configuration_.appName,
                            configuration_.appName + QStringLiteral(" Uygulamasından Çık"), {},
                            configuration_.language());
        },
        QStringLiteral("q"), command);

    if (!configuration_.fileMenuItems.isEmpty()) {
        QMenu* fileMenu = addTopLevelMenu([this] { return text("File", "Dosya"); }, true);
        appendElements(configuration_.fileMenuItems, fileMenu);
    }

    QMenu* editMenu = addTopLevelMenu([this] { return text("Edit", "Düzen"); }, true);
    populateEditMenu(editMenu, configuration_.editOverrides);

    for (const VexaCustomMenu& custom : configuration_.customMenus) {
        QMenu* menu = addTopLevelMenu(custom.title, true);
        appendElements(custom.elements, menu);
    }

    // This menu does not come from addTopLevelMenu, so its signals and its live title are set up
    // by hand.
    watchMenu(windowsMenu_);
    menuTitleUpdaters_.insert(windowsMenu_, [this] { return text("Window", "Pencere"); });
    addStandardItem(
        windowsMenu_, StandardCommand::minimize, [this] { return text("Minimize", "Küçült"); },
        QStringLiteral("m"), command);
    addStandardItem(
        windowsMenu_, StandardCommand::closeWindow,
        [this] { return text("Close Window", "Pencereyi Kapat"); },
        configuration_.closeWindowKeyEquivalent, configuration_.closeWindowModifiers);
    windowsMenu_->addSeparator();
    addStandardItem(windowsMenu_, StandardCommand::bringAllToFront,
                    [this] { return text("Bring All to Front", "Tümünü Öne Getir"); }, {}, {});
    mainMenu_->addMenu(windowsMenu_);

    VexaNotificationCenter::shared().observe(
        vexaLanguageDidChange, this, [this](const QVariant&, const QVariantMap&) {
            // The host may apply the language just after
            // the announcement.
            QTimer::singleShot(0, this, [this] { retranslate(); });
        });
}

// Calls each stored title function again; they read the language when called, so this is enough to
// translate the whole bar without opening a menu. The loops walk the maps themselves, so a title
// function must not add or remove menu items.
void VexaAppMenuController::retranslate()
{
    // Every key is a live menu or action: an entry goes as its object is destroyed.
    for (auto it = menuTitleUpdaters_.cbegin(); it != menuTitleUpdaters_.cend(); ++it)
        if (it.value())
            static_cast<QMenu*>(it.key())->setTitle(menuText(it.value()()));
    for (auto it = titleUpdaters_.cbegin(); it != titleUpdaters_.cend(); ++it)
        if (it.value())
            static_cast<QAction*>(it.key())->setText(menuText(it.value()()));
    for (auto it = itemBindings_.cbegin(); it != itemBindings_.cend(); ++it)
        if (it.value().title)
            static_cast<QAction*>(it.key())->setText(menuText(it.value().title()));
}

// The bar is deleted while the maps still exist, because the destroyed signals of its menus and
// actions call forget() on the way.
VexaAppMenuController::~VexaAppMenuController()
{
    // A menu bar no window has taken over is the controller's own.
    if (mainMenu_ && !mainMenu_->parent())
        delete mainMenu_.data();
}

QString VexaAppMenuController::text(const char* en, const char* tr) const
{
    return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, configuration_.language());
}

// The title function is called at once for the first text and is kept for later updates only with
// liveTitle. The application menu passes false, so its name stays as built.
QMenu* VexaAppMenuController::addTopLevelMenu(const VexaMenuElement::TitleFunction& title,
                                              bool liveTitle)
{
    auto* menu = new QMenu(menuText(title()), mainMenu_);
    watchMenu(menu);
    if (liveTitle)
        menuTitleUpdaters_.insert(menu, title);
    mainMenu_->addMenu(menu);
    return menu;
}

// Every menu whose items follow rules has to pass through here, else it opens with stale states
// and its map entries outlive it.
void VexaAppMenuController::watchMenu(QMenu* menu)
{
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] { menuDidClose(menu); });
    connect(menu, &QObject::destroyed, this, [this](QObject* object) { forget(object); });
}

QAction* VexaAppMenuController::addBoundItem(QMenu* menu, ItemBinding binding,
                                             const QString& keyEquivalent,
                                             Qt::KeyboardModifiers modifiers)
{
    // The menu is the action's parent, so QMenu::clear() deletes the action, and the destroyed
    // signal then clears its entries.
    auto* action = new QAction(menuText(binding.title()), menu);
    action->setShortcut(shortcutFor(keyEquivalent, modifiers));
    if (binding.isHidden)
        action->setVisible(!binding.isHidden());
    // Moved into the map last, after the title and the hidden rule have been read from it.
    itemBindings_.insert(action, std::move(binding));
    connect(action, &QAction::triggered, this, [this, action] { handleMenuAction(action); });
    connect(action, &QObject::destroyed, this, [this](QObject* object) { forget(object); });
    menu->addAction(action);
    return action;
}

// Differs from a bound item in that its enabled state comes from canPerform(), not from a host
// rule. The check is repeated at the trigger, because a shortcut can arrive when the menu was
// never opened or has been reset by menuDidClose().
QAction* VexaAppMenuController::addStandardItem(QMenu* menu, StandardCommand command,
                                                VexaMenuElement::TitleFunction title,
                                                const QString& keyEquivalent,
                                                Qt::KeyboardModifiers modifiers)
{
    auto* action = new QAction(menuText(title()), menu);
    action->setShortcut(shortcutFor(keyEquivalent, modifiers));
    titleUpdaters_.insert(action, std::move(title));
    standardCommands_.insert(action, command);
    connect(action, &QAction::triggered, this, [command] {
        if (canPerform(command))
            perform(command);
    });
    connect(action, &QObject::destroyed, this, [this](QObject* object) { forget(object); });
    menu->addAction(action);
    return action;
}

void VexaAppMenuController::forget(QObject* object)
{
    // The object is being destroyed: only its address is used, never a cast.
    itemBindings_.remove(object);
    // Removing a key that is not there does nothing, so this one function serves menus, items and
    // dividers alike. A new map keyed by these objects needs its line here, or it would keep a
    // dead address.
    hiddenChecks_.remove(object);
    titleUpdaters_.remove(object);
    standardCommands_.remove(object);
    menuTitleUpdaters_.remove(object);
    dynamicSubmenuBuilders_.remove(object);
}

// Turns the host's elements into menu entries, calling itself for submenus, so nesting may go to
// any depth the host describes.
void VexaAppMenuController::appendElements(const QList<VexaMenuElement>& elements, QMenu* menu)
{
    for (const VexaMenuElement& element : elements) {
        switch (element.kind) {
        case VexaMenuElement::Kind::item: {
            const Qt::KeyboardModifiers modifiers =
                element.keyEquivalent.isEmpty() ? Qt::KeyboardModifiers() : element.modifiers;
            addBoundItem(menu,
                         {element.title, element.isEnabled, element.isHidden,
                          element.skipWhenEditingText, element.action},
                         element.keyEquivalent, modifiers);
            break;
        }
        case VexaMenuElement::Kind::submenu: {
            auto* submenu = new QMenu(menuText(element.title()), menu);
            watchMenu(submenu);
            menuTitleUpdaters_.insert(submenu, element.title);
            // The title is registered twice: under the menu, for when the submenu itself opens,
            // and under its menu action, which is how the parent menu finds it when the parent
            // opens.
            titleUpdaters_.insert(submenu->menuAction(), element.title);
            dynamicSubmenuBuilders_.insert(submenu, element.items);
            menu->addMenu(submenu);
            // The submenu is filled now although it is rebuilt on each opening, so that the
            // shortcuts of its items exist before the user has opened it.
            appendElements(element.items(), submenu);
            break;
        }
        case VexaMenuElement::Kind::divider: {
            QAction* separator = menu->addSeparator();
            // A divider without a rule needs no map entry, hence no destroyed connection either.
            if (element.isHidden) {
                separator->setVisible(!element.isHidden());
                hiddenChecks_.insert(separator, element.isHidden);
                connect(separator, &QObject::destroyed, this,
                        [this](QObject* object) { forget(object); });
            }
            break;
        }
        }
    }
}

void VexaAppMenuController::populateEditMenu(QMenu* menu,
                                             const std::optional<VexaEditMenuOverrides>& overrides)
{
    const Qt::KeyboardModifiers command = Qt::ControlModifier;
    // An overridden command acts on the focused text field while one has the focus (Duplicate
    // excepted), else runs the override.
    const auto textAware = [](StandardCommand standard, VexaMenuElement::Action override) {
        // The choice is made when the item runs, not when the menu is built, so one item serves
        // both the text field and the host's own selection.
        return [standard, override] {
            if (isTextInputFocused())
                perform(standard);
            else
                override();
        };
    };
    struct Row {
        const char* en;
        const char* tr;
        const char* key;
        Qt::KeyboardModifiers modifiers;
        StandardCommand standard;
        VexaMenuElement::Action override;
        VexaMenuElement::FlagFunction canRun;
    };
    // Without an override the row becomes a standard item; with one it becomes a bound item. Only
    // the pointers to the literals and copies of the functions are captured, because the row
    // itself is a temporary that ends with the call.
    const auto entry = [&](const Row& row) {
        VexaMenuElement::TitleFunction title = [this, en = row.en, tr = row.tr] {
            return text(en, tr);
        };
        if (!row.override) {
            addStandardItem(menu, row.standard, title, QString::fromLatin1(row.key), row.modifiers);
            return;
        }
        VexaMenuElement::FlagFunction enabled;
        if (row.canRun) {
            // With a text field focused the host's rule is not asked: if canUndo says false while
            // the user types, Undo stays enabled and goes to the field. Without a canRun rule the
            // item has no enabled rule at all.
            enabled = [canRun = row.canRun] { return isTextInputFocused() || canRun(); };
        }
        addBoundItem(menu, {title, enabled, {}, false, textAware(row.standard, row.override)},
                     QString::fromLatin1(row.key), row.modifiers);
    };
    // Reads one override by member pointer; it is empty when there are no overrides, which makes
    // entry() choose the standard item.
    const auto has = [&](auto member) -> VexaMenuElement::Action {
        return overrides ? (*overrides).*member : VexaMenuElement::Action();
    };

    entry({"Undo", "Geri Al", "z", command, StandardCommand::undo,
           has(&VexaEditMenuOverrides::undo),
           overrides ? overrides->canUndo : VexaMenuElement::FlagFunction()});
    entry({"Redo", "Yinele", "z", command | Qt::ShiftModifier, StandardCommand::redo,
           has(&VexaEditMenuOverrides::redo),
           overrides ? overrides->canRedo : VexaMenuElement::FlagFunction()});
    menu->addSeparator();
    entry({"Cut", "Kes", "x", command, StandardCommand::cut, has(&VexaEditMenuOverrides::cut), {}});
    entry({"Copy",
           "Kopyala",
           "c",
           command,
           StandardCommand::copy,
           has(&VexaEditMenuOverrides::copy),
           {}});
    entry({"Paste",
           "Yapıştır",
           "v",
           command,
           StandardCommand::paste,
           has(&VexaEditMenuOverrides::paste),
           {}});
    // There is no standard command to fall back on here, so without an override the item is left
    // out.
    if (const VexaMenuElement::Action duplicate = has(&VexaEditMenuOverrides::duplicate)) {
        addBoundItem(menu,
                     {[this] { return text("Duplicate", "Çoğalt"); }, {}, {}, false, duplicate},
                     QStringLiteral("d"), command);
    }
    entry({"Select All",
           "Tümünü Seç",
           "a",
           command,
           StandardCommand::selectAll,
           has(&VexaEditMenuOverrides::selectAll),
           {}});
}

// Brings one bound item up to date and returns whether it is enabled. A hidden item is disabled
// too and its enabled rule is not asked. An action without a binding is left untouched and
// reported as enabled.
bool VexaAppMenuController::validateMenuItem(QAction* item)
{
    const auto found = itemBindings_.constFind(item);
    if (found == itemBindings_.constEnd())
        return true;
    const ItemBinding binding = *found; // the rules may change the maps
    item->setText(menuText(binding.title()));
    if (binding.isHidden) {
        const bool hidden = binding.isHidden();
        item->setVisible(!hidden);
        if (hidden) {
            item->setEnabled(false);
            return false;
        }
    } else {
        item->setVisible(true);
    }
    bool enabled = true;
    // Editing text wins over the host's rule: with the flag set and a field focused, isEnabled is
    // not called.
    if (binding.skipWhenEditingText && isTextInputFocused())
        enabled = false;
    else if (binding.isEnabled)
        enabled = binding.isEnabled();
    item->setEnabled(enabled);
    return enabled;
}

void VexaAppMenuController::menuNeedsUpdate(QMenu* menu)
{
    // The first menu to open still finds the text field focused; the next ones see it no more.
    noteFocusObject();
    if (const auto title = menuTitleUpdaters_.value(menu))
        menu->setTitle(menuText(title()));

    if (const auto builder = dynamicSubmenuBuilders_.value(menu)) {
        // Must run before clear(): the submenus are reached through the menu's actions, which
        // clear() takes away.
        unregisterBindings(menu);
        menu->clear();
        appendElements(builder(), menu);
        return;
    }

    const QList<QAction*> actions = menu->actions();
    // A bound item is handled whole by validateMenuItem(). Of the rest, a submenu's action has
    // just a title, a divider just a hidden rule, and a standard item a title and a command, so
    // each lookup below may find nothing.
    for (QAction* action : actions) {
        if (itemBindings_.contains(action)) {
            validateMenuItem(action);
            continue;
        }
        if (const auto title = titleUpdaters_.value(action))
            action->setText(menuText(title()));
        if (const auto hidden = hiddenChecks_.value(action))
            action->setVisible(!hidden());
        // Looked up with constFind() because value() would answer a missing entry with the zero
        // enumerator, which would read as a real command.
        if (const auto command = standardCommands_.constFind(action);
            command != standardCommands_.constEnd())
            action->setEnabled(canPerform(*command));
    }
}

void VexaAppMenuController::menuDidClose(QMenu* menu)
{
    // A closed menu shows nothing, so its items go back to enabled and visible: their shortcuts
    // then always reach the trigger, which applies the rules of that moment.
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        // Dividers and submenu titles are passed over, since they carry no shortcut.
        if (itemBindings_.contains(action) || standardCommands_.contains(action)) {
            action->setEnabled(true);
            action->setVisible(true);
        }
    }
}

// Applies the same rules in the same order as validateMenuItem(), because a shortcut gets here
// without the menu having been opened. For example, an item that skips text editing does nothing
// when its shortcut is pressed while a field has the focus.
void VexaAppMenuController::handleMenuAction(QAction* sender)
{
    const auto found = itemBindings_.constFind(sender);
    if (found == itemBindings_.constEnd())
        return;
    const ItemBinding binding = *found; // the action may rebuild menus
    if (binding.isHidden && binding.isHidden())
        return;
    if (binding.skipWhenEditingText && isTextInputFocused())
        return;
    if (binding.isEnabled && !binding.isEnabled())
        return;
    if (binding.action)
        binding.action();
}

void VexaAppMenuController::unregisterBindings(QMenu* menu)
{
    // A copy of the list is walked, because deleting a submenu below also deletes its menu action
    // and so shortens the menu's own list.
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        itemBindings_.remove(action);
        hiddenChecks_.remove(action);
        titleUpdaters_.remove(action);
        if (QMenu* submenu = action->menu()) {
            // The inner menu's entries go before the menu itself is deleted. After the delete, the
            // action of this round is gone as well and must not be used.
            unregisterBindings(submenu);
            menuTitleUpdaters_.remove(submenu);
            dynamicSubmenuBuilders_.remove(submenu);
            // The submenu owns its menu action, so clearing the parent would leave it behind.
            delete submenu;
        }
    }
}

bool VexaAppMenuController::isTextInputFocused()
{
    // Asks editTarget(), not the plain focus, so the answer stays true while an open menu holds
    // the focus that a text field had before.
    return isTextInput(editTarget());
}

namespace {

// The callers cast a StandardCommand to int, so the names must stay in the order of the
// enumerators undo to selectAll, and these must have the values 0 to 5: 2 gives "cut()". Any other
// number gives null.
const char* methodFor(int command)
{
    static const char* const names[] = {"undo()", "redo()",  "cut()",
                                        "copy()", "paste()", "selectAll()"};
    return command >= 0 && command < 6 ? names[command] : nullptr;
}

// A flag the focused object reports about itself, when it has one of these properties.
std::optional<bool> focusFlag(QObject* focus, std::initializer_list<const char*> names)
{
    // The first name the object knows decides; an unknown property reads as an invalid variant. No
    // value means the object does not tell, which the caller takes as available.
    for (const char* name : names) {
        const QVariant value = focus->property(name);
        if (value.isValid())
            return value.toBool();
    }
    return std::nullopt;
}

} // namespace

bool VexaAppMenuController::canPerform(StandardCommand command)
{
    switch (command) {
    case StandardCommand::undo:
    case StandardCommand::redo:
    case StandardCommand::cut:
    case StandardCommand::copy:
    case StandardCommand::paste:
    case StandardCommand::selectAll: {
        QObject* focus = editTarget();
        if (!focus)
            return false;
        const char* signature = methodFor(int(command));
        // The object needs a slot or invokable method of exactly this signature, so the edit
        // commands also work on objects that are not text fields.
        if (focus->metaObject()->indexOfMethod(signature) < 0)
            return false;
        // Stays empty for Cut, Copy, Paste and Select All, so these count as available as soon as
        // the method exists.
        std::optional<bool> available;
        if (command == StandardCommand::undo)
            available = focusFlag(focus, {"canUndo", "undoAvailable"});
        else if (command == StandardCommand::redo)
            available = focusFlag(focus, {"canRedo", "redoAvailable"});
        return available.value_or(true);
    }
    case StandardCommand::hideApp:
    case StandardCommand::bringAllToFront:
        for (QWindow* window : appWindows())
            if (window->isVisible())
                return true;
        return false;
    case StandardCommand::showAll:
    case StandardCommand::quit:
        return true;
    case StandardCommand::minimize:
    case StandardCommand::closeWindow:
        return activeWindow() != nullptr;
    }
    return false;
}

void VexaAppMenuController::perform(StandardCommand command)
{
    switch (command) {
    case StandardCommand::undo:
    case StandardCommand::redo:
    case StandardCommand::cut:
    case StandardCommand::copy:
    case StandardCommand::paste:
    case StandardCommand::selectAll: {
        QObject* focus = editTarget();
        const char* signature = methodFor(int(command));
        // Checked again because an overridden edit item calls perform() without asking
        // canPerform() first.
        if (!focus || !signature)
            return;
        const int index = focus->metaObject()->indexOfMethod(signature);
        // The direct call finishes the edit before perform() returns.
        if (index >= 0)
            focus->metaObject()->method(index).invoke(focus, Qt::DirectConnection);
        return;
    }
    case StandardCommand::hideApp:
        for (QWindow* window : appWindows())
            if (window->isVisible())
                window->showMinimized();
        return;
    case StandardCommand::showAll:
        for (QWindow* window : appWindows())
            if (window->windowStates() & Qt::WindowMinimized)
                window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        return;
    case StandardCommand::quit:
        QCoreApplication::quit();
        return;
    case StandardCommand::minimize:
        if (QWindow* window = activeWindow())
            window->showMinimized();
        return;
    case StandardCommand::closeWindow:
        // The widget is preferred where there is one; close() sends a close event, which the
        // window can refuse, for instance to keep unsaved work.
        if (QWidget* widget = QApplication::activeWindow())
            widget->close();
        else if (QWindow* window = QGuiApplication::focusWindow())
            window->close();
        return;
    case StandardCommand::bringAllToFront: {
        // The active window is skipped in the loop and raised last, so it ends up above the others
        // and the user's place is kept.
        QWindow* front = activeWindow();
        for (QWindow* window : appWindows()) {
            if (window->isVisible() && window != front)
                window->raise();
        }
        if (front)
            front->raise();
        return;
    }
    }
}

int VexaAppKitLauncher::run(QApplication& application, std::unique_ptr<QObject> delegate,
                            VexaAppMenuController::Configuration configuration, QMainWindow& window)
{
    // Both live for the whole run, as the application's own.
    static std::unique_ptr<QObject> strongDelegate;
    static std::unique_ptr<VexaAppMenuController> strongMenuController;
    strongDelegate = std::move(delegate);
    strongMenuController = std::make_unique<VexaAppMenuController>(std::move(configuration));
    // The window takes ownership of the bar here, so the controller's destructor leaves it alone.
    // The window belongs to the caller and has to outlive this call.
    window.setMenuBar(strongMenuController->mainMenu());
    const int exitCode = application.exec();
    // Let go of them while the application object still exists.
    strongMenuController.reset();
    // Released after the controller, whose end cuts the menu connections, so no menu action can
    // run once the delegate is gone.
    strongDelegate.reset();
    return exitCode;
}

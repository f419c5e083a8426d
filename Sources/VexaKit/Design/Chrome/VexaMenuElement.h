#pragma once

#include "Localization/VexaLanguage.h"

#include <QList>
#include <QString>
#include <Qt>
#include <functional>

// One entry of a menu an app describes for VexaAppMenuController. Every function here is
// called on the GUI thread, whenever its value is needed (a title each time its menu opens).
struct VexaMenuElement {
    enum class Kind { item, divider, submenu };
    using TitleFunction = std::function<QString()>;
    using FlagFunction = std::function<bool()>;
    using Action = std::function<void()>;
    using ElementsFunction = std::function<QList<VexaMenuElement>()>;

    Kind kind = Kind::divider;
    TitleFunction title;              // item, submenu
    QString keyEquivalent;            // item: one character, e.g. "r"; empty for none
    Qt::KeyboardModifiers modifiers;  // item: Qt::ControlModifier stands for Command
    FlagFunction isEnabled;           // item: none means always enabled
    FlagFunction isHidden;            // item, divider: none means always shown
    bool skipWhenEditingText = false; // item: disabled while a text field has the focus
    Action action;                    // item
    ElementsFunction items;           // submenu: produced anew each time it is about to open

    // A command item.
    static VexaMenuElement item(TitleFunction title, const QString& keyEquivalent,
                                Qt::KeyboardModifiers modifiers, FlagFunction isEnabled,
                                FlagFunction isHidden, bool skipWhenEditingText, Action action);
    // A separator that can hide itself.
    static VexaMenuElement divider(FlagFunction isHidden = {});
    // A submenu whose content is rebuilt each time it is about to open.
    static VexaMenuElement submenu(TitleFunction title, ElementsFunction items);

    // "Language" / "Dil": "System Language (<native name>)", a separator and every language by
    // English name, the chosen one (or the system entry while the app follows the system)
    // marked "✓ ". Picking a language stores it (VexaLanguageInfo::setCurrent) and calls
    // `onSelect`; picking the system entry stores "system" and calls `onSelect` with the
    // system's language while storing is suppressed.
    static VexaMenuElement languageSubmenu(std::function<VexaLanguage()> current,
                                           std::function<void(VexaLanguage)> onSelect);
};

// A top-level menu of the app's own, after Edit and before Window.
struct VexaCustomMenu {
    VexaMenuElement::TitleFunction title;
    QList<VexaMenuElement> elements;

    VexaCustomMenu(VexaMenuElement::TitleFunction title, QList<VexaMenuElement> elements)
        : title(std::move(title)), elements(std::move(elements))
    {
    }
    // A fixed title.
    VexaCustomMenu(const QString& title, QList<VexaMenuElement> elements)
        : title([title] { return title; }), elements(std::move(elements))
    {
    }
};

// Replacements for the Edit menu's commands; a command without one stays the standard command
// that acts on the focused text field.
struct VexaEditMenuOverrides {
    VexaMenuElement::Action undo;
    VexaMenuElement::FlagFunction canUndo;
    VexaMenuElement::Action redo;
    VexaMenuElement::FlagFunction canRedo;
    VexaMenuElement::Action cut;
    VexaMenuElement::Action copy;
    VexaMenuElement::Action paste;
    VexaMenuElement::Action duplicate;
    VexaMenuElement::Action selectAll;
};

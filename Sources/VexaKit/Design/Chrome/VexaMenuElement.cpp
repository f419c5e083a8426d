/*
 * Builds menu elements whose titles, flags and submenu contents are stored as functions, so they
 * are worked out when called, not when the element is made. The language submenu is assembled from
 * the same factories: calling its items function reads the current language and the stored
 * preference and returns fresh rows. Choosing a row updates VexaLanguageInfo and passes the
 * language on through onSelect.
 */
#include "VexaMenuElement.h"

#include "Localization/VexaText.h"

// Flags are stored as passed, with no default put in for an empty one; the language rows pass {}
// for both.
VexaMenuElement VexaMenuElement::item(TitleFunction title, const QString& keyEquivalent,
                                      Qt::KeyboardModifiers modifiers, FlagFunction isEnabled,
                                      FlagFunction isHidden, bool skipWhenEditingText,
                                      Action action)
{
    VexaMenuElement element;
    element.kind = Kind::item;
    element.title = std::move(title);
    element.keyEquivalent = keyEquivalent;
    element.modifiers = modifiers;
    element.isEnabled = std::move(isEnabled);
    element.isHidden = std::move(isHidden);
    element.skipWhenEditingText = skipWhenEditingText;
    element.action = std::move(action);
    return element;
}

VexaMenuElement VexaMenuElement::divider(FlagFunction isHidden)
{
    VexaMenuElement element;
    element.kind = Kind::divider;
    element.isHidden = std::move(isHidden);
    return element;
}

VexaMenuElement VexaMenuElement::submenu(TitleFunction title, ElementsFunction items)
{
    VexaMenuElement element;
    element.kind = Kind::submenu;
    element.title = std::move(title);
    element.items = std::move(items);
    return element;
}

VexaMenuElement VexaMenuElement::languageSubmenu(std::function<VexaLanguage()> current,
                                                 std::function<void(VexaLanguage)> onSelect)
{
    TitleFunction title = [current] {
        return vexaText(QStringLiteral("Language"), QStringLiteral("Dil"), {}, current());
    };
    // Captures are copies because this runs after languageSubmenu has returned.
    ElementsFunction items = [current, onSelect] {
        const VexaLanguage language = current();
        const VexaLanguage system = VexaLanguageInfo::systemResolved();
        // A stored code that differs only in letter case still counts as following the system.
        const bool followsSystem =
            VexaLanguageInfo::storedPreferenceCode().compare(VexaLanguageInfo::systemPreferenceCode,
                                                             Qt::CaseInsensitive) == 0;
        const QString check = QStringLiteral("✓ ");

        QList<VexaMenuElement> elements;
        const QString systemTitle = (followsSystem ? check : QString()) +
                                    vexaText(QStringLiteral("System Language"),
                                             QStringLiteral("Sistem Dili"), {}, language) +
                                    QStringLiteral(" (") + VexaLanguageInfo::nativeName(system) +
                                    QLatin1Char(')');
        // The title is fixed text, tick included, so a changed choice shows only once items is
        // called again.
        elements.append(item([systemTitle] { return systemTitle; }, {}, {}, {}, {}, false,
                             [onSelect] {
                                 // The system language is resolved again inside the callback, not
                                 // taken from the value shown in the title.
                                 VexaLanguageInfo::applyFollowSystem(
                                     [onSelect] { onSelect(VexaLanguageInfo::systemResolved()); });
                             }));
        elements.append(divider());
        for (const VexaLanguage candidate : VexaLanguageInfo::sortedCases()) {
            // At most one row is ticked: if the system resolves to Turkish and is being followed,
            // the system row has the tick and the Turkish row does not.
            const QString candidateTitle =
                (candidate == language && !followsSystem ? check : QString()) +
                VexaLanguageInfo::displayName(candidate);
            elements.append(item([candidateTitle] { return candidateTitle; }, {}, {}, {}, {}, false,
                                 [candidate, onSelect] {
                                     VexaLanguageInfo::setCurrent(candidate);
                                     onSelect(candidate);
                                 }));
        }
        return elements;
    };
    return submenu(std::move(title), std::move(items));
}

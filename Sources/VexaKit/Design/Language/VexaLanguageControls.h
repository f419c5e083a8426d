#pragma once

#include "Localization/VexaLanguage.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// What the language picker and the language menu button show and do. Both list a
// follow-the-system entry, a separator, then every language sorted by English name; the check
// mark is on the system entry while the app follows the system, else on the host's language.
namespace VexaLanguageControls {

struct Entry {
    QString code;  // the language's code; empty for the follow-the-system entry
    QString title; // what the entry reads
    bool checked = false;
    bool isSystem = false;
    // A language the interface cannot show without a language pack (hasLanguagePack()).
    bool needsPack = false;
    bool operator==(const Entry&) const = default;
};

// Whether the interface can be shown in `language`: English and Turkish always (every text
// carries them); any other language only when a language pack for it, or for the language it
// falls back to, is found. Without one its texts stay English.
bool hasLanguagePack(VexaLanguage language);
// The tag beside an entry that needs a pack, in `language`: "needs language pack".
QString packNeededTag(VexaLanguage language);
// What choosing `chosen` tells when it has no pack, in `language`: that the interface stays in
// English until one is installed. Empty when `chosen` has a pack.
QString missingPackNote(VexaLanguage chosen, VexaLanguage language);

// "Language" / "Dil" in `language`: the picker's default title and the button's tooltip.
QString title(VexaLanguage language);
// "System Language (<native name of the system's language>)" in `language`; built afresh on
// every call.
QString systemEntryText(VexaLanguage language);
// A language as an entry (and a closed picker) reads it: its display name, a right-to-left
// native name isolated (FSI ... PDI) so that it still leads and the English name follows.
QString entryTitle(VexaLanguage language);
// The follow-the-system entry, then one entry per language of VexaLanguageInfo::sortedCases()
// titled with entryTitle(), marked when it needs a pack.
QList<Entry> entries(VexaLanguage language, bool isFollowingSystem);
// Whether the stored preference is the follow-the-system value (in any case).
bool storedPreferenceFollowsSystem();

// Choosing the follow-the-system entry: the preference becomes "system" and `onSelect` gets the
// system's language while storing is held back (a host that calls setCurrent() in it only
// announces the language). `isFollowingSystem` becomes true first.
void chooseSystem(bool& isFollowingSystem, const std::function<void(VexaLanguage)>& onSelect);
// Choosing a language: it is stored and announced, `isFollowingSystem` becomes false, then
// `onSelect` gets it.
void chooseLanguage(VexaLanguage language, bool& isFollowingSystem,
                    const std::function<void(VexaLanguage)>& onSelect);

// The reading direction of a language: right to left exactly for ar, fa and he.
Qt::LayoutDirection layoutDirection(VexaLanguage language);

} // namespace VexaLanguageControls

// The state one control keeps ("LanguagePickerState" in QML): whether the app follows the
// system, read from the stored preference when made, on syncFromDefaults() (each time the
// control is shown or opened) and whenever the host's `language` is set, and set by the
// control's own choices. The host passes `language` and hears `selected`.
class VexaLanguagePickerState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LanguagePickerState)
    // The host's language (a code such as "tr" or "pt-BR"); an unknown code reads as English.
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool isFollowingSystem READ isFollowingSystem NOTIFY isFollowingSystemChanged)
    // Each entry: {code, title, checked, isSystem, needsPack}; code "" is the follow-the-system
    // entry.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    // The chosen entry's title (what a closed picker reads).
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY entriesChanged)
    Q_PROPERTY(QString title READ title NOTIFY languageChanged)
    // The tag beside the entries that need a language pack.
    Q_PROPERTY(QString packNeededTag READ packNeededTag NOTIFY languageChanged)
    // The badge's short code (EN, PT, ZH-TW...).
    Q_PROPERTY(QString shortCode READ shortCode NOTIFY languageChanged)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged)

public:
    explicit VexaLanguagePickerState(QObject* parent = nullptr);

    QString language() const;
    void setLanguage(const QString& code);
    VexaLanguage languageValue() const { return language_; }
    bool isFollowingSystem() const { return following_; }
    QVariantList entries() const;
    QString selectedTitle() const;
    QString title() const;
    QString packNeededTag() const;
    QString shortCode() const;
    bool rightToLeft() const;

    // Re-reads the stored preference; announces a change only when the value differs.
    Q_INVOKABLE void syncFromDefaults();
    Q_INVOKABLE void chooseSystem();
    // An unknown code does nothing.
    Q_INVOKABLE void chooseLanguage(const QString& code);

    // Where the list opens, as its top relative to the top of its control: below the control
    // (`gap` apart) when it fits inside the window's `margin`, else above when it fits there,
    // else on the side with more room. `anchorTop` is the control's top in the window.
    Q_INVOKABLE static double menuTop(double anchorTop, double anchorHeight, double menuHeight,
                                      double windowHeight, double gap, double margin);

Q_SIGNALS:
    void languageChanged();
    void isFollowingSystemChanged();
    void entriesChanged();
    // After every choice, with the chosen language's code.
    void selected(const QString& code);

private:
    void setFollowing(bool following);
    std::function<void(VexaLanguage)> onSelect();

    VexaLanguage language_ = VexaLanguage::en;
    bool following_ = false;
};

/*
 * Builds the texts and entries of the language controls and applies what the user chooses. The
 * free functions read and write the preference through VexaLanguageInfo, while
 * VexaLanguagePickerState wraps them for QML and turns changes into signals. A choice updates the
 * preference and the follow flag, then emits `selected`; the state's own language changes only
 * when the host sets it in answer. Setting it also reads the preference again, which keeps several
 * controls in step.
 */
#include "VexaLanguageControls.h"

#include "Localization/VexaLocalizationStore.h"
#include "Localization/VexaText.h"

#include <QVariantMap>

namespace VexaLanguageControls {

QString title(VexaLanguage language)
{
    return vexaText(QStringLiteral("Language"), QStringLiteral("Dil"), {}, language);
}

// Only the label is written in `language`; the name in brackets is the system language's own name
// for itself.
QString systemEntryText(VexaLanguage language)
{
    return vexaText(QStringLiteral("System Language"), QStringLiteral("Sistem Dili"), {},
                    language) +
           QStringLiteral(" (") + VexaLanguageInfo::nativeName(VexaLanguageInfo::systemResolved()) +
           QLatin1Char(')');
}

QString entryTitle(VexaLanguage language)
{
    const QString name = VexaLanguageInfo::displayName(language);
    const QString native = VexaLanguageInfo::nativeName(language);
    // A right-to-left native name in its own isolate: it would otherwise make the whole line
    // right to left and put the English name first.
    if (!native.isRightToLeft())
        return name;
    // Relies on the display name starting with the native name: mid() cuts off that many
    // characters and the isolated copy takes their place. U+2068 opens the isolate and U+2069
    // closes it.
    return QChar(0x2068) + native + QChar(0x2069) + name.mid(native.size());
}

bool hasLanguagePack(VexaLanguage language)
{
    if (language == VexaLanguage::en || language == VexaLanguage::tr)
        return true;
    VexaLocalizationStore& store = VexaLocalizationStore::shared();
    if (!store.catalog(language)->isEmpty())
        return true;
    // Looks one step up only; a parent's own parent is not consulted.
    const std::optional<VexaLanguage> parent = VexaLanguageInfo::fallbackParent(language);
    return parent && !store.catalog(*parent)->isEmpty();
}

QString packNeededTag(VexaLanguage language)
{
    return vexaText(QStringLiteral("needs language pack"), QStringLiteral("dil paketi gerekir"), {},
                    language);
}

// `chosen` is the language being reported on, `language` the one the sentence is written in.
QString missingPackNote(VexaLanguage chosen, VexaLanguage language)
{
    if (hasLanguagePack(chosen))
        return {};
    const QString name = VexaLanguageInfo::displayName(chosen);
    return vexaText(QStringLiteral("No language pack for ") + name +
                        QStringLiteral(" is installed: the interface stays in English until one "
                                       "is installed."),
                    name + QStringLiteral(" için dil paketi kurulu değil: arayüz, bir paket "
                                          "kurulana dek İngilizce kalır."),
                    {}, language);
}

QList<Entry> entries(VexaLanguage language, bool isFollowingSystem)
{
    QList<Entry> list;
    // `needsPack` keeps its default of false here, so the system entry never carries the tag.
    list.append(Entry{QString(), systemEntryText(language), isFollowingSystem, true});
    // The check mark needs both conditions: without the first, the host's language would be marked
    // along with the system entry.
    for (VexaLanguage each : VexaLanguageInfo::sortedCases())
        list.append(Entry{VexaLanguageInfo::rawValue(each), entryTitle(each),
                          !isFollowingSystem && each == language, false, !hasLanguagePack(each)});
    return list;
}

bool storedPreferenceFollowsSystem()
{
    return VexaLanguageInfo::storedPreferenceCode().compare(VexaLanguageInfo::systemPreferenceCode,
                                                            Qt::CaseInsensitive) == 0;
}

void chooseSystem(bool& isFollowingSystem, const std::function<void(VexaLanguage)>& onSelect)
{
    // Set before the call below because `onSelect` may run inside it and read the flag through the
    // caller's variable.
    isFollowingSystem = true;
    VexaLanguageInfo::applyFollowSystem([&] {
        // An empty std::function throws when called, so a caller may pass none.
        if (onSelect)
            onSelect(VexaLanguageInfo::systemResolved());
    });
}

void chooseLanguage(VexaLanguage language, bool& isFollowingSystem,
                    const std::function<void(VexaLanguage)>& onSelect)
{
    // Stored before `onSelect` runs: a host that answers by setting the picker's language makes it
    // read the preference again, and that must already be the new one.
    VexaLanguageInfo::setCurrent(language);
    isFollowingSystem = false;
    if (onSelect)
        onSelect(language);
}

Qt::LayoutDirection layoutDirection(VexaLanguage language)
{
    return VexaLanguageInfo::isRTL(language) ? Qt::RightToLeft : Qt::LeftToRight;
}

} // namespace VexaLanguageControls

// The flag is read without a signal, as nothing can be connected yet; the language stays English
// until the host sets one.
VexaLanguagePickerState::VexaLanguagePickerState(QObject* parent)
    : QObject(parent), following_(VexaLanguageControls::storedPreferenceFollowsSystem())
{
}

QString VexaLanguagePickerState::language() const
{
    return VexaLanguageInfo::rawValue(language_);
}

void VexaLanguagePickerState::setLanguage(const QString& code)
{
    const VexaLanguage language = VexaLanguageInfo::fromRawValue(code).value_or(VexaLanguage::en);
    // The host's language changes when any control (this one, another one, a menu) chose: the
    // check mark is read again from the stored preference, so that it stays on what the badge
    // shows.
    syncFromDefaults();
    // Returns only after the sync, since the flag can change while the language does not: someone
    // following the system in Turkish who then picks Turkish moves just the check mark.
    if (language == language_)
        return;
    language_ = language;
    // Both signals are needed: entry titles and `selectedTitle` are announced by entriesChanged,
    // the other texts by languageChanged. The field is set first so that handlers read the new
    // value.
    Q_EMIT languageChanged();
    Q_EMIT entriesChanged();
}

QVariantList VexaLanguagePickerState::entries() const
{
    // These keys are what QML reads, so renaming one breaks the views that use it.
    QVariantList list;
    for (const VexaLanguageControls::Entry& entry :
         VexaLanguageControls::entries(language_, following_))
        list.append(QVariantMap{{QStringLiteral("code"), entry.code},
                                {QStringLiteral("title"), entry.title},
                                {QStringLiteral("checked"), entry.checked},
                                {QStringLiteral("isSystem"), entry.isSystem},
                                {QStringLiteral("needsPack"), entry.needsPack}});
    return list;
}

QString VexaLanguagePickerState::selectedTitle() const
{
    if (following_)
        return VexaLanguageControls::systemEntryText(language_);
    return VexaLanguageControls::entryTitle(language_);
}

QString VexaLanguagePickerState::title() const
{
    return VexaLanguageControls::title(language_);
}

QString VexaLanguagePickerState::packNeededTag() const
{
    return VexaLanguageControls::packNeededTag(language_);
}

QString VexaLanguagePickerState::shortCode() const
{
    return VexaLanguageInfo::shortCode(language_);
}

bool VexaLanguagePickerState::rightToLeft() const
{
    return VexaLanguageControls::layoutDirection(language_) == Qt::RightToLeft;
}

// The single place that changes the flag after construction. The early return lets the choosing
// methods call it twice while signalling once.
void VexaLanguagePickerState::setFollowing(bool following)
{
    if (following == following_)
        return;
    following_ = following;
    Q_EMIT isFollowingSystemChanged();
    Q_EMIT entriesChanged();
}

void VexaLanguagePickerState::syncFromDefaults()
{
    setFollowing(VexaLanguageControls::storedPreferenceFollowsSystem());
}

std::function<void(VexaLanguage)> VexaLanguagePickerState::onSelect()
{
    // Captures `this`, so the function must not outlive the object; the callers here use it at
    // once.
    return [this](VexaLanguage chosen) { Q_EMIT selected(VexaLanguageInfo::rawValue(chosen)); };
}

void VexaLanguagePickerState::chooseSystem()
{
    // A local copy, because the shared function writes the flag through a reference; passing
    // `following_` itself would change it without signals and make setFollowing() see no
    // difference.
    bool following = following_;
    VexaLanguageControls::chooseSystem(following, [&](VexaLanguage chosen) {
        // Comes before `selected`, so that a handler of that signal already sees the new flag and
        // check mark.
        setFollowing(following);
        onSelect()(chosen);
    });
    // Covers the case where the callback did not run; if the flag is already right, this does
    // nothing.
    setFollowing(following);
}

void VexaLanguagePickerState::chooseLanguage(const QString& code)
{
    const std::optional<VexaLanguage> language = VexaLanguageInfo::fromRawValue(code);
    // Leaves before anything is stored or signalled, unlike setLanguage(), which reads an unknown
    // code as English.
    if (!language)
        return;
    bool following = following_;
    VexaLanguageControls::chooseLanguage(*language, following, [&](VexaLanguage chosen) {
        setFollowing(following);
        onSelect()(chosen);
    });
    setFollowing(following);
}

double VexaLanguagePickerState::menuTop(double anchorTop, double anchorHeight, double menuHeight,
                                        double windowHeight, double gap, double margin)
{
    // With a control at 500 of height 30, a menu of 300, a window of 600, gap 4 and margin 8,
    // there is room for 58 below and 488 above. The menu goes above at -4 - 300 = -304, so it
    // spans 196 to 496 in the window, 4 short of the control.
    const double roomBelow = windowHeight - margin - (anchorTop + anchorHeight + gap);
    const double roomAbove = anchorTop - gap - margin;
    const double below = anchorHeight + gap;
    const double above = -gap - menuHeight;
    if (menuHeight <= roomBelow)
        return below;
    if (menuHeight <= roomAbove)
        return above;
    // Reached when the menu fits on neither side; equal room goes to below. The height is not
    // reduced here, so the menu then runs past the margin.
    return roomBelow >= roomAbove ? below : above;
}

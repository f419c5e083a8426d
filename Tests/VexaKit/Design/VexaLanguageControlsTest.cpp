/*
 * Checks how the language list is built and how a choice made in it is stored, announced and
 * reported back. Static functions turn a language and a following flag into entries, titles and
 * notes, while the picker state offers the same rules as an object with properties and signals.
 * Both work on one stored preference, which holds a language code or the word system. The tests
 * therefore set up the temporary home and the pretended system languages before anything that
 * reads them, and the listeners before the choice they are to hear.
 */
#include "Design/Language/VexaLanguageControls.h"
#include "Localization/VexaLocalizationStore.h"
#include "Utilities/VexaNotificationCenter.h"
#include "Utilities/VexaUserDefaults.h"

#include "../Localization/LanguageTestSupport.h"
#include "VexaQmlTestSupport.h"
#include "VexaTestEnv.h"
#include "VexaTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using L = VexaLanguage;

void store(const QString& value)
{
    VexaUserDefaults::standard().setValue(VexaLanguageInfo::defaultsKey, value);
}

// The codes of the checked entries.
QStringList checkedCodes(const QList<VexaLanguageControls::Entry>& entries)
{
    // The system entry is listed under a marker that no language code equals, so it cannot be
    // mistaken for the language the system resolves to. An empty result means nothing is checked,
    // and two checked entries show up as two items.
    QStringList codes;
    for (const auto& entry : entries)
        if (entry.checked)
            codes.append(entry.isSystem ? QStringLiteral("<system>") : entry.code);
    return codes;
}

} // namespace

TEST(VexaLanguageControls, EntriesAreSystemThenLanguagesByEnglishName)
{
    SystemLanguages system("de");
    const auto entries = VexaLanguageControls::entries(L::en, false);
    ASSERT_EQ(entries.size(), 38);
    EXPECT_TRUE(entries[0].isSystem);
    EXPECT_EQ(entries[0].title, QStringLiteral("System Language (Deutsch)"));
    EXPECT_EQ(entries[1].code, QStringLiteral("ar"));
    EXPECT_EQ(entries[1].title, QStringLiteral("\u2068العربية\u2069 (Arabic)"));
    // Sorted by English name: Chinese (Simplified) before Croatian, English as itself.
    QStringList codes;
    for (qsizetype i = 1; i < entries.size(); ++i)
        codes.append(entries[i].code);
    // Sorted by code, zh-Hans would come after hr, so this order tells sorting by name from
    // sorting by code.
    EXPECT_LT(codes.indexOf(QStringLiteral("zh-Hans")), codes.indexOf(QStringLiteral("hr")));
    // The loop left out the system entry, so a position in codes is one less than in entries. If
    // en were absent, -1 + 1 = 0 would pick the system entry, whose title differs, and the check
    // would fail.
    EXPECT_EQ(entries[codes.indexOf(QStringLiteral("en")) + 1].title, QStringLiteral("English"));
    EXPECT_EQ(VexaLanguageControls::entries(L::tr, true)[0].title,
              QStringLiteral("Sistem Dili (Deutsch)"));
}

// A right-to-left native name would turn the whole line right to left, the English name first:
// it stands in its own isolate, so that the line stays left to right, native name first.
TEST(VexaLanguageControls, RightToLeftNativeNamesLeadTheirEntry)
{
    // German and English are the counterexamples: a left-to-right native name gets no isolate, and
    // English, whose two names are equal, is written once without brackets.
    const struct {
        L language;
        QString title;
    } cases[] = {
        {L::ar, QStringLiteral("\u2068العربية\u2069 (Arabic)")},
        {L::fa, QStringLiteral("\u2068فارسی\u2069 (Persian)")},
        {L::de, QStringLiteral("Deutsch (German)")},
        {L::en, QStringLiteral("English")},
    };
    for (const auto& c : cases) {
        const QString title = VexaLanguageControls::entryTitle(c.language);
        EXPECT_EQ(title, c.title);
        // Qt takes the direction from the first strong character and passes over isolated text, so
        // in the Arabic title the A of (Arabic) decides. Without the isolate the first Arabic
        // letter would, and the title would count as right to left.
        EXPECT_FALSE(title.isRightToLeft()) << title.toStdString();
    }
    vexa::test::guiApplication();
    vexa::test::TempHome home;
    VexaLanguagePickerState state;
    // Both calls are needed: the choice stops following the system, without which selectedTitle()
    // would give the system entry's text, and setLanguage() tells the state which language to
    // show.
    state.chooseLanguage(QStringLiteral("fa"));
    state.setLanguage(QStringLiteral("fa"));
    EXPECT_EQ(state.selectedTitle(), VexaLanguageControls::entryTitle(L::fa));
}

TEST(VexaLanguageControls, SystemEntryFallsBackToEnglish)
{
    SystemLanguages system("xx:yy", "C");
    EXPECT_EQ(VexaLanguageControls::systemEntryText(L::en),
              QStringLiteral("System Language (English)"));
}

TEST(VexaLanguageControls, CheckMarks)
{
    // following outranks language: while it is true the interface language gets no check mark of
    // its own. Each row expects exactly one checked entry.
    struct Case {
        L language;
        bool following;
        QStringList checked;
    };
    const Case cases[] = {
        {L::en, true, {QStringLiteral("<system>")}},
        {L::tr, true, {QStringLiteral("<system>")}}, // badge TR, no language checked
        {L::tr, false, {QStringLiteral("tr")}},
        {L::zhHant, false, {QStringLiteral("zh-Hant")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkedCodes(VexaLanguageControls::entries(c.language, c.following)), c.checked);
}

TEST(VexaLanguageControls, StoredPreferenceFollowsSystemInAnyCase)
{
    vexa::test::TempHome home;
    struct Case {
        std::optional<QString> stored;
        bool follows;
    };
    // The text is compared trimmed and without regard to case, but as a whole: system with a space
    // before and a newline after still counts, systems does not.
    const Case cases[] = {
        {std::nullopt, true},
        {QStringLiteral(""), true},
        {QStringLiteral("system"), true},
        {QStringLiteral("SYSTEM"), true},
        {QStringLiteral("SyStEm"), true},
        {QStringLiteral(" system\n"), true},
        {QStringLiteral("tr"), false},
        {QStringLiteral("systems"), false},
    };
    for (const Case& c : cases) {
        if (c.stored)
            store(*c.stored);
        else
            VexaUserDefaults::standard().removeValue(VexaLanguageInfo::defaultsKey);
        EXPECT_EQ(VexaLanguageControls::storedPreferenceFollowsSystem(), c.follows)
            << (c.stored ? c.stored->toStdString() : "<none>");
        // A new state for each row, because a state reads the preference when it is made and keeps
        // that answer until it is synced.
        EXPECT_EQ(VexaLanguagePickerState().isFollowingSystem(), c.follows);
    }
}

TEST(VexaLanguageControls, ChoosingTheSystemKeepsSystemStoredAndCallsOnce)
{
    vexa::test::TempHome home;
    SystemLanguages system("fr");
    store(QStringLiteral("de"));
    Announcements heard;
    bool following = false;
    QList<L> calls;
    // A host like VexaDisk's: it re-renders in the language and calls setCurrent().
    VexaLanguageControls::chooseSystem(following, [&](L chosen) {
        EXPECT_TRUE(following);
        calls.append(chosen);
        // This call must leave the stored preference at system: storing fr here would turn
        // following the system into a fixed choice of French.
        VexaLanguageInfo::setCurrent(chosen);
    });
    EXPECT_TRUE(following);
    EXPECT_EQ(calls, QList<L>{L::fr});
    EXPECT_EQ(stored(), QStringLiteral("system"));
    // One announcement more than in the next test, whose callback does not call setCurrent().
    EXPECT_EQ(heard.seen(), (QList<L>{L::fr, L::fr}));
    // The guard is shared, so it has to be released when the choice is done and not hold for later
    // changes.
    EXPECT_FALSE(VexaLanguagePersistenceGuard::shared().isSuppressing());
}

TEST(VexaLanguageControls, ChoosingALanguageStoresItAndCallsOnce)
{
    vexa::test::TempHome home;
    SystemLanguages system("fr");
    Announcements heard;
    bool following = true;
    QList<L> calls;
    VexaLanguageControls::chooseLanguage(L::ptBR, following, [&](L chosen) {
        EXPECT_FALSE(following);
        calls.append(chosen);
    });
    EXPECT_FALSE(following);
    EXPECT_EQ(calls, QList<L>{L::ptBR});
    EXPECT_EQ(stored(), QStringLiteral("pt-BR"));
    EXPECT_EQ(heard.seen(), QList<L>{L::ptBR});
    EXPECT_EQ(checkedCodes(VexaLanguageControls::entries(L::ptBR, following)),
              QStringList{QStringLiteral("pt-BR")});
}

TEST(VexaLanguageControls, LayoutDirection)
{
    for (L language : VexaLanguageInfo::allCases()) {
        // The expectation is a closed list, so a further right-to-left language has to be added
        // here as well.
        const bool rtl = language == L::ar || language == L::fa || language == L::he;
        EXPECT_EQ(VexaLanguageControls::layoutDirection(language),
                  rtl ? Qt::RightToLeft : Qt::LeftToRight)
            << VexaLanguageInfo::rawValue(language).toStdString();
    }
}

TEST(VexaLanguagePickerState, SelectionSyncAndSignals)
{
    vexa::test::guiApplication();
    vexa::test::TempHome home;
    SystemLanguages system("de");
    VexaLanguagePickerState state;
    EXPECT_TRUE(state.isFollowingSystem()); // nothing stored
    // setLanguage() changes the badge and the texts but not the preference, so the selected title
    // is still the system entry, now in Turkish.
    state.setLanguage(QStringLiteral("tr"));
    EXPECT_EQ(state.shortCode(), QStringLiteral("TR"));
    EXPECT_EQ(state.title(), QStringLiteral("Dil"));
    EXPECT_EQ(state.selectedTitle(), QStringLiteral("Sistem Dili (Deutsch)"));

    QStringList selected;
    int followingChanges = 0;
    QObject::connect(&state, &VexaLanguagePickerState::selected,
                     [&](const QString& code) { selected.append(code); });
    QObject::connect(&state, &VexaLanguagePickerState::isFollowingSystemChanged,
                     [&] { ++followingChanges; });
    state.chooseLanguage(QStringLiteral("zh-Hant"));
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0], QStringLiteral("zh-Hant"));
    EXPECT_FALSE(state.isFollowingSystem());
    EXPECT_EQ(followingChanges, 1);

    state.chooseLanguage(QStringLiteral("klingon")); // unknown: nothing happens
    EXPECT_EQ(selected.size(), 1);
    EXPECT_EQ(stored(), QStringLiteral("zh-Hant"));

    // A change made elsewhere shows only after a sync, and an unchanged sync says nothing.
    store(QStringLiteral("SYSTEM"));
    EXPECT_FALSE(state.isFollowingSystem());
    state.syncFromDefaults();
    EXPECT_TRUE(state.isFollowingSystem());
    EXPECT_EQ(followingChanges, 2);
    state.syncFromDefaults();
    EXPECT_EQ(followingChanges, 2);

    // The state follows the system already, yet the choice is reported all the same, with the
    // resolved language de rather than the word system. It also rewrites the stored SYSTEM in its
    // plain spelling.
    state.chooseSystem();
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected[1], QStringLiteral("de"));
    EXPECT_EQ(stored(), QStringLiteral("system"));

    // The badge is not just the code in capitals: zh-Hant becomes ZH-TW and pt-BR loses its
    // region, while nb stays NB.
    state.setLanguage(QStringLiteral("zh-Hant"));
    EXPECT_EQ(state.shortCode(), QStringLiteral("ZH-TW"));
    state.setLanguage(QStringLiteral("pt-BR"));
    EXPECT_EQ(state.shortCode(), QStringLiteral("PT"));
    state.setLanguage(QStringLiteral("nb"));
    EXPECT_EQ(state.shortCode(), QStringLiteral("NB"));
}

// Two controls of one app (the sidebar's button, the settings sheet's picker) both pass the
// app's language: whatever one of them chooses, the other's badge and check mark agree with it.
TEST(VexaLanguagePickerState, AChoiceInOneControlShowsInTheOther)
{
    vexa::test::guiApplication();
    vexa::test::TempHome home;
    SystemLanguages system("en");
    VexaLanguagePickerState sidebar;
    VexaLanguagePickerState settings;
    // The host: the app's language, passed to both controls.
    const auto host = [&](const QString& code) {
        sidebar.setLanguage(code);
        settings.setLanguage(code);
    };
    QObject::connect(&settings, &VexaLanguagePickerState::selected, host);
    QObject::connect(&sidebar, &VexaLanguagePickerState::selected, host);
    host(QStringLiteral("en"));
    ASSERT_TRUE(sidebar.isFollowingSystem());

    // The steps build on each other. The last is the subtle one: the language was en before and
    // stays en, so only the following flag changes, and the check mark must still move from the
    // system entry to English in both controls.
    const struct {
        VexaLanguagePickerState* chooser;
        const char* code; // empty: the system entry
        const char* shortCode;
        QStringList checked;
    } steps[] = {
        {&settings, "de", "DE", {QStringLiteral("de")}},
        {&settings, "", "EN", {QStringLiteral("<system>")}},
        {&sidebar, "tr", "TR", {QStringLiteral("tr")}},
        {&sidebar, "", "EN", {QStringLiteral("<system>")}},
        {&settings, "en", "EN", {QStringLiteral("en")}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.chooser == &settings ? "settings: " : "sidebar: ") +
                     step.code);
        if (*step.code)
            step.chooser->chooseLanguage(QString::fromUtf8(step.code));
        else
            step.chooser->chooseSystem();
        // The signal connection is direct, so the host has run before the choice returns and both
        // controls can be checked at once.
        for (const VexaLanguagePickerState* control : {&sidebar, &settings}) {
            EXPECT_EQ(control->shortCode(), QString::fromUtf8(step.shortCode));
            EXPECT_EQ(checkedCodes(VexaLanguageControls::entries(control->languageValue(),
                                                                 control->isFollowingSystem())),
                      step.checked);
        }
    }
}

// Only English and Turkish come with every text; another language shows in its own words only
// with a pack (its own or its parent's). Without one the list tags it and choosing it is told.
TEST(VexaLanguageControls, LanguagesWithoutAPackAreTaggedAndToldWhenChosen)
{
    vexa::test::TempHome home;
    QTemporaryDir packs;
    ASSERT_TRUE(packs.isValid());
    // A pack is a JSON file named by the language code, and a single text is enough for it to
    // count.
    vexa::test::writeFile(packs.filePath(QStringLiteral("de.json")),
                          R"({"strings": {"Language": "Sprache"}})");
    vexa::test::writeFile(packs.filePath(QStringLiteral("zh-Hans.json")),
                          R"({"strings": {"Language": "语言"}})");
    VexaLocalizationStore::shared().registerSearchDirectory(packs.path());

    // en and tr have no file here and still count as complete. zh-Hant is served by zh-Hans, while
    // pt-PT would need its own file or a Brazilian one and finds neither.
    const struct {
        L language;
        bool hasPack;
    } rows[] = {
        {L::en, true},  {L::tr, true},
        {L::de, true},  {L::zhHant, true}, // falls back to the Simplified Chinese pack
        {L::fr, false}, {L::ptPT, false},  // nor a Brazilian pack to fall back to
    };
    // Built after the directory is registered, because needsPack is settled when the entries are
    // made.
    const QList<VexaLanguageControls::Entry> entries = VexaLanguageControls::entries(L::en, false);
    for (const auto& row : rows) {
        EXPECT_EQ(VexaLanguageControls::hasLanguagePack(row.language), row.hasPack)
            << VexaLanguageInfo::rawValue(row.language).toStdString();
        for (const auto& entry : entries)
            if (entry.code == VexaLanguageInfo::rawValue(row.language))
                EXPECT_EQ(entry.needsPack, !row.hasPack) << entry.code.toStdString();
        EXPECT_EQ(VexaLanguageControls::missingPackNote(row.language, L::en).isEmpty(),
                  row.hasPack);
    }
    EXPECT_FALSE(entries[0].needsPack); // the follow-the-system entry is never tagged

    // With French as the interface language the sentence still comes out in English, since the
    // French texts are what is lacking.
    EXPECT_EQ(VexaLanguageControls::missingPackNote(L::fr, L::fr),
              QStringLiteral("No language pack for Français (French) is installed: the interface "
                             "stays in English until one is installed."));
    EXPECT_EQ(VexaLanguageControls::missingPackNote(L::fr, L::tr),
              QStringLiteral("Français (French) için dil paketi kurulu değil: arayüz, bir paket "
                             "kurulana dek İngilizce kalır."));
    EXPECT_EQ(VexaLanguageControls::packNeededTag(L::en), QStringLiteral("needs language pack"));
    EXPECT_EQ(VexaLanguageControls::packNeededTag(L::tr), QStringLiteral("dil paketi gerekir"));

    VexaLanguagePickerState state;
    state.setLanguage(QStringLiteral("tr"));
    EXPECT_EQ(state.property("packNeededTag").toString(), QStringLiteral("dil paketi gerekir"));
    bool frenchTagged = false;
    for (const QVariant& entry : state.entries())
        if (entry.toMap().value(QStringLiteral("code")) == QStringLiteral("fr"))
            frenchTagged = entry.toMap().value(QStringLiteral("needsPack")).toBool();
    EXPECT_TRUE(frenchTagged);
}

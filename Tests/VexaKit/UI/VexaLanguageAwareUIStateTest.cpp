/*
 * Checks how a UI state object reacts to language changes and which language its texts use. A
 * change is announced through the shared notification center, and the state handles it on a later
 * turn of the event loop, raising its revision and emitting a signal. Texts come from the override
 * if there is one, otherwise from the current language, with English as the last resort.
 */
#include "UI/VexaLanguageAwareUIState.h"

#include "../Design/VexaQmlTestSupport.h"
#include "Localization/VexaLanguage.h"
#include "Utilities/VexaNotificationCenter.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// Only announces a change; the current language itself stays as it was.
void postLanguageChange()
{
    VexaNotificationCenter::shared().post(vexaLanguageDidChange);
}

} // namespace

// Two posts in a row are not merged into one: the revision is still 0 before the events are
// processed and 2 afterwards, with one signal for each.
TEST(VexaLanguageAwareUIState, CountsEachLanguageChangeOnALaterTurn)
{
    vexa::test::guiApplication();
    VexaLanguageAwareUIState state;
    int changes = 0;
    QObject::connect(&state, &VexaLanguageAwareUIState::languageRevisionChanged,
                     [&] { ++changes; });
    postLanguageChange();
    postLanguageChange();
    EXPECT_EQ(state.languageRevision(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.languageRevision(), 2);
    EXPECT_EQ(changes, 2);
}

TEST(VexaLanguageAwareUIState, StateGoneBeforeItsTurnIsLeftAlone)
{
    vexa::test::guiApplication();
    // On the heap so that it can be destroyed between the post and the turn that would handle it.
    auto* state = new VexaLanguageAwareUIState;
    postLanguageChange();
    delete state;
    QCoreApplication::processEvents(); // would crash on a dangling handler
    SUCCEED();
}

TEST(VexaLanguageAwareUIState, OverrideWinsOverTheCurrentLanguage)
{
    vexa::test::guiApplication();
    VexaLanguageAwareUIState state;
    state.setLanguageOverrideCode(QStringLiteral("tr"));
    EXPECT_EQ(state.text(QStringLiteral("Refresh"), QStringLiteral("Yenile")), "Yenile");
    EXPECT_EQ(state.resolvedLanguageCode(), "tr");
    state.setLanguageOverrideCode(QStringLiteral("en"));
    EXPECT_EQ(state.text(QStringLiteral("Refresh"), QStringLiteral("Yenile")), "Refresh");
    // An empty code removes the override instead of counting as an unknown language.
    state.setLanguageOverrideCode(QString());
    EXPECT_FALSE(state.languageOverride().has_value());
    EXPECT_EQ(state.resolvedLanguage(), VexaLanguageInfo::current());
}

// English is used both when the Turkish text is empty and when a third language has no translation
// for the phrase.
TEST(VexaLanguageAwareUIState, TextLookupFallsBackToEnglish)
{
    struct Case {
        VexaLanguage language;
        const char* en;
        const char* tr;
        const char* expected;
    } cases[] = {
        {VexaLanguage::en, "Refresh", "Yenile", "Refresh"},
        {VexaLanguage::tr, "Refresh", "Yenile", "Yenile"},
        {VexaLanguage::tr, "CorvantOn", "", "CorvantOn"},
        {VexaLanguage::de, "Some text no pack translates", "Bir metin",
         "Some text no pack translates"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vexaUIText(QString::fromUtf8(c.en), QString::fromUtf8(c.tr), c.language)
                      .toStdString(),
                  c.expected);
}

/*
 * Checks how language tags, stored preferences and JSON values are turned into one of the 37
 * supported languages. Loose input goes through match, which may find nothing; the current
 * language is then taken from the stored choice, next from the system's list and at last from
 * English. The rest pins the language table: codes, names, badges, text direction, fallback
 * parents and sort order. Tests that store a preference write it to the shared user defaults, so
 * they need a TempHome first.
 */
#include "Localization/VexaLanguage.h"
#include "Utilities/VexaUserDefaults.h"

#include "LanguageTestSupport.h"
#include "VexaTestEnv.h"

#include <QJsonValue>
#include <gtest/gtest.h>

namespace {

using L = VexaLanguage;

// Writes the raw string past setCurrent, so that values no language has, such as "xx" or blanks,
// can be stored too. A failed ASSERT here leaves only this helper; the calling test goes on.
void storePreference(const QString& value)
{
    ASSERT_TRUE(VexaUserDefaults::standard().setValue(VexaLanguageInfo::defaultsKey, value));
}

} // namespace

TEST(VexaLanguage, MatchesTagsByTheMatchingRules)
{
    // Tags are trimmed, case is ignored and "_" counts as "-". For Chinese the region beats the
    // script, so zh-Hans-HK gives zhHant. The old codes iw and in still lead to he and id. The
    // language part has to match as a whole: "fil" must not be taken for "fi", nor "I" for "it".
    const std::pair<const char*, std::optional<L>> cases[] = {
        {"pt", L::ptBR},
        {"pt_PT", L::ptPT},
        {"pt-pt", L::ptPT},
        {"pt-PT-x", L::ptPT},
        {"pt-AO", L::ptBR},
        {"zh", L::zhHans},
        {"zh-CN", L::zhHans},
        {"zh-TW", L::zhHant},
        {"zh-HK", L::zhHant},
        {"zh-MO", L::zhHant},
        {"zh-Hant-TW", L::zhHant},
        {"zh-Hans-HK", L::zhHant},
        {"ZH-HANT", L::zhHant},
        {"no", L::nb},
        {"nn-NO", L::nb},
        {"nb_NO", L::nb},
        {"iw-IL", L::he},
        {"in", L::id},
        {"en-US", L::en},
        {"  tr_TR \n", L::tr},
        {"EN", L::en},
        {"de_DE", L::de},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"sr-Latn-RS", std::nullopt},
        {"fil", std::nullopt},
        {"IT", L::it},
        {"I", std::nullopt},
    };
    for (const auto& [tag, expected] : cases)
        EXPECT_EQ(VexaLanguageInfo::match(QString::fromUtf8(tag)), expected) << tag;
}

TEST(VexaLanguage, CodesNamesAndBadgesFollowTheTable)
{
    ASSERT_EQ(VexaLanguageInfo::allCases().size(), 37);
    EXPECT_EQ(VexaLanguageInfo::allCases().first(), L::ar);
    EXPECT_EQ(VexaLanguageInfo::allCases().last(), L::zhHant);
    for (L language : VexaLanguageInfo::allCases()) {
        const QString code = VexaLanguageInfo::rawValue(language);
        EXPECT_EQ(VexaLanguageInfo::fromRawValue(code), language);
        EXPECT_EQ(VexaLanguageInfo::match(code), language) << code.toStdString();
    }
    // Raw values are compared exactly, unlike match, which accepts "pt-pt" for ptPT. A stored code
    // must therefore keep its case to survive the round trip above.
    EXPECT_EQ(VexaLanguageInfo::fromRawValue(QStringLiteral("PT-BR")), std::nullopt);
    EXPECT_EQ(VexaLanguageInfo::rawValue(L::zhHant), QStringLiteral("zh-Hant"));

    EXPECT_EQ(VexaLanguageInfo::displayName(L::en), QStringLiteral("English"));
    EXPECT_EQ(VexaLanguageInfo::displayName(L::de), QStringLiteral("Deutsch (German)"));
    EXPECT_EQ(VexaLanguageInfo::displayName(L::tr), QStringLiteral("Türkçe (Turkish)"));

    // Upper-casing must not meet the Turkish dotless/dotted i under LANG=tr_TR.
    EXPECT_EQ(VexaLanguageInfo::shortCode(L::it), QStringLiteral("IT"));
    EXPECT_EQ(VexaLanguageInfo::shortCode(L::hi), QStringLiteral("HI"));
    EXPECT_EQ(VexaLanguageInfo::shortCode(L::ptBR), QStringLiteral("PT"));
    EXPECT_EQ(VexaLanguageInfo::shortCode(L::ptPT), QStringLiteral("PT-PT"));
    EXPECT_EQ(VexaLanguageInfo::shortCode(L::zhHans), QStringLiteral("ZH"));
    EXPECT_EQ(VexaLanguageInfo::shortCode(L::zhHant), QStringLiteral("ZH-TW"));

    int rtl = 0;
    for (L language : VexaLanguageInfo::allCases())
        rtl += VexaLanguageInfo::isRTL(language) ? 1 : 0;
    // The total catches a language marked right-to-left by mistake, which the single check of fa
    // would miss.
    EXPECT_EQ(rtl, 3);
    EXPECT_TRUE(VexaLanguageInfo::isRTL(L::fa));
    EXPECT_EQ(VexaLanguageInfo::fallbackParent(L::ptPT), L::ptBR);
    EXPECT_EQ(VexaLanguageInfo::fallbackParent(L::zhHant), L::zhHans);
    EXPECT_EQ(VexaLanguageInfo::fallbackParent(L::ptBR), std::nullopt);
}

TEST(VexaLanguage, SortedCasesFollowEnglishNames)
{
    const QList<L> sorted = VexaLanguageInfo::sortedCases();
    ASSERT_EQ(sorted.size(), 37);
    EXPECT_EQ(sorted.at(0), L::ar);
    // Sorting by code would put both Chinese variants at the end, where allCases has zhHant. By
    // English name they stand under C, at 4 and 5, and Vietnamese comes last.
    EXPECT_EQ(sorted.at(4), L::zhHans);
    EXPECT_EQ(sorted.at(5), L::zhHant);
    EXPECT_EQ(sorted.at(10), L::en);
    EXPECT_EQ(sorted.last(), L::vi);
}

TEST(VexaLanguage, CurrentFollowsStoredChoiceThenSystemThenEnglish)
{
    vexa::test::TempHome home;
    {
        SystemLanguages system("de_DE:fr");
        EXPECT_TRUE(VexaLanguageInfo::isFollowingSystem());
        EXPECT_EQ(VexaLanguageInfo::storedPreferenceCode(), QStringLiteral("system"));
        EXPECT_EQ(VexaLanguageInfo::current(), L::de);

        storePreference(QStringLiteral("  SYSTEM \n"));
        EXPECT_TRUE(VexaLanguageInfo::isFollowingSystem());
        EXPECT_EQ(VexaLanguageInfo::current(), L::de);

        storePreference(QStringLiteral("ja_JP"));
        EXPECT_FALSE(VexaLanguageInfo::isFollowingSystem());
        EXPECT_EQ(VexaLanguageInfo::current(), L::ja);
        EXPECT_EQ(VexaLanguageSelection::current(), VexaLanguageSelection::explicitLanguage(L::ja));

        // An unknown code still counts as an explicit choice, so isFollowingSystem is false, yet
        // the language comes from the system list: de. Blank text, tested next, counts as
        // following the system instead.
        storePreference(QStringLiteral("xx"));
        EXPECT_FALSE(VexaLanguageInfo::isFollowingSystem());
        EXPECT_EQ(VexaLanguageInfo::current(), L::de);

        storePreference(QStringLiteral("   "));
        EXPECT_TRUE(VexaLanguageInfo::isFollowingSystem());
        EXPECT_EQ(VexaLanguageSelection::current(), VexaLanguageSelection::system());
    }
    {
        SystemLanguages system("fil");
        storePreference(QStringLiteral("system"));
        EXPECT_EQ(VexaLanguageInfo::current(), L::en);
    }
    {
        // The preference "system" from the block before still holds, because the home lives for
        // the whole test. Without a language list the locale value is used, with its encoding cut
        // off: "tr_TR.UTF-8" becomes "tr_TR".
        SystemLanguages system(nullptr, "tr_TR.UTF-8");
        EXPECT_EQ(VexaLanguageInfo::systemPreferredLanguages(),
                  QStringList{QStringLiteral("tr_TR")});
        EXPECT_EQ(VexaLanguageInfo::current(), L::tr);
    }
}

TEST(VexaLanguage, DecodingNeverFails)
{
    SystemLanguages system("sv");
    // Whatever names no language, even a number such as 42, yields the system's language, here sv,
    // so a damaged settings value cannot stop the decoding. Strings are matched as loosely as
    // tags.
    const std::pair<QJsonValue, L> cases[] = {
        {QJsonValue(QString()), L::sv},
        {QJsonValue(QStringLiteral("system")), L::sv},
        {QJsonValue(QStringLiteral("System")), L::sv},
        {QJsonValue(QStringLiteral("xx")), L::sv},
        {QJsonValue(42), L::sv},
        {QJsonValue(QStringLiteral("pt_BR")), L::ptBR},
        {QJsonValue(QStringLiteral(" zh-Hant ")), L::zhHant},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(VexaLanguageInfo::fromJson(value), expected);
    EXPECT_EQ(VexaLanguageInfo::toJson(L::ptPT), QJsonValue(QStringLiteral("pt-PT")));
}

TEST(VexaLanguage, SelectionHashesAndResolves)
{
    SystemLanguages system("ko");
    const auto system_ = VexaLanguageSelection::system();
    const auto german = VexaLanguageSelection::explicitLanguage(L::de);
    EXPECT_NE(system_, german);
    // Unequal values may share a hash in general; this asks that these two do not.
    EXPECT_NE(qHash(system_), qHash(german));
    EXPECT_EQ(system_.resolvedLanguage(), L::ko);
    EXPECT_EQ(german.resolvedLanguage(), L::de);
}

TEST(VexaLanguage, RawValuesAgreeWithTheLanguageTable)
{
    EXPECT_EQ(allCases<VexaLanguage>(), VexaLanguageInfo::allCases());
    EXPECT_EQ(rawValue(VexaLanguage::ptBR), QStringLiteral("pt-BR"));
    EXPECT_EQ(fromRawValue<VexaLanguage>(u"zh-Hans"), VexaLanguage::zhHans);
}

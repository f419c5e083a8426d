/*
 * Checks what choosing a language does: the choice is stored, announced to listeners and used for
 * texts, while inside a follow-system call it is kept out of storage. Each test creates a TempHome
 * and a SystemLanguages object before its first call to the language code. The user defaults,
 * persistence guard and localization store are shared singletons, so a test has to bring the
 * guard's suppress depth back to zero before it ends.
 */
#include "Localization/VexaLanguage.h"
#include "Localization/VexaLocalizationStore.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaNotificationCenter.h"
#include "Utilities/VexaUserDefaults.h"

#include "LanguageTestSupport.h"
#include "VexaTestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using L = VexaLanguage;

} // namespace

TEST(VexaLanguageChoice, SetCurrentStoresAndAnnounces)
{
    vexa::test::TempHome home;
    SystemLanguages system("fr");
    Announcements heard;
    VexaLanguageInfo::setCurrent(L::ptPT);
    EXPECT_EQ(stored(), QStringLiteral("pt-PT"));
    EXPECT_EQ(VexaLanguageInfo::current(), L::ptPT);
    EXPECT_EQ(heard.seen(), QList<L>{L::ptPT});
    // The stored file is a real property list another process can read.
    EXPECT_TRUE(QFile::exists(VexaUserDefaults::standard().filePath()));
}

TEST(VexaLanguageChoice, FollowingTheSystemAnnouncesTheSystemLanguage)
{
    vexa::test::TempHome home;
    SystemLanguages system("de_DE:en");
    VexaLanguageInfo::setCurrent(L::ja);
    // The listener is created after the switch to ja, so it records only what setFollowSystem
    // announces: de, from the first entry of "de_DE:en".
    Announcements heard;
    VexaLanguageInfo::setFollowSystem();
    EXPECT_EQ(stored(), QStringLiteral("system"));
    EXPECT_EQ(heard.seen(), QList<L>{L::de});
    EXPECT_EQ(VexaLanguageInfo::current(), L::de);
}

TEST(VexaLanguageChoice, SetCurrentInsideApplyFollowSystemIsNotStored)
{
    vexa::test::TempHome home;
    SystemLanguages system("en");
    Announcements heard;
    VexaLanguageInfo::applyFollowSystem([] {
        VexaLanguageInfo::setCurrent(L::de);
        EXPECT_EQ(stored(), QStringLiteral("system"));
        // Nested use counts.
        VexaLanguageInfo::applyFollowSystem(
            [] { EXPECT_EQ(VexaLanguagePersistenceGuard::shared().suppressDepth(), 2); });
        EXPECT_EQ(VexaLanguagePersistenceGuard::shared().suppressDepth(), 1);
    });
    EXPECT_EQ(VexaLanguagePersistenceGuard::shared().suppressDepth(), 0);
    // en is heard before de, so the outer call announces the system language before it runs its
    // callback. de is heard although the stored value stayed "system": suppression stops the
    // write, not the announcement.
    EXPECT_EQ(heard.seen(), (QList<L>{L::en, L::de, L::en}));
    VexaLanguageInfo::setCurrent(L::de);
    EXPECT_EQ(stored(), QStringLiteral("de"));

    // An unbalanced end never takes the counter below zero.
    VexaLanguagePersistenceGuard::shared().end();
    EXPECT_EQ(VexaLanguagePersistenceGuard::shared().suppressDepth(), 0);
}

TEST(VexaLanguageChoice, ChoosingALanguageLoadsItsPacksAhead)
{
    vexa::test::TempHome home;
    SystemLanguages system("en");
    const QString custom = VexaLocalizationStore::customLanguagePacksDirectory();
    ASSERT_TRUE(QDir().mkpath(custom));
    QFile pack(custom + QStringLiteral("/hu.json"));
    ASSERT_TRUE(pack.open(QIODevice::WriteOnly));
    pack.write(R"({"Vexa choice probe":"Magyar szöveg"})");
    pack.close();

    VexaLanguageInfo::setCurrent(L::hu);
    // Already cached: removing the file changes nothing until the catalogs are reloaded.
    ASSERT_TRUE(QFile::remove(pack.fileName()));
    EXPECT_EQ(vexaText(QStringLiteral("Vexa choice probe"), QStringLiteral("Türkçe")),
              QStringLiteral("Magyar szöveg"));
    // The translation was left only in the cache, so after the reload hu has none and the lookup
    // ends at the English text, not at the Turkish argument.
    VexaLocalizationStore::shared().reloadCatalogs();
    EXPECT_EQ(vexaText(QStringLiteral("Vexa choice probe"), QStringLiteral("Türkçe")),
              QStringLiteral("Vexa choice probe"));
    VexaLanguageInfo::setCurrent(L::tr);
    EXPECT_EQ(vexaText(QStringLiteral("Vexa choice probe"), QStringLiteral("Türkçe")),
              QStringLiteral("Türkçe"));
}

#include "Localization/VexaQtTranslations.h"
#include "VexaTestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <gtest/gtest.h>

namespace {

// A text of Qt's own file chooser, as Qt shows it now.
QString cancelButton()
{
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

} // namespace

// Qt's own dialog texts speak the app's language, from the translations Qt ships, and go back
// to English with it; a language Qt has no translation for leaves Qt in English.
TEST(VexaQtTranslations, QtsOwnTextsFollowTheAppsLanguage)
{
    vexa::test::coreApplication();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/qtbase_tr.qm")))
        << "Qt's translations (qt6-translations-l10n) are missing";
    struct Case {
        VexaLanguage language;
        const char* fileName;
        bool applied;
    };
    const Case cases[] = {
        {VexaLanguage::tr, "tr", true},        {VexaLanguage::ptBR, "pt_BR", true},
        {VexaLanguage::zhHant, "zh_TW", true}, {VexaLanguage::zhHans, "zh_CN", true},
        {VexaLanguage::az, "az", false},       {VexaLanguage::en, "en", true},
    };
    VexaQtTranslations translations;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(VexaQtTranslations::qtLocaleName(c.language), QString::fromLatin1(c.fileName));
        EXPECT_EQ(translations.apply(c.language), c.applied);
        if (c.language == VexaLanguage::tr)
            EXPECT_EQ(cancelButton(), QString::fromUtf8("İptal"));
        if (!c.applied || c.language == VexaLanguage::en)
            EXPECT_EQ(cancelButton(), QStringLiteral("Cancel"));
    }
    // The translation goes with the object that installed it.
    {
        VexaQtTranslations scoped;
        scoped.apply(VexaLanguage::tr);
        EXPECT_NE(cancelButton(), QStringLiteral("Cancel"));
    }
    EXPECT_EQ(cancelButton(), QStringLiteral("Cancel"));
}

/*
 * Checks that vexaText answers from the English and Turkish pair it is given, with English
 * standing in for a null Turkish text.
 */
#include "Localization/VexaText.h"

#include <gtest/gtest.h>

TEST(VexaText, EnglishAndTurkishComeStraightFromThePair)
{
    const QString en = QStringLiteral("Eject All External Drives");
    const QString tr = QStringLiteral("Tüm Harici Sürücüleri Çıkar");
    EXPECT_EQ(vexaText(en, tr, {}, VexaLanguage::en), en);
    EXPECT_EQ(vexaText(en, tr, {}, VexaLanguage::tr), tr);
    EXPECT_EQ(vexaText(en, QString(), {}, VexaLanguage::tr), en);
}

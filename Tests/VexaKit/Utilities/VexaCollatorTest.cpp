/*
 * Checks that the collator from vexaUserCollator orders runs of digits by value and ignores case,
 * whichever default locale is set. That default is process-wide, so it is saved first and put back
 * after the loop.
 */
#include "Utilities/VexaCollator.h"

#include <QLocale>
#include <gtest/gtest.h>

// Numeric and case-insensitive order hold in every user locale, the C locale included.
TEST(VexaCollator, NumericAndCaseInsensitiveInEveryLocale)
{
    const QLocale saved;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Turkish, QLocale::Turkey),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        const QCollator numeric = vexaUserCollator(Qt::CaseInsensitive, true);
        // Compared character by character, "disk10" would come before "disk4", as '1' is below
        // '4'.
        EXPECT_LT(numeric.compare(QStringLiteral("disk4"), QStringLiteral("disk10")), 0) << locale.name().toStdString();
        EXPECT_LT(numeric.compare(QStringLiteral("disk2s9"), QStringLiteral("disk2s10")), 0);
        const QCollator plain = vexaUserCollator(Qt::CaseInsensitive);
        EXPECT_LT(plain.compare(QStringLiteral("alpha"), QStringLiteral("Beta")), 0) << locale.name().toStdString();
    }
    QLocale::setDefault(saved);
}

/*
 * Builds a collator from the default QLocale, replacing the C locale with US English before the
 * collator is constructed from it.
 */
#include "VexaCollator.h"

#include <QLocale>

QCollator vexaUserCollator(Qt::CaseSensitivity caseSensitivity, bool numericMode)
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(caseSensitivity);
    collator.setNumericMode(numericMode);
    return collator;
}

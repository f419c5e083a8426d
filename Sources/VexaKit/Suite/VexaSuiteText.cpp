/*
 * Forwards both wordings to vexaText and returns its result unchanged.
 */
#include "Suite/VexaSuiteText.h"

#include "Localization/VexaText.h"

namespace detail {

QString suiteText(const QString& en, const QString& tr)
{
    return vexaText(en, tr);
}

} // namespace detail

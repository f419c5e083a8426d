/*
 * Returns `en` unchanged, whatever language text `tr` holds.
 */
#include "System/VexaSuiteText.h"

namespace detail {

QString suiteText(const QString& en, const QString& tr)
{
    Q_UNUSED(tr);
    return en;
}

} // namespace detail

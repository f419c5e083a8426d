#pragma once

#include <QString>

namespace detail {

// A bus text in the current interface language.
QString suiteText(const QString& en, const QString& tr);

} // namespace detail

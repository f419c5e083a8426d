#pragma once

#include <QCollator>

// A collator for the user's locale. Where the user's locale is "C" or "POSIX", Qt's collator
// compares plain code units and ignores case-insensitivity and numeric mode (disk10 would sort
// before disk4); such a session gets English collation instead.
QCollator vexaUserCollator(Qt::CaseSensitivity caseSensitivity, bool numericMode = false);

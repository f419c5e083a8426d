#pragma once

#include "Localization/VexaLanguage.h"

#include <QString>
#include <QtGlobal>
#include <optional>

// Display texts of the AI and credits views: credit amounts, sizes on disk and the spending-cap
// fields the user types. Pure functions, callable from any thread.
namespace VexaCreditsUIFormatter {

// A credit amount without unit, grouped and pointed as the language's locale does it: whole
// numbers from 100 up, otherwise up to two decimals when the amount is not whole (12.5, 12.25,
// 3). Values that are not finite or are negative show as 0.
QString formatCredits(double credits, VexaLanguage language);

// "1.5 GB" from 2^30 bytes up, else "512 MB" (units of 2^20); always a "." point; empty for 0
// or less.
QString formatBytes(qint64 bytes);

struct LimitInput {
    bool valid = false;
    std::optional<double> value; // none: no cap
    bool operator==(const LimitInput&) const = default;
};

// Reads one spending-cap field: blank or zero is a valid "no cap"; spaces are ignored and a
// comma is a decimal point; negative, non-numeric or non-finite text is not valid.
LimitInput parseLimitInput(const QString& text);

// The text a cap field starts with: empty for no cap (none, 0 or less, not finite), a whole
// number when the cap is within 0.005 of one ("25"), else two decimals ("12.50").
QString editableNumberText(std::optional<double> value);

} // namespace VexaCreditsUIFormatter

#pragma once

#include "Cloud/VexaAppBudgetStatus.h"
#include "Cloud/VexaBudgetWarning.h"
#include "Cloud/VexaCreditAccountProfile.h"
#include "Cloud/VexaCreditsHealthStatus.h"
#include "Localization/VexaLanguage.h"

#include <QList>
#include <QString>
#include <optional>

// What the credits views (header pill, wallet, cap summary) show, as plain values. Colours are
// names of the theme's tokens ("success", "warning", ...); the views look them up.
namespace VexaCreditsPresentation {

// The account portal's host name shown in place of a missing e-mail and in the connect texts.
QString portalHost();

// textMuted, success, warning or danger.
QString healthColorName(VexaCreditsHealthStatus status);

// Micros divided by the credit unit (a unit of 1 or less counts as 1).
double creditsFromMicros(qint64 micros, qint64 unitMicros);
// "≈ $12.50": micros / 1,000,000, never negative, always two decimals and a point.
QString dollarText(qint64 micros);
// "cr" / "kr".
QString creditsUnit(VexaLanguage language);
// The formatted balance, a blank and the unit.
QString balanceText(const VexaCreditAccountProfile& profile, VexaLanguage language);

// --- Header pill ---------------------------------------------------------------------------
struct Pill {
    QString label;
    QString tooltip;
    QString dotColor;
    bool showsTriangle = false;
    QString triangleColor;
    QString borderColor;
    double borderOpacity = 1; // applied on top of the token's own opacity
};
Pill pill(bool isSignedIn, const std::optional<VexaCreditAccountProfile>& profile,
          VexaCreditsHealthStatus health, const QList<VexaBudgetWarning>& warnings,
          VexaLanguage language);

// --- Wallet --------------------------------------------------------------------------------
struct Wallet {
    bool showsAccount = false; // signed in with a profile
    QString balance;           // "12.5 cr"
    QString dollars;           // "≈ $12.50"
    QString email;             // empty when none
    QString held;              // "· Held: 1.5", empty when nothing is held
    QString explanation;       // the signed-out text
};
Wallet wallet(bool isSignedIn, const std::optional<VexaCreditAccountProfile>& profile,
              VexaLanguage language);

// --- Cap summary ---------------------------------------------------------------------------
struct BudgetPeriod {
    QString label;
    bool capValid = false;
    double ratio = 0; // unclamped
    qint64 percent = 0;
    QString barColor;
    QString valueText;
    bool operator==(const BudgetPeriod&) const = default;
};
// One period of a cap: limit (none or ≤ 0: no cap), what was spent, the server's ratio.
BudgetPeriod budgetPeriod(const QString& label, std::optional<double> limit, double spent,
                          std::optional<double> serverRatio, VexaLanguage language);

struct Badge {
    QString text;
    QString color;
    bool operator==(const Badge&) const = default;
};
// "Cap Reached" (danger) when exceeded, else "Near Cap" (warning) when near, else none.
std::optional<Badge> budgetBadge(const std::optional<VexaAppBudgetStatus>& budget,
                                 VexaLanguage language);

// Width of the bar's fill: the ratio clamped to 0...1 times the width, at least 4 when above 0.
double progressFillWidth(double ratio, double width);

} // namespace VexaCreditsPresentation

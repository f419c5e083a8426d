/*
 * Turns account, health and budget values into the texts, colour names and measures that the
 * credits UI draws. The functions keep no state and take the display language as an argument where
 * they produce words. `pill` and `wallet` share `balanceText`, so both show a balance the same
 * way, and amounts in micros pass through `creditsFromMicros` before they are formatted. Colours
 * are returned as names, not as colour values.
 */
#include "UI/VexaCreditsPresentation.h"

#include "Cloud/VexaCreditsAccountManager.h"
#include "UI/VexaCreditsUIFormatter.h"
#include "UI/VexaLanguageAwareUIState.h"

#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

namespace VexaCreditsPresentation {

QString portalHost()
{
    return QUrl(VexaCreditsAccountManager::defaultPortalURL).host();
}

QString healthColorName(VexaCreditsHealthStatus status)
{
    switch (status) {
    case VexaCreditsHealthStatus::disconnected:
        return QStringLiteral("textMuted");
    case VexaCreditsHealthStatus::healthy:
        return QStringLiteral("success");
    case VexaCreditsHealthStatus::warning:
        return QStringLiteral("warning");
    case VexaCreditsHealthStatus::critical:
        return QStringLiteral("danger");
    }
    // A value outside the enum looks like a disconnected account.
    return QStringLiteral("textMuted");
}

// A unit of zero or less counts as 1, which avoids a division by zero. With a unit of 1,000,000,
// an amount of 2,500,000 micros gives 2.5 credits.
double creditsFromMicros(qint64 micros, qint64 unitMicros)
{
    return double(micros) / double(unitMicros > 1 ? unitMicros : 1);
}

// Divides by a fixed million, independent of the profile's credit unit: 1,234,567 micros give "≈
// $1.23". A negative amount shows as "≈ $0.00". The decimal point is a dot in both languages.
QString dollarText(qint64 micros)
{
    double dollars = double(micros) / 1'000'000.0;
    if (!std::isfinite(dollars) || dollars < 0)
        dollars = 0;
    return QStringLiteral("≈ $") + QString::number(dollars, 'f', 2);
}

QString creditsUnit(VexaLanguage language)
{
    return vexaUIText(QStringLiteral("cr"), QStringLiteral("kr"), language);
}

QString balanceText(const VexaCreditAccountProfile& profile, VexaLanguage language)
{
    return VexaCreditsUIFormatter::formatCredits(
               creditsFromMicros(profile.availableMicros, profile.creditUnitMicros), language) +
           QLatin1Char(' ') + creditsUnit(language);
}

// The balance needs both a sign-in and a profile; with either one missing, the pill invites the
// user to connect. Dot and border follow the health alone, whatever the sign-in state.
Pill pill(bool isSignedIn, const std::optional<VexaCreditAccountProfile>& profile,
          VexaCreditsHealthStatus health, const QList<VexaBudgetWarning>& warnings,
          VexaLanguage language)
{
    Pill result;
    result.dotColor = healthColorName(health);
    const bool account = isSignedIn && profile;
    if (account) {
        result.label = balanceText(*profile, language);
        const QString email = profile->email.value_or(QString());
        result.tooltip = result.label + QStringLiteral(" · ") +
                         (profile->email ? email : portalHost());
        // Only the first warning fits in the tooltip, so the order of the list matters.
        if (!warnings.isEmpty())
            result.tooltip += QStringLiteral(" — ") + warnings.first().message;
    } else {
        result.label = vexaUIText(QStringLiteral("Credits"), QStringLiteral("Kredi"), language);
        result.tooltip = vexaUIText(
            QStringLiteral("Connect your ") + portalHost() + QStringLiteral(" shared credits wallet"),
            portalHost() + QStringLiteral(" ortak kredi cüzdanınızı bağlayın"), language);
    }
    // Needs the sign-in but not the profile, so a budget warning or a poor health status can raise
    // the triangle while the label still reads "Credits".
    result.showsTriangle = isSignedIn && ((profile && profile->lowBalance) ||
                                          !warnings.isEmpty() ||
                                          health == VexaCreditsHealthStatus::warning ||
                                          health == VexaCreditsHealthStatus::critical);
    // Set even when the triangle is hidden; `showsTriangle` decides whether it counts. A low
    // balance or a warning alone gives the milder colour.
    result.triangleColor = health == VexaCreditsHealthStatus::critical ? QStringLiteral("danger")
                                                                       : QStringLiteral("warning");
    switch (health) {
    case VexaCreditsHealthStatus::warning:
        result.borderColor = QStringLiteral("warning");
        result.borderOpacity = 0.55;
        break;
    case VexaCreditsHealthStatus::critical:
        result.borderColor = QStringLiteral("danger");
        result.borderOpacity = 0.65;
        break;
    default:
        result.borderColor = QStringLiteral("borderSubtle");
        result.borderOpacity = 1;
    }
    return result;
}

// The explanation is filled in every case, while the amounts and the email keep their defaults
// until there is an account to show.
Wallet wallet(bool isSignedIn, const std::optional<VexaCreditAccountProfile>& profile,
              VexaLanguage language)
{
    Wallet result;
    result.showsAccount = isSignedIn && profile;
    result.explanation = vexaUIText(
        QStringLiteral("Connect your ") + portalHost() +
            QStringLiteral(" account once to share CorvantOn AI credits and per-app spending "
                           "limits across all CorvantOn apps."),
        QStringLiteral("Tek seferde ") + portalHost() +
            QStringLiteral(" hesabınızı bağlayarak tüm CorvantOn uygulamalarında ortak AI kredisi "
                           "ve uygulama bazlı harcama limiti kullanın."),
        language);
    if (!result.showsAccount)
        return result;
    result.balance = balanceText(*profile, language);
    result.dollars = dollarText(profile->availableMicros);
    result.email = profile->email.value_or(QString());
    // With nothing held the text stays empty, so no "Held: 0" appears.
    if (profile->heldMicros >= 1)
        result.held = QStringLiteral("· ") +
                      vexaUIText(QStringLiteral("Held"), QStringLiteral("Bloke"), language) +
                      QStringLiteral(": ") +
                      VexaCreditsUIFormatter::formatCredits(
                          creditsFromMicros(profile->heldMicros, profile->creditUnitMicros),
                          language);
    return result;
}

// A ratio from the server wins over the one computed here, even without a valid cap. Spending 45
// of a limit of 50 gives 0.9, so "(90%)" and the warning colour. A limit that is absent, zero or
// negative counts as no cap, and the text then leaves the percentage out.
BudgetPeriod budgetPeriod(const QString& label, std::optional<double> limit, double spent,
                          std::optional<double> serverRatio, VexaLanguage language)
{
    BudgetPeriod result;
    result.label = label;
    result.capValid = limit && *limit > 0;
    if (serverRatio)
        result.ratio = *serverRatio;
    else if (result.capValid)
        result.ratio = spent / *limit;
    const double percent = std::round(result.ratio * 100);
    // Converting a double that is NaN or outside the range of qint64 is undefined, so both ends
    // are caught before the cast. The upper bound also keeps the text short: a ratio of 12 shows
    // 999, not 1200.
    if (std::isnan(percent) || percent >= 999)
        result.percent = 999;
    else if (percent <= -9.2e18)
        result.percent = std::numeric_limits<qint64>::min();
    else
        result.percent = qint64(percent);
    // Uses the unrounded ratio, so 0.996 shows as 100% but is still in the warning colour.
    result.barColor = result.ratio >= 1     ? QStringLiteral("danger")
                      : result.ratio >= 0.8 ? QStringLiteral("warning")
                                            : QStringLiteral("success");
    const QString unit = creditsUnit(language);
    const QString spentText = VexaCreditsUIFormatter::formatCredits(spent, language);
    if (result.capValid)
        result.valueText = spentText + QStringLiteral(" / ") +
                           VexaCreditsUIFormatter::formatCredits(*limit, language) +
                           QLatin1Char(' ') + unit + QStringLiteral(" (") +
                           QString::number(result.percent) + QStringLiteral("%)");
    else
        result.valueText = spentText + QLatin1Char(' ') + unit + QStringLiteral(" · ") +
                           vexaUIText(QStringLiteral("No cap"), QStringLiteral("Limitsiz"), language);
    return result;
}

// Relies on the flags in the budget, not on the ratio from `budgetPeriod`. Exceeded is tested
// first, so it wins when both flags are set.
std::optional<Badge> budgetBadge(const std::optional<VexaAppBudgetStatus>& budget,
                                 VexaLanguage language)
{
    if (!budget)
        return std::nullopt;
    if (budget->exceeded)
        return Badge{vexaUIText(QStringLiteral("Cap Reached"), QStringLiteral("Limit Doldu"), language),
                     QStringLiteral("danger")};
    if (budget->nearLimit)
        return Badge{vexaUIText(QStringLiteral("Near Cap"), QStringLiteral("Limite Yakın"), language),
                     QStringLiteral("warning")};
    return std::nullopt;
}

// Any spending above zero stays visible: a ratio of 0.01 on a width of 200 would be 2 and is
// raised to 4. A ratio above 1 fills the width and no more.
double progressFillWidth(double ratio, double width)
{
    // NaN has to be caught first, because `std::clamp` would pass it through and the test for zero
    // below would not stop it.
    const double clamped = std::isnan(ratio) ? 0 : std::clamp(ratio, 0.0, 1.0);
    if (clamped <= 0)
        return 0;
    return std::max(clamped * width, 4.0);
}

} // namespace VexaCreditsPresentation

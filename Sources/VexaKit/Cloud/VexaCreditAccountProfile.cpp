/*
 * Holds the arithmetic and the JSON form of the credits account. Amounts are stored as whole
 * micros and become credits or dollars only when asked for, so the credit unit is the one divisor
 * that has to be kept at 1 or more. fromJson fills the fields through one reader and checks that
 * reader once at the end, while updatingBalance works on a copy and leaves the profile it is
 * called on as it was.
 */
#include "Cloud/VexaCreditAccountProfile.h"

#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaCreditsMoney.h"
#include "Suite/VexaSuiteJson.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace {

// Decodes each array element with `element`. An absent key gives none and leaves the reader as it
// is, but a single bad element also marks the reader as failed, so fromJson rejects the whole
// profile instead of dropping the entry.
template <typename T>
std::optional<QList<T>> decodeList(VexaSuiteJsonReader& r, const QString& key,
                                   std::optional<T> (*element)(const QJsonValue&))
{
    if (!r.has(key))
        return std::nullopt;
    const QJsonArray array = r.array(key);
    QList<T> list;
    for (const QJsonValue& value : array) {
        std::optional<T> item = element(value);
        if (!item) {
            r.fail();
            return std::nullopt;
        }
        list.append(*item);
    }
    return list;
}

template <typename T> QJsonArray encodeList(const QList<T>& list)
{
    QJsonArray array;
    for (const T& item : list)
        array.append(item.toJson());
    return array;
}

constexpr double kDefaultLowBalanceThresholdCredits = 2000;

} // namespace

double VexaCreditAccountProfile::creditsAvailable() const
{
    // 2,500,000 available micros at 1000 micros per credit give 2500 credits. The fields can be
    // set directly, so a unit of 0 is raised to 1 here to avoid dividing by zero.
    return double(availableMicros) / double(std::max<qint64>(creditUnitMicros, 1));
}

double VexaCreditAccountProfile::creditsHeld() const
{
    return double(heldMicros) / double(std::max<qint64>(creditUnitMicros, 1));
}

double VexaCreditAccountProfile::availableUSD() const
{
    return double(availableMicros) / 1'000'000.0;
}

VexaCreditAccountProfile
VexaCreditAccountProfile::updatingBalance(std::optional<double> availableUSD,
                                          std::optional<double> creditsAvailable) const
{
    const qint64 unit = std::max<qint64>(creditUnitMicros, 1);
    std::optional<qint64> amount;
    // A dollar amount that is NaN or infinite counts as not given, so the credit amount still gets
    // its turn. 1.5 dollars become 1,500,000 micros; 5 credits at a unit of 1000 become 5000.
    if (availableUSD && std::isfinite(*availableUSD))
        amount = detail::nonNegativeMicros(*availableUSD, 1'000'000.0);
    else if (creditsAvailable && std::isfinite(*creditsAvailable))
        amount = detail::nonNegativeMicros(*creditsAvailable, double(unit));
    if (!amount)
        return *this;

    VexaCreditAccountProfile copy = *this;
    copy.availableMicros = *amount;
    // Held micros are not part of the reported amount and stay unchanged; the saturating sum keeps
    // a huge amount from overflowing.
    copy.balanceMicros = detail::saturatingAdd(*amount, heldMicros);
    copy.creditUnitMicros = unit;
    const double threshold =
        lowBalanceThresholdCredits.value_or(kDefaultLowBalanceThresholdCredits);
    // Zero is tested by itself because 0 < 0 would be false with a threshold of 0. With no
    // threshold set, 1,500,000 micros at a unit of 1000 are 1500 credits, below 2000, so the flag
    // is set.
    copy.lowBalance = *amount == 0 || double(*amount) / double(unit) < threshold;
    return copy;
}

QJsonObject VexaCreditAccountProfile::toJson() const
{
    VexaSuiteJsonWriter w;
    w.setOptional(QStringLiteral("user_id"), userId);
    w.setOptional(QStringLiteral("email"), email);
    w.setOptional(QStringLiteral("name"), name);
    w.set(QStringLiteral("balance_micros"), balanceMicros);
    w.set(QStringLiteral("held_micros"), heldMicros);
    w.set(QStringLiteral("available_micros"), availableMicros);
    w.set(QStringLiteral("credit_unit_micros"), creditUnitMicros);
    w.set(QStringLiteral("low_balance"), lowBalance);
    w.set(QStringLiteral("portal_url"), portalUrl);
    w.setOptional(QStringLiteral("low_balance_threshold_credits"), lowBalanceThresholdCredits);
    // An absent list is left out and an empty one is written as [], so the two remain distinct
    // when read back.
    if (appBudgets)
        w.set(QStringLiteral("app_budgets"), QJsonValue(encodeList(*appBudgets)));
    if (currentAppBudget)
        w.set(QStringLiteral("current_app_budget"), QJsonValue(currentAppBudget->toJson()));
    if (budgetWarnings)
        w.set(QStringLiteral("budget_warnings"), QJsonValue(encodeList(*budgetWarnings)));
    return w.object();
}

std::optional<VexaCreditAccountProfile>
VexaCreditAccountProfile::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaCreditAccountProfile p;
    p.userId = r.optionalString(QStringLiteral("user_id"));
    p.email = r.optionalString(QStringLiteral("email"));
    p.name = r.optionalString(QStringLiteral("name"));
    // Available and held first: a missing balance is their sum.
    p.availableMicros = r.optionalInteger(QStringLiteral("available_micros")).value_or(0);
    p.heldMicros = r.optionalInteger(QStringLiteral("held_micros")).value_or(0);
    p.balanceMicros = r.optionalInteger(QStringLiteral("balance_micros"))
                          .value_or(detail::saturatingAdd(p.availableMicros, p.heldMicros));
    const std::optional<qint64> unit = r.optionalInteger(QStringLiteral("credit_unit_micros"));
    // A missing unit means 1000, but a unit of 0 or below becomes 1, not 1000.
    p.creditUnitMicros = !unit ? 1000 : std::max<qint64>(*unit, 1);
    p.lowBalance = r.optionalBoolean(QStringLiteral("low_balance")).value_or(false);
    p.portalUrl = r.optionalString(QStringLiteral("portal_url"))
                      .value_or(VexaCreditsAccountManager::defaultPortalURL);
    p.lowBalanceThresholdCredits =
        r.optionalNumber(QStringLiteral("low_balance_threshold_credits"));
    p.appBudgets =
        decodeList(r, QStringLiteral("app_budgets"), &VexaAppBudgetStatus::fromJsonValue);
    p.currentAppBudget = r.decodeOptional<VexaAppBudgetStatus>(QStringLiteral("current_app_budget"),
                                                               &VexaAppBudgetStatus::fromJsonValue);
    p.budgetWarnings =
        decodeList(r, QStringLiteral("budget_warnings"), &VexaBudgetWarning::fromJsonValue);
    // Also catches the failure decodeList records, which its empty result alone would not tell
    // apart from an absent key.
    if (!r.ok())
        return std::nullopt;
    return p;
}

/*
 * Reads and writes an app's budget record as JSON and works out how much of each limit is used.
 * Daily and monthly figures go through one shared ratio rule, which prefers a ratio that came with
 * the record over a computed one. Computed ratios are not stored in the record.
 */
#include "Cloud/VexaAppBudgetStatus.h"

#include "Suite/VexaSuiteJson.h"

namespace {

std::optional<double> effectiveRatio(const std::optional<double>& ratio,
                                     const std::optional<double>& limit, double spent)
{
    // A supplied ratio wins even when it is 0 or disagrees with the limit and spend.
    if (ratio)
        return ratio;
    // The test for a limit above 0 also prevents division by zero. Spending 50 of 200 gives 0.25,
    // and 300 of 200 gives 1.5, as the result is not capped at 1.
    if (limit && *limit > 0)
        return spent / *limit;
    return std::nullopt;
}

} // namespace

std::optional<double> VexaAppBudgetStatus::effectiveDailyRatio() const
{
    return effectiveRatio(dailyRatio, dailyLimitCredits, spentTodayCredits);
}

std::optional<double> VexaAppBudgetStatus::effectiveMonthlyRatio() const
{
    return effectiveRatio(monthlyRatio, monthlyLimitCredits, spentMonthCredits);
}

// Looks at limits only, so a record with a supplied ratio and no limit has an effective ratio but
// returns false here.
bool VexaAppBudgetStatus::hasAnyLimit() const
{
    return (dailyLimitCredits && *dailyLimitCredits > 0) ||
           (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

QJsonObject VexaAppBudgetStatus::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("app"), app);
    w.setOptional(QStringLiteral("daily_limit_credits"), dailyLimitCredits);
    w.setOptional(QStringLiteral("monthly_limit_credits"), monthlyLimitCredits);
    w.set(QStringLiteral("spent_today_credits"), spentTodayCredits);
    w.set(QStringLiteral("spent_month_credits"), spentMonthCredits);
    // Writes the stored ratios, not the effective ones, so a computed fallback does not later pass
    // for a supplied ratio.
    w.setOptional(QStringLiteral("daily_ratio"), dailyRatio);
    w.setOptional(QStringLiteral("monthly_ratio"), monthlyRatio);
    w.set(QStringLiteral("near_limit"), nearLimit);
    w.set(QStringLiteral("exceeded"), exceeded);
    w.setOptional(QStringLiteral("low_balance_threshold_credits"), lowBalanceThresholdCredits);
    return w.object();
}

std::optional<VexaAppBudgetStatus> VexaAppBudgetStatus::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaAppBudgetStatus b;
    b.app = r.string(QStringLiteral("app"));
    b.dailyLimitCredits = r.optionalNumber(QStringLiteral("daily_limit_credits"));
    b.monthlyLimitCredits = r.optionalNumber(QStringLiteral("monthly_limit_credits"));
    // Spends and flags fall back to 0 and false, while limits and ratios stay empty, which keeps
    // "no limit given" apart from a limit of 0.
    b.spentTodayCredits = r.optionalNumber(QStringLiteral("spent_today_credits")).value_or(0);
    b.spentMonthCredits = r.optionalNumber(QStringLiteral("spent_month_credits")).value_or(0);
    b.dailyRatio = r.optionalNumber(QStringLiteral("daily_ratio"));
    b.monthlyRatio = r.optionalNumber(QStringLiteral("monthly_ratio"));
    b.nearLimit = r.optionalBoolean(QStringLiteral("near_limit")).value_or(false);
    b.exceeded = r.optionalBoolean(QStringLiteral("exceeded")).value_or(false);
    b.lowBalanceThresholdCredits =
        r.optionalNumber(QStringLiteral("low_balance_threshold_credits"));
    // Checked after the last read so that it covers every field; on failure the partly filled
    // record is dropped.
    if (!r.ok())
        return std::nullopt;
    return b;
}

std::optional<VexaAppBudgetStatus> VexaAppBudgetStatus::fromJsonValue(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return fromJson(value.toObject());
}

#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// One app's spending caps on the credits account, with what it spent today and this month.
// Limits, spends and thresholds are counted in credits. JSON keys are snake_case; "app" is
// required, a missing or null key of any other field gives its default.
struct VexaAppBudgetStatus {
    QString app;
    std::optional<double> dailyLimitCredits;
    std::optional<double> monthlyLimitCredits;
    double spentTodayCredits = 0;
    double spentMonthCredits = 0;
    std::optional<double> dailyRatio;
    std::optional<double> monthlyRatio;
    bool nearLimit = false;
    bool exceeded = false;
    std::optional<double> lowBalanceThresholdCredits;

    // Identity in lists: the app.
    QString id() const { return app; }
    // The server's ratio, else spent / limit when the limit is above 0, else none.
    std::optional<double> effectiveDailyRatio() const;
    std::optional<double> effectiveMonthlyRatio() const;
    // A limit above 0 on either side; a limit of 0 or below counts as none.
    bool hasAnyLimit() const;

    QJsonObject toJson() const;
    static std::optional<VexaAppBudgetStatus> fromJson(const QJsonObject& object);
    static std::optional<VexaAppBudgetStatus> fromJsonValue(const QJsonValue& value);

    friend bool operator==(const VexaAppBudgetStatus&, const VexaAppBudgetStatus&) = default;
};

#pragma once

#include "Cloud/VexaAppBudgetStatus.h"
#include "Cloud/VexaBudgetWarning.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

// The signed-in credits account as the gateway reports it (GET /v1/me): who it is, its balance
// in micros (1,000,000 to the US dollar) and its per-app caps and warnings. No key is
// required; a missing or null key gives the field's default.
struct VexaCreditAccountProfile {
    std::optional<QString> userId;
    std::optional<QString> email;
    std::optional<QString> name;
    qint64 balanceMicros = 0; // default: available + held
    qint64 heldMicros = 0;
    qint64 availableMicros = 0;
    qint64 creditUnitMicros = 1000; // micros per credit; 1 or less reads as 1
    bool lowBalance = false;
    QString portalUrl; // default: the built-in account portal
    std::optional<double> lowBalanceThresholdCredits;
    std::optional<QList<VexaAppBudgetStatus>> appBudgets;
    std::optional<VexaAppBudgetStatus> currentAppBudget;
    std::optional<QList<VexaBudgetWarning>> budgetWarnings;

    // Available and held amounts in credits (the unit is at least 1).
    double creditsAvailable() const;
    double creditsHeld() const;
    // Available amount in US dollars.
    double availableUSD() const;

    // A copy with the available balance an AI reply reported: the dollar amount when it is
    // given and finite, else the credit amount when given and finite, else the profile
    // unchanged. The new amount is rounded to whole micros (halves away from zero) and never
    // negative; the balance becomes that amount plus the held amount, and the low-balance flag
    // follows the threshold (2000 credits when none is set).
    VexaCreditAccountProfile updatingBalance(std::optional<double> availableUSD,
                                             std::optional<double> creditsAvailable) const;

    QJsonObject toJson() const;
    static std::optional<VexaCreditAccountProfile> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaCreditAccountProfile&,
                           const VexaCreditAccountProfile&) = default;
};

#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// A warning the gateway attaches to the account profile (a cap nearly reached, a low
// balance). "kind", "severity" and "message" are required; "app" is optional.
struct VexaBudgetWarning {
    QString kind;
    QString severity;
    std::optional<QString> app;
    QString message;

    // kind|severity|app|message, with an empty app part when there is none.
    QString id() const;
    // The severity, lower-cased, is "critical".
    bool isCritical() const;

    QJsonObject toJson() const;
    static std::optional<VexaBudgetWarning> fromJson(const QJsonObject& object);
    static std::optional<VexaBudgetWarning> fromJsonValue(const QJsonValue& value);

    friend bool operator==(const VexaBudgetWarning&, const VexaBudgetWarning&) = default;
};

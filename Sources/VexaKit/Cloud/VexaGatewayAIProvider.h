#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// One AI provider the credits gateway serves (an entry of GET /v1/ai/models). Every key is
// required.
struct VexaGatewayAIProvider {
    QString id; // also its identity in lists
    QString name;
    QString description;
    QString status;
    double priceMultiplier = 0;
    double holdUSD = 0;
    QStringList models;

    QJsonObject toJson() const;
    static std::optional<VexaGatewayAIProvider> fromJson(const QJsonObject& object);
    static std::optional<VexaGatewayAIProvider> fromJsonValue(const QJsonValue& value);

    friend bool operator==(const VexaGatewayAIProvider&, const VexaGatewayAIProvider&) = default;
};

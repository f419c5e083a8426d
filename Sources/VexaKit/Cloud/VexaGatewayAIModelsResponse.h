#pragma once

#include "Cloud/VexaGatewayAIProvider.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// The whole reply of GET /v1/ai/models: the credit unit in micros (taken as sent, no default),
// the providers and the model aliases. Every key is required.
struct VexaGatewayAIModelsResponse {
    qint64 creditUnitMicros = 0;
    QList<VexaGatewayAIProvider> providers;
    QStringList aliases;

    QJsonObject toJson() const;
    static std::optional<VexaGatewayAIModelsResponse> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaGatewayAIModelsResponse&,
                           const VexaGatewayAIModelsResponse&) = default;
};

#pragma once

#include "Cloud/VexaAILocalizedText.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// One provider entry of the model catalog: who the provider is, how its API is reached, what
// key it wants and how it is presented. Every one of the 19 JSON keys (the field names) is
// required with its JSON type; other keys are ignored.
struct VexaAIProviderSpec {
    QString id; // also its identity in lists; model entries name their provider by it
    QString name;
    QString shortName;
    QString deployment; // "local" in any letter case: runs on this machine
    QString apiFormat;  // "openai-compatible": the OpenAI chat-completions format
    QString defaultBaseUrl;
    QString chatPath;
    QString modelsPath;
    QString authType;
    QString authHeader;
    bool requiresApiKey = false;
    QString apiKeyPrefix;
    QString website;
    QString apiKeyUrl;
    QString docsUrl;
    QString status;
    QString accentColor;
    qint64 sortOrder = 0;
    VexaAILocalizedText description;

    bool isLocal() const;

    QJsonObject toJson() const;
    static std::optional<VexaAIProviderSpec> fromJson(const QJsonValue& value);

    friend bool operator==(const VexaAIProviderSpec&, const VexaAIProviderSpec&) = default;
};

size_t qHash(const VexaAIProviderSpec& value, size_t seed = 0);

#pragma once

#include "Localization/VexaLanguage.h"
#include "Utilities/VexaEnum.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// The three routes an AI request can take: a local Ollama server, any endpoint that speaks the
// OpenAI chat-completions format with the user's own key, or the maker's credits gateway paid
// from the shared credits account. The raw value of each case is its name.
enum class VexaAIProvider { ollamaLocal, openAI, corvantOnCredits };

template <> struct VexaEnumTraits<VexaAIProvider> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaAIProvider::ollamaLocal, u"ollamaLocal"},
        VexaEnumEntry{VexaAIProvider::openAI, u"openAI"},
        VexaEnumEntry{VexaAIProvider::corvantOnCredits, u"corvantOnCredits"},
    };
};

// The label of the route in `language` (the current interface language when none is given).
QString displayName(VexaAIProvider provider, std::optional<VexaLanguage> language = std::nullopt);
// The full chat endpoint of the route. For the credits gateway it follows the gateway address
// as resolved at the moment of the call (override variable, user default or built-in address).
QString defaultEndpoint(VexaAIProvider provider);
QString defaultModel(VexaAIProvider provider);

// The route a host app has chosen for its AI requests. The kit never stores one; host apps
// keep its JSON form.
struct VexaAIConfig {
    VexaAIProvider provider = VexaAIProvider::ollamaLocal;
    // The full address the chat request is posted to (not a base address).
    QString endpointURL;
    // Sent as "model" in the request body.
    QString model;

    VexaAIConfig() = default;
    // An absent endpoint or model is the provider's default, read now; a given one is kept as
    // it is, also when it is empty or blank.
    explicit VexaAIConfig(VexaAIProvider provider,
                          const std::optional<QString>& endpointURL = std::nullopt,
                          const std::optional<QString>& model = std::nullopt);

    // {"provider", "endpointURL", "model"}; all three are required on reading and the provider
    // must be one of the three raw values exactly.
    QJsonObject toJson() const;
    static std::optional<VexaAIConfig> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaAIConfig&, const VexaAIConfig&) = default;
};

/*
 * Holds what each AI route falls back on (label, chat endpoint and model name) and the config
 * built from it. The constructor asks these functions for whatever the caller leaves out, while
 * reading from JSON does not use them: a stored config must carry its own values.
 */
#include "Cloud/VexaAIProvider.h"

#include "Cloud/VexaCreditsAccountManager.h"
#include "Localization/VexaText.h"
#include "Suite/VexaSuiteJson.h"

#include <QUrl>

namespace {

const QString kOllamaEndpoint = QStringLiteral("http://127.0.0.1:11434/api/chat");
const QString kOpenAIEndpoint = QStringLiteral("https://api.openai.com/v1/chat/completions");
const QString kGatewayChatPath = QStringLiteral("/v1/ai/chat/completions");

} // namespace

QString displayName(VexaAIProvider provider, std::optional<VexaLanguage> language)
{
    switch (provider) {
    case VexaAIProvider::ollamaLocal:
        return vexaText(QStringLiteral("Local Ollama (100% Offline)"),
                        QStringLiteral("Yerel Ollama (%100 Çevrimdışı)"), {}, language);
    case VexaAIProvider::openAI:
        return vexaText(QStringLiteral("OpenAI-Compatible (BYO Key)"),
                        QStringLiteral("OpenAI Uyumlu (Kendi Anahtarın)"), {}, language);
    // The host shown comes from the built-in portal address, so the label stays the same when the
    // gateway address is overridden.
    case VexaAIProvider::corvantOnCredits: {
        const QString host = QUrl(VexaCreditsAccountManager::defaultPortalURL).host();
        return vexaText(QStringLiteral("CorvantOn Credits (") + host + QLatin1Char(')'),
                        QStringLiteral("CorvantOn Kredisi (") + host + QLatin1Char(')'), {},
                        language);
    }
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new provider is not handled here.
    return {};
}

QString defaultEndpoint(VexaAIProvider provider)
{
    switch (provider) {
    case VexaAIProvider::ollamaLocal:
        return kOllamaEndpoint;
    case VexaAIProvider::openAI:
        return kOpenAIEndpoint;
    case VexaAIProvider::corvantOnCredits:
        // Plain concatenation: the path brings its own leading slash, so the gateway address has
        // to come without a trailing one.
        return VexaCreditsAccountManager::resolvedGatewayURL() + kGatewayChatPath;
    }
    return {};
}

QString defaultModel(VexaAIProvider provider)
{
    switch (provider) {
    case VexaAIProvider::ollamaLocal:
        return QStringLiteral("llama3.2");
    case VexaAIProvider::openAI:
        return QStringLiteral("gpt-4o-mini");
    case VexaAIProvider::corvantOnCredits:
        return QStringLiteral("corvanton-auto");
    }
    return {};
}

// Absent and empty differ here: for openAI, std::nullopt as the model gives "gpt-4o-mini", while
// an empty string stays empty.
VexaAIConfig::VexaAIConfig(VexaAIProvider provider, const std::optional<QString>& endpointURL,
                           const std::optional<QString>& model)
    : provider(provider), endpointURL(endpointURL ? *endpointURL : defaultEndpoint(provider)),
      model(model ? *model : defaultModel(provider))
{
}

QJsonObject VexaAIConfig::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("provider"), rawValue(provider));
    w.set(QStringLiteral("endpointURL"), endpointURL);
    w.set(QStringLiteral("model"), model);
    return w.object();
}

std::optional<VexaAIConfig> VexaAIConfig::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    const QString raw = r.string(QStringLiteral("provider"));
    VexaAIConfig config;
    config.endpointURL = r.string(QStringLiteral("endpointURL"));
    config.model = r.string(QStringLiteral("model"));
    const std::optional<VexaAIProvider> provider = fromRawValue<VexaAIProvider>(raw);
    // An unknown provider text must be refused here, because config still holds its initial
    // ollamaLocal and would otherwise pass for a local route.
    if (!r.ok() || !provider)
        return std::nullopt;
    config.provider = *provider;
    return config;
}

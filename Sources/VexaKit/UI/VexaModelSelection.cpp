/*
 * Links the configured model with the catalog's rows in both directions. isRowSelected and
 * activeModelName go from a configuration to a row, applyModelSelection goes from a row to a new
 * configuration, and pickRow finds a row that can be handed to it. The model that
 * applyModelSelection writes comes from the same row fields that isRowSelected compares, so a
 * change to one must be matched in the other.
 */
#include "UI/VexaModelSelection.h"

#include "Cloud/VexaCreditsAccountManager.h"

namespace VexaModelSelection {

namespace {

QString creditsEndpoint()
{
    return VexaCreditsAccountManager::resolvedGatewayURL() +
           QStringLiteral("/v1/ai/chat/completions");
}

QString trimSlashes(QString text)
{
    // Slashes go from both ends, however many: a base ending in "/v1//" ends in "/v1". The chat
    // path appended afterwards has to bring its own leading slash.
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

bool isRowSelected(const VexaAIConfig& config, const VexaUnifiedModelRowItem& row)
{
    const QString model = config.model.trimmed().toLower();
    return model == row.apiModelId.toLower() || model == row.id.toLower() ||
           (row.ollamaTag && model == row.ollamaTag->toLower());
}

VexaAIConfig applyModelSelection(const VexaAIConfig& current, const VexaUnifiedModelRowItem& row,
                                 const VexaAIModelCatalogDocument& document)
{
    // Starts from a default configuration. Only the provider of `current` is consulted below; its
    // model and endpoint are not carried over.
    VexaAIConfig next;
    // The order of the branches decides: local rows are tested before the credits provider, so
    // choosing one leaves the gateway even while credits are in use.
    if (row.isCorvantOnManaged) {
        next.provider = VexaAIProvider::corvantOnCredits;
        next.endpointURL = creditsEndpoint();
        next.model = row.apiModelId;
    } else if (row.isLocal &&
               row.providerId.compare(QLatin1String("ollama"), Qt::CaseInsensitive) == 0) {
        next.provider = VexaAIProvider::ollamaLocal;
        next.endpointURL = QStringLiteral("http://127.0.0.1:11434/api/chat");
        next.model = row.ollamaTag.value_or(row.apiModelId);
    } else if (row.isLocal) {
        // Other local servers are addressed through the openAI provider. Without a catalog entry,
        // port 1234 and the usual chat path stand in.
        const std::optional<VexaAIProviderSpec> spec = document.provider(row.providerId);
        const QString base = spec ? spec->defaultBaseUrl : QStringLiteral("http://127.0.0.1:1234/v1");
        const QString path = spec ? spec->chatPath : QStringLiteral("/chat/completions");
        next.provider = VexaAIProvider::openAI;
        next.endpointURL = trimSlashes(base) + path;
        next.model = row.apiModelId;
    } else if (current.provider == VexaAIProvider::corvantOnCredits) {
        next.provider = VexaAIProvider::corvantOnCredits;
        next.endpointURL = creditsEndpoint();
        // The gateway gets the row's id here, whereas the managed branch above sends the API model
        // id.
        next.model = row.id;
    } else {
        const std::optional<VexaAIProviderSpec> spec = document.provider(row.providerId);
        next.provider = VexaAIProvider::openAI;
        // The && binds tighter than the ?:, so a missing entry goes to the default endpoint
        // without being dereferenced.
        next.endpointURL = spec && spec->apiFormat == QLatin1String("openai-compatible")
                               ? trimSlashes(spec->defaultBaseUrl) + spec->chatPath
                               : defaultEndpoint(VexaAIProvider::openAI);
        next.model = row.apiModelId;
    }
    return next;
}

const QStringList& candidates(QuickPick pick)
{
    // Function statics are built on the first call and live until the program ends, which keeps
    // the returned reference valid.
    static const QStringList autoPick{"corvanton/corvanton-auto", "corvanton-auto",
                                      "openai/gpt-5-mini"};
    static const QStringList fast{"openai/gpt-5-mini", "google/gemini-2.5-flash"};
    static const QStringList capable{"anthropic/claude-sonnet-4-5", "openai/gpt-5",
                                     "google/gemini-2.5-pro"};
    static const QStringList local{"ollama/qwen3:8b", "ollama/llama3.2", "ollama/gemma3:12b"};
    switch (pick) {
    case QuickPick::autoPick:
        return autoPick;
    case QuickPick::fastEconomical:
        return fast;
    case QuickPick::mostCapable:
        return capable;
    case QuickPick::freeLocal:
        return local;
    }
    return autoPick;
}

std::optional<VexaUnifiedModelRowItem> pickRow(QuickPick pick,
                                               const QList<VexaUnifiedModelRowItem>& rows)
{
    // An installed local row wins even when it is no candidate. With none installed, the search
    // goes on to the candidate list, which does not ask whether a row is installed.
    if (pick == QuickPick::freeLocal)
        for (const VexaUnifiedModelRowItem& row : rows)
            if (row.isLocal && row.isInstalledLocally)
                return row;
    // Candidate order outranks row order: for fastEconomical, a "google/gemini-2.5-flash" row at
    // the top still loses to an "openai/gpt-5-mini" row further down.
    for (const QString& candidate : candidates(pick)) {
        const QString wanted = candidate.toLower();
        for (const VexaUnifiedModelRowItem& row : rows)
            if (row.id.toLower() == wanted || row.apiModelId.toLower() == wanted)
                return row;
    }
    return std::nullopt;
}

QString activeModelName(const VexaAIConfig& config, const QList<VexaUnifiedModelRowItem>& rows)
{
    for (const VexaUnifiedModelRowItem& row : rows)
        if (isRowSelected(config, row))
            return row.displayName;
    if (!config.model.isEmpty())
        return config.model;
    return QStringLiteral("CorvantOn Auto");
}

} // namespace VexaModelSelection

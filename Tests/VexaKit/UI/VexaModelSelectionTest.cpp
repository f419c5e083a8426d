/*
 * Checks how choosing a model row rewrites the AI configuration, how a stored model text is
 * matched back to a row's display name, and which row each quick pick lands on. Small helpers
 * build the rows, a catalog of three providers and a starting configuration, which the tests pass
 * in as arguments. The one outside input is the gateway address, which the first test sets through
 * an environment variable for its own duration.
 */
#include "UI/VexaModelSelection.h"

#include "Cloud/VexaCreditsAccountManager.h"
#include "VexaTestEnv.h"

#include <gtest/gtest.h>

using namespace VexaModelSelection;

namespace {

// The display name is the id plus " name", so a test can see that a name was returned and not an
// id. Left at their defaults, the last four arguments describe a cloud row.
VexaUnifiedModelRowItem row(const QString& id, const QString& api, const QString& provider,
                            bool managed = false, bool local = false, bool installed = false,
                            std::optional<QString> tag = std::nullopt)
{
    VexaUnifiedModelRowItem r;
    r.id = id;
    r.apiModelId = api;
    r.displayName = id + " name";
    r.providerId = provider;
    r.isCorvantOnManaged = managed;
    r.isLocal = local;
    r.isInstalledLocally = installed;
    r.ollamaTag = tag;
    return r;
}

VexaAIModelCatalogDocument catalog()
{
    VexaAIModelCatalogDocument doc;
    VexaAIProviderSpec google;
    google.id = "google";
    google.apiFormat = "openai-compatible";
    // The base ends in two slashes and the path begins with one, so the joined endpoint shows
    // whether the surplus is removed.
    google.defaultBaseUrl = "https://g.example/v1beta//";
    google.chatPath = "/chat/completions";
    VexaAIProviderSpec anthropic;
    anthropic.id = "anthropic";
    anthropic.apiFormat = "anthropic";
    VexaAIProviderSpec lm;
    // Rows spell this provider "lmstudio", so the entry is found only if the lookup ignores letter
    // case.
    lm.id = "LMStudio";
    lm.defaultBaseUrl = "http://127.0.0.1:4321/v1/";
    lm.chatPath = "chat";
    doc.providers = {google, anthropic, lm};
    return doc;
}

// No case expects this endpoint, so a selection that forgot to replace it would fail.
VexaAIConfig config(VexaAIProvider provider, const QString& model = {})
{
    VexaAIConfig c;
    c.provider = provider;
    c.endpointURL = "http://old.example";
    c.model = model;
    return c;
}

} // namespace

// The row's kind is decided in order: managed, Ollama, another local server, then cloud. The
// managed row is also flagged local and still goes to credits. A cloud row stays on credits if
// credits are in use; the other cloud cases end on the openAI provider.
TEST(VexaModelSelection, ChoosingARowWritesTheWholeConfiguration)
{
    // Has to be set before the gateway address is read on the next line, and to last until the
    // loop is done, because the credits endpoints are derived from it.
    vexa::test::ScopedEnv gateway("CORVANTON_API_URL", QByteArray("https://gw.example/"));
    const QString credits = VexaCreditsAccountManager::resolvedGatewayURL() +
                            "/v1/ai/chat/completions";
    const VexaAIModelCatalogDocument doc = catalog();
    struct Case {
        const char* name;
        VexaAIProvider current;
        VexaUnifiedModelRowItem row;
        VexaAIProvider provider;
        QString endpoint;
        // Under credits a cloud row is stored by its full id, "google/gemini-2.5-pro", and on its
        // own provider by the API id, "gemini-2.5-pro". Ollama prefers the tag and falls back to
        // the API id, while another local server ignores the tag, so "phi-3" is stored and not
        // "phi".
        QString model;
    } cases[] = {
        {"managed", VexaAIProvider::openAI,
         row("corvanton/corvanton-auto", "corvanton-auto", "corvantOn", true, true),
         VexaAIProvider::corvantOnCredits, credits, "corvanton-auto"},
        {"ollama with tag", VexaAIProvider::corvantOnCredits,
         row("llama", "llama3.2:latest", "OLLAMA", false, true, true, "llama3.2"),
         VexaAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat", "llama3.2"},
        {"ollama without tag", VexaAIProvider::openAI,
         row("qwen", "qwen3:8b", "ollama", false, true), VexaAIProvider::ollamaLocal,
         "http://127.0.0.1:11434/api/chat", "qwen3:8b"},
        {"local server with entry", VexaAIProvider::ollamaLocal,
         row("lmstudio/phi", "phi-3", "lmstudio", false, true, true, "phi"),
         VexaAIProvider::openAI, "http://127.0.0.1:4321/v1chat", "phi-3"},
        {"local server without entry", VexaAIProvider::ollamaLocal,
         row("x/phi", "phi-3", "other", false, true), VexaAIProvider::openAI,
         "http://127.0.0.1:1234/v1/chat/completions", "phi-3"},
        {"cloud under credits", VexaAIProvider::corvantOnCredits,
         row("google/gemini-2.5-pro", "gemini-2.5-pro", "google"),
         VexaAIProvider::corvantOnCredits, credits, "google/gemini-2.5-pro"},
        {"cloud, compatible entry", VexaAIProvider::ollamaLocal,
         row("google/gemini-2.5-pro", "gemini-2.5-pro", "google"), VexaAIProvider::openAI,
         "https://g.example/v1beta/chat/completions", "gemini-2.5-pro"},
        {"cloud, other format", VexaAIProvider::openAI,
         row("anthropic/claude", "claude-x", "anthropic"), VexaAIProvider::openAI,
         defaultEndpoint(VexaAIProvider::openAI), "claude-x"},
        {"cloud, no entry", VexaAIProvider::openAI, row("acme/m", "m1", "acme"),
         VexaAIProvider::openAI, defaultEndpoint(VexaAIProvider::openAI), "m1"},
    };
    for (const Case& c : cases) {
        const VexaAIConfig next = applyModelSelection(config(c.current), c.row, doc);
        EXPECT_EQ(next.provider, c.provider) << c.name;
        EXPECT_EQ(next.endpointURL, c.endpoint) << c.name;
        EXPECT_EQ(next.model, c.model) << c.name;
    }
}

// The stored text is matched without regard to case or surrounding white space. "Llama3.2" equals
// neither id of the second row but does equal its tag. A text that matches no row comes back
// unchanged, spaces included, and an empty one gives the Auto name.
TEST(VexaModelSelection, SelectionAndActiveName)
{
    const QList<VexaUnifiedModelRowItem> rows{
        row("corvanton/corvanton-auto", "corvanton-auto", "corvantOn", true),
        row("ollama/llama3.2", "llama3.2:latest", "ollama", false, true, true, "llama3.2"),
    };
    struct Case {
        const char* model;
        const char* active;
    } cases[] = {
        {"  CORVANTON-AUTO\n", "corvanton/corvanton-auto name"},
        {"corvanton/corvanton-auto", "corvanton/corvanton-auto name"},
        {"Llama3.2", "ollama/llama3.2 name"},
        {" unknown ", " unknown "},
        {"", "CorvantOn Auto"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(activeModelName(config(VexaAIProvider::openAI, c.model), rows), c.active)
            << c.model;
}

TEST(VexaModelSelection, QuickPicksFollowTheirCandidates)
{
    const auto gptMini = row("openai/gpt-5-mini", "gpt-5-mini", "openai");
    const auto pro = row("google/gemini-2.5-pro", "gemini-2.5-pro", "google");
    const auto sonnet = row("anthropic/claude-sonnet-4-5", "claude-sonnet-4-5", "anthropic");
    const auto llamaCandidate = row("ollama/llama3.2", "llama3.2", "ollama", false, true);
    // Both are installed, so their order in the list decides between them.
    const auto installedA = row("ollama/mistral", "mistral", "ollama", false, true, true);
    const auto installedB = row("ollama/phi", "phi", "ollama", false, true, true);

    // No managed rows: Auto falls back to the same row as Fast & Economical.
    QList<VexaUnifiedModelRowItem> rows{pro, gptMini, sonnet, llamaCandidate};
    // The Gemini row stands first in the list, so this result cannot come from simply taking the
    // first row.
    EXPECT_EQ(pickRow(QuickPick::autoPick, rows)->id, "openai/gpt-5-mini");
    EXPECT_EQ(pickRow(QuickPick::fastEconomical, rows)->id, "openai/gpt-5-mini");
    // The first candidate wins even when a later one's row comes first.
    EXPECT_EQ(pickRow(QuickPick::mostCapable, rows)->id, "anthropic/claude-sonnet-4-5");
    // This row is local but not installed; it is found as a candidate while no installed model is
    // present.
    EXPECT_EQ(pickRow(QuickPick::freeLocal, rows)->id, "ollama/llama3.2");
    // An installed local model wins over the candidates.
    rows += {installedA, installedB};
    EXPECT_EQ(pickRow(QuickPick::freeLocal, rows)->id, "ollama/mistral");
    // A pick has no last resort: if none of its candidates is in the list the result is empty, so
    // it must be tested before it is dereferenced.
    EXPECT_FALSE(pickRow(QuickPick::mostCapable, {gptMini}));
}

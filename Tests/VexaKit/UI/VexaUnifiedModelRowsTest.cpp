/*
 * Checks how buildRows folds a model catalog and the models discovered on this machine into one
 * ordered row list, and how a row answers a filter category and a search text. The helpers build
 * small specs, the builder tests pass them in with a language and the machine's memory in GB, and
 * the resulting ids are compared in order. Three managed rows head the list, so the other rows are
 * reached from index 3 on. The last two tests check row matching and the category names without
 * using the builder.
 */
#include "UI/VexaUnifiedModelRows.h"

#include <gtest/gtest.h>

using Category = VexaAIModelFilterCategory;

namespace {

// The id doubles as the display name, so a test that sorts by name can steer the order through the
// id.
VexaAIModelSpec model(const QString& id, const QString& provider, const QString& api,
                      const QString& deployment = "cloud", qint64 sortOrder = 0)
{
    VexaAIModelSpec m;
    m.id = id;
    m.providerId = provider;
    m.apiModelId = api;
    m.displayName = id;
    m.vendor = "Vendor";
    m.family = "family";
    m.deployment = deployment;
    m.contextWindow = 32000;
    m.sortOrder = sortOrder;
    m.summary = VexaAILocalizedText{"Türkçe özet", "English summary"};
    return m;
}

VexaAIDiscoveredLocalModel local(const QString& provider, const QString& api,
                                 std::optional<VexaAIModelSpec> match = std::nullopt)
{
    // The cast comes before the shift because 4 << 30 does not fit a 32-bit int; the size is
    // 4294967296 bytes.
    return VexaAIDiscoveredLocalModel{provider + "/" + api, provider, api, api + " (local)",
                                      qint64(4) << 30, match};
}

QStringList ids(const QList<VexaUnifiedModelRowItem>& rows)
{
    QStringList list;
    for (const auto& r : rows)
        list.append(r.id);
    return list;
}

// Rows are compared as a list, so the order here is part of the expectation, not only the presence
// of the ids.
const QStringList managed{"corvanton/corvanton-auto", "corvanton/corvanton-agent-pro",
                          "corvanton/corvanton-doc-fast"};

} // namespace

TEST(VexaUnifiedCatalogBuilder, EmptyCatalogGivesTheManagedModels)
{
    const auto rows = VexaUnifiedCatalogBuilder::buildRows({}, {}, VexaLanguage::tr, 16);
    ASSERT_EQ(ids(rows), managed);
    EXPECT_EQ(rows[0].displayName, "CorvantOn Auto (Akıllı Maliyet Yönlendirici)");
    EXPECT_TRUE(rows[0].isManagedAutoRouter);
    EXPECT_EQ(rows[0].contextWindow, 200000);
    EXPECT_EQ(rows[2].contextWindow, 128000);
    EXPECT_FALSE(rows[2].supportsReasoning);
    EXPECT_EQ(rows[1].displayName, "CorvantOn Agent Pro");
    // Without a catalog entry the managed rows still carry usable defaults, but no price.
    for (const auto& r : rows) {
        EXPECT_EQ(r.ramFit, VexaAIRamFit::cloud);
        EXPECT_FALSE(r.pricing);
        EXPECT_TRUE(r.supportsTools);
    }
}

TEST(VexaUnifiedCatalogBuilder, MergesSourcesWithoutDuplicates)
{
    VexaAIModelCatalogDocument doc;
    // The two managed entries have other ids and differently capitalised providers, yet they must
    // update the managed rows instead of adding new ones.
    VexaAIModelSpec agent = model("cv-agent", "CORVANTON", "corvanton-agent-pro");
    agent.contextWindow = 1000;
    agent.pricing = VexaAIModelPricing{"USD", 1.0, 2.0};
    agent.capabilities.toolCalling = false;
    VexaAIModelSpec autoRouter = model("cv-auto", "corvantOn", "corvanton-auto");
    autoRouter.contextWindow = 999;
    autoRouter.pricing = VexaAIModelPricing{"USD", 5.0, 6.0};
    VexaAIModelSpec llama = model("llama3", "ollama", "llama3.2", "Local", 1);
    llama.localSpecs = VexaAILocalModelSpecs{};
    llama.localSpecs->ollamaTag = "llama3.2";
    llama.localSpecs->minRamGb = 8;
    VexaAIModelSpec qwen = model("qwen", "ollama", "qwen2", "local", 2);
    qwen.localSpecs = VexaAILocalModelSpecs{};
    qwen.localSpecs->minRamGb = 32;
    VexaAIModelSpec gpt = model("gpt", "openai", "gpt-4o", "cloud", 3);
    // Same provider and API id as gpt apart from capitals, so only the earlier entry gets a row.
    VexaAIModelSpec gptAgain = model("gpt-dup", "OpenAI", "GPT-4o", "cloud", 4);
    VexaAIModelSpec phi = model("phi-catalog", "lmstudio", "phi-3", "local", 5);
    doc.models = {autoRouter, agent, llama, qwen, gpt, gptAgain, phi};

    const QList<VexaAIDiscoveredLocalModel> found{
        local("ollama", "llama3.2", llama), // matched: no row of its own
        local("lmstudio", "PHI-3"),         // unmatched, same as a later catalog entry
        local("lmstudio", "phi-3"),         // duplicate of the one before
    };
    const auto rows = VexaUnifiedCatalogBuilder::buildRows(doc, found, VexaLanguage::en, 16);
    // The catalog's phi-3 has no row, since the discovered PHI-3 already stands for it under its
    // own provider/api id.
    EXPECT_EQ(ids(rows), (managed + QStringList{"lmstudio/PHI-3", "llama3", "gpt", "qwen"}));

    EXPECT_EQ(rows[0].contextWindow, 999);
    EXPECT_FALSE(rows[0].pricing); // the auto router never shows a price
    EXPECT_EQ(rows[1].contextWindow, 1000);
    EXPECT_EQ(rows[1].pricing, agent.pricing);
    // The catalog's false replaces the default of true seen with an empty catalog.
    EXPECT_FALSE(rows[1].supportsTools);

    const auto& phiRow = rows[3];
    EXPECT_EQ(phiRow.sortPriority, 11);
    EXPECT_EQ(phiRow.vendor, "LM Studio");
    EXPECT_FALSE(phiRow.ollamaTag);
    EXPECT_EQ(phiRow.summaryText, "Installed locally on this computer (lmstudio). 100% offline.");

    // The row keeps its catalog id, while the installed flag and the size come from the discovered
    // match.
    const auto& llamaRow = rows[4];
    EXPECT_TRUE(llamaRow.isInstalledLocally);
    EXPECT_EQ(llamaRow.sortPriority, 21);
    EXPECT_EQ(llamaRow.localSizeBytes, qint64(4) << 30);
    EXPECT_EQ(llamaRow.tags.first(), "family");
    EXPECT_EQ(llamaRow.summaryText, "English summary");

    // The expected priorities end in the catalog's sortOrder: llama has 1 and gets 21, gpt has 3
    // and gets 103, qwen has 2 and gets 202. So gpt precedes qwen although its own sortOrder is
    // higher.
    EXPECT_EQ(rows[5].sortPriority, 103);
    EXPECT_EQ(rows[5].ramFit, VexaAIRamFit::cloud);
    EXPECT_EQ(rows[6].sortPriority, 202);
    EXPECT_EQ(rows[6].ramFit, VexaAIRamFit::exceeds); // 32 GB needed, 16 GB here
}

TEST(VexaUnifiedCatalogBuilder, EqualPrioritiesSortByNameIgnoringCase)
{
    VexaAIModelCatalogDocument doc;
    VexaAIModelSpec beta = model("Beta", "openai", "b");
    VexaAIModelSpec alpha = model("alpha", "openai", "a");
    doc.models = {beta, alpha};
    const auto rows = VexaUnifiedCatalogBuilder::buildRows(doc, {}, VexaLanguage::en, 16);
    // Both have sortOrder 0, so the name decides. A plain character-code comparison would put Beta
    // first, as B is 66 and a is 97.
    EXPECT_EQ(ids(rows).mid(3), (QStringList{"alpha", "Beta"}));
}

TEST(VexaUnifiedModelRowItem, MatchesCategoryAndQuery)
{
    VexaUnifiedModelRowItem cloud;
    cloud.id = "secret-id";
    cloud.displayName = "Cloud Model";
    cloud.apiModelId = "cm-1";
    cloud.vendor = "Acme";
    cloud.providerId = "openai";
    cloud.summaryText = "Good at charts";
    cloud.tags = {"vision"};
    cloud.supportsVision = true;
    VexaUnifiedModelRowItem localRow;
    localRow.displayName = "Llama";
    localRow.isLocal = true;
    localRow.isInstalledLocally = true;

    // A row must pass both the category and the query. The query is trimmed and compared without
    // regard to case, so " acme\n" finds Acme, and a blank one leaves the decision to the
    // category.
    struct Case {
        const VexaUnifiedModelRowItem* row;
        Category category;
        const char* query;
        bool expected;
    } cases[] = {
        {&cloud, Category::all, "   ", true},
        {&localRow, Category::cloud, "", false},
        {&localRow, Category::local, "", true},
        {&localRow, Category::installed, "llama", true},
        {&cloud, Category::vision, "VISION", true},
        {&cloud, Category::all, "charts", true},
        {&cloud, Category::all, "secret", false}, // the id is not searched
        {&cloud, Category::reasoning, "", false},
        {&cloud, Category::corvantOn, "", false},
        {&cloud, Category::all, " acme\n", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.row->matches(c.category, c.query), c.expected) << c.query;
}

TEST(VexaAIModelFilterCategory, TitlesAndRawValues)
{
    using namespace VexaAIModelFilterCategories;
    // A new category means raising this count; the loop below then checks that its raw value reads
    // back.
    EXPECT_EQ(allCases().size(), 7);
    EXPECT_EQ(title(Category::corvantOn, VexaLanguage::tr), "CorvantOn");
    EXPECT_EQ(title(Category::reasoning, VexaLanguage::tr), "Akıl Yürütme");
    EXPECT_EQ(title(Category::cloud, VexaLanguage::en), "Cloud");
    EXPECT_EQ(fromRawValue("cloud"), Category::cloud);
    // Raw values match exactly, capitals included, and an unknown one gives an empty optional.
    EXPECT_FALSE(fromRawValue("Cloud"));
    for (Category c : allCases())
        EXPECT_EQ(fromRawValue(rawValue(c)), c);
}

/*
 * Checks the functions that turn a model row into what the list shows: its cost label, chips,
 * badges, title and view map, plus the filter over a list of rows. Each test builds its rows in
 * memory with cloudRow and prices, sets the flags it cares about, and compares the result with
 * literal texts in English, Turkish or both. Nothing is shared between the tests, so they can run
 * in any order. The tables also fix precedence and limits, so a changed price band or tint has to
 * be changed here too.
 */
#include "UI/VexaModelList.h"

#include <gtest/gtest.h>
#include <limits>

using namespace VexaModelList;
using Category = VexaAIModelFilterCategory;

namespace {

// Both prices are optional so that a case can tell an absent price, passed as {}, from a price of
// 0.
VexaAIModelPricing prices(std::optional<double> input, std::optional<double> output)
{
    VexaAIModelPricing p;
    p.currency = "USD";
    p.inputPer1M = input;
    p.outputPer1M = output;
    return p;
}

// The id also serves as API id and display name, so a test that must tell these apart has to
// overwrite them. The local, router and installed flags are left at their defaults, and the tests
// rely on those being off.
VexaUnifiedModelRowItem cloudRow(const QString& id, std::optional<VexaAIModelPricing> pricing)
{
    VexaUnifiedModelRowItem row;
    row.id = id;
    row.apiModelId = id;
    row.displayName = id;
    row.providerId = "openai";
    row.vendor = "OpenAI";
    row.pricing = pricing;
    return row;
}

// Keeps the order of the rows, so one comparison checks both which rows passed and how they are
// sorted.
QStringList ids(const QList<VexaUnifiedModelRowItem>& rows)
{
    QStringList list;
    for (const auto& r : rows)
        list.append(r.id);
    return list;
}

} // namespace

// The local flag is tried first, then the router flag, then the prices. A row without pricing is
// "Credits / API", while pricing with both figures absent counts as free. The bands follow the
// input price and include their upper limit: 0.35 is still Very Economical, 1.25 still Economical
// and 4 still Standard.
TEST(VexaModelList, CostLabelFollowsTheFirstConditionThatHolds)
{
    struct Case {
        const char* name;
        VexaUnifiedModelRowItem row;
        const char* en;
        const char* tr;
    };
    // An input price of 9 would give Premium, so the expected labels of these rows can come from
    // the flags alone.
    VexaUnifiedModelRowItem localPriced = cloudRow("local", prices(9, 9));
    localPriced.isLocal = true;
    VexaUnifiedModelRowItem router = cloudRow("router", prices(9, 9));
    router.isManagedAutoRouter = true;
    // Copied after the router flag is set, so this row carries both flags and shows which one
    // wins.
    VexaUnifiedModelRowItem localRouter = router;
    localRouter.isLocal = true;
    // The output price decides whether a row is free, not which band it is in: input 0 with output
    // 2.5 is no longer Free, yet input 4 with output 100 stays Standard and input 4.01 with output
    // 0 is Premium.
    const Case cases[] = {
        {"local row, whatever its prices", localPriced, "Free · Local", "Ücretsiz · Yerel"},
        {"local beats the router", localRouter, "Free · Local", "Ücretsiz · Yerel"},
        {"auto router, whatever its prices", router, "Smart · Economical", "Akıllı · Ekonomik"},
        {"both prices 0", cloudRow("a", prices(0, 0)), "Free", "Ücretsiz"},
        {"both prices absent", cloudRow("b", prices({}, {})), "Free", "Ücretsiz"},
        {"input 0, output absent", cloudRow("c", prices(0, {})), "Free", "Ücretsiz"},
        {"input absent, output 2.5", cloudRow("d", prices({}, 2.5)), "Very Economical", "Çok Ekonomik"},
        {"input 0, output 2.5", cloudRow("e", prices(0, 2.5)), "Very Economical", "Çok Ekonomik"},
        {"input 0.35", cloudRow("f", prices(0.35, 1)), "Very Economical", "Çok Ekonomik"},
        {"input 0.36", cloudRow("g", prices(0.36, 1)), "Economical", "Ekonomik"},
        {"input 1.25", cloudRow("h", prices(1.25, 0)), "Economical", "Ekonomik"},
        {"input 1.26", cloudRow("i", prices(1.26, 0)), "Standard", "Standart"},
        {"input 4", cloudRow("j", prices(4, 100)), "Standard", "Standart"},
        {"input 4.01", cloudRow("k", prices(4.01, 0)), "Premium", "Üst Düzey"},
        {"no pricing", cloudRow("l", std::nullopt), "Credits / API", "Kredi / Anahtar"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(costLabel(c.row, VexaLanguage::en), QString::fromUtf8(c.en)) << c.name;
        EXPECT_EQ(costLabel(c.row, VexaLanguage::tr), QString::fromUtf8(c.tr)) << c.name;
    }
}

// A row has one price chip, at most one memory or size chip, and at most one ability chip. The
// memory figure is rounded to the nearest whole number, so 2.5 shows as 3+, 7.4 as 7+ and 0.5 as
// 1+, and its tint follows the RAM verdict. A size chip is tinted success even when the verdict is
// exceeds.
TEST(VexaModelList, DetailChipsArePriceThenMemoryOrSizeThenAbilities)
{
    struct Case {
        const char* name;
        std::optional<double> minRam;
        std::optional<qint64> size;
        VexaAIRamFit fit;
        bool vision;
        bool reasoning;
        QList<Chip> chips;
    };
    // Each row in the table is local, so this chip comes first in every expected list.
    const Chip free{"Free · Local", "success"};
    // Sizes are shifted binary units: 3 << 29 bytes is 1.5 times 2^30 and shows as "1.5 GB", and
    // 512 << 20 shows as "512 MB". A memory figure that is zero or infinite gives way to the size.
    const Case cases[] = {
        {"2.5 GB rounds up, comfortable", 2.5, {}, VexaAIRamFit::comfortable, false, false,
         {free, {"3+ GB RAM", "success"}}},
        {"tight", 7.4, {}, VexaAIRamFit::tight, false, false, {free, {"7+ GB RAM", "warning"}}},
        {"exceeds", 64, {}, VexaAIRamFit::exceeds, false, false, {free, {"64+ GB RAM", "danger"}}},
        {"cloud verdict", 0.5, {}, VexaAIRamFit::cloud, false, false,
         {free, {"1+ GB RAM", "textSecondary"}}},
        {"memory wins over the size", 8, qint64(5) << 30, VexaAIRamFit::comfortable, false, false,
         {free, {"8+ GB RAM", "success"}}},
        {"no memory figure: the size", {}, qint64(3) << 29, VexaAIRamFit::comfortable, false, false,
         {free, {"1.5 GB", "success"}}},
        {"memory 0: the size", 0, qint64(512) << 20, VexaAIRamFit::comfortable, false, false,
         {free, {"512 MB", "success"}}},
        {"size 0: nothing", {}, 0, VexaAIRamFit::comfortable, false, false, {free}},
        {"endless memory figure: the size", std::numeric_limits<double>::infinity(), qint64(1) << 30,
         VexaAIRamFit::exceeds, false, false, {free, {"1.0 GB", "success"}}},
        {"memory beyond 64 bits: nothing", 1e300, {}, VexaAIRamFit::exceeds, false, false, {free}},
        {"vision and reasoning", {}, {}, VexaAIRamFit::comfortable, true, true,
         {free, {"Vision & Deep Thinking", "accent"}}},
        {"vision only", {}, {}, VexaAIRamFit::comfortable, true, false, {free, {"Vision", "textSecondary"}}},
        {"reasoning only", {}, {}, VexaAIRamFit::comfortable, false, true,
         {free, {"Deep Thinking", "accent"}}},
    };
    for (const Case& c : cases) {
        VexaUnifiedModelRowItem row = cloudRow("m", std::nullopt);
        row.isLocal = true;
        row.minRamGb = c.minRam;
        row.localSizeBytes = c.size;
        row.ramFit = c.fit;
        row.supportsVision = c.vision;
        row.supportsReasoning = c.reasoning;
        EXPECT_EQ(detailChips(row, VexaLanguage::en), c.chips) << c.name;
    }

    // A cloud row's price chip is tinted secondary; Turkish ability texts.
    VexaUnifiedModelRowItem cloud = cloudRow("c", prices(5, 10));
    cloud.supportsVision = true;
    cloud.supportsReasoning = true;
    // Input 5 lies above the limit of 4, hence the Premium text. With neither memory nor size set,
    // the ability chip follows the price directly.
    EXPECT_EQ(detailChips(cloud, VexaLanguage::tr),
              (QList<Chip>{{"Üst Düzey", "textSecondary"}, {"Görsel & Derin Düşünme", "accent"}}));
}

TEST(VexaModelList, BadgesNameTheRouterAndAnInstalledCopy)
{
    VexaUnifiedModelRowItem row = cloudRow("r", std::nullopt);
    EXPECT_TRUE(badges(row, VexaLanguage::en).isEmpty());
    row.isManagedAutoRouter = true;
    EXPECT_EQ(badges(row, VexaLanguage::tr), (QList<Chip>{{"Önerilen", "accent"}}));
    // Switched off first, so the single badge expected next can come from the installed copy
    // alone.
    row.isManagedAutoRouter = false;
    row.isInstalledLocally = true;
    EXPECT_EQ(badges(row, VexaLanguage::en), (QList<Chip>{{"Ready on this computer", "success"}}));
    EXPECT_EQ(badges(row, VexaLanguage::tr), (QList<Chip>{{"Bilgisayarda Hazır", "success"}}));
}

// The count is printed as it is, with no singular form for 1 and no thousands separator in 1234.
TEST(VexaModelList, TitleCountsEveryRow)
{
    EXPECT_EQ(sectionTitle(0, VexaLanguage::en), "Browse & search all models (0 models)");
    EXPECT_EQ(sectionTitle(1, VexaLanguage::en), "Browse & search all models (1 models)");
    EXPECT_EQ(sectionTitle(1234, VexaLanguage::tr), "Tüm modelleri gör ve ara (1234 model)");
}

TEST(VexaModelList, FilterKeepsTheOrderOfTheRowsThatPass)
{
    // The ids are not in alphabetical order, so a filter that sorted its result would fail.
    VexaUnifiedModelRowItem a = cloudRow("zeta", std::nullopt);
    VexaUnifiedModelRowItem b = cloudRow("alpha", std::nullopt);
    b.isLocal = true;
    b.supportsVision = true;
    VexaUnifiedModelRowItem c = cloudRow("beta", std::nullopt);
    c.supportsVision = true;
    c.summaryText = "Reads pictures";
    const QList<VexaUnifiedModelRowItem> rows{a, b, c};
    struct Case {
        Category category;
        const char* query;
        QStringList ids;
    };
    // Category and query must both hold: "pictures" finds beta through its summary, whatever the
    // letter case, but finds nothing under local because beta is a cloud row. A query of spaces
    // filters no more than an empty one.
    const Case cases[] = {
        {Category::all, "", {"zeta", "alpha", "beta"}},
        {Category::all, "   ", {"zeta", "alpha", "beta"}},
        {Category::vision, "", {"alpha", "beta"}},
        {Category::cloud, "", {"zeta", "beta"}},
        {Category::vision, "PICTURES", {"beta"}},
        {Category::local, "pictures", {}},
        {Category::installed, "", {}},
    };
    // This c hides the row c above, which has already been copied into rows.
    for (const Case& c : cases)
        EXPECT_EQ(ids(filtered(rows, c.category, c.query)), c.ids)
            << VexaAIModelFilterCategories::rawValue(c.category).toStdString() << " / " << c.query;
}

TEST(VexaModelList, RowViewCarriesTheTextsAndChips)
{
    VexaUnifiedModelRowItem row = cloudRow("openai/gpt", prices(2, 8));
    row.displayName = "GPT";
    row.summaryText = "Summary";
    const QVariantMap view = rowView(row, true, VexaLanguage::en);
    EXPECT_EQ(view.value("rowId").toString(), "openai/gpt");
    EXPECT_EQ(view.value("displayName").toString(), "GPT");
    EXPECT_EQ(view.value("vendor").toString(), "OpenAI");
    EXPECT_EQ(view.value("summary").toString(), "Summary");
    EXPECT_TRUE(view.value("selected").toBool());
    EXPECT_TRUE(view.value("badges").toList().isEmpty());
    const QVariantList chips = view.value("chips").toList();
    // Stops the test before chips[0] is read from an empty list. The input price of 2 lies between
    // 1.25 and 4, which makes the chip Standard.
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0].toMap().value("text").toString(), "Standard");
    EXPECT_EQ(chips[0].toMap().value("tint").toString(), "textSecondary");
}

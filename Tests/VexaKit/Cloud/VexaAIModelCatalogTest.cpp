/*
 * Tests the model catalog as plain data: reading it strictly from JSON, writing it back, looking
 * up models and providers, and the small rules on memory fit, free pricing and language choice.
 * Most tests start from a valid JSON model, provider or document from ai_test, change a member or
 * two and read the result, so a failure points to that change. read() takes the whole path through
 * bytes and document, while model() reads a single entry. The last two tests use the catalog
 * shipped with the kit and the memory of the host.
 */
#include "AITestSupport.h"
#include "Cloud/VexaAIHostMemory.h"
#include "Cloud/VexaAIModelCatalogDocument.h"
#include "Cloud/VexaAIModelRegistry.h"

#include <QSet>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using ai_test::documentJson;
using ai_test::modelJson;
using ai_test::providerJson;

namespace {

std::optional<VexaAIModelCatalogDocument> read(const QJsonObject& document)
{
    // Goes through bytes rather than handing over the object, so parsing is covered as well;
    // nullopt means the document was refused.
    return VexaAIModelCatalogDocument::fromJsonBytes(ai_test::compact(document));
}

// The document with one change to its first model.
QJsonObject withModel(const std::function<void(QJsonObject&)>& change)
{
    QJsonObject model = modelJson();
    change(model);
    return documentJson(QJsonArray{model});
}

VexaAIModelSpec model(const std::function<void(QJsonObject&)>& change)
{
    QJsonObject json = modelJson();
    change(json);
    const std::optional<VexaAIModelSpec> spec = VexaAIModelSpec::fromJson(json);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so work only in
    // void functions. For the same reason an empty result is replaced by a default spec instead of
    // being dereferenced.
    EXPECT_TRUE(spec);
    return spec.value_or(VexaAIModelSpec());
}

} // namespace

TEST(AIModelCatalog, OneBadValueFailsTheWholeDocument)
{
    // The unchanged document must read first; otherwise the cases below could be refused for a
    // fault they all share.
    ASSERT_TRUE(read(documentJson()));
    struct Case {
        const char* name;
        QJsonObject document;
    } cases[] = {
        {"no schemaVersion",
         [] {
             // The lambdas are called on the spot, so each row holds a finished document with a
             // single fault and no row sees another's change.
             auto d = documentJson();
             d.remove(u"schemaVersion"_s);
             return d;
         }()},
        {"ttlSeconds as text",
         [] {
             auto d = documentJson();
             d[u"ttlSeconds"_s] = u"21600"_s;
             return d;
         }()},
        {"ttlSeconds with a fraction",
         [] {
             auto d = documentJson();
             // JSON has one number type, so a whole number has to be checked for: 1.5 is refused,
             // not rounded.
             d[u"ttlSeconds"_s] = 1.5;
             return d;
         }()},
        {"source null",
         [] {
             auto d = documentJson();
             // A null is not the same as a missing key in JSON, but for a required member both are
             // refused.
             d[u"source"_s] = QJsonValue();
             return d;
         }()},
        {"models not an array",
         [] {
             auto d = documentJson();
             d[u"models"_s] = QJsonObject();
             return d;
         }()},
        {"a model that is not an object", documentJson(QJsonArray{modelJson(), 5})},
        {"one model without tags", documentJson(QJsonArray{modelJson(u"a"_s),
                                                           [] {
                                                               // The first model is sound. One bad entry still
                                                               // refuses the whole document, so callers never get a
                                                               // catalog with models silently dropped.
                                                               auto m = modelJson(u"b"_s);
                                                               m.remove(u"tags"_s);
                                                               return m;
                                                           }()})},
        {"pricing as an empty object",
         withModel([](QJsonObject& m) { m[u"pricing"_s] = QJsonObject(); })},
        {"a price as text", withModel([](QJsonObject& m) {
             // Currency and free tier are given because pricing needs them, as the empty object
             // above shows; that leaves the price as text as the only fault.
             m[u"pricing"_s] = QJsonObject{{u"currency"_s, u"USD"_s},
                                           {u"freeTierAvailable"_s, false},
                                           {u"inputPer1M"_s, u"1"_s}};
         })},
        {"performance without speedTier", withModel([](QJsonObject& m) {
             m[u"performance"_s] = QJsonObject{{u"qualityScore"_s, 5}};
         })},
        {"a score with a fraction", withModel([](QJsonObject& m) {
             m[u"performance"_s] =
                 QJsonObject{{u"speedTier"_s, u"fast"_s}, {u"qualityScore"_s, 5.5}};
         })},
        {"local specs with RAM as text", withModel([](QJsonObject& m) {
             m[u"localSpecs"_s] = QJsonObject{{u"minRamGb"_s, u"8"_s}};
         })},
        {"summary as a plain string",
         withModel([](QJsonObject& m) { m[u"summary"_s] = u"Summary"_s; })},
        {"summary with English alone", withModel([](QJsonObject& m) {
             // Both languages must be present, even though an empty text is allowed for either of
             // them.
             m[u"summary"_s] = QJsonObject{{u"en"_s, u"x"_s}};
         })},
        {"strengths with a null list", withModel([](QJsonObject& m) {
             m[u"strengths"_s] = QJsonObject{{u"tr"_s, QJsonValue()}, {u"en"_s, QJsonArray()}};
         })},
        {"a capability missing", withModel([](QJsonObject& m) {
             auto c = ai_test::capabilitiesJson();
             c.remove(u"audioOutput"_s);
             m[u"capabilities"_s] = c;
         })},
        {"a capability as a number", withModel([](QJsonObject& m) {
             auto c = ai_test::capabilitiesJson();
             // A 1 is not taken as true; capabilities have to be JSON booleans.
             c[u"vision"_s] = 1;
             m[u"capabilities"_s] = c;
         })},
        {"an alias that is not text", withModel([](QJsonObject& m) {
             m[u"aliases"_s] = QJsonArray{u"a"_s, 1};
         })},
        {"contextWindow as text",
         withModel([](QJsonObject& m) { m[u"contextWindow"_s] = u"8192"_s; })},
        {"defaultTemperature null",
         withModel([](QJsonObject& m) { m[u"defaultTemperature"_s] = QJsonValue(); })},
        {"releaseDate as a number", withModel([](QJsonObject& m) { m[u"releaseDate"_s] = 2024; })},
        {"a provider without sortOrder", documentJson(QJsonArray{modelJson()}, QJsonArray{[] {
                                                          auto p = providerJson();
                                                          p.remove(u"sortOrder"_s);
                                                          return p;
                                                      }()})},
        {"a provider with a fractional sortOrder",
         documentJson(QJsonArray{modelJson()}, QJsonArray{[] {
                          auto p = providerJson();
                          p[u"sortOrder"_s] = 2.5;
                          return p;
                      }()})},
        {"a provider with requiresApiKey as text",
         documentJson(QJsonArray{modelJson()}, QJsonArray{[] {
                          auto p = providerJson();
                          p[u"requiresApiKey"_s] = u"false"_s;
                          return p;
                      }()})},
        {"a provider description without Turkish",
         documentJson(QJsonArray{modelJson()}, QJsonArray{[] {
                          auto p = providerJson();
                          p[u"description"_s] = QJsonObject{{u"en"_s, u"x"_s}};
                          return p;
                      }()})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(read(c.document)) << c.name;
    EXPECT_FALSE(VexaAIModelCatalogDocument::fromJsonBytes("not json"));
    // This is valid JSON, but the top level must be an object.
    EXPECT_FALSE(VexaAIModelCatalogDocument::fromJsonBytes("[]"));
}

TEST(AIModelCatalog, OptionalMembersAndWhatReadingKeeps)
{
    QJsonObject m = modelJson();
    m[u"pricing"_s] = QJsonValue();     // null: no pricing
    m[u"localSpecs"_s] = QJsonObject(); // empty: specs with nothing in them
    m[u"releaseDate"_s] = QJsonValue();
    m[u"unknownKey"_s] = QJsonObject{{u"x"_s, 1}};
    // The spaces and the line break must survive: reading does not trim or tidy text.
    m[u"displayName"_s] = u"  Spaced Name \n"_s;
    m[u"summary"_s] = ai_test::localized(u""_s, u"English only"_s);
    QJsonObject m2 = modelJson(u"m2"_s);
    // A price set to null reads the same as one left out, so both inputPer1M and batchInputPer1M
    // come back empty further down.
    m2[u"pricing"_s] = QJsonObject{{u"currency"_s, u"EUR"_s},
                                   {u"freeTierAvailable"_s, true},
                                   {u"outputPer1M"_s, 0.5},
                                   {u"batchInputPer1M"_s, QJsonValue()}};
    m2[u"performance"_s] = QJsonObject{{u"speedTier"_s, u"fast"_s}, {u"ttftMsEstimate"_s, 120}};
    m2[u"knowledgeCutoff"_s] = u"2025-01"_s;
    QJsonObject doc = documentJson(QJsonArray{m, m2});
    doc[u"extra"_s] = true;

    const std::optional<VexaAIModelCatalogDocument> d = read(doc);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->models.size(), 2);
    const VexaAIModelSpec& first = d->models.at(0);
    EXPECT_FALSE(first.pricing);
    EXPECT_FALSE(first.releaseDate);
    ASSERT_TRUE(first.localSpecs);
    // An empty object and a null mean different things here: the first gives specs without values,
    // the second no specs at all. ramFit() depends on this, since a local model without specs is
    // not measured against memory.
    EXPECT_EQ(*first.localSpecs, VexaAILocalModelSpecs());
    EXPECT_EQ(first.displayName, u"  Spaced Name \n"_s);
    EXPECT_EQ(first.summary, VexaAILocalizedText(u""_s, u"English only"_s));
    const VexaAIModelSpec& second = d->models.at(1);
    ASSERT_TRUE(second.pricing);
    EXPECT_EQ(second.pricing->currency, u"EUR"_s);
    EXPECT_EQ(second.pricing->outputPer1M, 0.5);
    EXPECT_FALSE(second.pricing->inputPer1M);
    EXPECT_FALSE(second.pricing->batchInputPer1M);
    EXPECT_EQ(second.performance->ttftMsEstimate, 120);
    EXPECT_FALSE(second.performance->qualityScore);
    EXPECT_EQ(second.knowledgeCutoff, u"2025-01"_s);
    EXPECT_EQ(d->providers.at(0).description, VexaAILocalizedText(u"Yerel"_s, u"Local"_s));

    // Written back, the optional members without a value are left out, and the document reads
    // back equal.
    const QJsonObject written = d->toJson();
    const QJsonObject writtenModel = written[u"models"_s].toArray().at(0).toObject();
    EXPECT_FALSE(writtenModel.contains(u"pricing"_s));
    EXPECT_FALSE(writtenModel.contains(u"releaseDate"_s));
    // The empty specs are written as an empty object. Leaving them out would turn them into no
    // specs on the next reading, and the comparison at the end would fail.
    EXPECT_EQ(writtenModel[u"localSpecs"_s].toObject(), QJsonObject());
    // Unknown keys are accepted when reading but not kept, so a document that is read and saved
    // loses them.
    EXPECT_FALSE(writtenModel.contains(u"unknownKey"_s));
    EXPECT_EQ(read(written), d);
}

TEST(AIModelCatalog, ProviderEntries)
{
    const std::optional<VexaAIProviderSpec> a = VexaAIProviderSpec::fromJson(providerJson());
    const std::optional<VexaAIProviderSpec> b = VexaAIProviderSpec::fromJson(providerJson());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Equal providers must hash alike, or the QSet below could hold the same provider twice.
    EXPECT_EQ(qHash(*a), qHash(*b));
    QJsonObject recoloured = providerJson();
    recoloured[u"accentColor"_s] = u"#000000"_s;
    // Equality takes in the accent colour too, so a change in looks alone makes a provider differ.
    EXPECT_NE(*a, *VexaAIProviderSpec::fromJson(recoloured));
    EXPECT_EQ(QSet<VexaAIProviderSpec>({*a, *b}).size(), 1);
    // Written and read again, equal.
    EXPECT_EQ(VexaAIProviderSpec::fromJson(a->toJson()), a);
    // Pins the number of members written. A new member that toJson() leaves out can escape the
    // round trip above if reading does not insist on it.
    EXPECT_EQ(a->toJson().size(), 19);

    for (const auto& [deployment, local] :
         std::initializer_list<std::pair<QString, bool>>{{u"local"_s, true},
                                                         {u"LOCAL"_s, true},
                                                         {u"Local"_s, true},
                                                         {u"localhost"_s, false},
                                                         {u" local"_s, false},
                                                         {u""_s, false},
                                                         {u"cloud"_s, false}}) {
        // Works on a copy so that only the deployment differs. The comparison ignores case but
        // does not trim, so " local" is not local.
        VexaAIProviderSpec p = *a;
        p.deployment = deployment;
        EXPECT_EQ(p.isLocal(), local) << deployment.toStdString();
    }
}

TEST(AIModelCatalog, Lookups)
{
    QJsonObject a = modelJson(u"alpha"_s);
    // This alias equals the id of the next model apart from case, which sets up the question of
    // which of the two wins.
    a[u"aliases"_s] = QJsonArray{u"Shared-Word"_s};
    a[u"providerId"_s] = u"Ollama"_s;
    a[u"deployment"_s] = u"Local"_s;
    a[u"capabilities"_s] = ai_test::capabilitiesJson(true, false);
    a[u"recommendedFor"_s] = QJsonArray{u"coding"_s};
    QJsonObject b = modelJson(u"shared-word"_s);
    b[u"providerId"_s] = u"openai"_s;
    b[u"capabilities"_s] = ai_test::capabilitiesJson(true, true);
    b[u"recommendedFor"_s] = QJsonArray{u"Coding"_s, u"chat"_s};
    QJsonObject c = modelJson(u"gamma"_s);
    c[u"apiModelId"_s] = u"vendor/Gamma-API"_s;
    // A model with an empty id is legal in the document. It is here to show that an empty search
    // text does not find it.
    QJsonObject blank = modelJson(u""_s);
    const auto d =
        read(documentJson(QJsonArray{a, b, c, blank},
                          QJsonArray{providerJson(u"ollama"_s), providerJson(u"OLLAMA"_s)}));
    ASSERT_TRUE(d);

    const auto idOf = [](const std::optional<VexaAIModelSpec>& m) {
        return m ? m->id : u"<none>"_s;
    };
    // A search text is trimmed and compared without case, against id, alias and API model id.
    EXPECT_EQ(idOf(d->model(u"  ALPHA \n"_s)), u"alpha"_s);
    // The models are tried in document order, each with all its names, instead of all ids first
    // and aliases after. Changing the order of the catalog can therefore change what a name leads
    // to.
    EXPECT_EQ(idOf(d->model(u"shared-word"_s)), u"alpha"_s); // an earlier alias beats a later id
    EXPECT_EQ(idOf(d->model(u"VENDOR/gamma-api"_s)), u"gamma"_s);
    EXPECT_EQ(idOf(d->model(u""_s)), u"<none>"_s);
    EXPECT_EQ(idOf(d->model(u"   "_s)), u"<none>"_s);
    EXPECT_EQ(idOf(d->model(u"delta"_s)), u"<none>"_s);

    ASSERT_TRUE(d->provider(u"OLLAMA"_s));
    EXPECT_EQ(d->provider(u"OLLAMA"_s)->id, u"ollama"_s); // the first in document order
    // Unlike model(), provider() does not trim, so the leading space is enough to miss.
    EXPECT_FALSE(d->provider(u" ollama"_s));

    const auto ids = [](const QList<VexaAIModelSpec>& models) {
        QStringList list;
        for (const VexaAIModelSpec& m : models)
            list.append(m.id);
        return list;
    };
    // Empty texts and false switch the filters off, so all four models come back in document
    // order, the one with the empty id included.
    EXPECT_EQ(ids(d->modelsMatching({}, {}, {}, false, false)),
              (QStringList{u"alpha"_s, u"shared-word"_s, u"gamma"_s, u""_s}));
    // The provider filter ignores case: alpha has "Ollama". The other two results keep the
    // provider that modelJson() gives them.
    EXPECT_EQ(ids(d->modelsMatching(u"ollama"_s, {}, {}, false, false)),
              (QStringList{u"alpha"_s, u"gamma"_s, u""_s}));
    // Empty strings work like the default arguments above and do not filter. Deployment is
    // compared without case, as "Local" matches "local".
    EXPECT_EQ(ids(d->modelsMatching(u""_s, u"local"_s, u""_s, false, false)),
              QStringList{u"alpha"_s});
    // This filter does respect case, unlike the two before it: "Coding" finds only shared-word,
    // and "coding" only alpha.
    EXPECT_EQ(ids(d->modelsMatching({}, {}, u"Coding"_s, false, false)),
              QStringList{u"shared-word"_s});
    EXPECT_EQ(ids(d->modelsMatching({}, {}, u"coding"_s, false, false)), QStringList{u"alpha"_s});
    EXPECT_EQ(ids(d->modelsMatching({}, {}, {}, true, false)),
              (QStringList{u"alpha"_s, u"shared-word"_s}));
    // The two flags add up: a model needs both capabilities. Alpha has the first but not the
    // second and drops out.
    EXPECT_EQ(ids(d->modelsMatching({}, {}, {}, true, true)), QStringList{u"shared-word"_s});
    EXPECT_TRUE(d->modelsMatching(u"nobody"_s, {}, {}, false, false).isEmpty());
}

TEST(AIModelCatalog, MemoryVerdict)
{
    // Builds a local model with the given specs. The capital in "Local" is deliberate in effect:
    // the verdict must not depend on case.
    const auto local = [](QJsonObject specs) {
        return model([specs](QJsonObject& m) {
            m[u"deployment"_s] = u"Local"_s;
            m[u"localSpecs"_s] = specs;
        });
    };
    // Comparisons with NaN are false, so an unknown memory size passes no threshold and ends as
    // "exceeds", the cautious answer.
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        VexaAIModelSpec spec;
        double host;
        VexaAIRamFit fit;
    } cases[] = {
        {"defaults, 12 GB", local({}), 12, VexaAIRamFit::comfortable},
        {"defaults, 8 GB", local({}), 8, VexaAIRamFit::tight},
        {"defaults, 7.9 GB", local({}), 7.9, VexaAIRamFit::exceeds},
        {"minimum 16, 24 GB", local({{u"minRamGb"_s, 16}}), 24, VexaAIRamFit::comfortable},
        {"minimum 16, 23.9 GB", local({{u"minRamGb"_s, 16}}), 23.9, VexaAIRamFit::tight},
        {"recommended 6, 7 GB", local({{u"recommendedRamGb"_s, 6}}), 7, VexaAIRamFit::comfortable},
        {"recommended below minimum", local({{u"minRamGb"_s, 16}, {u"recommendedRamGb"_s, 4}}), 5,
         VexaAIRamFit::comfortable},
        {"not a number", local({}), notANumber, VexaAIRamFit::exceeds},
        {"local without specs", model([](QJsonObject& m) { m[u"deployment"_s] = u"local"_s; }), 64,
         VexaAIRamFit::cloud},
        {"cloud with specs", model([](QJsonObject& m) {
             m[u"deployment"_s] = u"cloud"_s;
             m[u"localSpecs"_s] = QJsonObject{{u"minRamGb"_s, 1}};
         }),
         64, VexaAIRamFit::cloud},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.spec.ramFit(c.host), c.fit) << c.name;
    EXPECT_EQ(fromRawValue<VexaAIRamFit>(u"tight"_s), VexaAIRamFit::tight);
    // Raw values are matched exactly, so a capital letter gives nothing rather than the nearest
    // value.
    EXPECT_FALSE(fromRawValue<VexaAIRamFit>(u"Tight"_s));
}

TEST(AIModelCatalog, FreePricing)
{
    struct Case {
        std::optional<double> input, output;
        bool freeTier;
        bool free;
    } cases[] = {
        {std::nullopt, std::nullopt, false, true},
        {0, std::nullopt, false, true},
        {0, 0, false, true},
        {0, 0.5, false, false},
        {1, std::nullopt, true, false},
        {std::nullopt, 2, true, false},
    };
    for (const Case& c : cases) {
        VexaAIModelPricing p;
        p.inputPer1M = c.input;
        p.outputPer1M = c.output;
        p.freeTierAvailable = c.freeTier;
        // Set in all cases to show that the price of cached input has no say in whether a model is
        // free.
        p.cachedInputPer1M = 3;
        EXPECT_EQ(p.isFree(), c.free);
    }
}

TEST(AIModelCatalog, LocalizedValues)
{
    using L = VexaLanguage;
    struct TextCase {
        VexaAILocalizedText value;
        L language;
        QString shown;
    } texts[] = {
        {{u"Türkçe"_s, u"English"_s}, L::tr, u"Türkçe"_s},
        {{u"Türkçe"_s, u"English"_s}, L::en, u"English"_s},
        {{u"Türkçe"_s, u"English"_s}, L::fr, u"English"_s},
        {{u""_s, u"English"_s}, L::tr, u"English"_s},
        {{u"Türkçe"_s, u""_s}, L::de, u"Türkçe"_s},
        {{u"   "_s, u"English"_s}, L::tr, u"   "_s},
        {{u""_s, u""_s}, L::en, u""_s},
    };
    for (const TextCase& c : texts)
        EXPECT_EQ(c.value.resolved(c.language), c.shown);

    struct ListCase {
        VexaAILocalizedList value;
        L language;
        QStringList shown;
    } lists[] = {
        {{{u"a"_s}, {}}, L::en, {u"a"_s}},
        {{{}, {u"b"_s}}, L::tr, {u"b"_s}},
        {{{u"a"_s}, {u"b"_s}}, L::ja, {u"b"_s}},
        {{{}, {}}, L::en, {}},
    };
    for (const ListCase& c : lists)
        EXPECT_EQ(c.value.resolved(c.language), c.shown);

    // The empty Turkish text is accepted, and the number under "de" does no harm because keys
    // other than "tr" and "en" are not looked at.
    EXPECT_TRUE(VexaAILocalizedText::fromJson(
        QJsonObject{{u"tr"_s, u""_s}, {u"en"_s, u"x"_s}, {u"de"_s, 1}}));
    EXPECT_FALSE(VexaAILocalizedText::fromJson(QJsonValue(u"plain"_s)));
    EXPECT_FALSE(
        VexaAILocalizedText::fromJson(QJsonObject{{u"tr"_s, u"x"_s}, {u"en"_s, QJsonValue()}}));
    EXPECT_FALSE(
        VexaAILocalizedList::fromJson(QJsonObject{{u"tr"_s, QJsonArray()}, {u"en"_s, u"x"_s}}));
    const VexaAILocalizedList list({u"a"_s}, {u"b"_s, u"c"_s});
    EXPECT_EQ(VexaAILocalizedList::fromJson(list.toJson()), list);
}

TEST(AIModelCatalog, TheKitsOwnCopyReads)
{
    const VexaAIModelCatalogDocument bundled = VexaAIModelRegistry::loadBundledFallback();
    EXPECT_NE(bundled.catalogVersion, u"fallback"_s);
    // These checks on emptiness matter for the loop below, which would pass without testing
    // anything if the catalog had no models.
    EXPECT_FALSE(bundled.models.isEmpty());
    EXPECT_FALSE(bundled.providers.isEmpty());
    for (const VexaAIModelSpec& m : bundled.models)
        EXPECT_TRUE(bundled.provider(m.providerId)) << m.id.toStdString();
    // The shipped catalog must keep an entry that this name leads to.
    EXPECT_TRUE(bundled.model(u"corvanton-auto"_s));
}

TEST(AIModelCatalog, HostMemory)
{
    // The line is found although it is not the first, and its kB are units of 1024 bytes: 16318588
    // kB becomes 16710234112 bytes. That is more than 32 bits can hold, hence the ULL.
    EXPECT_EQ(VexaAIHostMemory::parseMemTotal("MemFree: 1 kB\nMemTotal:       16318588 kB\n"),
              16318588ULL * 1024);
    EXPECT_FALSE(VexaAIHostMemory::parseMemTotal("MemTotal: lots kB\n"));
    // Another unit is refused instead of being read as kB, which would be wrong by a factor of
    // about a thousand.
    EXPECT_FALSE(VexaAIHostMemory::parseMemTotal("MemTotal: 5 MB\n"));
    EXPECT_FALSE(VexaAIHostMemory::parseMemTotal("nothing here"));

    const quint64 system = VexaAIHostMemory::physicalMemoryBytes();
    EXPECT_GT(system, 0u);
    // 12 shifted by 30 is 12884901888 bytes, and physicalMemoryGB() divides by 1024 cubed to get
    // exactly 12.0; by decimal gigabytes it would be about 12.9.
    VexaAIHostMemory::setOverride(12ULL << 30);
    EXPECT_EQ(VexaAIHostMemory::physicalMemoryGB(), 12.0);
    // The override is static state that outlives this test, so it must be cleared or later tests
    // in the same process would see a 12 GB host.
    VexaAIHostMemory::setOverride(std::nullopt);
    EXPECT_EQ(VexaAIHostMemory::physicalMemoryBytes(), system);
}

/*
 * Turns the catalog's model records into JSON objects and back, hashes them, and judges whether a
 * model fits a machine's memory. A model reads its nested records through their own fromJson, and
 * a failure in one of them makes the whole model come back as none. Each fromJson fills a local
 * record and returns it only after the reader's final ok() test, so a caller never gets a
 * half-read one. Keys are spelled out separately for writing and reading, except for the
 * capabilities, where one shared list serves writing, reading and hashing. Nothing here keeps
 * state between calls.
 */
#include "Cloud/VexaAIModelSpec.h"

#include "Suite/VexaSuiteJson.h"

#include <cmath>

namespace {

// No value hashes to 0 and a present value to its own hash plus 1, so a present value whose own
// hash is 0 gives 1 and stays apart from an absent one. The sum may wrap around, which at worst
// causes a collision.
template <typename T> size_t hashOptional(const std::optional<T>& value)
{
    return value ? qHash(*value) + 1 : 0;
}

// Writes a nested optional record through its own toJson. Without a value the key is left out
// altogether, which decodeOptional takes on reading as no record.
template <typename T>
void setRecord(VexaSuiteJsonWriter& w, const QString& key, const std::optional<T>& value)
{
    if (value)
        w.set(key, QJsonValue(value->toJson()));
}

// The object members of a record; none when the value is not an object.
std::optional<VexaSuiteJsonReader> readerFor(const QJsonValue& value)
{
    // This test has to come first: toObject() gives an empty object for a string, number or array,
    // and a record with only optional members, such as the local specs, would then read as valid.
    if (!value.isObject())
        return std::nullopt;
    return VexaSuiteJsonReader(value.toObject());
}

} // namespace

// --- Modalities ----------------------------------------------------------------------------

QJsonObject VexaAIModelModalities::toJson() const
{
    VexaSuiteJsonWriter w;
    // Both lists are required on reading, so they go through set and not setOptional.
    w.set(QStringLiteral("input"), input);
    w.set(QStringLiteral("output"), output);
    return w.object();
}

std::optional<VexaAIModelModalities> VexaAIModelModalities::fromJson(const QJsonValue& value)
{
    std::optional<VexaSuiteJsonReader> r = readerFor(value);
    if (!r)
        return std::nullopt;
    VexaAIModelModalities m;
    m.input = r->stringList(QStringLiteral("input"));
    m.output = r->stringList(QStringLiteral("output"));
    // The reads above are not tested one by one. The reader remembers a missing or wrongly typed
    // member, and this single test after the last read rejects the record.
    if (!r->ok())
        return std::nullopt;
    return m;
}

// --- Capabilities --------------------------------------------------------------------------

namespace {

// The fifteen capabilities with their keys, in declaration order.
template <typename Visit> void forEachCapability(VexaAIModelCapabilities& c, Visit visit)
{
    // A new capability needs a member in the struct and a line here; writing, reading and hashing
    // then follow by themselves. With the line forgotten, equality would still compare the member,
    // but it would be lost in JSON and play no part in the hash.
    visit(QStringLiteral("toolCalling"), c.toolCalling);
    visit(QStringLiteral("parallelToolCalling"), c.parallelToolCalling);
    visit(QStringLiteral("vision"), c.vision);
    visit(QStringLiteral("reasoning"), c.reasoning);
    visit(QStringLiteral("structuredOutputs"), c.structuredOutputs);
    visit(QStringLiteral("jsonMode"), c.jsonMode);
    visit(QStringLiteral("streaming"), c.streaming);
    visit(QStringLiteral("systemPrompt"), c.systemPrompt);
    visit(QStringLiteral("promptCaching"), c.promptCaching);
    visit(QStringLiteral("webSearch"), c.webSearch);
    visit(QStringLiteral("computerUse"), c.computerUse);
    visit(QStringLiteral("codeExecution"), c.codeExecution);
    visit(QStringLiteral("pdfInput"), c.pdfInput);
    visit(QStringLiteral("audioInput"), c.audioInput);
    visit(QStringLiteral("audioOutput"), c.audioOutput);
}

} // namespace

QJsonObject VexaAIModelCapabilities::toJson() const
{
    VexaSuiteJsonWriter w;
    // The visitor takes each flag by a non-const reference so that fromJson can fill it; this
    // const method therefore walks a copy.
    VexaAIModelCapabilities copy = *this;
    forEachCapability(copy, [&w](const QString& key, bool& flag) { w.set(key, flag); });
    return w.object();
}

std::optional<VexaAIModelCapabilities> VexaAIModelCapabilities::fromJson(const QJsonValue& value)
{
    std::optional<VexaSuiteJsonReader> r = readerFor(value);
    if (!r)
        return std::nullopt;
    VexaAIModelCapabilities c;
    // The flag refers straight into c, so the assignment fills the record. All keys are required:
    // a capability that is left out fails the record and does not count as false.
    forEachCapability(c, [&r](const QString& key, bool& flag) { flag = r->boolean(key); });
    if (!r->ok())
        return std::nullopt;
    return c;
}

// --- Pricing -------------------------------------------------------------------------------

bool VexaAIModelPricing::isFree() const
{
    // A missing price counts like 0, each side on its own: no input price with output 0 is free,
    // input 0 with output 0.6 is not. The test for a value comes first in each pair, so an empty
    // optional is never dereferenced.
    return (!inputPer1M || *inputPer1M == 0) && (!outputPer1M || *outputPer1M == 0);
}

QJsonObject VexaAIModelPricing::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("currency"), currency);
    // An unknown price is left out and a price of 0 is written as 0, so the two stay distinct
    // after a round trip even though isFree treats them alike.
    w.setOptional(QStringLiteral("inputPer1M"), inputPer1M);
    w.setOptional(QStringLiteral("outputPer1M"), outputPer1M);
    w.setOptional(QStringLiteral("cachedInputPer1M"), cachedInputPer1M);
    w.setOptional(QStringLiteral("cacheWritePer1M"), cacheWritePer1M);
    w.setOptional(QStringLiteral("batchInputPer1M"), batchInputPer1M);
    w.setOptional(QStringLiteral("batchOutputPer1M"), batchOutputPer1M);
    w.set(QStringLiteral("freeTierAvailable"), freeTierAvailable);
    return w.object();
}

std::optional<VexaAIModelPricing> VexaAIModelPricing::fromJson(const QJsonValue& value)
{
    std::optional<VexaSuiteJsonReader> r = readerFor(value);
    if (!r)
        return std::nullopt;
    VexaAIModelPricing p;
    p.currency = r->string(QStringLiteral("currency"));
    // An absent price and a bad one cannot be told apart from the optional alone; the ok() test
    // below is what rejects the bad one.
    p.inputPer1M = r->optionalNumber(QStringLiteral("inputPer1M"));
    p.outputPer1M = r->optionalNumber(QStringLiteral("outputPer1M"));
    p.cachedInputPer1M = r->optionalNumber(QStringLiteral("cachedInputPer1M"));
    p.cacheWritePer1M = r->optionalNumber(QStringLiteral("cacheWritePer1M"));
    p.batchInputPer1M = r->optionalNumber(QStringLiteral("batchInputPer1M"));
    p.batchOutputPer1M = r->optionalNumber(QStringLiteral("batchOutputPer1M"));
    p.freeTierAvailable = r->boolean(QStringLiteral("freeTierAvailable"));
    if (!r->ok())
        return std::nullopt;
    return p;
}

// --- Performance ---------------------------------------------------------------------------

QJsonObject VexaAIModelPerformance::toJson() const
{
    VexaSuiteJsonWriter w;
    // The only required member of this record; the estimates and scores are written just when they
    // have a value.
    w.set(QStringLiteral("speedTier"), speedTier);
    w.setOptional(QStringLiteral("tokensPerSecEstimate"), tokensPerSecEstimate);
    w.setOptional(QStringLiteral("ttftMsEstimate"), ttftMsEstimate);
    w.setOptional(QStringLiteral("qualityScore"), qualityScore);
    w.setOptional(QStringLiteral("codingScore"), codingScore);
    w.setOptional(QStringLiteral("agenticScore"), agenticScore);
    w.setOptional(QStringLiteral("visionScore"), visionScore);
    w.setOptional(QStringLiteral("reasoningScore"), reasoningScore);
    return w.object();
}

std::optional<VexaAIModelPerformance> VexaAIModelPerformance::fromJson(const QJsonValue& value)
{
    std::optional<VexaSuiteJsonReader> r = readerFor(value);
    if (!r)
        return std::nullopt;
    VexaAIModelPerformance p;
    // Kept as plain text: a tier name that is not known to the program is not rejected here.
    p.speedTier = r->string(QStringLiteral("speedTier"));
    p.tokensPerSecEstimate = r->optionalInteger(QStringLiteral("tokensPerSecEstimate"));
    p.ttftMsEstimate = r->optionalInteger(QStringLiteral("ttftMsEstimate"));
    p.qualityScore = r->optionalInteger(QStringLiteral("qualityScore"));
    p.codingScore = r->optionalInteger(QStringLiteral("codingScore"));
    p.agenticScore = r->optionalInteger(QStringLiteral("agenticScore"));
    p.visionScore = r->optionalInteger(QStringLiteral("visionScore"));
    p.reasoningScore = r->optionalInteger(QStringLiteral("reasoningScore"));
    if (!r->ok())
        return std::nullopt;
    return p;
}

// --- Local specs ---------------------------------------------------------------------------

QJsonObject VexaAILocalModelSpecs::toJson() const
{
    VexaSuiteJsonWriter w;
    // No member of this record is required, so one without any values writes an empty object,
    // which reads back as a present record and not as none.
    w.setOptional(QStringLiteral("parameterSizeB"), parameterSizeB);
    w.setOptional(QStringLiteral("activeParametersB"), activeParametersB);
    w.setOptional(QStringLiteral("architecture"), architecture);
    w.setOptional(QStringLiteral("quantizationDefault"), quantizationDefault);
    // An empty list is still a value and is written as such; only a missing list leaves the key
    // out.
    w.setOptional(QStringLiteral("quantizations"), quantizations);
    w.setOptional(QStringLiteral("minRamGb"), minRamGb);
    w.setOptional(QStringLiteral("recommendedRamGb"), recommendedRamGb);
    w.setOptional(QStringLiteral("diskSizeGb"), diskSizeGb);
    w.setOptional(QStringLiteral("kvCacheMbPer4k"), kvCacheMbPer4k);
    w.setOptional(QStringLiteral("appleSiliconOptimized"), appleSiliconOptimized);
    w.setOptional(QStringLiteral("ollamaTag"), ollamaTag);
    w.setOptional(QStringLiteral("lmStudioId"), lmStudioId);
    w.setOptional(QStringLiteral("mlxRepo"), mlxRepo);
    w.setOptional(QStringLiteral("huggingFaceRepo"), huggingFaceRepo);
    return w.object();
}

// Accepts an empty object, as every member may be absent. For a local model that differs from
// having no localSpecs: ramFit then works with its default limits, where a missing record gives
// cloud.
std::optional<VexaAILocalModelSpecs> VexaAILocalModelSpecs::fromJson(const QJsonValue& value)
{
    std::optional<VexaSuiteJsonReader> r = readerFor(value);
    if (!r)
        return std::nullopt;
    VexaAILocalModelSpecs s;
    s.parameterSizeB = r->optionalNumber(QStringLiteral("parameterSizeB"));
    s.activeParametersB = r->optionalNumber(QStringLiteral("activeParametersB"));
    s.architecture = r->optionalString(QStringLiteral("architecture"));
    s.quantizationDefault = r->optionalString(QStringLiteral("quantizationDefault"));
    s.quantizations = r->optionalStringList(QStringLiteral("quantizations"));
    s.minRamGb = r->optionalNumber(QStringLiteral("minRamGb"));
    s.recommendedRamGb = r->optionalNumber(QStringLiteral("recommendedRamGb"));
    s.diskSizeGb = r->optionalNumber(QStringLiteral("diskSizeGb"));
    s.kvCacheMbPer4k = r->optionalInteger(QStringLiteral("kvCacheMbPer4k"));
    // Three states are kept: true, false, and not stated.
    s.appleSiliconOptimized = r->optionalBoolean(QStringLiteral("appleSiliconOptimized"));
    s.ollamaTag = r->optionalString(QStringLiteral("ollamaTag"));
    s.lmStudioId = r->optionalString(QStringLiteral("lmStudioId"));
    s.mlxRepo = r->optionalString(QStringLiteral("mlxRepo"));
    s.huggingFaceRepo = r->optionalString(QStringLiteral("huggingFaceRepo"));
    if (!r->ok())
        return std::nullopt;
    return s;
}

// --- The model -----------------------------------------------------------------------------

bool VexaAIModelSpec::isLocal() const
{
    // Letter case is ignored but blanks are not trimmed: "Local" counts as local, " local" does
    // not. Any other text, the empty one included, means not local.
    return deployment.toLower() == QLatin1String("local");
}

VexaAIRamFit VexaAIModelSpec::ramFit(double hostRamGB) const
{
    // Both conditions are needed: local specs on a model deployed elsewhere are ignored, and the
    // test also guards the dereferences of localSpecs below.
    if (!isLocal() || !localSpecs)
        return VexaAIRamFit::cloud;
    const double minimum = localSpecs->minRamGb.value_or(8.0);
    // Derived from the minimum after its own default is applied. With neither value given the
    // limits are 8 and 12, so 16 GB is comfortable, 10 GB tight and 7.5 GB exceeds; a minimum of
    // 16 alone gives 24.
    const double recommended = localSpecs->recommendedRamGb.value_or(minimum * 1.5);
    // A host value that is not a number fails both tests.
    if (hostRamGB >= recommended)
        return VexaAIRamFit::comfortable;
    // Reached only below the recommended amount, so the order of the tests matters. If an entry
    // recommends less than its minimum, say 6 against 8, a 7 GB machine is already comfortable and
    // tight is never given.
    if (hostRamGB >= minimum)
        return VexaAIRamFit::tight;
    // Also the result for a host value that is not a number.
    return VexaAIRamFit::exceeds;
}

// The choice between set and setOptional mirrors the required and optional reads in fromJson.
// Changing a member on one side only can yield a record that is written but no longer reads back.
QJsonObject VexaAIModelSpec::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("id"), id);
    w.set(QStringLiteral("providerId"), providerId);
    w.set(QStringLiteral("apiModelId"), apiModelId);
    w.set(QStringLiteral("aliases"), aliases);
    w.set(QStringLiteral("displayName"), displayName);
    w.set(QStringLiteral("family"), family);
    w.set(QStringLiteral("vendor"), vendor);
    w.set(QStringLiteral("tier"), tier);
    w.set(QStringLiteral("deployment"), deployment);
    w.set(QStringLiteral("status"), status);
    w.setOptional(QStringLiteral("releaseDate"), releaseDate);
    w.setOptional(QStringLiteral("knowledgeCutoff"), knowledgeCutoff);
    w.setOptional(QStringLiteral("license"), license);
    w.set(QStringLiteral("contextWindow"), contextWindow);
    w.set(QStringLiteral("maxOutputTokens"), maxOutputTokens);
    w.set(QStringLiteral("defaultMaxOutputTokens"), defaultMaxOutputTokens);
    w.set(QStringLiteral("defaultTemperature"), defaultTemperature);
    w.set(QStringLiteral("supportsTemperature"), supportsTemperature);
    w.set(QStringLiteral("usesMaxCompletionTokens"), usesMaxCompletionTokens);
    w.set(QStringLiteral("modalities"), QJsonValue(modalities.toJson()));
    w.set(QStringLiteral("capabilities"), QJsonValue(capabilities.toJson()));
    w.set(QStringLiteral("reasoningEffortLevels"), reasoningEffortLevels);
    // These three may be missing as a whole, unlike the modalities and capabilities above, which
    // are written for every model.
    setRecord(w, QStringLiteral("pricing"), pricing);
    setRecord(w, QStringLiteral("performance"), performance);
    setRecord(w, QStringLiteral("localSpecs"), localSpecs);
    w.set(QStringLiteral("recommendedFor"), recommendedFor);
    w.set(QStringLiteral("tags"), tags);
    w.set(QStringLiteral("sortOrder"), sortOrder);
    w.set(QStringLiteral("summary"), QJsonValue(summary.toJson()));
    w.set(QStringLiteral("strengths"), QJsonValue(strengths.toJson()));
    w.set(QStringLiteral("limitations"), QJsonValue(limitations.toJson()));
    return w.object();
}

// Reads the members in one pass and decides at the end. It adds no checks across members: the
// token limits are not compared with each other, and deployment may say local without any
// localSpecs.
std::optional<VexaAIModelSpec> VexaAIModelSpec::fromJson(const QJsonValue& value)
{
    std::optional<VexaSuiteJsonReader> r = readerFor(value);
    if (!r)
        return std::nullopt;
    VexaAIModelSpec m;
    m.id = r->string(QStringLiteral("id"));
    m.providerId = r->string(QStringLiteral("providerId"));
    m.apiModelId = r->string(QStringLiteral("apiModelId"));
    m.aliases = r->stringList(QStringLiteral("aliases"));
    m.displayName = r->string(QStringLiteral("displayName"));
    m.family = r->string(QStringLiteral("family"));
    m.vendor = r->string(QStringLiteral("vendor"));
    m.tier = r->string(QStringLiteral("tier"));
    m.deployment = r->string(QStringLiteral("deployment"));
    m.status = r->string(QStringLiteral("status"));
    m.releaseDate = r->optionalString(QStringLiteral("releaseDate"));
    m.knowledgeCutoff = r->optionalString(QStringLiteral("knowledgeCutoff"));
    m.license = r->optionalString(QStringLiteral("license"));
    m.contextWindow = r->integer(QStringLiteral("contextWindow"));
    m.maxOutputTokens = r->integer(QStringLiteral("maxOutputTokens"));
    m.defaultMaxOutputTokens = r->integer(QStringLiteral("defaultMaxOutputTokens"));
    m.defaultTemperature = r->number(QStringLiteral("defaultTemperature"));
    m.supportsTemperature = r->boolean(QStringLiteral("supportsTemperature"));
    m.usesMaxCompletionTokens = r->boolean(QStringLiteral("usesMaxCompletionTokens"));
    // Required nested records are held in local optionals, because the members of m are plain
    // values and can be assigned only once the read is known to have worked.
    const auto modalities = r->decode<VexaAIModelModalities>(QStringLiteral("modalities"),
                                                             &VexaAIModelModalities::fromJson);
    const auto capabilities = r->decode<VexaAIModelCapabilities>(
        QStringLiteral("capabilities"), &VexaAIModelCapabilities::fromJson);
    m.reasoningEffortLevels = r->stringList(QStringLiteral("reasoningEffortLevels"));
    // Can be assigned directly, as the member is itself optional. A present but malformed pricing
    // must not pass as a missing one, which is left to the ok() test below.
    m.pricing = r->decodeOptional<VexaAIModelPricing>(QStringLiteral("pricing"),
                                                      &VexaAIModelPricing::fromJson);
    m.performance = r->decodeOptional<VexaAIModelPerformance>(QStringLiteral("performance"),
                                                              &VexaAIModelPerformance::fromJson);
    m.localSpecs = r->decodeOptional<VexaAILocalModelSpecs>(QStringLiteral("localSpecs"),
                                                            &VexaAILocalModelSpecs::fromJson);
    m.recommendedFor = r->stringList(QStringLiteral("recommendedFor"));
    m.tags = r->stringList(QStringLiteral("tags"));
    m.sortOrder = r->integer(QStringLiteral("sortOrder"));
    const auto summary =
        r->decode<VexaAILocalizedText>(QStringLiteral("summary"), &VexaAILocalizedText::fromJson);
    const auto strengths =
        r->decode<VexaAILocalizedList>(QStringLiteral("strengths"), &VexaAILocalizedList::fromJson);
    const auto limitations = r->decode<VexaAILocalizedList>(QStringLiteral("limitations"),
                                                            &VexaAILocalizedList::fromJson);
    // The tests of the five locals guard the dereferences that follow; ok() covers all the other
    // members.
    if (!r->ok() || !modalities || !capabilities || !summary || !strengths || !limitations)
        return std::nullopt;
    m.modalities = *modalities;
    m.capabilities = *capabilities;
    m.summary = *summary;
    m.strengths = *strengths;
    m.limitations = *limitations;
    return m;
}

// --- Hashing -------------------------------------------------------------------------------

size_t qHash(const VexaAIModelModalities& v, size_t seed)
{
    // Hashes just members that equality also compares, so equal records get equal hashes; the
    // other overloads keep to this too. Order counts, within a list and between the two, as it
    // does for equality.
    return qHashMulti(seed, v.input, v.output);
}

size_t qHash(const VexaAIModelCapabilities& v, size_t seed)
{
    VexaAIModelCapabilities copy = v;
    // Each flag is mixed into the running seed, so its place in the list matters: vision alone and
    // reasoning alone are hashed as different sequences. The seed is captured by reference, since
    // the visitor itself is passed by value.
    forEachCapability(copy, [&seed](const QString&, bool& flag) { seed = qHashMulti(seed, flag); });
    return seed;
}

size_t qHash(const VexaAIModelPricing& v, size_t seed)
{
    // Prices go through hashOptional, so an unknown price and a price of 0 feed different values
    // into the hash, matching equality, which tells them apart.
    return qHashMulti(seed, v.currency, hashOptional(v.inputPer1M), hashOptional(v.outputPer1M),
                      hashOptional(v.cachedInputPer1M), hashOptional(v.cacheWritePer1M),
                      hashOptional(v.batchInputPer1M), hashOptional(v.batchOutputPer1M),
                      v.freeTierAvailable);
}

size_t qHash(const VexaAIModelPerformance& v, size_t seed)
{
    return qHashMulti(seed, v.speedTier, hashOptional(v.tokensPerSecEstimate),
                      hashOptional(v.ttftMsEstimate), hashOptional(v.qualityScore),
                      hashOptional(v.codingScore), hashOptional(v.agenticScore),
                      hashOptional(v.visionScore), hashOptional(v.reasoningScore));
}

size_t qHash(const VexaAILocalModelSpecs& v, size_t seed)
{
    seed = qHashMulti(seed, hashOptional(v.parameterSizeB), hashOptional(v.activeParametersB),
                      hashOptional(v.architecture), hashOptional(v.quantizationDefault),
                      hashOptional(v.quantizations), hashOptional(v.minRamGb),
                      hashOptional(v.recommendedRamGb));
    // Continues from the seed computed above; starting from the original seed would drop the first
    // seven members from the hash.
    return qHashMulti(seed, hashOptional(v.diskSizeGb), hashOptional(v.kvCacheMbPer4k),
                      hashOptional(v.appleSiliconOptimized), hashOptional(v.ollamaTag),
                      hashOptional(v.lmStudioId), hashOptional(v.mlxRepo),
                      hashOptional(v.huggingFaceRepo));
}

// Covers the whole entry and not just its id, in line with equality: two entries with the same id
// but different prices are different keys in a hash set.
size_t qHash(const VexaAIModelSpec& v, size_t seed)
{
    seed = qHashMulti(seed, v.id, v.providerId, v.apiModelId, v.aliases, v.displayName, v.family,
                      v.vendor, v.tier, v.deployment, v.status);
    seed = qHashMulti(seed, hashOptional(v.releaseDate), hashOptional(v.knowledgeCutoff),
                      hashOptional(v.license), v.contextWindow, v.maxOutputTokens,
                      v.defaultMaxOutputTokens, v.defaultTemperature, v.supportsTemperature,
                      v.usesMaxCompletionTokens);
    // The nested records use their own overloads above. The optional ones are first hashed on
    // their own with the default seed inside hashOptional, and that result is then mixed in here.
    seed = qHashMulti(seed, v.modalities, v.capabilities, v.reasoningEffortLevels,
                      hashOptional(v.pricing), hashOptional(v.performance),
                      hashOptional(v.localSpecs));
    // The last link of the chain: the seed passed in here already carries the members hashed by
    // the three calls before it.
    return qHashMulti(seed, v.recommendedFor, v.tags, v.sortOrder, v.summary, v.strengths,
                      v.limitations);
}

/*
 * Turns three built-in managed models, the models found in local runtimes and a catalog document
 * into one sorted list of rows, and decides which rows pass a filter chip and a search text. The
 * row builder runs in three passes that share one set of lower-cased keys, so an earlier pass wins
 * over a later one. Lookup tables made between the passes let the catalog pass mark a model as
 * installed. The sort comes last and depends on the priorities given in each pass. The chip names
 * and titles come from a separate table, indexed by the enum's value.
 */
#include "UI/VexaUnifiedModelRows.h"

#include "Cloud/VexaAIHostMemory.h"
#include "UI/VexaLanguageAwareUIState.h"

#include <QCollator>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <limits>

namespace VexaAIModelFilterCategories {

namespace {

// Raw values are ASCII and are read as Latin-1. Titles hold Turkish letters such as "ü", so they
// must be read as UTF-8.
struct Entry {
    VexaAIModelFilterCategory category;
    const char* raw;
    const char* en;
    const char* tr;
};

// The order must be that of the enum, because entryOf uses the enum's value as the index.
// Inserting a case in only one of the two places would give later chips the wrong text or read
// past the end.
constexpr Entry entries[] = {
    {VexaAIModelFilterCategory::all, "all", "All", "Tümü"},
    {VexaAIModelFilterCategory::corvantOn, "corvantOn", "CorvantOn", "CorvantOn"},
    {VexaAIModelFilterCategory::cloud, "cloud", "Cloud", "Bulut"},
    {VexaAIModelFilterCategory::local, "local", "Local", "Yerel"},
    {VexaAIModelFilterCategory::installed, "installed", "Installed", "Yüklü"},
    {VexaAIModelFilterCategory::reasoning, "reasoning", "Reasoning", "Akıl Yürütme"},
    {VexaAIModelFilterCategory::vision, "vision", "Vision", "Görsel"},
};

const Entry& entryOf(VexaAIModelFilterCategory category)
{
    return entries[int(category)];
}

} // namespace

// The list is built from the table on first use and then kept, so the returned reference stays
// valid and the chip order follows the table.
const QList<VexaAIModelFilterCategory>& allCases()
{
    static const QList<VexaAIModelFilterCategory> cases = [] {
        QList<VexaAIModelFilterCategory> list;
        for (const Entry& e : entries)
            list.append(e.category);
        return list;
    }();
    return cases;
}

QString rawValue(VexaAIModelFilterCategory category)
{
    return QString::fromLatin1(entryOf(category).raw);
}

// Compares with the raw column, not the titles: "installed" gives its case, while "Installed" or
// an empty text gives none.
std::optional<VexaAIModelFilterCategory> fromRawValue(const QString& raw)
{
    for (const Entry& e : entries)
        if (raw == QLatin1String(e.raw))
            return e.category;
    return std::nullopt;
}

QString title(VexaAIModelFilterCategory category, VexaLanguage language)
{
    if (category == VexaAIModelFilterCategory::corvantOn)
        return QStringLiteral("CorvantOn");
    const Entry& e = entryOf(category);
    return vexaUIText(QString::fromUtf8(e.en), QString::fromUtf8(e.tr), language);
}

} // namespace VexaAIModelFilterCategories

// Both tests must pass, and the cheap category test comes first. The query is searched as one
// piece, not word by word: " Doc Fast " becomes "doc fast" and finds "CorvantOn Doc Fast", but
// "fast doc" does not.
bool VexaUnifiedModelRowItem::matches(VexaAIModelFilterCategory category, const QString& query) const
{
    // Stays false for a value outside the enum, so such a category matches no row.
    bool inCategory = false;
    switch (category) {
    case VexaAIModelFilterCategory::all:
        inCategory = true;
        break;
    case VexaAIModelFilterCategory::corvantOn:
        inCategory = isCorvantOnManaged;
        break;
    // Cloud is simply the opposite of local, so the built-in managed rows show up under this chip
    // as well as their own.
    case VexaAIModelFilterCategory::cloud:
        inCategory = !isLocal;
        break;
    case VexaAIModelFilterCategory::local:
        inCategory = isLocal;
        break;
    case VexaAIModelFilterCategory::installed:
        inCategory = isInstalledLocally;
        break;
    case VexaAIModelFilterCategory::reasoning:
        inCategory = supportsReasoning;
        break;
    case VexaAIModelFilterCategory::vision:
        inCategory = supportsVision;
        break;
    }
    if (!inCategory)
        return false;
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return true;
    for (const QString* field : {&displayName, &apiModelId, &vendor, &providerId, &summaryText})
        if (field->toLower().contains(q))
            return true;
    for (const QString& tag : tags)
        if (tag.toLower().contains(q))
            return true;
    return false;
}

namespace VexaUnifiedCatalogBuilder {

namespace {

// The built-in facts for one managed model. A null nameTr means the name is the same in every
// language. The context, vision and reasoning values count only when the catalog has no entry for
// the id.
struct Managed {
    const char* id;
    const char* nameEn;
    const char* nameTr;
    bool autoRouter;
    qint64 context;
    bool vision;
    bool reasoning;
    qint64 priority;
    QStringList tags;
    const char* summaryEn;
    const char* summaryTr;
};

const QList<Managed>& managedModels()
{
    static const QList<Managed> models{
        {"corvanton-auto", "CorvantOn Auto (Smart Cost Router)",
         "CorvantOn Auto (Akıllı Maliyet Yönlendirici)", true, 200000, true, true, 0,
         {"corvanton", "auto", "router", "smart", "credits", "recommended"},
         "Automatically routes each prompt to the best price/quality model on your shared "
         "CorvantOn Credits.",
         "Her istemi görev zorluğuna göre en verimli fiyat/kalite modeline otomatik yönlendirir."},
        {"corvanton-agent-pro", "CorvantOn Agent Pro", nullptr, false, 200000, true, true, 1,
         {"corvanton", "agent", "pro", "coding", "vision", "tools"},
         "High-capability managed model for complex reasoning, coding, and multi-step agent "
         "tasks.",
         "Karmaşık akıl yürütme, kodlama ve çok adımlı ajan görevleri için üst seviye yönetilen "
         "model."},
        {"corvanton-doc-fast", "CorvantOn Doc Fast", nullptr, false, 128000, true, false, 2,
         {"corvanton", "fast", "doc", "summary", "cheap"},
         "Ultra-fast, low-cost managed model tuned for summaries, translations, email drafts, "
         "and documents.",
         "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik "
         "yönetilen model."},
    };
    return models;
}

// Adds without wrapping around. An overflow needs two operands of the same sign, so the sign of b
// alone tells which limit to return: 100 plus the largest qint64 gives the largest qint64, not a
// negative number that would sort first.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

const QStringList& managedModelIds()
{
    static const QStringList ids = [] {
        QStringList list;
        for (const Managed& m : managedModels())
            list.append(QString::fromLatin1(m.id));
        return list;
    }();
    return ids;
}

QList<VexaUnifiedModelRowItem> buildRows(const VexaAIModelCatalogDocument& document,
                                         const QList<VexaAIDiscoveredLocalModel>& discoveredLocal,
                                         VexaLanguage language)
{
    // The memory size is the only input taken from the machine; the overload below gets it as an
    // argument, so its memory verdicts can be computed for a given size.
    return buildRows(document, discoveredLocal, language, VexaAIHostMemory::physicalMemoryGB());
}

QList<VexaUnifiedModelRowItem> buildRows(const VexaAIModelCatalogDocument& document,
                                         const QList<VexaAIDiscoveredLocalModel>& discoveredLocal,
                                         VexaLanguage language, double hostRamGB)
{
    // Holds lower-cased keys of two kinds: "provider:model" for local and catalog models, and the
    // bare id plus the "corvanton/" id for managed ones.
    QSet<QString> seen;
    QList<VexaUnifiedModelRowItem> rows;

    // Managed models, with what the catalog knows of them.
    for (const Managed& m : managedModels()) {
        const QString modelId = QString::fromLatin1(m.id);
        const std::optional<VexaAIModelSpec> spec = document.model(modelId);
        VexaUnifiedModelRowItem row;
        row.id = QStringLiteral("corvanton/") + modelId;
        row.apiModelId = modelId;
        row.displayName = m.nameTr ? vexaUIText(QString::fromUtf8(m.nameEn),
                                                QString::fromUtf8(m.nameTr), language)
                                   : QString::fromUtf8(m.nameEn);
        row.providerId = QStringLiteral("corvantOn");
        row.vendor = QStringLiteral("CorvantOn");
        row.isCorvantOnManaged = true;
        row.isManagedAutoRouter = m.autoRouter;
        // A catalog entry overrides the built-in values. Without one, "corvanton-doc-fast" gets a
        // context of 128000, vision but no reasoning, and tool support.
        row.contextWindow = spec ? spec->contextWindow : m.context;
        // The auto router's pricing stays empty even when the catalog lists one. The other managed
        // rows have pricing only if the catalog knows them.
        if (spec && !m.autoRouter)
            row.pricing = spec->pricing;
        row.ramFit = VexaAIRamFit::cloud;
        row.supportsVision = spec ? spec->capabilities.vision : m.vision;
        row.supportsReasoning = spec ? spec->capabilities.reasoning : m.reasoning;
        row.supportsTools = spec ? spec->capabilities.toolCalling : true;
        row.summaryText = vexaUIText(QString::fromUtf8(m.summaryEn),
                                     QString::fromUtf8(m.summaryTr), language);
        row.tags = m.tags;
        row.sortPriority = m.priority;
        rows.append(row);
        // The catalog pass looks up managed models by API model id alone, so the bare id has to be
        // here; the prefixed form also catches an entry whose API model id is written as
        // "corvanton/corvanton-auto".
        seen.insert(modelId.toLower());
        seen.insert(row.id.toLower());
    }

    // Installed local models by catalog id and by provider:model and bare model name.
    QHash<QString, VexaAIDiscoveredLocalModel> byCatalogId;
    // Each model is stored under two keys, for example "ollama:llama3:8b" and "llama3:8b". The
    // bare key serves the Ollama tag lookup, which has no provider. If two providers report the
    // same bare name, the later one replaces the earlier under that key only.
    QHash<QString, VexaAIDiscoveredLocalModel> byName;
    for (const VexaAIDiscoveredLocalModel& local : discoveredLocal) {
        if (local.catalogMatch)
            byCatalogId.insert(local.catalogMatch->id.toLower(), local);
        byName.insert(local.providerId.toLower() + QLatin1Char(':') + local.apiModelId.toLower(),
                      local);
        byName.insert(local.apiModelId.toLower(), local);
    }

    // Installed models the catalog does not know.
    for (qsizetype i = 0; i < discoveredLocal.size(); ++i) {
        const VexaAIDiscoveredLocalModel& local = discoveredLocal[i];
        // A model with a catalog match gets no row here; the catalog pass finds it through
        // byCatalogId and shows it as installed.
        if (local.catalogMatch)
            continue;
        const QString key =
            local.providerId.toLower() + QLatin1Char(':') + local.apiModelId.toLower();
        if (seen.contains(key))
            continue;
        // Besides dropping repeated reports, this key makes the catalog pass skip an entry with
        // the same provider and model id, so the installed row stays the only one.
        seen.insert(key);
        const bool ollama = local.providerId == QLatin1String("ollama");
        VexaUnifiedModelRowItem row;
        row.id = local.id;
        row.apiModelId = local.apiModelId;
        row.displayName = local.displayName;
        row.providerId = local.providerId;
        row.vendor = ollama ? QStringLiteral("Ollama") : QStringLiteral("LM Studio");
        row.isLocal = true;
        row.isInstalledLocally = true;
        row.localSizeBytes = local.sizeBytes;
        // Set without looking at hostRamGB, since no memory figures are at hand for these models.
        // Context window and pricing likewise keep their empty defaults.
        row.ramFit = VexaAIRamFit::comfortable;
        row.supportsTools = true;
        row.summaryText = vexaUIText(
            QStringLiteral("Installed locally on this computer (") + local.providerId +
                QStringLiteral("). 100% offline."),
            QStringLiteral("Bu bilgisayarda yerel olarak kurulu (") + local.providerId +
                QStringLiteral("). %100 çevrimdışı."),
            language);
        row.tags = {QStringLiteral("local"), QStringLiteral("installed"), local.providerId};
        // Keeps the order in which the models were reported. The index also counts skipped models,
        // so the numbers can have gaps: if the first one has a catalog match, the second still
        // gets 11.
        row.sortPriority = 10 + i;
        if (ollama)
            row.ollamaTag = local.apiModelId;
        rows.append(row);
    }

    // The catalog's models.
    for (const VexaAIModelSpec& model : document.models) {
        const bool managed = model.providerId.compare(QLatin1String("corvantOn"),
                                                      Qt::CaseInsensitive) == 0;
        // Drops only the managed models already added. Another catalog entry of this provider goes
        // on as an ordinary row, with isCorvantOnManaged set.
        if (managed && seen.contains(model.apiModelId.toLower()))
            continue;
        const QString key =
            model.providerId.toLower() + QLatin1Char(':') + model.apiModelId.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        std::optional<VexaAIDiscoveredLocalModel> installed;
        // Goes from the surest match to the loosest: catalog id, then provider and model id, then
        // the bare Ollama tag. The last finds a catalog model whose own API id differs from the
        // name used by the local runtime.
        if (auto it = byCatalogId.constFind(model.id.toLower()); it != byCatalogId.constEnd())
            installed = *it;
        else if (auto it2 = byName.constFind(key); it2 != byName.constEnd())
            installed = *it2;
        else if (model.localSpecs && model.localSpecs->ollamaTag) {
            if (auto it3 = byName.constFind(model.localSpecs->ollamaTag->toLower());
                it3 != byName.constEnd())
                installed = *it3;
        }
        const bool isLocal = model.deployment.toLower() == QLatin1String("local");
        // Installed models come first, then cloud models, then local ones still to be installed.
        // With a sortOrder of 5 these get 25, 105 and 205. Being installed decides before the
        // deployment does.
        const qint64 base = installed ? 20 : isLocal ? 200 : 100;
        VexaUnifiedModelRowItem row;
        row.id = model.id;
        row.apiModelId = model.apiModelId;
        row.displayName = model.displayName;
        row.providerId = model.providerId;
        row.vendor = model.vendor;
        row.isCorvantOnManaged = managed;
        row.isLocal = isLocal;
        row.isInstalledLocally = installed.has_value();
        row.contextWindow = model.contextWindow;
        row.pricing = model.pricing;
        if (model.localSpecs) {
            row.minRamGb = model.localSpecs->minRamGb;
            row.recommendedRamGb = model.localSpecs->recommendedRamGb;
            row.ollamaTag = model.localSpecs->ollamaTag;
        }
        if (installed)
            row.localSizeBytes = installed->sizeBytes;
        row.ramFit = model.ramFit(hostRamGB);
        row.supportsVision = model.capabilities.vision;
        row.supportsReasoning = model.capabilities.reasoning;
        row.supportsTools = model.capabilities.toolCalling;
        row.summaryText = model.summary.resolved(language);
        // The family goes in as the first tag, so a search for it finds the model even if its name
        // does not contain it.
        row.tags = QStringList{model.family} + model.tags;
        // sortOrder comes from the catalog document and may be huge, so the sum is capped instead
        // of overflowing.
        row.sortPriority = saturatingAdd(base, model.sortOrder);
        rows.append(row);
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names are compared only when priorities are equal. Rows equal in both keep the order in
    // which the passes added them, which makes the result repeatable for the same input.
    std::stable_sort(rows.begin(), rows.end(),
                     [&collator](const VexaUnifiedModelRowItem& a, const VexaUnifiedModelRowItem& b) {
                         if (a.sortPriority != b.sortPriority)
                             return a.sortPriority < b.sortPriority;
                         return collator.compare(a.displayName, b.displayName) < 0;
                     });
    return rows;
}

} // namespace VexaUnifiedCatalogBuilder

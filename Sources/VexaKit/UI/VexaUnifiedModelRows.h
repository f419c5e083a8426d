#pragma once

#include "Cloud/VexaAIModelCatalogDocument.h"
#include "Cloud/VexaAIModelRegistry.h"
#include "Cloud/VexaAIModelSpec.h"
#include "Localization/VexaLanguage.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The filter chips of the AI settings' model list, in this order.
enum class VexaAIModelFilterCategory { all, corvantOn, cloud, local, installed, reasoning, vision };

namespace VexaAIModelFilterCategories {
const QList<VexaAIModelFilterCategory>& allCases();
QString rawValue(VexaAIModelFilterCategory category);
// Exact, case-sensitive raw value to case.
std::optional<VexaAIModelFilterCategory> fromRawValue(const QString& raw);
// "All" / "Tümü"...; the maker's own chip reads "CorvantOn" in every language.
QString title(VexaAIModelFilterCategory category, VexaLanguage language);
} // namespace VexaAIModelFilterCategories

// One model the user can pick: a managed model of the credits gateway, a catalog model or a
// model installed in a local runtime that the catalog does not know.
struct VexaUnifiedModelRowItem {
    QString id;
    QString apiModelId;
    QString displayName;
    QString providerId;
    QString vendor;
    bool isCorvantOnManaged = false;
    bool isManagedAutoRouter = false;
    bool isLocal = false;
    bool isInstalledLocally = false;
    qint64 contextWindow = 0;
    std::optional<VexaAIModelPricing> pricing;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<qint64> localSizeBytes;
    VexaAIRamFit ramFit = VexaAIRamFit::cloud;
    bool supportsVision = false;
    bool supportsReasoning = false;
    bool supportsTools = false;
    QString summaryText;
    QStringList tags;
    qint64 sortPriority = 0;
    std::optional<QString> ollamaTag;

    // The row belongs to `category` and holds the trimmed, lower-cased `query` in its name, API
    // model id, vendor, provider, summary or a tag (an empty query matches).
    bool matches(VexaAIModelFilterCategory category, const QString& query) const;

    friend bool operator==(const VexaUnifiedModelRowItem&, const VexaUnifiedModelRowItem&) = default;
};

namespace VexaUnifiedCatalogBuilder {

// The model ids of the three managed models, the auto router first.
const QStringList& managedModelIds();

// Managed rows, local models outside the catalog, then the catalog's models, without
// duplicates (provider and API model id, ignoring case), ordered by priority and name.
// `hostRamGB` is the machine's memory for the catalog's memory verdict.
QList<VexaUnifiedModelRowItem> buildRows(const VexaAIModelCatalogDocument& document,
                                         const QList<VexaAIDiscoveredLocalModel>& discoveredLocal,
                                         VexaLanguage language, double hostRamGB);
// The same with this machine's memory.
QList<VexaUnifiedModelRowItem> buildRows(const VexaAIModelCatalogDocument& document,
                                         const QList<VexaAIDiscoveredLocalModel>& discoveredLocal,
                                         VexaLanguage language);

} // namespace VexaUnifiedCatalogBuilder

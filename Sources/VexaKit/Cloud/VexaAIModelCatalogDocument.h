#pragma once

#include "Cloud/VexaAIModelSpec.h"
#include "Cloud/VexaAIProviderSpec.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// The whole AI model catalog: the providers and models the kit knows, in document order. Read
// strictly (see VexaAIModelSpec.h): the document either reads whole or not at all.
struct VexaAIModelCatalogDocument {
    qint64 schemaVersion = 0;
    QString catalogVersion;
    QString updatedAt;
    qint64 ttlSeconds = 0;
    QString source;
    QList<VexaAIProviderSpec> providers;
    QList<VexaAIModelSpec> models;

    // The first provider whose id equals `id` ignoring letter case (not trimmed).
    std::optional<VexaAIProviderSpec> provider(const QString& id) const;
    // The first model, in document order, whose id, API model id or one of whose aliases
    // equals the argument trimmed, ignoring letter case. A blank argument finds nothing.
    std::optional<VexaAIModelSpec> model(const QString& idOrAlias) const;
    // The models that pass every given test: provider and deployment ignoring letter case,
    // `recommendedFor` exactly; an absent or empty text tests nothing.
    QList<VexaAIModelSpec> modelsMatching(const std::optional<QString>& providerId,
                                          const std::optional<QString>& deployment,
                                          const std::optional<QString>& recommendedFor,
                                          bool requiringToolCalling, bool requiringVision) const;

    QJsonObject toJson() const;
    static std::optional<VexaAIModelCatalogDocument> fromJson(const QJsonValue& value);
    // The document in a JSON text; none when the text is not JSON or the document does not read.
    static std::optional<VexaAIModelCatalogDocument> fromJsonBytes(const QByteArray& bytes);

    friend bool operator==(const VexaAIModelCatalogDocument&,
                           const VexaAIModelCatalogDocument&) = default;
};

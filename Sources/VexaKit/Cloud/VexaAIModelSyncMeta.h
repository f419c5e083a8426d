#pragma once

#include "Utilities/VexaEnum.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// Where the current catalog document came from.
enum class VexaAICatalogOrigin {
    remote,     // downloaded from the catalog address by a sync
    localCache, // read from the cache folder without a readable sync record beside it
    bundled,    // the kit's own fallback copy, or the built-in minimal document
};

template <> struct VexaEnumTraits<VexaAICatalogOrigin> {
    static constexpr std::array entries{
        VexaEnumEntry{VexaAICatalogOrigin::remote, u"remote"},
        VexaEnumEntry{VexaAICatalogOrigin::localCache, u"localCache"},
        VexaEnumEntry{VexaAICatalogOrigin::bundled, u"bundled"},
    };
};

// The sync record kept beside the cached catalog ("sync-meta.json"). Times are ISO-8601 texts
// in UTC with whole seconds ("2026-01-02T03:04:05Z").
struct VexaAIModelSyncMeta {
    // Entity tag of the last downloaded document, from the reply's "ETag" header.
    std::optional<QString> etag;
    // When the request that last brought a new document was started.
    std::optional<QString> lastSyncedAt;
    // When the request of the last successful check (a new document or a 304) was started;
    // the time-to-live counts from it.
    std::optional<QString> lastCheckedAt;
    // The catalog address of the last check.
    QString sourceUrl;
    std::optional<QString> catalogVersion;
    VexaAICatalogOrigin origin = VexaAICatalogOrigin::bundled;

    VexaAIModelSyncMeta() = default;
    VexaAIModelSyncMeta(std::optional<QString> etag, std::optional<QString> lastSyncedAt,
                        std::optional<QString> lastCheckedAt, QString sourceUrl,
                        std::optional<QString> catalogVersion, VexaAICatalogOrigin origin)
        : etag(std::move(etag)), lastSyncedAt(std::move(lastSyncedAt)),
          lastCheckedAt(std::move(lastCheckedAt)), sourceUrl(std::move(sourceUrl)),
          catalogVersion(std::move(catalogVersion)), origin(origin)
    {
    }

    // The JSON keys are the field names; an absent field is left out. "sourceUrl" and
    // "origin" are required on reading.
    QJsonObject toJson() const;
    static std::optional<VexaAIModelSyncMeta> fromJson(const QJsonObject& object);

    friend bool operator==(const VexaAIModelSyncMeta&, const VexaAIModelSyncMeta&) = default;
};

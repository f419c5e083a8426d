/*
 * Turns the catalog's sync record into a JSON object and back, with the same six keys spelled out
 * in both directions, so a key renamed in one must be renamed in the other.
 */
#include "Cloud/VexaAIModelSyncMeta.h"

#include "Suite/VexaSuiteJson.h"

QJsonObject VexaAIModelSyncMeta::toJson() const
{
    VexaSuiteJsonWriter w;
    w.setOptional(QStringLiteral("etag"), etag);
    w.setOptional(QStringLiteral("lastSyncedAt"), lastSyncedAt);
    w.setOptional(QStringLiteral("lastCheckedAt"), lastCheckedAt);
    w.set(QStringLiteral("sourceUrl"), sourceUrl);
    w.setOptional(QStringLiteral("catalogVersion"), catalogVersion);
    w.set(QStringLiteral("origin"), rawValue(origin));
    return w.object();
}

std::optional<VexaAIModelSyncMeta> VexaAIModelSyncMeta::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaAIModelSyncMeta meta;
    meta.etag = r.optionalString(QStringLiteral("etag"));
    meta.lastSyncedAt = r.optionalString(QStringLiteral("lastSyncedAt"));
    meta.lastCheckedAt = r.optionalString(QStringLiteral("lastCheckedAt"));
    meta.sourceUrl = r.string(QStringLiteral("sourceUrl"));
    meta.catalogVersion = r.optionalString(QStringLiteral("catalogVersion"));
    const std::optional<VexaAICatalogOrigin> origin =
        fromRawValue<VexaAICatalogOrigin>(r.string(QStringLiteral("origin")));
    // Reading is all or nothing. The reader's state is tested once after the last read, and an
    // origin text outside the three raw values rejects the record as well, so no half-filled one
    // is returned.
    if (!r.ok() || !origin)
        return std::nullopt;
    meta.origin = *origin;
    return meta;
}

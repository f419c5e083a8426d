/*
 * Maps one provider entry of the catalog to and from JSON and makes it usable as a hash key.
 * Writing and reading list the same keys separately, and the hash lists the fields a third time,
 * so a new field has to be added in all three places.
 */
#include "Cloud/VexaAIProviderSpec.h"

#include "Suite/VexaSuiteJson.h"

// Only letter case is forgiven: "Local" and "LOCAL" count as local, but the text is not trimmed,
// so "local " does not.
bool VexaAIProviderSpec::isLocal() const
{
    return deployment.toLower() == QLatin1String("local");
}

QJsonObject VexaAIProviderSpec::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("id"), id);
    w.set(QStringLiteral("name"), name);
    w.set(QStringLiteral("shortName"), shortName);
    w.set(QStringLiteral("deployment"), deployment);
    w.set(QStringLiteral("apiFormat"), apiFormat);
    w.set(QStringLiteral("defaultBaseUrl"), defaultBaseUrl);
    w.set(QStringLiteral("chatPath"), chatPath);
    w.set(QStringLiteral("modelsPath"), modelsPath);
    w.set(QStringLiteral("authType"), authType);
    w.set(QStringLiteral("authHeader"), authHeader);
    w.set(QStringLiteral("requiresApiKey"), requiresApiKey);
    w.set(QStringLiteral("apiKeyPrefix"), apiKeyPrefix);
    w.set(QStringLiteral("website"), website);
    w.set(QStringLiteral("apiKeyUrl"), apiKeyUrl);
    w.set(QStringLiteral("docsUrl"), docsUrl);
    w.set(QStringLiteral("status"), status);
    w.set(QStringLiteral("accentColor"), accentColor);
    w.set(QStringLiteral("sortOrder"), sortOrder);
    w.set(QStringLiteral("description"), QJsonValue(description.toJson()));
    return w.object();
}

std::optional<VexaAIProviderSpec> VexaAIProviderSpec::fromJson(const QJsonValue& value)
{
    // Tested first because toObject() on another JSON type gives an empty object, which would hide
    // what was really wrong with the entry.
    if (!value.isObject())
        return std::nullopt;
    VexaSuiteJsonReader r(value.toObject());
    VexaAIProviderSpec p;
    p.id = r.string(QStringLiteral("id"));
    p.name = r.string(QStringLiteral("name"));
    p.shortName = r.string(QStringLiteral("shortName"));
    p.deployment = r.string(QStringLiteral("deployment"));
    p.apiFormat = r.string(QStringLiteral("apiFormat"));
    p.defaultBaseUrl = r.string(QStringLiteral("defaultBaseUrl"));
    p.chatPath = r.string(QStringLiteral("chatPath"));
    p.modelsPath = r.string(QStringLiteral("modelsPath"));
    p.authType = r.string(QStringLiteral("authType"));
    p.authHeader = r.string(QStringLiteral("authHeader"));
    p.requiresApiKey = r.boolean(QStringLiteral("requiresApiKey"));
    p.apiKeyPrefix = r.string(QStringLiteral("apiKeyPrefix"));
    p.website = r.string(QStringLiteral("website"));
    p.apiKeyUrl = r.string(QStringLiteral("apiKeyUrl"));
    p.docsUrl = r.string(QStringLiteral("docsUrl"));
    p.status = r.string(QStringLiteral("status"));
    p.accentColor = r.string(QStringLiteral("accentColor"));
    p.sortOrder = r.integer(QStringLiteral("sortOrder"));
    // The nested text is decoded by its own fromJson, and a description that can't be decoded
    // rejects the whole provider.
    const std::optional<VexaAILocalizedText> description = r.decode<VexaAILocalizedText>(
        QStringLiteral("description"), &VexaAILocalizedText::fromJson);
    if (!r.ok() || !description)
        return std::nullopt;
    p.description = *description;
    return p;
}

// The result of the first call seeds the second, so all 19 fields count. They are the fields the
// defaulted == compares, which keeps equal specs on equal hashes. Letter case matters in both:
// "Local" and "local" make different keys although isLocal() treats them alike.
size_t qHash(const VexaAIProviderSpec& v, size_t seed)
{
    seed = qHashMulti(seed, v.id, v.name, v.shortName, v.deployment, v.apiFormat, v.defaultBaseUrl,
                      v.chatPath, v.modelsPath, v.authType, v.authHeader);
    return qHashMulti(seed, v.requiresApiKey, v.apiKeyPrefix, v.website, v.apiKeyUrl, v.docsUrl,
                      v.status, v.accentColor, v.sortOrder, v.description);
}

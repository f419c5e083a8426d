/*
 * Converts the model list reply to and from JSON. Reading is all or nothing: the reader is asked
 * once, after the last key, whether its reads succeeded, and a single unreadable provider discards
 * the whole reply.
 */
#include "Cloud/VexaGatewayAIModelsResponse.h"

#include "Suite/VexaSuiteJson.h"

#include <QJsonArray>

QJsonObject VexaGatewayAIModelsResponse::toJson() const
{
    QJsonArray list;
    for (const VexaGatewayAIProvider& provider : providers)
        list.append(provider.toJson());
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("credit_unit_micros"), creditUnitMicros);
    w.set(QStringLiteral("providers"), QJsonValue(list));
    w.set(QStringLiteral("aliases"), aliases);
    return w.object();
}

std::optional<VexaGatewayAIModelsResponse>
VexaGatewayAIModelsResponse::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaGatewayAIModelsResponse m;
    m.creditUnitMicros = r.integer(QStringLiteral("credit_unit_micros"));
    for (const QJsonValue& value : r.array(QStringLiteral("providers"))) {
        const std::optional<VexaGatewayAIProvider> provider =
            VexaGatewayAIProvider::fromJsonValue(value);
        // Skipping the entry instead would hand the caller a shortened list with no sign that a
        // provider was lost.
        if (!provider)
            return std::nullopt;
        m.providers.append(*provider);
    }
    m.aliases = r.stringList(QStringLiteral("aliases"));
    if (!r.ok())
        return std::nullopt;
    return m;
}

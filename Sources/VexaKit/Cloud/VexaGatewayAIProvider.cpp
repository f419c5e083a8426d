/*
 * Converts one provider to and from a JSON object. Both directions use the same seven keys, so a
 * renamed key has to change in toJson and fromJson together.
 */
#include "Cloud/VexaGatewayAIProvider.h"

#include "Suite/VexaSuiteJson.h"

QJsonObject VexaGatewayAIProvider::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("id"), id);
    w.set(QStringLiteral("name"), name);
    w.set(QStringLiteral("description"), description);
    w.set(QStringLiteral("status"), status);
    w.set(QStringLiteral("price_multiplier"), priceMultiplier);
    w.set(QStringLiteral("hold_usd"), holdUSD);
    w.set(QStringLiteral("models"), models);
    return w.object();
}

std::optional<VexaGatewayAIProvider> VexaGatewayAIProvider::fromJson(const QJsonObject& object)
{
    VexaSuiteJsonReader r(object);
    VexaGatewayAIProvider p;
    p.id = r.string(QStringLiteral("id"));
    p.name = r.string(QStringLiteral("name"));
    p.description = r.string(QStringLiteral("description"));
    p.status = r.string(QStringLiteral("status"));
    p.priceMultiplier = r.number(QStringLiteral("price_multiplier"));
    p.holdUSD = r.number(QStringLiteral("hold_usd"));
    p.models = r.stringList(QStringLiteral("models"));
    // Has to come after the last read, since it can only reflect reads already made.
    if (!r.ok())
        return std::nullopt;
    return p;
}

std::optional<VexaGatewayAIProvider> VexaGatewayAIProvider::fromJsonValue(const QJsonValue& value)
{
    // QJsonValue::toObject turns any other type into an empty object, so the type is checked here,
    // before the conversion hides it.
    if (!value.isObject())
        return std::nullopt;
    return fromJson(value.toObject());
}

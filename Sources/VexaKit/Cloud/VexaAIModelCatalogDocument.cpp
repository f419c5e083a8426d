/*
 * Reads, writes and searches the model catalog. Reading goes from bytes to a JSON object, then
 * through a strict reader that hands the two arrays to a shared template, and one bad element
 * anywhere makes the whole document fail. Lookups walk the lists in document order without an
 * index and return copies, so a result stays valid when the document is replaced.
 */
#include "Cloud/VexaAIModelCatalogDocument.h"

#include "Suite/VexaSuiteJson.h"
#include "Utilities/VexaJsonObject.h"

#include <QJsonArray>

namespace {

// Every element of the array as a T; none when the value is not an array or one element does
// not read.
template <typename T> std::optional<QList<T>> readAll(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<T> items;
    for (const QJsonValue& element : value.toArray()) {
        // T must offer a static fromJson() that returns an optional; an empty array reads as an
        // empty list, not as a failure.
        std::optional<T> item = T::fromJson(element);
        if (!item)
            return std::nullopt;
        items.append(std::move(*item));
    }
    return items;
}

template <typename T> QJsonArray writeAll(const QList<T>& items)
{
    QJsonArray array;
    for (const T& item : items)
        array.append(item.toJson());
    return array;
}

bool equalIgnoringCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<VexaAIProviderSpec> VexaAIModelCatalogDocument::provider(const QString& id) const
{
    // When two ids differ just in letter case, the later provider cannot be reached through this
    // lookup.
    for (const VexaAIProviderSpec& p : providers)
        if (equalIgnoringCase(p.id, id))
            return p;
    return std::nullopt;
}

std::optional<VexaAIModelSpec> VexaAIModelCatalogDocument::model(const QString& idOrAlias) const
{
    // Only the argument is trimmed, not the catalog's own texts: " Ollama/Foo " finds the id
    // "ollama/foo", but an id stored with a space at its edge is never found.
    const QString key = idOrAlias.trimmed().toLower();
    if (key.isEmpty())
        return std::nullopt;
    // One model's ids and aliases are all tested before the next model, so an alias of an earlier
    // model beats the id of a later one. The order of the document therefore decides between
    // clashing names.
    for (const VexaAIModelSpec& m : models) {
        if (m.id.toLower() == key || m.apiModelId.toLower() == key)
            return m;
        for (const QString& alias : m.aliases)
            if (alias.toLower() == key)
                return m;
    }
    return std::nullopt;
}

QList<VexaAIModelSpec>
VexaAIModelCatalogDocument::modelsMatching(const std::optional<QString>& providerId,
                                           const std::optional<QString>& deployment,
                                           const std::optional<QString>& recommendedFor,
                                           bool requiringToolCalling, bool requiringVision) const
{
    // An empty text counts as no filter, just like an absent one, so it does not demand an empty
    // field.
    const auto given = [](const std::optional<QString>& text) { return text && !text->isEmpty(); };
    QList<VexaAIModelSpec> result;
    for (const VexaAIModelSpec& m : models) {
        if (given(providerId) && !equalIgnoringCase(m.providerId, *providerId))
            continue;
        if (given(deployment) && !equalIgnoringCase(m.deployment, *deployment))
            continue;
        if (given(recommendedFor) && !m.recommendedFor.contains(*recommendedFor))
            continue;
        // The two flags only narrow the result: false lets models with and without the ability
        // through.
        if (requiringToolCalling && !m.capabilities.toolCalling)
            continue;
        if (requiringVision && !m.capabilities.vision)
            continue;
        result.append(m);
    }
    return result;
}

QJsonObject VexaAIModelCatalogDocument::toJson() const
{
    VexaSuiteJsonWriter w;
    w.set(QStringLiteral("schemaVersion"), schemaVersion);
    w.set(QStringLiteral("catalogVersion"), catalogVersion);
    w.set(QStringLiteral("updatedAt"), updatedAt);
    w.set(QStringLiteral("ttlSeconds"), ttlSeconds);
    w.set(QStringLiteral("source"), source);
    w.set(QStringLiteral("providers"), QJsonValue(writeAll(providers)));
    w.set(QStringLiteral("models"), QJsonValue(writeAll(models)));
    return w.object();
}

std::optional<VexaAIModelCatalogDocument>
VexaAIModelCatalogDocument::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    VexaSuiteJsonReader r(value.toObject());
    VexaAIModelCatalogDocument d;
    d.schemaVersion = r.integer(QStringLiteral("schemaVersion"));
    d.catalogVersion = r.string(QStringLiteral("catalogVersion"));
    d.updatedAt = r.string(QStringLiteral("updatedAt"));
    d.ttlSeconds = r.integer(QStringLiteral("ttlSeconds"));
    d.source = r.string(QStringLiteral("source"));
    // Both arrays are kept as optionals until every check has passed, so the lists are never
    // dereferenced after a failed read.
    auto providers = r.decode<QList<VexaAIProviderSpec>>(QStringLiteral("providers"),
                                                         &readAll<VexaAIProviderSpec>);
    auto models =
        r.decode<QList<VexaAIModelSpec>>(QStringLiteral("models"), &readAll<VexaAIModelSpec>);
    // The reader's state is asked last because it also covers the plain fields read above.
    if (!r.ok() || !providers || !models)
        return std::nullopt;
    d.providers = std::move(*providers);
    d.models = std::move(*models);
    return d;
}

std::optional<VexaAIModelCatalogDocument>
VexaAIModelCatalogDocument::fromJsonBytes(const QByteArray& bytes)
{
    // The top level must be an object; a text that holds a bare array gives none.
    const std::optional<QJsonObject> object = detail::parseJsonObject(bytes);
    if (!object)
        return std::nullopt;
    return fromJson(*object);
}

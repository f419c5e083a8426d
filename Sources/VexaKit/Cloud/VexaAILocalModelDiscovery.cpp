// Discovery of the models installed in the local Ollama and LM Studio servers.
#include "Cloud/VexaAIModelRegistry.h"

#include "Utilities/VexaJsonObject.h"

#include <QJsonArray>
#include <cmath>
#include <limits>

namespace {

// Given to each request on its own; the two servers are asked in turn, so two silent ones can cost
// about 2800 ms together.
constexpr int kLocalServerTimeoutMs = 1400;

// The objects of `key` in a JSON reply of a local server; none when the server did not answer
// with a JSON object holding an array of objects there.
std::optional<QList<QJsonObject>> listedObjects(VexaHttpTransport& transport, const QString& base,
                                                const QString& path, const QString& key)
{
    // The path brings its own leading slash, so slashes at the edge of the base are taken off
    // first: a base ending in "/v1/" and "/models" join as "/v1/models". Strict mode makes a
    // malformed address invalid instead of letting Qt repair it.
    const QUrl url(detail::withoutEdgeSlashes(base) + path, QUrl::StrictMode);
    if (!detail::isWebAddress(url))
        return std::nullopt;
    VexaHttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutMs = kLocalServerTimeoutMs;
    VexaHttpResult result;
    // A local server that is not running is an ordinary case, so every exception becomes "none"
    // here. That way trouble with one server cannot keep the models of the other out of the
    // result.
    try {
        result = vexaHttpSend(transport, request);
    } catch (...) {
        return std::nullopt;
    }
    if (!result.response || !result.response->isSuccess())
        return std::nullopt;
    const std::optional<QJsonObject> object = detail::parseJsonObject(result.body);
    if (!object)
        return std::nullopt;
    const QJsonValue list = object->value(key);
    if (!list.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue& element : list.toArray()) {
        // One element that is not an object rejects the whole list, whereas an object without a
        // usable name is merely skipped by the two callers.
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

// The non-empty text of `key`, else none.
std::optional<QString> nameOf(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// A JSON number as a signed 64-bit count (a fraction is cut off); none for anything else.
std::optional<qint64> sizeOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() returns its default when the number is not a whole one that fits 64 bits, so
    // asking with two different defaults tells a real value from a default. 0 gives 0 both times
    // and is returned; 1.5 gives 0 and then 1, and goes on to be cut to 1 below.
    const qint64 a = value.toInteger(0);
    if (a == value.toInteger(1))
        return a; // exact
    const double d = std::trunc(value.toDouble());
    // Converting a double outside the range of qint64 is undefined, so the limits stay a little
    // inside 2^63, which is about 9.223e18.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
        return std::nullopt;
    return qint64(d);
}

// The catalog entry under "<prefix>/<name>", else under the name alone.
std::optional<VexaAIModelSpec> matchOf(const VexaAIModelCatalogDocument& catalog,
                                       const QString& prefix, const QString& name)
{
    // The prefixed form goes first so that an entry written for this very server wins over one
    // that merely shares the bare name. The lookup also covers aliases and ignores letter case.
    if (std::optional<VexaAIModelSpec> match = catalog.model(prefix + QLatin1Char('/') + name))
        return match;
    return catalog.model(name);
}

} // namespace

QList<VexaAIDiscoveredLocalModel>
VexaAIModelRegistry::discoverLocalModels(const QString& ollamaBaseURL,
                                         const QString& lmStudioBaseURL)
{
    // Both servers are matched against this one copy of the catalog. The registry's lock is
    // already released when the requests start, so a slow server does not hold up other users of
    // the catalog.
    const VexaAIModelCatalogDocument catalog = loadCurrent().document;
    QList<VexaAIDiscoveredLocalModel> found = discoverOllama(ollamaBaseURL, catalog);
    found += discoverLMStudio(lmStudioBaseURL, catalog);
    return found;
}

QList<VexaAIDiscoveredLocalModel>
VexaAIModelRegistry::discoverOllama(const QString& base, const VexaAIModelCatalogDocument& catalog)
{
    QList<VexaAIDiscoveredLocalModel> found;
    const std::optional<QList<QJsonObject>> models =
        listedObjects(*session_, base, QStringLiteral("/api/tags"), QStringLiteral("models"));
    // A server that failed and a server without models look the same to the caller: both give an
    // empty list.
    if (!models)
        return found;
    for (const QJsonObject& element : *models) {
        const std::optional<QString> name = nameOf(element, QStringLiteral("name"));
        if (!name)
            continue;
        VexaAIDiscoveredLocalModel model;
        model.id = QStringLiteral("ollama/") + *name;
        model.providerId = QStringLiteral("ollama");
        model.apiModelId = *name;
        // A missing or non-numeric size leaves this empty and still lists the model.
        model.sizeBytes = sizeOf(element.value(QStringLiteral("size")));
        model.catalogMatch = matchOf(catalog, QStringLiteral("ollama"), *name);
        model.displayName = model.catalogMatch ? model.catalogMatch->displayName
                                               : *name + QStringLiteral(" (Ollama)");
        found.append(model);
    }
    return found;
}

QList<VexaAIDiscoveredLocalModel>
VexaAIModelRegistry::discoverLMStudio(const QString& base,
                                      const VexaAIModelCatalogDocument& catalog)
{
    QList<VexaAIDiscoveredLocalModel> found;
    const std::optional<QList<QJsonObject>> models =
        listedObjects(*session_, base, QStringLiteral("/models"), QStringLiteral("data"));
    if (!models)
        return found;
    // Same steps as for Ollama, with the name under "id" and no size read, so sizeBytes keeps its
    // default.
    for (const QJsonObject& element : *models) {
        const std::optional<QString> name = nameOf(element, QStringLiteral("id"));
        if (!name)
            continue;
        VexaAIDiscoveredLocalModel model;
        model.id = QStringLiteral("lmstudio/") + *name;
        model.providerId = QStringLiteral("lmstudio");
        model.apiModelId = *name;
        model.catalogMatch = matchOf(catalog, QStringLiteral("lmstudio"), *name);
        model.displayName = model.catalogMatch ? model.catalogMatch->displayName
                                               : *name + QStringLiteral(" (LM Studio)");
        found.append(model);
    }
    return found;
}

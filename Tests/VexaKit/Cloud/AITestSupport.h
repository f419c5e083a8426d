#pragma once

#include "Cloud/VexaAIClient.h"
#include "Cloud/VexaHttpTransport.h"
#include "CreditsTestSupport.h"
#include "VexaTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <functional>
#include <gtest/gtest.h>

namespace ai_test {

using namespace Qt::StringLiterals;

// The error a call throws; fails the test when it throws none or another type.
template <typename Error> std::optional<Error> thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

// A port on 127.0.0.1 where nothing listens.
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

inline QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The standard transport with every request's time-out replaced (the time-outs a test cannot
// wait for), recording the time-outs the requests asked for.
class ShortTimeouts : public VexaHttpTransport {
public:
    explicit ShortTimeouts(int timeoutMs) : timeoutMs_(timeoutMs) {}
    std::unique_ptr<VexaHttpExchange> start(const VexaHttpRequest& request,
                                            VexaHttpHandlers handlers) override
    {
        asked.append(request.timeoutMs);
        VexaHttpRequest shortened = request;
        shortened.timeoutMs = timeoutMs_;
        return VexaHttpTransport::standard()->start(shortened, std::move(handlers));
    }
    QList<int> asked;

private:
    int timeoutMs_;
};

// --- Catalog documents -----------------------------------------------------------------------

inline QJsonObject localized(const QString& tr, const QString& en)
{
    return {{u"tr"_s, tr}, {u"en"_s, en}};
}

inline QJsonObject localizedList(const QStringList& tr, const QStringList& en)
{
    return {{u"tr"_s, QJsonArray::fromStringList(tr)}, {u"en"_s, QJsonArray::fromStringList(en)}};
}

// A provider entry with every key.
inline QJsonObject providerJson(const QString& id = u"ollama"_s)
{
    return {
        {u"id"_s, id},
        {u"name"_s, u"Ollama"_s},
        {u"shortName"_s, u"Ollama"_s},
        {u"deployment"_s, u"local"_s},
        {u"apiFormat"_s, u"ollama"_s},
        {u"defaultBaseUrl"_s, u"http://127.0.0.1:11434"_s},
        {u"chatPath"_s, u"/api/chat"_s},
        {u"modelsPath"_s, u"/api/tags"_s},
        {u"authType"_s, u"none"_s},
        {u"authHeader"_s, u""_s},
        {u"requiresApiKey"_s, false},
        {u"apiKeyPrefix"_s, u""_s},
        {u"website"_s, u"https://example.org"_s},
        {u"apiKeyUrl"_s, u""_s},
        {u"docsUrl"_s, u"https://example.org/docs"_s},
        {u"status"_s, u"active"_s},
        {u"accentColor"_s, u"#112233"_s},
        {u"sortOrder"_s, 1},
        {u"description"_s, localized(u"Yerel"_s, u"Local"_s)},
    };
}

inline QJsonObject capabilitiesJson(bool toolCalling = false, bool vision = false)
{
    QJsonObject c;
    for (const char* key :
         {"toolCalling", "parallelToolCalling", "vision", "reasoning", "structuredOutputs",
          "jsonMode", "streaming", "systemPrompt", "promptCaching", "webSearch", "computerUse",
          "codeExecution", "pdfInput", "audioInput", "audioOutput"})
        c.insert(QString::fromLatin1(key), false);
    c.insert(u"toolCalling"_s, toolCalling);
    c.insert(u"vision"_s, vision);
    return c;
}

// A model entry with every required key (no optional one).
inline QJsonObject modelJson(const QString& id = u"m1"_s)
{
    return {
        {u"id"_s, id},
        {u"providerId"_s, u"ollama"_s},
        {u"apiModelId"_s, id},
        {u"aliases"_s, QJsonArray()},
        {u"displayName"_s, u"Model "_s + id},
        {u"family"_s, u"f"_s},
        {u"vendor"_s, u"v"_s},
        {u"tier"_s, u"small"_s},
        {u"deployment"_s, u"cloud"_s},
        {u"status"_s, u"active"_s},
        {u"contextWindow"_s, 8192},
        {u"maxOutputTokens"_s, 4096},
        {u"defaultMaxOutputTokens"_s, 1024},
        {u"defaultTemperature"_s, 0.7},
        {u"supportsTemperature"_s, true},
        {u"usesMaxCompletionTokens"_s, false},
        {u"modalities"_s,
         QJsonObject{{u"input"_s, QJsonArray{u"text"_s}}, {u"output"_s, QJsonArray{u"text"_s}}}},
        {u"capabilities"_s, capabilitiesJson()},
        {u"reasoningEffortLevels"_s, QJsonArray()},
        {u"recommendedFor"_s, QJsonArray{u"chat"_s}},
        {u"tags"_s, QJsonArray()},
        {u"sortOrder"_s, 1},
        {u"summary"_s, localized(u"Özet"_s, u"Summary"_s)},
        {u"strengths"_s, localizedList({u"Hızlı"_s}, {u"Fast"_s})},
        {u"limitations"_s, localizedList({}, {})},
    };
}

inline QJsonObject documentJson(const QJsonArray& models = QJsonArray{modelJson()},
                                const QJsonArray& providers = QJsonArray{providerJson()},
                                const QString& catalogVersion = u"v1"_s, qint64 ttlSeconds = 21600)
{
    return {
        {u"schemaVersion"_s, 1},
        {u"catalogVersion"_s, catalogVersion},
        {u"updatedAt"_s, u"2026-01-01T00:00:00Z"_s},
        {u"ttlSeconds"_s, ttlSeconds},
        {u"source"_s, u"test"_s},
        {u"providers"_s, providers},
        {u"models"_s, models},
    };
}

} // namespace ai_test

/*
 * Checks the provider routes and the configuration value built from them: names and defaults come
 * from a table, given values override the defaults, and JSON has to round-trip or be refused. A
 * configuration fills in what the caller leaves out while it is being built, so the gateway
 * route's endpoint depends on the environment at that moment. The tests that resolve defaults or
 * names hold a sandbox for their whole body; the JSON test passes each value itself and needs
 * none.
 */
#include "Cloud/VexaAIProvider.h"
#include "Cloud/VexaCreditsAccountManager.h"
#include "CreditsTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(AIProvider, DefaultsOfEachRoute)
{
    credits_test::Sandbox sandbox;
    // Comparing lists fixes the order as well, so reordering the cases fails here just as adding
    // one does.
    EXPECT_EQ(allCases<VexaAIProvider>(),
              (QList<VexaAIProvider>{VexaAIProvider::ollamaLocal, VexaAIProvider::openAI,
                                     VexaAIProvider::corvantOnCredits}));
    struct Case {
        VexaAIProvider provider;
        QString raw, en, tr, endpoint, model;
    } cases[] = {
        {VexaAIProvider::ollamaLocal, u"ollamaLocal"_s, u"Local Ollama (100% Offline)"_s,
         u"Yerel Ollama (%100 Çevrimdışı)"_s, u"http://127.0.0.1:11434/api/chat"_s, u"llama3.2"_s},
        {VexaAIProvider::openAI, u"openAI"_s, u"OpenAI-Compatible (BYO Key)"_s,
         u"OpenAI Uyumlu (Kendi Anahtarın)"_s, u"https://api.openai.com/v1/chat/completions"_s,
         u"gpt-4o-mini"_s},
        {VexaAIProvider::corvantOnCredits, u"corvantOnCredits"_s,
         u"CorvantOn Credits (account.corvanton.com)"_s,
         u"CorvantOn Kredisi (account.corvanton.com)"_s,
         u"https://gateway.corvanton.com/v1/ai/chat/completions"_s, u"corvanton-auto"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rawValue(c.provider), c.raw);
        EXPECT_EQ(fromRawValue<VexaAIProvider>(c.raw), c.provider);
        EXPECT_EQ(displayName(c.provider, VexaLanguage::en), c.en);
        EXPECT_EQ(displayName(c.provider, VexaLanguage::tr), c.tr);
        EXPECT_EQ(displayName(c.provider), c.en); // the sandbox speaks English
        EXPECT_EQ(defaultEndpoint(c.provider), c.endpoint);
        EXPECT_EQ(defaultModel(c.provider), c.model);
        const VexaAIConfig config(c.provider);
        EXPECT_EQ(config.endpointURL, c.endpoint);
        EXPECT_EQ(config.model, c.model);
    }
    // Raw values have to match exactly: a shortened name and one that differs only in case both
    // give no value.
    EXPECT_FALSE(fromRawValue<VexaAIProvider>(u"ollama"_s));
    EXPECT_FALSE(fromRawValue<VexaAIProvider>(u"OpenAI"_s));
}

TEST(AIProvider, GivenValuesAreKeptAsTheyAre)
{
    credits_test::Sandbox sandbox;
    // Empty and blank strings count as given. Only std::nullopt or an omitted argument brings in
    // the default of the route.
    const VexaAIConfig blank(VexaAIProvider::openAI, u""_s, u"  "_s);
    EXPECT_EQ(blank.endpointURL, u""_s);
    EXPECT_EQ(blank.model, u"  "_s);
    const VexaAIConfig modelOnly(VexaAIProvider::ollamaLocal, std::nullopt, u"qwen"_s);
    EXPECT_EQ(modelOnly.endpointURL, u"http://127.0.0.1:11434/api/chat"_s);
    EXPECT_EQ(modelOnly.model, u"qwen"_s);
}

TEST(AIProvider, TheGatewayEndpointFollowsTheGatewayAddress)
{
    credits_test::Sandbox sandbox;
    const VexaAIConfig before(VexaAIProvider::corvantOnCredits);
    {
        // The outer blanks and the closing slash are dropped before the path is appended; a kept
        // slash would double the one before v1.
        vexa::test::ScopedEnv api("CORVANTON_API_URL", QByteArray("  https://gw.example.test/  "));
        EXPECT_EQ(defaultEndpoint(VexaAIProvider::corvantOnCredits),
                  u"https://gw.example.test/v1/ai/chat/completions"_s);
        EXPECT_EQ(VexaAIConfig(VexaAIProvider::corvantOnCredits).endpointURL,
                  u"https://gw.example.test/v1/ai/chat/completions"_s);
        // A configuration keeps the address it was built with.
        EXPECT_EQ(before.endpointURL, u"https://gateway.corvanton.com/v1/ai/chat/completions"_s);
    }
    // With the override gone the default is worked out anew, so it is not remembered from an
    // earlier call.
    EXPECT_EQ(defaultEndpoint(VexaAIProvider::corvantOnCredits),
              u"https://gateway.corvanton.com/v1/ai/chat/completions"_s);
}

TEST(AIProvider, ConfigurationJson)
{
    const VexaAIConfig config(VexaAIProvider::openAI, u"https://h/v1/chat/completions"_s, u"m"_s);
    const QJsonObject json = config.toJson();
    EXPECT_EQ(json, QJsonObject({{u"provider"_s, u"openAI"_s},
                                 {u"endpointURL"_s, u"https://h/v1/chat/completions"_s},
                                 {u"model"_s, u"m"_s}}));
    EXPECT_EQ(VexaAIConfig::fromJson(json), config);

    // Both helpers copy the valid object and change one key, so a refusal can only come from that
    // key.
    const auto without = [&json](const QString& key) {
        QJsonObject copy = json;
        copy.remove(key);
        return copy;
    };
    const auto with = [&json](const QString& key, const QJsonValue& value) {
        QJsonObject copy = json;
        copy.insert(key, value);
        return copy;
    };
    // A missing key, an unknown provider, a null model or a numeric endpoint fails the whole
    // parse; no default steps in.
    for (const QJsonObject& bad :
         {without(u"model"_s), without(u"provider"_s), without(u"endpointURL"_s),
          with(u"provider"_s, u"ollama"_s), with(u"provider"_s, u"OpenAI"_s),
          with(u"model"_s, QJsonValue()), with(u"endpointURL"_s, 5)})
        EXPECT_FALSE(VexaAIConfig::fromJson(bad)) << QJsonDocument(bad).toJson().constData();
    // Equality is case-sensitive for the model.
    EXPECT_NE(config,
              VexaAIConfig(VexaAIProvider::openAI, u"https://h/v1/chat/completions"_s, u"M"_s));
}

#include "CreditsViewsTestSupport.h"

#include "../Cloud/AITestSupport.h"
#include "Cloud/VexaAIModelCatalogStore.h"
#include "UI/VexaAIUnifiedSettingsUIState.h"

#include <QJsonDocument>

using namespace ui_test;
using namespace Qt::StringLiterals;

namespace {

QByteArray catalogJson()
{
    QJsonObject mini = ai_test::modelJson(u"openai/gpt-5-mini"_s);
    mini.insert(u"providerId"_s, u"openai"_s);
    mini.insert(u"apiModelId"_s, u"gpt-5-mini"_s);
    mini.insert(u"displayName"_s, u"GPT-5 mini"_s);
    QJsonObject openai = ai_test::providerJson(u"openai"_s);
    openai.insert(u"deployment"_s, u"cloud"_s);
    openai.insert(u"apiFormat"_s, u"openai-compatible"_s);
    openai.insert(u"defaultBaseUrl"_s, u"https://api.example/v1/"_s);
    openai.insert(u"chatPath"_s, u"/chat/completions"_s);
    return ai_test::compact(
        ai_test::documentJson(QJsonArray{mini}, QJsonArray{ai_test::providerJson(), openai}));
}

// The first item below `item` (in the item tree, which holds the delegates of repeaters) named
// `name`.
QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

class AISettingsCardTest : public CreditsViewTest {
protected:
    void SetUp() override
    {
        CreditsViewTest::SetUp();
        gateway.setReply("GET", "/catalog.json", credits_test::json(200, catalogJson()));
        const QString closed = u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort());
        catalog = std::make_unique<VexaAIModelCatalogStore>(
            std::make_shared<VexaAIModelRegistry>(cache.path(), gateway.baseUrl() + u"/catalog.json"_s),
            VexaAILocalModelServers{closed, closed + u"/v1"_s});
        // Names that the card's own properties do not shadow.
        engine.rootContext()->setContextProperty(u"testCatalog"_s, catalog.get());
        engine.rootContext()->setContextProperty(u"testCredits"_s, store.get());
    }
    void TearDown() override
    {
        CreditsViewTest::TearDown();
        catalog.reset();
    }

    vexa::test::ScopedEnv catalogVariable{"CORVANTON_AI_MODELS_URL", std::nullopt};
    QTemporaryDir cache;
    std::unique_ptr<VexaAIModelCatalogStore> catalog;
};

} // namespace

TEST_F(AISettingsCardTest, SignInPickAModelAndSaveACap)
{
    vexa::test::QtMessageCatcher messages;
    ASSERT_TRUE(show(R"(
        import QtQuick
        import VexaKit.Design
        import VexaKit.UI
        AISettingsCard {
            width: 560
            creditsStore: testCredits
            catalogStore: testCatalog
            language: "en"
            config: ({ provider: "openAI", endpointURL: "https://old.example/v1/chat", model: "" })
        }
    )",
                     QSize(600, 900)));
    auto* card = find<VexaAIUnifiedSettingsUIState>(QString());
    ASSERT_NE(card, nullptr);
    // Coming on screen syncs the catalog (after the account check).
    const bool synced =
        waitFor([this] { return catalog->document().model(u"gpt-5-mini"_s).has_value(); });
    QStringList paths;
    for (const auto& r : gateway.requests())
        paths.append(QString::fromLatin1(r.method + " " + r.path));
    ASSERT_TRUE(synced) << paths.join(", ").toStdString() << " / "
                        << catalog->document().catalogVersion.toStdString();
    EXPECT_TRUE(shown("notConnected"));
    EXPECT_EQ(textOf("activeName"), "Active: CorvantOn Auto");

    // Sign in with a pasted connection code.
    serveAccount(signedInProfile);
    auto* auth = find<VexaCreditsAuthUIState>(QString());
    ASSERT_NE(auth, nullptr);
    auth->setManualTokenInput(u"cvt_card"_s);
    auth->saveManualToken();
    ASSERT_TRUE(waitFor([this] { return shown("cardBalance"); }));
    EXPECT_EQ(textOf("cardBalance"), "12.5 cr");
    EXPECT_FALSE(shown("notConnected"));

    // Pick the everyday model: the host gets a whole new configuration.
    QVariantMap chosen;
    QObject::connect(card, &VexaAIUnifiedSettingsUIState::configChosen,
                     [&chosen](const QVariantMap& config) { chosen = config; });
    auto* tile = findItem(qobject_cast<QQuickItem*>(object.get()), u"pick-openai/gpt-5-mini"_s);
    ASSERT_NE(tile, nullptr);
    QMetaObject::invokeMethod(tile, "clicked");
    EXPECT_EQ(chosen.value("provider").toString(), "openAI");
    EXPECT_EQ(chosen.value("endpointURL").toString(), "https://api.example/v1/chat/completions");
    EXPECT_EQ(chosen.value("model").toString(), "gpt-5-mini");
    ASSERT_TRUE(waitFor([this] { return textOf("activeName") == "Active: GPT-5 mini"; }));

    // Save a daily cap through the card's editor.
    gateway.setReply("PUT", "/v1/app-budgets",
                     credits_test::json(200, R"({"app":"VexaDisk","daily_limit_credits":3})"));
    card->setShowBudgetEditor(true);
    QCoreApplication::processEvents();
    auto* editor = find<VexaBudgetEditorUIState>(QString());
    ASSERT_NE(editor, nullptr);
    editor->toggleExpanded();
    editor->setDailyLimitText(u"3"_s);
    editor->saveCaps();
    ASSERT_TRUE(waitFor([editor] { return editor->message() == "App limits updated."; }));
    QJsonObject sent;
    for (const auto& r : gateway.requests())
        if (r.method == "PUT")
            sent = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(sent.value("daily_limit_credits").toDouble(), 3);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

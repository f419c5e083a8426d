#include "CreditsViewsTestSupport.h"
#include "VexaTestQuickItems.h"

#include "../Cloud/AITestSupport.h"
#include "Cloud/VexaAIModelCatalogStore.h"
#include "UI/VexaAIUnifiedSettingsUIState.h"
#include "UI/VexaAdvancedSettings.h"

#include <QStyleHints>
#include <QTest>

using namespace ui_test;
using namespace Qt::StringLiterals;
using namespace VexaAdvancedSettings;

// --- Rules ---------------------------------------------------------------------------------

TEST(AdvancedSettingsRules, CatalogStatusLine)
{
    struct Case {
        QString version;
        qint64 rows;
        qint64 local;
        VexaLanguage language;
        QString expected;
    } cases[] = {
        {u"2026.05.1"_s, 42, 3, VexaLanguage::en, u"2026.05.1 · 42 models · 3 local installed"_s},
        {u"2026.05.1"_s, 42, 3, VexaLanguage::tr, u"2026.05.1 · 42 model · 3 yerel yüklü"_s},
        // No local server found; one row keeps the English plural.
        {u"v"_s, 1, 0, VexaLanguage::en, u"v · 1 models · 0 local installed"_s},
        {u"v"_s, 1, 0, VexaLanguage::tr, u"v · 1 model · 0 yerel yüklü"_s},
        // An empty version leaves the separator first.
        {QString(), 3, 0, VexaLanguage::en, u" · 3 models · 0 local installed"_s},
        // Plain digits, never grouped (the suite runs in Turkish, which groups with ".").
        {u"v"_s, 12345, 1000, VexaLanguage::tr, u"v · 12345 model · 1000 yerel yüklü"_s},
        // Other languages show English.
        {u"v"_s, 2, 1, VexaLanguage::de, u"v · 2 models · 1 local installed"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(catalogStatusLine(c.version, c.rows, c.local, c.language), c.expected)
            << c.expected.toStdString();
}

TEST(AdvancedSettingsRules, SyncButton)
{
    struct Case {
        bool syncing;
        VexaLanguage language;
        bool enabled;
        bool spinner;
        QString symbol;
        QString label;
    } cases[] = {
        {false, VexaLanguage::en, true, false, u"arrow.triangle.2.circlepath"_s, u"Update Model List"_s},
        {true, VexaLanguage::en, false, true, QString(), u"Update Model List"_s},
        {false, VexaLanguage::tr, true, false, u"arrow.triangle.2.circlepath"_s,
         u"Model Listesini Güncelle"_s},
        {true, VexaLanguage::tr, false, true, QString(), u"Model Listesini Güncelle"_s},
    };
    for (const Case& c : cases) {
        const SyncButton b = syncButton(c.syncing, c.language);
        EXPECT_EQ(b.enabled, c.enabled) << c.syncing;
        EXPECT_EQ(b.showsSpinner, c.spinner) << c.syncing;
        EXPECT_EQ(b.symbol, c.symbol) << c.syncing;
        EXPECT_EQ(b.label, c.label) << c.syncing;
    }
}

TEST(AdvancedSettingsRules, SyncFailureText)
{
    using Kind = VexaAICatalogSyncFailure::Kind;
    struct Case {
        VexaAICatalogSyncFailure failure;
        VexaLanguage language;
        QString expected;
    } cases[] = {
        {{Kind::httpStatus, 503}, VexaLanguage::en,
         u"Couldn't update the model list: the catalog server answered with HTTP 503. The current "
         "list stays in use."_s},
        {{Kind::httpStatus, 503}, VexaLanguage::tr,
         u"Model listesi güncellenemedi: katalog sunucusu HTTP 503 yanıtı verdi. Mevcut liste "
         "kullanılmaya devam ediyor."_s},
        {{Kind::network, 0, u"Connection refused"_s}, VexaLanguage::en,
         u"Couldn't update the model list: the catalog server could not be reached (Connection "
         "refused). The current list stays in use."_s},
        {{Kind::network, 0, u"  "_s}, VexaLanguage::tr,
         u"Model listesi güncellenemedi: katalog sunucusuna ulaşılamadı. Mevcut liste "
         "kullanılmaya devam ediyor."_s},
        // A time-out says so, whatever the network layer's text.
        {{Kind::network, 0, u"Operation canceled"_s, true}, VexaLanguage::en,
         u"Couldn't update the model list: the catalog server did not answer in time. The "
         "current list stays in use."_s},
        {{Kind::unreadableDocument}, VexaLanguage::en,
         u"Couldn't update the model list: the catalog server sent no usable catalog. The "
         "current list stays in use."_s},
        {{Kind::invalidAddress}, VexaLanguage::tr,
         u"Model listesi güncellenemedi: katalog adresi bir web adresi değil. Mevcut liste "
         "kullanılmaya devam ediyor."_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syncFailureText(c.failure, c.language), c.expected) << c.expected.toStdString();
}

TEST(AdvancedSettingsRules, EndpointCheck)
{
    using P = EndpointProblem;
    const auto ollama = VexaAIProvider::ollamaLocal;
    const auto own = VexaAIProvider::openAI;
    const auto credits = VexaAIProvider::corvantOnCredits;
    struct Case {
        QString text;
        VexaAIProvider provider;
        P expected;
    } cases[] = {
        {u"https://api.example/v1/chat/completions"_s, own, P::none},
        {u"https://gateway.example/v1/ai/chat/completions"_s, credits, P::none},
        {u"HTTPS://API.Example/v1"_s, own, P::none},
        {u"http://127.0.0.1:11434/api/chat"_s, ollama, P::none},
        // Nothing typed, or only blanks.
        {QString(), own, P::empty},
        {u"   "_s, ollama, P::empty},
        // Blanks around an address are not part of it.
        {u" https://api.example/v1"_s, own, P::surroundingSpace},
        {u"https://api.example/v1\n"_s, own, P::surroundingSpace},
        // Not an absolute web address with a host.
        {u"api.example/v1/chat"_s, own, P::notWebAddress},
        {u"https://"_s, own, P::notWebAddress},
        {u"http:///api/chat"_s, ollama, P::notWebAddress},
        {u"https://api example/v1"_s, own, P::notWebAddress},
        {u"file:///etc/passwd"_s, ollama, P::notWebAddress},
        {u"ftp://files.example/x"_s, ollama, P::notWebAddress},
        {u"qrc:/chat"_s, ollama, P::notWebAddress},
        // Plain http: no credential travels to Ollama, so any host will do...
        {u"http://192.168.1.20:11434/api/chat"_s, ollama, P::none},
        // ...but a key or the account token only to this machine's loopback.
        {u"http://192.168.1.20:1234/v1/chat/completions"_s, own, P::unencryptedCredential},
        {u"http://gateway.example/v1/ai/chat/completions"_s, credits, P::unencryptedCredential},
        {u"http://127.0.0.1:1234/v1/chat/completions"_s, own, P::none},
        {u"http://localhost:8080/v1/ai/chat/completions"_s, credits, P::none},
        {u"http://[::1]:1234/v1/chat/completions"_s, own, P::none},
        {u"http://127.0.0.1.attacker.example/v1"_s, own, P::unencryptedCredential},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkEndpoint(c.text, c.provider), c.expected)
            << c.text.toStdString() << " / " << rawValue(c.provider).toStdString();

    // Every problem says something in both languages; none says nothing.
    EXPECT_TRUE(endpointProblemText(P::none, VexaLanguage::en).isEmpty());
    for (P p : {P::empty, P::surroundingSpace, P::notWebAddress, P::unencryptedCredential}) {
        const QString en = endpointProblemText(p, VexaLanguage::en);
        const QString tr = endpointProblemText(p, VexaLanguage::tr);
        EXPECT_FALSE(en.isEmpty());
        EXPECT_FALSE(tr.isEmpty());
        EXPECT_NE(en, tr);
    }
}

TEST(AdvancedSettingsRules, EditsReplaceOneFieldOfTheWholeConfiguration)
{
    const VexaAIConfig current(VexaAIProvider::openAI, u"https://old.example/v1/chat"_s,
                               u"gpt-4o-mini"_s);

    // The endpoint as typed; provider and model stay.
    EXPECT_EQ(withEndpoint(current, u"https://new.example/v1/chat"_s),
              VexaAIConfig(VexaAIProvider::openAI, u"https://new.example/v1/chat"_s,
                           u"gpt-4o-mini"_s));
    // Nothing to write: unchanged, or not usable.
    EXPECT_EQ(withEndpoint(current, current.endpointURL), std::nullopt);
    EXPECT_EQ(withEndpoint(current, u"http://new.example/v1/chat"_s), std::nullopt);
    EXPECT_EQ(withEndpoint(current, QString()), std::nullopt);

    // The model takes any text as it is, an empty one too.
    EXPECT_EQ(withModel(current, u" llama3.1:8b "_s),
              VexaAIConfig(VexaAIProvider::openAI, current.endpointURL, u" llama3.1:8b "_s));
    EXPECT_EQ(withModel(current, QString()),
              VexaAIConfig(VexaAIProvider::openAI, current.endpointURL, QString()));
    EXPECT_EQ(withModel(current, current.model), std::nullopt);
}

// --- The section in the card ---------------------------------------------------------------

namespace {

const QByteArray kCatalogPath = "/catalog.json";

// One cloud model; the local Ollama server adds one the catalog does not know.
QByteArray catalogJson(const QString& version)
{
    QJsonObject mini = ai_test::modelJson(u"openai/gpt-5-mini"_s);
    mini.insert(u"providerId"_s, u"openai"_s);
    mini.insert(u"apiModelId"_s, u"gpt-5-mini"_s);
    mini.insert(u"displayName"_s, u"GPT-5 mini"_s);
    mini.insert(u"deployment"_s, u"cloud"_s);
    return ai_test::compact(ai_test::documentJson(QJsonArray{mini}, QJsonArray{}, version));
}

using vexa::test::findItem;

// The card in a host that keeps the configuration the card hands it and counts the hand-overs.
const QByteArray kHostScene = R"(
    import QtQuick
    import VexaKit.Design
    import VexaKit.UI
    Item {
        id: host
        property var hostConfig: ({ provider: "openAI",
                                    endpointURL: "https://old.example/v1/chat",
                                    model: "gpt-4o-mini" })
        property int handedOver: 0
        width: 560
        height: 1400
        AISettingsCard {
            objectName: "card"
            width: 560
            creditsStore: testCredits
            catalogStore: testCatalog
            language: "en"
            config: host.hostConfig
            onConfigChosen: c => { host.hostConfig = c; host.handedOver += 1 }
        }
    }
)";

class AdvancedSettingsSectionTest : public CreditsViewTest {
protected:
    void SetUp() override
    {
        CreditsViewTest::SetUp();
        gateway.setReply("GET", kCatalogPath, credits_test::json(200, catalogJson(u"v-1"_s)));
        // The gateway plays the local Ollama server as well.
        gateway.setReply("GET", "/api/tags",
                         credits_test::json(200, R"({"models":[{"name":"qwen-test:7b","size":42}]})"));
        const QString closed = u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort());
        catalog = std::make_unique<VexaAIModelCatalogStore>(
            std::make_shared<VexaAIModelRegistry>(cache.path(),
                                                  gateway.baseUrl() + QString::fromLatin1(kCatalogPath)),
            VexaAILocalModelServers{gateway.baseUrl(), closed + u"/v1"_s});
        engine.rootContext()->setContextProperty(u"testCatalog"_s, catalog.get());
        engine.rootContext()->setContextProperty(u"testCredits"_s, store.get());
    }
    void TearDown() override
    {
        CreditsViewTest::TearDown();
        catalog.reset();
    }

    // Shows the host and waits for the card's own sync on appearance to end.
    void showCard()
    {
        ASSERT_TRUE(show(kHostScene, QSize(560, 1400)));
        window->requestActivate();
        card = find<VexaAIUnifiedSettingsUIState>(QString());
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(waitFor([this] {
            return requestsTo(kCatalogPath) == 1 && !catalog->isSyncing() &&
                   catalog->discoveredLocalModels().size() == 1;
        }));
    }
    // An item of the advanced section; its header is "advancedToggle".
    QQuickItem* item(const QString& name) const
    {
        QQuickItem* section = findItem(qobject_cast<QQuickItem*>(object.get()), u"advancedSection"_s);
        if (name == u"advancedSection")
            return section;
        return findItem(section, name == u"advancedToggle" ? u"disclosureHeader"_s : name);
    }
    QString itemText(const QString& name) const
    {
        QQuickItem* i = item(name);
        return i ? i->property("text").toString() : u"<missing "_s + name + u">"_s;
    }
    bool itemShown(const QString& name) const
    {
        QQuickItem* i = item(name);
        return i && i->isVisible();
    }
    // A real click in the middle of the item.
    void click(const QString& name)
    {
        // Lays the window out as its next frame would, as a person sees it before clicking.
        window->grabWindow();
        QQuickItem* i = item(name);
        ASSERT_NE(i, nullptr) << name.toStdString();
        const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        // Far enough apart in (event) time that two clicks never make a double click.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint(),
                          QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QCoreApplication::processEvents();
    }
    void expand()
    {
        click(u"advancedToggle"_s);
        ASSERT_TRUE(card->showAdvancedSettings());
        ASSERT_NE(item(u"catalogStatus"_s), nullptr);
    }
    // Types into a field with the keyboard: everything selected first when `replace`.
    void type(const QString& field, const QString& text, bool replace = true)
    {
        click(field);
        QQuickItem* i = item(field);
        ASSERT_TRUE(i && i->hasActiveFocus()) << field.toStdString();
        if (replace) {
            QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(window.get(), Qt::Key_Backspace);
        }
        for (const char c : text.toLatin1())
            QTest::keyClick(window.get(), c);
        QCoreApplication::processEvents();
    }
    QVariantMap hostConfig() const { return object->property("hostConfig").toMap(); }
    int handedOver() const { return object->property("handedOver").toInt(); }

    vexa::test::ScopedEnv catalogVariable{"CORVANTON_AI_MODELS_URL", std::nullopt};
    QTemporaryDir cache;
    std::unique_ptr<VexaAIModelCatalogStore> catalog;
    VexaAIUnifiedSettingsUIState* card = nullptr;
};

} // namespace

TEST_F(AdvancedSettingsSectionTest, CollapsedUntilOpenedAndBuiltOnlyWhileOpen)
{
    vexa::test::QtMessageCatcher messages;
    showCard();
    EXPECT_TRUE(itemShown(u"advancedSection"_s));
    EXPECT_EQ(itemText(u"advancedToggle"_s),
              "Advanced settings (Catalog sync & manual endpoint)");
    EXPECT_FALSE(card->showAdvancedSettings());
    EXPECT_EQ(item(u"catalogStatus"_s), nullptr);
    EXPECT_EQ(item(u"endpointField"_s), nullptr);

    expand();
    // 3 managed rows, the cloud model and the local one.
    EXPECT_EQ(itemText(u"catalogStatus"_s), "v-1 · 5 models · 1 local installed");
    EXPECT_EQ(itemText(u"endpointField"_s), "https://old.example/v1/chat");
    EXPECT_EQ(itemText(u"modelField"_s), "gpt-4o-mini");
    EXPECT_FALSE(itemShown(u"syncFailure"_s));
    EXPECT_FALSE(itemShown(u"endpointProblem"_s));

    // Closed again, the content is gone; the flag survives redraws of the card.
    click(u"advancedToggle"_s);
    EXPECT_FALSE(card->showAdvancedSettings());
    EXPECT_EQ(item(u"catalogStatus"_s), nullptr);

    // In Turkish.
    card->setLanguageOverrideCode(u"tr"_s);
    card->setShowAdvancedSettings(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(itemText(u"advancedToggle"_s),
              "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)");
    EXPECT_EQ(itemText(u"catalogStatus"_s), "v-1 · 5 model · 1 yerel yüklü");
    EXPECT_EQ(itemText(u"updateModelList"_s), "Model Listesini Güncelle");
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST_F(AdvancedSettingsSectionTest, UpdateModelListSyncsAgainstTheCatalogServer)
{
    vexa::test::QtMessageCatcher messages;
    showCard();
    expand();
    EXPECT_TRUE(item(u"updateModelList"_s)->isEnabled());
    EXPECT_TRUE(itemShown(u"syncSymbol"_s));
    EXPECT_FALSE(itemShown(u"syncSpinner"_s));

    // A failing catalog server: the old list stays, the section says why.
    gateway.enqueue("GET", kCatalogPath, credits_test::json(503, "{}"));
    click(u"updateModelList"_s);
    ASSERT_TRUE(waitFor([this] { return requestsTo(kCatalogPath) == 2 && !catalog->isSyncing(); }));
    ASSERT_TRUE(waitFor([this] { return itemShown(u"syncFailure"_s); }));
    EXPECT_EQ(itemText(u"syncFailureText"_s),
              "Couldn't update the model list: the catalog server answered with HTTP 503. The "
              "current list stays in use.");
    EXPECT_EQ(itemText(u"catalogStatus"_s), "v-1 · 5 models · 1 local installed");

    // A slow answer with a new catalog: pressed twice while it runs, asked once.
    vexa::test::HttpReply slow = credits_test::json(200, catalogJson(u"v-2"_s));
    slow.delayMs = 800;
    gateway.enqueue("GET", kCatalogPath, slow);
    gateway.setReply("GET", "/api/tags", credits_test::json(200, R"({"models":[]})"));
    click(u"updateModelList"_s);
    ASSERT_TRUE(catalog->isSyncing());
    EXPECT_FALSE(item(u"updateModelList"_s)->isEnabled());
    EXPECT_TRUE(itemShown(u"syncSpinner"_s));
    EXPECT_FALSE(itemShown(u"syncSymbol"_s));
    click(u"updateModelList"_s);
    ASSERT_TRUE(waitFor([this] { return !catalog->isSyncing(); }));
    EXPECT_EQ(requestsTo(kCatalogPath), 3);
    // The section follows the store: new figures, no failure, the button back.
    EXPECT_EQ(itemText(u"catalogStatus"_s), "v-2 · 4 models · 0 local installed");
    EXPECT_FALSE(itemShown(u"syncFailure"_s));
    EXPECT_TRUE(item(u"updateModelList"_s)->isEnabled());
    EXPECT_TRUE(itemShown(u"syncSymbol"_s));
    EXPECT_FALSE(itemShown(u"syncSpinner"_s));
    // Each press looked for local model servers again.
    EXPECT_EQ(requestsTo("/api/tags"), 3);
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST_F(AdvancedSettingsSectionTest, TypedEndpointAndModelGoToTheHost)
{
    vexa::test::QtMessageCatcher messages;
    showCard();
    expand();
    EXPECT_EQ(item(u"endpointField"_s)->property("placeholderText").toString(),
              "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(item(u"modelField"_s)->property("placeholderText").toString(), "gpt-4o-mini");

    // Plain http to another machine would carry the key in the clear: never handed over.
    type(u"endpointField"_s, u"http://api.example/v1/chat"_s);
    EXPECT_EQ(handedOver(), 0);
    EXPECT_EQ(hostConfig().value("endpointURL"), "https://old.example/v1/chat");
    EXPECT_EQ(itemText(u"endpointField"_s), "http://api.example/v1/chat");
    EXPECT_TRUE(itemShown(u"endpointProblem"_s));
    EXPECT_TRUE(itemText(u"endpointProblem"_s).startsWith("Use https:// here"));

    // Typed again over https: every usable state reaches the host while it is typed, ending
    // with the whole address; provider and model stay.
    type(u"endpointField"_s, u"https://api.example/v1/chat"_s);
    EXPECT_GT(handedOver(), 1);
    EXPECT_EQ(hostConfig(), (QVariantMap{{"provider", "openAI"},
                                         {"endpointURL", "https://api.example/v1/chat"},
                                         {"model", "gpt-4o-mini"}}));
    EXPECT_EQ(card->config().endpointURL, "https://api.example/v1/chat");
    EXPECT_FALSE(itemShown(u"endpointProblem"_s));

    // Clearing the endpoint keeps the last good one and says so; the placeholder shows.
    const int before = handedOver();
    type(u"endpointField"_s, QString());
    EXPECT_EQ(handedOver(), before);
    EXPECT_EQ(itemText(u"endpointField"_s), "");
    EXPECT_TRUE(itemText(u"endpointProblem"_s).startsWith("Enter the endpoint's full address"));

    // The model as typed, blanks and all; an empty one too.
    type(u"modelField"_s, u" llama3.1:8b "_s);
    EXPECT_EQ(hostConfig().value("model"), " llama3.1:8b ");
    EXPECT_EQ(hostConfig().value("endpointURL"), "https://api.example/v1/chat");
    type(u"modelField"_s, QString());
    EXPECT_EQ(hostConfig().value("model"), "");
    EXPECT_EQ(hostConfig().value("provider"), "openAI");
    // ...which leaves the unfinished endpoint as it was.
    EXPECT_EQ(itemText(u"endpointField"_s), "");
    EXPECT_TRUE(itemShown(u"endpointProblem"_s));

    // Another part of the card switches the provider: placeholders follow, and the fields show
    // the configuration again.
    card->chooseConfig(VexaAIConfig(VexaAIProvider::ollamaLocal, u"http://127.0.0.1:11434/api/chat"_s,
                                    QString()));
    QCoreApplication::processEvents();
    EXPECT_EQ(item(u"endpointField"_s)->property("placeholderText").toString(),
              "http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(item(u"modelField"_s)->property("placeholderText").toString(), "llama3.2");
    EXPECT_EQ(itemText(u"endpointField"_s), "http://127.0.0.1:11434/api/chat");
    EXPECT_FALSE(itemShown(u"endpointProblem"_s));
    card->chooseConfig(VexaAIConfig(VexaAIProvider::corvantOnCredits, QString(), QString()));
    QCoreApplication::processEvents();
    EXPECT_EQ(item(u"modelField"_s)->property("placeholderText").toString(), "corvanton-auto");

    // A local Ollama server on another machine speaks plain http and gets no key.
    card->chooseConfig(VexaAIConfig(VexaAIProvider::ollamaLocal, u"http://127.0.0.1:11434/api/chat"_s,
                                    u"llama3.2"_s));
    type(u"endpointField"_s, u"http://192.168.1.20:11434/api/chat"_s);
    EXPECT_EQ(hostConfig().value("endpointURL"), "http://192.168.1.20:11434/api/chat");
    EXPECT_EQ(hostConfig().value("provider"), "ollamaLocal");
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

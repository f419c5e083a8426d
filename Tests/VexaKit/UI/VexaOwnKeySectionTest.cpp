/*
 * Tests the section for using one's own API key at three levels: the rule functions, the state
 * object behind the card, and the QML card itself, driven by mouse and key events. The fixtures
 * build on each other, with OwnKeyStateTest supplying the stores and a local test server and
 * OwnKeyViewTest showing the card on top of them. A chosen route becomes a default configuration,
 * goes out through configChosen and comes back as the card's config. A typed key goes from the
 * field to the state, leaves trimmed through the save signal, and is then wiped from both.
 */
#include "CreditsViewsTestSupport.h"
#include "VexaTestQuickItems.h"

#include "../Cloud/AITestSupport.h"
#include "Cloud/VexaAIModelCatalogStore.h"
#include "Cloud/VexaCreditsAccountManager.h"
#include "UI/VexaAIUnifiedSettingsUIState.h"
#include "UI/VexaOwnKeySection.h"
#include "VexaTestHttpServer.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

using namespace ui_test;
using namespace Qt::StringLiterals;
using namespace VexaOwnKeySection;
using vexa::test::HttpReply;
using vexa::test::TestHttpServer;

namespace {

// Shared by the rule, text and card tests, which must all see the same wording.
const QString keyringPlaceholder = u"Saved in the keyring — enter a new key to replace…"_s;

TEST(OwnKeySectionRules, KeyToSaveIsTrimmedAndNeverBlank)
{
    struct Case {
        QString input;
        std::optional<QString> key;
    };
    const Case cases[] = {
        {u"sk-abc"_s, u"sk-abc"_s},
        {u"  sk-abc \n"_s, u"sk-abc"_s},
        {u"\tsk-abc\r\n"_s, u"sk-abc"_s},
        {u"\u00a0sk-abc\u00a0"_s, u"sk-abc"_s}, // no-break spaces around a pasted key
        {u"sk a b"_s, u"sk a b"_s},              // inner spaces are the key's own
        {QString(), std::nullopt},
        {u"   "_s, std::nullopt},
        {u" \n\t\r "_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(keyToSave(c.input), c.key);
        // The button has to agree with keyToSave. If the two trimmed differently, the button could
        // be enabled for an input that saves nothing.
        EXPECT_EQ(keyEditor(false, false, c.input, VexaLanguage::en).canSave, c.key.has_value());
    }
}

// The saved mark and the placeholder depend on the saved key alone, while the clear button needs
// both a saved key and the host's offer.
TEST(OwnKeySectionRules, KeyEditorFollowsWhatTheHostHoldsAndOffers)
{
    struct Case {
        bool hasSaved;
        bool canClear;
        bool savedMark;
        QString placeholder;
        bool showsClear;
    };
    const Case cases[] = {
        {false, false, false, u"sk-…"_s, false},
        {false, true, false, u"sk-…"_s, false}, // nothing to clear
        {true, false, true, keyringPlaceholder, false},
        {true, true, true, keyringPlaceholder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hasSaved << c.canClear);
        const KeyEditor editor = keyEditor(c.hasSaved, c.canClear, QString(), VexaLanguage::en);
        EXPECT_EQ(editor.showsSavedMark, c.savedMark);
        EXPECT_EQ(editor.placeholder, c.placeholder);
        EXPECT_EQ(editor.showsClear, c.showsClear);
        // The input is empty in every case, so holding a saved key does not by itself enable
        // saving.
        EXPECT_FALSE(editor.canSave);
    }
}

// A route fixes three things at once: the configuration it writes, the block shown under the
// tiles, and the category of the model list. Whether local models were discovered changes the
// category for Ollama, from local to installed, and makes no difference to the openAI route.
TEST(OwnKeySectionRules, ARouteWritesItsDefaultsShowsItsBlockAndFiltersTheModels)
{
    // The address ends in a slash while the expected credits endpoint has a single one before
    // "v1", so the trailing slash has to be dropped before the path is added.
    vexa::test::ScopedEnv gateway("CORVANTON_API_URL", QByteArray("https://gw.example/"));
    struct Case {
        VexaAIProvider provider;
        bool discovered;
        QString endpoint;
        QString model;
        RouteBlock block;
        VexaAIModelFilterCategory category;
    };
    const Case cases[] = {
        {VexaAIProvider::openAI, false, u"https://api.openai.com/v1/chat/completions"_s,
         u"gpt-4o-mini"_s, RouteBlock::keyEditor, VexaAIModelFilterCategory::cloud},
        {VexaAIProvider::openAI, true, u"https://api.openai.com/v1/chat/completions"_s,
         u"gpt-4o-mini"_s, RouteBlock::keyEditor, VexaAIModelFilterCategory::cloud},
        {VexaAIProvider::corvantOnCredits, false, u"https://gw.example/v1/ai/chat/completions"_s,
         u"corvanton-auto"_s, RouteBlock::creditsNote, VexaAIModelFilterCategory::corvantOn},
        {VexaAIProvider::ollamaLocal, false, u"http://127.0.0.1:11434/api/chat"_s,
         u"llama3.2"_s, RouteBlock::nothing, VexaAIModelFilterCategory::local},
        {VexaAIProvider::ollamaLocal, true, u"http://127.0.0.1:11434/api/chat"_s,
         u"llama3.2"_s, RouteBlock::nothing, VexaAIModelFilterCategory::installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.provider).toStdString() + (c.discovered ? " discovered" : ""));
        const VexaAIConfig config = configFor(c.provider);
        EXPECT_EQ(config.provider, c.provider);
        EXPECT_EQ(config.endpointURL, c.endpoint);
        EXPECT_EQ(config.model, c.model);
        EXPECT_EQ(routeBlock(c.provider), c.block);
        EXPECT_EQ(categoryFor(c.provider, c.discovered), c.category);
    }
}

TEST(OwnKeySectionRules, TilesStandInRouteOrderWithTheChosenOneSelected)
{
    // Derived from the default portal address instead of being written out, so the expected
    // subtitle follows that constant.
    const QString site = QUrl(VexaCreditsAccountManager::defaultPortalURL).host();
    // An unparsable address would give an empty host, and an equally empty subtitle would then
    // pass unnoticed.
    ASSERT_FALSE(site.isEmpty());
    // Each provider takes its turn as the current one, so the selected flag is checked both on and
    // off.
    for (VexaAIProvider current : allCases<VexaAIProvider>()) {
        const QList<ProviderTile> tiles = providerTiles(current, VexaLanguage::tr);
        // Checked with ASSERT because the lines below index the list.
        ASSERT_EQ(tiles.size(), 3);
        EXPECT_EQ(tiles[0].provider, VexaAIProvider::corvantOnCredits);
        EXPECT_EQ(tiles[1].provider, VexaAIProvider::openAI);
        EXPECT_EQ(tiles[2].provider, VexaAIProvider::ollamaLocal);
        for (const ProviderTile& tile : tiles)
            EXPECT_EQ(tile.selected, tile.provider == current);
        EXPECT_EQ(tiles[0].subtitle, site); // the same in every language
    }
}

TEST(OwnKeySectionRules, TextsInEnglishAndTurkish)
{
    struct Case {
        const char* what;
        // Holds plain functions and lambdas alike, so each text is fetched anew for each of the
        // two languages.
        std::function<QString(VexaLanguage)> text;
        QString en;
        QString tr;
    };
    // Returns a function that runs later, inside the loop, so the index and the flag are captured
    // by value.
    const auto tile = [](int i, bool title) {
        return [i, title](VexaLanguage l) {
            // Copied, not bound by reference, because the list that at() reads from is a temporary
            // and is gone after this statement.
            const ProviderTile t = providerTiles(VexaAIProvider::openAI, l).at(i);
            return title ? t.title : t.subtitle;
        };
    };
    // The editor texts are requested with a saved key that can be cleared. Without the saved key
    // the placeholder would be "sk-…" and not the keyring text.
    const Case cases[] = {
        {"section", sectionTitle, u"Use my own API key / provider (Optional)"_s,
         u"Kendi API anahtarımı kullanmak istiyorum (İsteğe bağlı)"_s},
        {"intro", introText,
         u"Choose whether to use CorvantOn Credits, your own API key, or local Ollama."_s,
         u"CorvantOn kredisi yerine kendi API anahtarınızı veya yerel Ollama motorunu seçebilirsiniz."_s},
        {"connect", connectVexaMindLabel, u"Connect VexaMind"_s, u"VexaMind Bağla"_s},
        {"credits tile", tile(0, true), u"CorvantOn Credits"_s, u"CorvantOn Kredisi"_s},
        {"key tile", tile(1, true), u"Own API Key"_s, u"Kendi Anahtarım"_s},
        {"key tile subtitle", tile(1, false), u"OpenAI / Compatible"_s, u"OpenAI / Uyumlu"_s},
        {"local tile", tile(2, true), u"Local Ollama"_s, u"Yerel Ollama"_s},
        {"local tile subtitle", tile(2, false), u"Free · Offline"_s, u"Ücretsiz · Çevrimdışı"_s},
        {"editor header", [](VexaLanguage l) { return keyEditor(true, true, {}, l).header; },
         u"API Key (keyring)"_s, u"API Anahtarı (anahtarlık)"_s},
        {"saved mark", [](VexaLanguage l) { return keyEditor(true, true, {}, l).savedMark; },
         u"Saved securely"_s, u"Güvenle kayıtlı"_s},
        {"placeholder", [](VexaLanguage l) { return keyEditor(true, true, {}, l).placeholder; },
         keyringPlaceholder, u"Anahtarlıkta kayıtlı — değiştirmek için yeni anahtar girin…"_s},
        {"save", [](VexaLanguage l) { return keyEditor(true, true, {}, l).saveLabel; },
         u"Save Key"_s, u"Kaydet"_s},
        {"clear", [](VexaLanguage l) { return keyEditor(true, true, {}, l).clearLabel; },
         u"Clear"_s, u"Temizle"_s},
        {"saved", [](VexaLanguage l) { return feedbackText(Feedback::keySaved, l); },
         u"API key saved."_s, u"API anahtarı kaydedildi."_s},
        {"removed", [](VexaLanguage l) { return feedbackText(Feedback::keyRemoved, l); },
         u"API key removed."_s, u"API anahtarı silindi."_s},
        {"note signed in", [](VexaLanguage l) { return creditsNote(true, l).text; },
         u"Connected automatically with your CorvantOn account."_s,
         u"CorvantOn hesabınızla otomatik olarak çalışır."_s},
        {"note signed out", [](VexaLanguage l) { return creditsNote(false, l).text; },
         u"Sign in to CorvantOn above — no separate API key needed."_s,
         u"Yukarıdan CorvantOn hesabınıza giriş yapın — ayrıca API anahtarı gerekmez."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text(VexaLanguage::en), c.en);
        EXPECT_EQ(c.text(VexaLanguage::tr), c.tr);
    }
    // The symbol and colour tell the two sign-in states apart as well, and they are names for the
    // view to resolve, not texts to translate.
    EXPECT_EQ(creditsNote(true, VexaLanguage::en).symbol, "checkmark.seal.fill");
    EXPECT_EQ(creditsNote(true, VexaLanguage::en).color, "success");
    EXPECT_EQ(creditsNote(false, VexaLanguage::en).symbol, "info.circle");
    EXPECT_EQ(creditsNote(false, VexaLanguage::en).color, "accent");
}

// --- The card state -------------------------------------------------------------------------

class OwnKeyStateTest : public CreditsViewTest {
protected:
    // The base class is set up first because store is read further down. The state then starts on
    // the openAI route, in English and with the section open.
    void SetUp() override
    {
        CreditsViewTest::SetUp();
        // The remote catalog and the second local server both point at a closed port, and the
        // cache is a fresh folder. Models can therefore come from the Ollama test server alone,
        // once a test gives it a reply.
        catalog = std::make_unique<VexaAIModelCatalogStore>(
            std::make_shared<VexaAIModelRegistry>(cache.path(), closed + u"/catalog.json"_s),
            VexaAILocalModelServers{ollama.baseUrl(), closed + u"/v1"_s});
        // The stores are passed as raw pointers, and the fixture keeps ownership of the catalog.
        state.setStore(store.get());
        state.setCatalogStore(catalog.get());
        state.setLanguageOverrideCode(u"en"_s);
        // Endpoint and model differ from the route's defaults, so a test can see them being
        // replaced.
        state.setConfig(VexaAIConfig(VexaAIProvider::openAI, u"https://old.example/v1/chat"_s,
                                     u"old-model"_s));
        // The section starts open, since closing it discards a typed key.
        state.setShowOwnKeySection(true);
    }
    void TearDown() override
    {
        CreditsViewTest::TearDown();
        catalog.reset();
    }
    // Reads the message from the same map the view draws, not from a separate accessor.
    QString feedback() const { return state.ownKeySection().value("feedback").toString(); }

    // Keeps a catalog address from the surrounding environment out of the tests, which would
    // otherwise depend on the machine they run on.
    vexa::test::ScopedEnv catalogVariable{"CORVANTON_AI_MODELS_URL", std::nullopt};
    QTemporaryDir cache;
    TestHttpServer ollama;
    // Looked up once for each test, when the fixture is built, so SetUp can use the same address
    // for both unreachable servers.
    const QString closed = u"http://127.0.0.1:"_s + QString::number(ai_test::closedPort());
    std::unique_ptr<VexaAIModelCatalogStore> catalog;
    VexaAIUnifiedSettingsUIState state;
};

// A blank input must neither signal the host nor show a confirmation. A real one is sent trimmed,
// once, and is gone from the state right afterwards.
TEST_F(OwnKeyStateTest, SavingHandsTheTrimmedKeyToTheHostAndKeepsNoCopy)
{
    QSignalSpy saved(&state, &VexaAIUnifiedSettingsUIState::apiKeySaveRequested);
    state.setApiKeyInput(u"   "_s);
    EXPECT_FALSE(state.ownKeySection().value("keyEditor").toMap().value("canSave").toBool());
    state.saveAPIKey();
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(feedback(), "");

    state.setApiKeyInput(u"  sk-live-4242 \n"_s);
    // Taken while the key is still typed in, since after saving there would be nothing left to
    // leak. The search below looks for the last four characters, so it also catches a key that is
    // shown in part.
    const QVariantMap shown = state.ownKeySection();
    EXPECT_TRUE(shown.value("keyEditor").toMap().value("canSave").toBool());
    // What the section draws never carries the key.
    EXPECT_FALSE(QJsonDocument::fromVariant(shown).toJson().contains("4242"));
    state.saveAPIKey();
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).toString(), "sk-live-4242");
    EXPECT_EQ(state.apiKeyInput(), "");
    EXPECT_EQ(feedback(), "API key saved.");
    // The confirmation follows the language.
    state.setLanguageOverrideCode(u"tr"_s);
    EXPECT_EQ(feedback(), "API anahtarı kaydedildi.");
}

// A clear request needs both a saved key and the host's offer. The first two attempts lack one or
// both and must have no effect; the third has both.
TEST_F(OwnKeyStateTest, ClearingAsksTheHostOnlyWhenItOffersTo)
{
    QSignalSpy cleared(&state, &VexaAIUnifiedSettingsUIState::apiKeyClearRequested);
    state.setApiKeyInput(u"sk-typed"_s);
    state.clearAPIKey(); // no saved key, no clear button
    state.setHasSavedAPIKey(true);
    state.clearAPIKey(); // the host did not offer to clear
    EXPECT_EQ(cleared.count(), 0);
    // A refused request also leaves the typed text alone.
    EXPECT_EQ(state.apiKeyInput(), "sk-typed");

    state.setCanClearAPIKey(true);
    EXPECT_TRUE(state.ownKeySection().value("keyEditor").toMap().value("showsClear").toBool());
    state.clearAPIKey();
    EXPECT_EQ(cleared.count(), 1);
    // Clearing the saved key empties the field as well, so a half-typed replacement does not stay
    // behind.
    EXPECT_EQ(state.apiKeyInput(), "");
    EXPECT_EQ(feedback(), "API key removed.");
}

// The typed key lives no longer than the field it was typed into, whether the field goes because
// of a new route or because the section closes.
TEST_F(OwnKeyStateTest, ATypedKeyGoesWithItsField)
{
    // Choosing the same route keeps the field and what is in it.
    state.setApiKeyInput(u"sk-half"_s);
    // The fixture already starts on this route, so the field stays even though the endpoint and
    // the model are reset.
    state.selectProvider(VexaAIProvider::openAI);
    EXPECT_EQ(state.apiKeyInput(), "sk-half");
    // Another route, however chosen, takes the field away.
    state.selectProvider(VexaAIProvider::corvantOnCredits);
    EXPECT_EQ(state.apiKeyInput(), "");
    // Goes back to the route with a key field, so the next change of route has something to clear.
    state.setConfig(VexaOwnKeySection::configFor(VexaAIProvider::openAI));
    state.setApiKeyInput(u"sk-half"_s);
    // The route changes here through the property map, without selectProvider, so clearing cannot
    // depend on a tile having been used.
    state.setConfigMap({{"provider", "ollamaLocal"}, {"endpointURL", ""}, {"model", "qwen3:8b"}});
    EXPECT_EQ(state.apiKeyInput(), "");
    // So does closing the section.
    state.setConfig(VexaOwnKeySection::configFor(VexaAIProvider::openAI));
    state.setApiKeyInput(u"sk-half"_s);
    state.setShowOwnKeySection(false);
    EXPECT_EQ(state.apiKeyInput(), "");
}

TEST_F(OwnKeyStateTest, ChoosingARouteResetsItsDefaultsAndDropsTheConfirmation)
{
    // Whole maps are collected because both their contents and their number are checked.
    QList<QVariantMap> chosen;
    QObject::connect(&state, &VexaAIUnifiedSettingsUIState::configChosen,
                     [&chosen](const QVariantMap& config) { chosen.append(config); });
    state.setApiKeyInput(u"sk-1"_s);
    state.saveAPIKey();
    // The confirmation must be on display first, or its absence after the route choice would prove
    // nothing.
    ASSERT_EQ(feedback(), "API key saved.");

    // The route already in use: its defaults replace the custom endpoint and model.
    state.selectProvider(u"openAI"_s);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].value("provider").toString(), "openAI");
    EXPECT_EQ(chosen[0].value("endpointURL").toString(),
              "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(chosen[0].value("model").toString(), "gpt-4o-mini");
    EXPECT_EQ(feedback(), "");
    EXPECT_EQ(state.selectedCategory(), VexaAIModelFilterCategory::cloud);
    // Once more with nothing left to change: the host still gets the configuration.
    state.selectProvider(u"openAI"_s);
    // The second choice yields the same configuration as the first, so the signal cannot depend on
    // a difference.
    EXPECT_EQ(chosen.size(), 2);
    state.selectProvider(u"OpenAI"_s); // not a route
    // Route names are matched with their letter case: "OpenAI" differs from "openAI" by one
    // capital and is ignored, so the count stays at 2.
    EXPECT_EQ(chosen.size(), 2);

    // The local engine shows the local models, the installed ones once a server reported any.
    state.selectProvider(u"ollamaLocal"_s);
    // Nothing has been fetched from the test server yet, so no model is known to be installed.
    EXPECT_EQ(state.selectedCategory(), VexaAIModelFilterCategory::local);
    ollama.setReply("GET", "/api/tags",
                    HttpReply::json(200, R"({"models":[{"name":"qwen3:8b","size":5000000000}]})"));
    // The refresh reports through a callback, so the result may not be read until this flag is
    // set.
    bool done = false;
    catalog->refresh(false, true, [&done] { done = true; });
    ASSERT_TRUE(waitFor([&done] { return done; }));
    // One model is expected because the other local server is unreachable. An empty list would
    // make the next category check fail for the wrong reason.
    ASSERT_EQ(catalog->discoveredLocalModels().size(), 1);
    // The same route is chosen again, now with a discovered model, so the category moves from
    // local to installed.
    state.selectProvider(u"ollamaLocal"_s);
    EXPECT_EQ(state.selectedCategory(), VexaAIModelFilterCategory::installed);
    state.selectProvider(u"corvantOnCredits"_s);
    EXPECT_EQ(state.selectedCategory(), VexaAIModelFilterCategory::corvantOn);
    EXPECT_EQ(state.config().model, "corvanton-auto");
}

// --- The section in the card ----------------------------------------------------------------

using vexa::test::findItem;

// Shows the real card in a window. The card brings its own state object, reached through card, so
// the inherited state plays no part in these tests.
class OwnKeyViewTest : public OwnKeyStateTest {
protected:
    // The properties text is pasted into the QML source as it is, so it must be valid QML, with
    // entries on one line separated by semicolons. Returns false if the card, its state or the
    // section cannot be found, which lets a test stop before using a null pointer.
    bool showCard(const QByteArray& properties, const QByteArray& provider)
    {
        // Both names must be set before the QML is loaded, because the card's bindings refer to
        // them.
        engine.rootContext()->setContextProperty(u"testCatalog"_s, catalog.get());
        engine.rootContext()->setContextProperty(u"testCredits"_s, store.get());
        // The handler plays the part of the host by writing the chosen configuration back into
        // config. Without it a click on a tile would send the signal but the card would stay on
        // its old route. Endpoint and model start empty, so later values come from the route
        // choice.
        const bool made = show(R"(
            import QtQuick
            import VexaKit.UI
            AISettingsCard {
                width: 560
                creditsStore: testCredits
                catalogStore: testCatalog
                language: "en"
                config: ({ provider: ")" + provider + R"(", endpointURL: "", model: "" })
                onConfigChosen: c => config = c
                )" + properties + R"(
            })",
                               QSize(600, 1600));
        if (!made)
            return false;
        card = find<VexaAIUnifiedSettingsUIState>(QString());
        return card && item("ownKeySection");
    }
    // Searches within the section, not the whole card, so an item of the same name elsewhere in
    // the card cannot be picked up.
    QQuickItem* item(const QString& name) const
    {
        QQuickItem* section = findItem(qobject_cast<QQuickItem*>(object.get()), u"ownKeySection"_s);
        return name == u"ownKeySection"_s ? section : findItem(section, name);
    }
    // An item that does not exist counts as not visible, so the checks hold whether the view hides
    // a block or removes it. An item inside a hidden parent is not visible either.
    bool visible(const QString& name) const
    {
        QQuickItem* i = item(name);
        return i && i->isVisible();
    }
    // Sends a real mouse click to the middle of the item, so the item must also be placed where it
    // can be hit. A failed ASSERT here leaves this helper, not the test that called it.
    void click(const QString& name)
    {
        QQuickItem* i = item(name);
        ASSERT_NE(i, nullptr) << name.toStdString();
        ASSERT_TRUE(i->isVisible()) << name.toStdString();
        // Items made or moved a moment ago have their place once the window has laid them out.
        QQuickTest::qWaitForPolish(window.get());
        // The click takes window coordinates, so the item's centre is mapped to the scene first.
        const QPoint at = i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, at);
        // Lets queued work run, so the caller sees the outcome of the click.
        QCoreApplication::processEvents();
    }
    // Types into the focused item, one key at a time.
    void type(const char* text)
    {
        // Each char becomes one key click, so the text has to be plain ASCII.
        for (const char* c = text; *c; ++c)
            QTest::keyClick(window.get(), *c);
        QCoreApplication::processEvents();
    }
    // The header toggles the section, so this expects a closed one; on an open section it would
    // close it and fail.
    void open()
    {
        click(u"disclosureHeader"_s);
        ASSERT_TRUE(card->showOwnKeySection());
    }

    // Null until showCard succeeds. It points into the object tree of the card and is not owned
    // here.
    VexaAIUnifiedSettingsUIState* card = nullptr;
};

TEST_F(OwnKeyViewTest, TilesSwitchTheRouteAndItsBlock)
{
    // Created before the card is loaded, so warnings from loading are caught along with those from
    // the clicks. The test ends by requiring that there were none.
    vexa::test::QtMessageCatcher messages;
    ASSERT_TRUE(showCard({}, "corvantOnCredits"));
    EXPECT_FALSE(visible(u"provider-openAI"_s)); // closed
    open();
    EXPECT_TRUE(visible(u"creditsNote"_s));
    EXPECT_FALSE(visible(u"apiKeyField"_s));
    // The host did not offer to connect in this test, so the button stays hidden even in the open
    // section.
    EXPECT_FALSE(visible(u"connectVexaMind"_s));

    click(u"provider-openAI"_s);
    // Read from the card itself, so it covers the full round: the click, the signal to the host,
    // and the configuration written back.
    EXPECT_EQ(object->property("config").toMap().value("provider").toString(), "openAI");
    EXPECT_EQ(card->selectedCategory(), VexaAIModelFilterCategory::cloud); // the model list follows
    EXPECT_TRUE(visible(u"apiKeyField"_s));
    EXPECT_FALSE(visible(u"creditsNote"_s));
    EXPECT_EQ(item(u"apiKeyField"_s)->property("placeholderText").toString(), "sk-…");
    EXPECT_FALSE(visible(u"clearAPIKey"_s));
    EXPECT_FALSE(visible(u"savedMark"_s));

    click(u"provider-ollamaLocal"_s);
    // The card began with an empty model, so this value comes from the chosen route's defaults.
    EXPECT_EQ(object->property("config").toMap().value("model").toString(), "llama3.2");
    EXPECT_EQ(card->selectedCategory(), VexaAIModelFilterCategory::local);
    EXPECT_FALSE(visible(u"apiKeyField"_s));
    EXPECT_FALSE(visible(u"creditsNote"_s));
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST_F(OwnKeyViewTest, SavingAKeyHandsItToTheHostAndEmptiesTheField)
{
    vexa::test::QtMessageCatcher messages;
    ASSERT_TRUE(showCard({}, "openAI"));
    // The signal is looked up by its text signature because it belongs to an object made from QML,
    // known here without a C++ type. The spy has to wait until the card exists.
    QSignalSpy saved(object.get(), SIGNAL(saveAPIKey(QString)));
    open();
    QQuickItem* field = item(u"apiKeyField"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(item(u"saveAPIKey"_s)->isEnabled());

    // Keys are sent to the window and reach whichever item has the focus, so the field must take
    // it first.
    field->forceActiveFocus();
    type("  sk-live-77  ");
    EXPECT_TRUE(item(u"saveAPIKey"_s)->isEnabled());
    // Return in the field does not save.
    QTest::keyClick(window.get(), Qt::Key_Return);
    QCoreApplication::processEvents();
    // The text could be saved at this point, so a count of 0 shows that the Return key was ignored
    // and not that there was nothing to save.
    EXPECT_EQ(saved.count(), 0);

    click(u"saveAPIKey"_s);
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).toString(), "sk-live-77");
    // The visible field and the state are checked separately, because a key wiped from the state
    // could still be standing in the field.
    EXPECT_EQ(field->property("text").toString(), "");
    EXPECT_EQ(card->apiKeyInput(), "");
    EXPECT_TRUE(visible(u"apiKeyFeedback"_s));
    EXPECT_EQ(item(u"apiKeyFeedback"_s)->property("text").toString(), "API key saved.");
    // With the field empty again the button goes back to disabled, so a second click could not
    // send the key twice.
    EXPECT_FALSE(item(u"saveAPIKey"_s)->isEnabled());

    // The field still takes the next key after being emptied.
    field->forceActiveFocus();
    type("sk-2");
    // Just the new text is expected, so nothing of the first key has come back.
    EXPECT_EQ(card->apiKeyInput(), "sk-2");
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST_F(OwnKeyViewTest, ClearingAndConnectingReachTheHost)
{
    vexa::test::QtMessageCatcher messages;
    // The three properties are what a host would set: the first two together bring up the clear
    // button, the third the connect button.
    ASSERT_TRUE(showCard("hasSavedAPIKey: true; canClearAPIKey: true; canConnectVexaMind: true",
                         "openAI"));
    QSignalSpy cleared(object.get(), SIGNAL(clearAPIKey()));
    QSignalSpy connected(object.get(), SIGNAL(connectVexaMind()));
    open();
    EXPECT_TRUE(visible(u"savedMark"_s));
    EXPECT_EQ(item(u"apiKeyField"_s)->property("placeholderText").toString(), keyringPlaceholder);
    click(u"clearAPIKey"_s);
    EXPECT_EQ(cleared.count(), 1);
    // The message appears as soon as the request is sent; this host does nothing with it.
    EXPECT_EQ(item(u"apiKeyFeedback"_s)->property("text").toString(), "API key removed.");

    click(u"connectVexaMind"_s);
    EXPECT_EQ(connected.count(), 1);
    // Counted again to show that the click on the connect button did not also ask for the key to
    // be cleared.
    EXPECT_EQ(cleared.count(), 1);

    // Without the host's offer there is no clear button, but the saved mark stays.
    object->setProperty("canClearAPIKey", false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(visible(u"clearAPIKey"_s));
    // The mark follows hasSavedAPIKey, which belongs to the host and is still true here: asking to
    // clear does not make the card change it by itself.
    EXPECT_TRUE(visible(u"savedMark"_s));
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

} // namespace

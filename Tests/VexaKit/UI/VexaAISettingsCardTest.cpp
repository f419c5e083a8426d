/*
 * Drives the AISettingsCard QML component in a real window against a fake gateway that plays both
 * the catalog server and the credits service. The fixture builds the catalog store over that
 * gateway and hands it and the credits store to QML as context properties, so they must be set
 * before show() creates a scene that names them. Showing the card starts the catalog sync, so the
 * tests wait for a known model before they check anything. Results are read from the card's UI
 * state, its items, its configChosen signal and the requests the gateway recorded.
 */
#include "CreditsViewsTestSupport.h"
#include "VexaTestQuickItems.h"

#include "../Cloud/AITestSupport.h"
#include "Cloud/VexaAIModelCatalogStore.h"
#include "UI/VexaAIUnifiedSettingsUIState.h"

#include <QJsonDocument>
#include <QtQuickTest/quicktest.h>
#include <QTest>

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

using vexa::test::findItem;

class AISettingsCardTest : public CreditsViewTest {
protected:
    void SetUp() override
    {
        // The base comes first because the gateway, the engine and the credits store used below
        // belong to it.
        CreditsViewTest::SetUp();
        gateway.setReply("GET", "/catalog.json", credits_test::json(200, catalogJson()));
        // Both local model servers get an address at this port, so no discovered local model adds
        // to the row counts. The second test relies on that for its total of 12.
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
        // The base goes first, while the catalog store still exists: a context property does not
        // own its object, so the scene must not outlive the store it reads from.
        CreditsViewTest::TearDown();
        catalog.reset();
    }

    // Constructed with the fixture, hence in place before SetUp() makes the registry, and as the
    // first member of this class destroyed after the other two.
    vexa::test::ScopedEnv catalogVariable{"CORVANTON_AI_MODELS_URL", std::nullopt};
    // Each test gets its own fixture and so an empty directory, which keeps a catalog cached by
    // one test out of the next.
    QTemporaryDir cache;
    std::unique_ptr<VexaAIModelCatalogStore> catalog;
};

} // namespace

TEST_F(AISettingsCardTest, SignInPickAModelAndSaveACap)
{
    // Created before show(), so that messages from loading the scene count too; the last line of
    // the test demands that there were none.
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
    // With an empty name, the type alone picks the object.
    auto* card = find<VexaAIUnifiedSettingsUIState>(QString());
    ASSERT_NE(card, nullptr);
    // Coming on screen syncs the catalog (after the account check).
    const bool synced =
        waitFor([this] { return catalog->document().model(u"gpt-5-mini"_s).has_value(); });
    // Gathered before the assertion on the sync, so that a time-out reports which requests reached
    // the gateway and which catalog version was in use.
    QStringList paths;
    for (const auto& r : gateway.requests())
        paths.append(QString::fromLatin1(r.method + " " + r.path));
    ASSERT_TRUE(synced) << paths.join(", ").toStdString() << " / "
                        << catalog->document().catalogVersion.toStdString();
    EXPECT_TRUE(shown("notConnected"));
    // The configuration names openAI but leaves the model empty, and the card then shows CorvantOn
    // Auto as active.
    EXPECT_EQ(textOf("activeName"), "Active: CorvantOn Auto");

    // Sign in with a pasted connection code.
    serveAccount(signedInProfile);
    // The account's answers are already in place at the gateway when saveManualToken() starts the
    // sign-in; the balance appears some time later, hence the wait.
    auto* auth = find<VexaCreditsAuthUIState>(QString());
    ASSERT_NE(auth, nullptr);
    auth->setManualTokenInput(u"cvt_card"_s);
    auth->saveManualToken();
    ASSERT_TRUE(waitFor([this] { return shown("cardBalance"); }));
    EXPECT_EQ(textOf("cardBalance"), "12.5 cr");
    EXPECT_FALSE(shown("notConnected"));

    // Pick the everyday model: the host gets a whole new configuration.
    QVariantMap chosen;
    // Connected before the click, because the values are read right after it without waiting for
    // the signal.
    QObject::connect(card, &VexaAIUnifiedSettingsUIState::configChosen,
                     [&chosen](const QVariantMap& config) { chosen = config; });
    // The tile is named after the full catalog id, openai/gpt-5-mini, while the configuration must
    // carry the apiModelId, gpt-5-mini.
    auto* tile = findItem(qobject_cast<QQuickItem*>(object.get()), u"pick-openai/gpt-5-mini"_s);
    ASSERT_NE(tile, nullptr);
    // Emits the signal directly, without a mouse event, so the tile need not be laid out or in
    // view.
    QMetaObject::invokeMethod(tile, "clicked");
    EXPECT_EQ(chosen.value("provider").toString(), "openAI");
    EXPECT_EQ(chosen.value("endpointURL").toString(), "https://api.example/v1/chat/completions");
    EXPECT_EQ(chosen.value("model").toString(), "gpt-5-mini");
    // Nothing in this scene writes the chosen configuration back to the card, so the new name
    // shows that the card adopts the choice by itself.
    ASSERT_TRUE(waitFor([this] { return textOf("activeName") == "Active: GPT-5 mini"; }));

    // Save a daily cap through the card's editor.
    gateway.setReply("PUT", "/v1/app-budgets",
                     credits_test::json(200, R"({"app":"VexaDisk","daily_limit_credits":3})"));
    card->setShowBudgetEditor(true);
    // Lets the card react to the flag before the editor's state is looked up.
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

namespace {

// Eight priced cloud models of one provider and one local model with its memory needs.
QByteArray longCatalogJson()
{
    QJsonArray models;
    // Prices and sort order grow with the index: m1 costs 0.5 for input and 2 for output, m8 costs
    // 4 and 16.
    for (int i = 1; i <= 8; ++i) {
        const QString api = u"m"_s + QString::number(i);
        QJsonObject m = ai_test::modelJson(u"openai/"_s + api);
        m.insert(u"providerId"_s, u"openai"_s);
        m.insert(u"apiModelId"_s, api);
        m.insert(u"displayName"_s, u"Cloud "_s + QString::number(i));
        m.insert(u"sortOrder"_s, i);
        m.insert(u"pricing"_s, QJsonObject{{u"currency"_s, u"USD"_s}, {u"inputPer1M"_s, i * 0.5},
                                            {u"outputPer1M"_s, i * 2.0},
                                            {u"freeTierAvailable"_s, false}});
        models.append(m);
    }
    QJsonObject local = ai_test::modelJson(u"ollama/tiny"_s);
    local.insert(u"apiModelId"_s, u"tiny"_s);
    local.insert(u"displayName"_s, u"Tiny Local"_s);
    local.insert(u"deployment"_s, u"local"_s);
    local.insert(u"localSpecs"_s, QJsonObject{{u"minRamGb"_s, 2.5}, {u"ollamaTag"_s, u"tiny:1b"_s}});
    local.insert(u"capabilities"_s, ai_test::capabilitiesJson(false, true));
    models.append(local);
    QJsonObject openai = ai_test::providerJson(u"openai"_s);
    openai.insert(u"deployment"_s, u"cloud"_s);
    openai.insert(u"apiFormat"_s, u"openai-compatible"_s);
    openai.insert(u"defaultBaseUrl"_s, u"https://api.example/v1/"_s);
    openai.insert(u"chatPath"_s, u"/chat/completions"_s);
    return ai_test::compact(ai_test::documentJson(models, QJsonArray{ai_test::providerJson(), openai}));
}

// Sends a real mouse click to the middle of the item, which must exist and lie inside the window;
// a point outside it would hit nothing.
void click(QQuickWindow& window, QQuickItem* item)
{
    // Items made or moved a moment ago have their place once the window has laid them out, as
    // its next frame would (a section just opened places its content only then).
    QQuickTest::qWaitForPolish(&window);
    window.grabWindow();
    // Computed only after the layout above, since an earlier position could belong to a different
    // item by the time of the click.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    QCoreApplication::processEvents();
}

// The keys go to whichever item has the focus, so callers click the field first. Each byte is sent
// as one key, which limits the text to ASCII.
void type(QQuickWindow& window, const char* text)
{
    for (const char* c = text; *c; ++c)
        QTest::keyClick(&window, *c);
    QCoreApplication::processEvents();
}

int rowCount(QQuickItem* list)
{
    // A missing list gives -1, which keeps it apart from a list that exists but has 0 rows.
    return list ? list->property("count").toInt() : -1;
}

// The delegate of the list `list` for the row `rowId`, when it is built.
QQuickItem* rowItem(QQuickItem* list, const QString& rowId)
{
    return findItem(list, u"model-"_s + rowId);
}

} // namespace

TEST_F(AISettingsCardTest, ModelListFiltersSearchesAndChoosesARow)
{
    vexa::test::QtMessageCatcher messages;
    // Replaces the short catalog from SetUp(). This is early enough because the sync begins only
    // when the card is shown.
    gateway.setReply("GET", "/catalog.json", credits_test::json(200, longCatalogJson()));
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
                     QSize(600, 1500)));
    auto* card = find<VexaAIUnifiedSettingsUIState>(QString());
    ASSERT_NE(card, nullptr);
    // Here the model is looked up by its full id, whereas the first test finds its model by the
    // apiModelId alone.
    ASSERT_TRUE(waitFor([this] { return catalog->document().model(u"openai/m8"_s).has_value(); }));
    QCoreApplication::processEvents();

    auto* section = find<QQuickItem>(u"allModels"_s);
    ASSERT_NE(section, nullptr);
    // 8 cloud models and 1 local one from the catalog, plus 3 managed CorvantOn rows that the
    // catalog JSON does not contain.
    EXPECT_EQ(section->property("title").toString(), "Browse & search all models (12 models)");
    // Closed: nothing of the list is built.
    EXPECT_EQ(findItem(section, u"modelRows"_s), nullptr);
    // The row model is empty as well, so a closed section costs no rows, not just no items.
    EXPECT_EQ(card->modelRows()->count(), 0);

    click(*window, findItem(section, u"disclosureHeader"_s));
    // An assertion rather than an expectation: the rest of the test needs the open section.
    ASSERT_TRUE(card->showAllModels());
    QQuickItem* list = findItem(section, u"modelRows"_s);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rowCount(list), 12);

    // A filter chip narrows the list; the title still counts every model.
    click(*window, findItem(section, u"filter-corvantOn"_s));
    EXPECT_EQ(card->selectedCategory(), VexaAIModelFilterCategory::corvantOn);
    // Just the managed rows remain.
    EXPECT_EQ(rowCount(list), 3);
    // Pressing the chip that is already selected keeps it selected; it does not switch the filter
    // off.
    click(*window, findItem(section, u"filter-corvantOn"_s));
    EXPECT_EQ(card->selectedCategory(), VexaAIModelFilterCategory::corvantOn);

    // Typing searches within the chip; the clear button shows from the first character on.
    auto* search = findItem(section, u"modelSearch"_s);
    auto* clear = findItem(section, u"clearSearch"_s);
    ASSERT_NE(search, nullptr);
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isVisible());
    click(*window, search);
    type(*window, " ");
    EXPECT_EQ(card->searchQuery(), " ");
    EXPECT_TRUE(clear->isVisible());
    // The state keeps the blank as typed, but the search ignores it, so all 3 rows of the chip
    // stay.
    EXPECT_EQ(rowCount(list), 3);
    // The query is now " CODING", with the leading blank and in capitals, and still finds its one
    // row: neither blanks around the text nor case matter.
    type(*window, "CODING");
    EXPECT_EQ(rowCount(list), 1);
    EXPECT_NE(rowItem(list, u"corvanton/corvanton-agent-pro"_s), nullptr);
    click(*window, clear);
    EXPECT_EQ(card->searchQuery(), "");
    // Clearing has to reach both sides, the query in the state and the text in the field.
    EXPECT_EQ(search->property("text").toString(), "");
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(rowCount(list), 3);

    // Nothing found: the notice in place of the list.
    click(*window, search);
    // The click before this gives the field the focus again after the clear button was pressed.
    type(*window, "zzz");
    auto* notice = findItem(section, u"noModels"_s);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->property("text").toString(), "No models match this filter.");
    // The list is hidden, not destroyed, so the pointer found earlier is still good here. Closing
    // the section below does destroy it.
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(section->property("title").toString(), "Browse & search all models (12 models)");

    // Closing and opening again keeps the query and the chip.
    click(*window, findItem(section, u"disclosureHeader"_s));
    EXPECT_EQ(findItem(section, u"modelRows"_s), nullptr);
    click(*window, findItem(section, u"disclosureHeader"_s));
    EXPECT_EQ(card->searchQuery(), "zzz");
    EXPECT_EQ(card->selectedCategory(), VexaAIModelFilterCategory::corvantOn);
    // Looked up afresh, since opening the section built a new list and the old pointer is
    // dangling.
    list = findItem(section, u"modelRows"_s);
    ASSERT_NE(list, nullptr);
    // The new field takes its text from the card's state, which outlives the section's items.
    EXPECT_EQ(findItem(section, u"modelSearch"_s)->property("text").toString(), "zzz");
    EXPECT_FALSE(list->isVisible());

    // Choosing a row far down the list: the host gets a whole new configuration, the row shows
    // the check mark and the list stays where it was scrolled to.
    click(*window, findItem(section, u"clearSearch"_s));
    click(*window, findItem(section, u"filter-all"_s));
    EXPECT_EQ(rowCount(list), 12);
    // A list view builds delegates only around its visible part, so the row of m8 can be found
    // reliably only after scrolling to it.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QCoreApplication::processEvents();
    // Taken before the choice and compared exactly afterwards: if choosing refilled the whole
    // list, the view would jump away from this position.
    const qreal scrolled = list->property("contentY").toReal();
    QQuickItem* row = rowItem(list, u"openai/m8"_s);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(findItem(row, u"selectedMark"_s)->isVisible());
    QVariantMap chosen;
    QObject::connect(card, &VexaAIUnifiedSettingsUIState::configChosen,
                     [&chosen](const QVariantMap& config) { chosen = config; });
    click(*window, row);
    EXPECT_EQ(chosen.value("provider").toString(), "openAI");
    EXPECT_EQ(chosen.value("endpointURL").toString(), "https://api.example/v1/chat/completions");
    EXPECT_EQ(chosen.value("model").toString(), "m8");
    EXPECT_EQ(list->property("contentY").toReal(), scrolled);
    // Looked up again because updating the rows may have replaced the delegate.
    row = rowItem(list, u"openai/m8"_s);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(findItem(row, u"selectedMark"_s)->isVisible());
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join('\n').toStdString();
}

TEST_F(AISettingsCardTest, ModelListFollowsTheCardsLanguage)
{
    gateway.setReply("GET", "/catalog.json", credits_test::json(200, longCatalogJson()));
    // Opens the list from QML as soon as the card is complete, before the catalog has arrived, so
    // the rows must fill in while the section is already open. No configuration is given at all.
    ASSERT_TRUE(show(R"(
        import QtQuick
        import VexaKit.Design
        import VexaKit.UI
        AISettingsCard {
            width: 560
            creditsStore: testCredits
            catalogStore: testCatalog
            language: "tr"
            Component.onCompleted: uiState.showAllModels = true
        }
    )",
                     QSize(600, 1500)));
    auto* card = find<VexaAIUnifiedSettingsUIState>(QString());
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitFor([this] { return catalog->document().model(u"openai/m8"_s).has_value(); }));
    QCoreApplication::processEvents();
    auto* section = find<QQuickItem>(u"allModels"_s);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->property("title").toString(), "Tüm modelleri gör ve ara (12 model)");
    EXPECT_EQ(findItem(section, u"modelSearch"_s)->property("placeholderText").toString(),
              "Model ara (ChatGPT, Claude, Gemini, ücretsiz…)");
    EXPECT_EQ(findItem(section, u"filter-all"_s)->property("text").toString(), "Tümü");
    // The brand name is the same in both languages, unlike the "all" chip.
    EXPECT_EQ(findItem(section, u"filter-corvantOn"_s)->property("text").toString(), "CorvantOn");

    // Switched while the list is open, so the texts already on screen have to change in place.
    card->setLanguageOverrideCode(u"en"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(section->property("title").toString(), "Browse & search all models (12 models)");
    const QList<QVariantMap>& rows = card->modelRows()->rows();
    // Stops the test here if there are no rows, since first() must not be called on an empty list.
    ASSERT_FALSE(rows.isEmpty());
    // The rows carry finished text, so a language change has to refill them too. The managed rows
    // come ahead of the catalog's own.
    EXPECT_EQ(rows.first().value("displayName").toString(), "CorvantOn Auto (Smart Cost Router)");
}

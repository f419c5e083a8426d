// Scenes of the kit's credits and AI settings views (Sources/VexaKit/UI), over a credits store
// whose gateway is a small canned server on 127.0.0.1.

#include "VexaScreenshots.h"

#include "Cloud/VexaAIModelCatalogStore.h"
#include "Cloud/VexaAIModelRegistry.h"
#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaCreditsAccountStore.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QHostAddress>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Draws the credits and AI settings views in fixed account states. A scene puts a SceneAccount on
// the stack; its constructor starts a local HTTP server, points a credits store at it and runs an
// event loop until the wanted state is reached. The scene then renders a piece of QML against the
// stores that prepare() registers by name. The account has to outlive the render call, because the
// QML and the callback from prepare() use its members through plain pointers. The text below
// starts each QML document of these scenes.
const QByteArray imports =
    "import QtQuick\nimport QtQuick.Layouts\nimport VexaKit.Design\nimport VexaKit.UI\n";

// Amounts are in micros: 1234560000 / 1000000 gives 1234.56 credits available. Warning text and
// budget are both fixed here and have to agree by hand: 4.2 of 5 credits spent today is the 84% in
// the message.
const QByteArray signedInProfile = R"({
    "email": "ada.lovelace@example.com", "available_micros": 1234560000, "held_micros": 1500000,
    "credit_unit_micros": 1000000, "low_balance": false,
    "current_app_budget": {"app": "VexaDisk", "daily_limit_credits": 5,
        "monthly_limit_credits": 120, "spent_today_credits": 4.2, "spent_month_credits": 36.5,
        "near_limit": true, "exceeded": false},
    "budget_warnings": [{"kind": "daily", "severity": "warning",
        "message": "VexaDisk used 84% of its daily cap."}]
})";

// Little left, over the daily cap, and the gateway's low-balance warning.
const QByteArray lowBalanceProfile = R"({
    "email": "ada.lovelace@example.com", "available_micros": 850000, "held_micros": 0,
    "credit_unit_micros": 1000000, "low_balance": true,
    "current_app_budget": {"app": "VexaDisk", "daily_limit_credits": 5,
        "monthly_limit_credits": 120, "spent_today_credits": 5.4, "spent_month_credits": 118.9,
        "near_limit": true, "exceeded": true},
    "budget_warnings": [
        {"kind": "low_balance", "severity": "warning",
         "message": "Your balance is low. Top up to keep AI features running."},
        {"kind": "daily", "severity": "critical", "message": "VexaDisk reached its daily cap."}]
})";

// A healthy account without caps for the app.
const QByteArray noCapProfile = R"({
    "email": "ada.lovelace@example.com", "available_micros": 42000000, "held_micros": 0,
    "credit_unit_micros": 1000000, "low_balance": false, "budget_warnings": []
})";

// Answers every request for a path with a fixed status and body; unknown paths get 404.
class CannedGateway : public QTcpServer {
public:
    // No port is given, so the system picks a free one; baseUrl() is usable only after this call.
    CannedGateway() { listen(QHostAddress::LocalHost); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    // Replaces an earlier reply for the same path. The lookup happens when a request arrives, so a
    // scene may add replies after the stores are made, as long as it does so before the refresh
    // that needs them.
    void answer(const QByteArray& path, int status, const QByteArray& body)
    {
        replies_[path] = {status, body};
    }
    // Requests for `path` get no answer until release().
    void hold(const QByteArray& path) { held_.insert(path); }
    // Answers the held requests with 503 and stops holding.
    void release()
    {
        // Cleared before the replies go out, so that a repeated request for the same path gets its
        // normal answer instead of being held again.
        held_.clear();
        // An entry is null when the client hung up while waiting, since its socket then deleted
        // itself.
        for (QTcpSocket* socket : std::exchange(waiting_, {}))
            if (socket)
                reply(socket, {503, QByteArray("{}")});
    }

protected:
    // Takes the place of QTcpServer's own handling, so connections do not pass through
    // nextPendingConnection(); each gets a socket owned by the server.
    void incomingConnection(qintptr handle) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A request can come in several pieces, so bytes are collected per socket until the
            // blank line that ends the headers. A request body is not waited for.
            buffer_[socket] += socket->readAll();
            const QByteArray& data = buffer_[socket];
            if (!data.contains("\r\n\r\n"))
                return;
            // The second word of the request line is the target: "GET /v1/me?app=x HTTP/1.1" gives
            // "/v1/me?app=x", which the next line cuts to "/v1/me".
            QByteArray path = data.split(' ').value(1);
            path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
            // `data` refers to the entry removed here, so it must not be used below this line;
            // `path` is a copy of its own.
            buffer_.remove(socket);
            // A held request keeps its connection open without an answer, which leaves the client
            // in the middle of its request until release().
            if (held_.contains(path)) {
                waiting_.append(socket);
                return;
            }
            reply(socket, replies_.value(path, {404, QByteArray("{}")}));
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // Writes a whole response and closes. Content-Length counts bytes, and disconnectFromHost()
    // still sends what is waiting in the write buffer first.
    void reply(QTcpSocket* socket, const QPair<int, QByteArray>& reply)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(reply.first) +
                      " X\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(reply.second.size()) +
                      "\r\nConnection: close\r\n\r\n" + reply.second);
        socket->disconnectFromHost();
    }

    QHash<QByteArray, QPair<int, QByteArray>> replies_;
    QHash<QTcpSocket*, QByteArray> buffer_;
    QSet<QByteArray> held_;
    QList<QPointer<QTcpSocket>> waiting_;
};

// A store over the canned gateway: signed out, signed in, or failing with an error.
struct SceneAccount {
    // Apart from signedOut and deviceCode, these states all save a token and differ only in what
    // /v1/me answers.
    enum class State { signedOut, signedIn, failing, lowBalance, noCap, deviceCode };

    // Blocks until the account is in `state`: replies are registered, the store is made over them,
    // then a sign-in is started and awaited where the state calls for one. Waiting in an event
    // loop is what lets the gateway, which lives in the same thread, answer the store.
    explicit SceneAccount(State state)
    {
        gateway.answer("/v1/ai/models", 200, R"({"credit_unit_micros":1000000,"providers":[]})");
        gateway.answer("/v1/me", state == State::failing ? 503 : 200,
                       state == State::failing ? QByteArray(R"({"error":"The credits service is busy. Try again in a minute."})")
                       : state == State::lowBalance ? lowBalanceProfile
                       : state == State::noCap      ? noCapProfile
                                                    : signedInProfile);
        // The interval asks the client to wait 60 seconds between polls, so the sign-in stays
        // pending while the picture is drawn.
        gateway.answer("/v1/device/code", 200, R"({"device_code":"d1","user_code":"VXDM-4821",
            "verification_uri":"https://account.example/cihaz",
            "verification_uri_complete":"https://account.example/cihaz?code=VXDM-4821",
            "expires_in":600,"interval":60})");
        // In the device flow this error means that the user has not approved the code yet, so a
        // poll does not end the sign-in.
        gateway.answer("/v1/device/token", 400, R"({"error":"authorization_pending"})");
        // Scenes never open a browser.
        VexaCreditsAccountStore::Services services;
        services.openBrowser = [](const QUrl&) {};
        store = std::make_unique<VexaCreditsAccountStore>(
            std::make_shared<VexaCreditsAccountManager>(folder.path(), std::nullopt,
                                                        gateway.baseUrl()),
            services);
        // The timer ends the wait after 15 seconds if nothing else does; the constructor then goes
        // on with whatever state the store has.
        QEventLoop loop;
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        if (state == State::deviceCode) {
            QObject::connect(store.get(), &VexaCreditsAccountStore::pendingDeviceSignInChanged,
                             &loop, &QEventLoop::quit);
            store->startDeviceSignIn();
            loop.exec();
            return;
        }
        if (state == State::signedOut)
            return;
        // The callback quits the loop on success and failure alike, which the failing state needs.
        // The gateway does not look at the token, so the profile chosen above decides what the
        // store receives.
        store->saveManualToken(QStringLiteral("cvt_screens"), [&loop](bool) { loop.quit(); });
        loop.exec();
    }

    // Serves the richer catalog of the AI settings demo (Tests/VexaKit/UI/Demo) and syncs the
    // catalog store to it, so that the card shows every quick pick.
    void loadDemoCatalog()
    {
        QFile file(QStringLiteral(VEXA_SCREENSHOT_SOURCE_DIR
                                  "/Tests/VexaKit/UI/Demo/fixtures/demo-catalog.json"));
        if (!file.open(QIODevice::ReadOnly))
            qWarning("cannot read %s", qPrintable(file.fileName()));
        // Has to be registered before the refresh; until then the gateway answers 404 for this
        // path. If the file could not be opened, the body is empty.
        gateway.answer("/catalog.json", 200, file.readAll());
        QEventLoop loop;
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        // Syncs the catalog alone, without asking the local model servers.
        catalog->refresh(true, false, [&loop] { loop.quit(); });
        loop.exec();
    }

    // The returned function captures this account, so it may be called only while the account is
    // alive. setContextProperty() takes no ownership: the stores remain the account's.
    std::function<void(QQmlEngine&)> prepare()
    {
        return [this](QQmlEngine& engine) {
            // For components whose property is called `store`. On AISettingsCard, `creditsStore:
            // creditsStore` would name the card's own property, so card scenes use the second name
            // for the same store.
            engine.rootContext()->setContextProperty(QStringLiteral("creditsStore"), store.get());
            // Names that the card's own properties do not shadow.
            engine.rootContext()->setContextProperty(QStringLiteral("sceneCredits"), store.get());
            engine.rootContext()->setContextProperty(QStringLiteral("sceneCatalog"), catalog.get());
        };
    }

    // Member order matters: the catalog's initializer below uses the folder's path and the
    // gateway's port, so both must be constructed before it. On destruction both outlive the
    // stores.
    QTemporaryDir folder;
    CannedGateway gateway;
    std::unique_ptr<VexaCreditsAccountStore> store;
    // The kit's own catalog copy; the catalog and the local servers are looked for where
    // nothing answers.
    std::unique_ptr<VexaAIModelCatalogStore> catalog = std::make_unique<VexaAIModelCatalogStore>(
        std::make_shared<VexaAIModelRegistry>(folder.path() + QStringLiteral("/catalog"),
                                              gateway.baseUrl() + QStringLiteral("/catalog.json")),
        VexaAILocalModelServers{gateway.baseUrl(), gateway.baseUrl() + QStringLiteral("/v1")});
};

// The account is settled by its constructor before the QML is rendered, so the picture does not
// depend on when the profile arrives.
QImage pillScene(const VexaScreenshotContext& context, SceneAccount::State state)
{
    SceneAccount account(state);
    return context.renderQml(imports + R"(
        GroundBackground {
            CreditsHeaderPill { x: 16; y: 14; store: creditsStore }
        })",
                             QSize(200, 56), account.prepare());
}

// `extra` is script text pasted into the popover's onCompleted handler, where it can use the id
// `wallet`; empty text leaves an empty handler.
QImage walletScene(const VexaScreenshotContext& context, SceneAccount::State state,
                   const QByteArray& extra = {}, int height = 560)
{
    SceneAccount account(state);
    return context.renderQml(imports + R"(
        GroundBackground {
            CreditsWalletPopover { id: wallet; x: 12; y: 12; store: creditsStore
                Component.onCompleted: { )" + extra + R"( } }
        })",
                             QSize(376, height), account.prepare());
}

} // namespace

VEXA_SCREENSHOT("credits", "pill", "signed-out", VexaScreenshotLanguages::englishAndTurkish)
{
    return pillScene(context, SceneAccount::State::signedOut);
}

VEXA_SCREENSHOT("credits", "pill", "signed-in", VexaScreenshotLanguages::englishAndTurkish)
{
    return pillScene(context, SceneAccount::State::signedIn);
}

VEXA_SCREENSHOT("credits", "wallet", "signed-out", VexaScreenshotLanguages::englishAndTurkish)
{
    return walletScene(context, SceneAccount::State::signedOut, {}, 260);
}

VEXA_SCREENSHOT("credits", "wallet", "signed-in", VexaScreenshotLanguages::englishAndTurkish)
{
    return walletScene(context, SceneAccount::State::signedIn, {}, 480);
}

// A token is saved as for a signed-in account, but the profile request answers 503, so this is a
// failed load and not a missing sign-in.
VEXA_SCREENSHOT("credits", "wallet", "error", VexaScreenshotLanguages::englishAndTurkish)
{
    return walletScene(context, SceneAccount::State::failing, {}, 320);
}

VEXA_SCREENSHOT("credits", "signin", "options", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneAccount account(SceneAccount::State::signedOut);
    return context.renderQml(imports + R"(
        Rectangle {
            color: CreditsUI.walletBackground
            CreditsAuthBlock {
                x: 14; y: 14; width: 324; store: creditsStore
                Component.onCompleted: { uiState.showOtherOptions = true; uiState.showManualToken = true }
            }
        })",
                             QSize(352, 190), account.prepare());
}

// The script runs in order: expand the editor, enter -3 as the daily cap, save. The picture shows
// the editor after it was asked to save a negative cap.
VEXA_SCREENSHOT("credits", "budget-editor", "open", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneAccount account(SceneAccount::State::signedIn);
    return context.renderQml(imports + R"(
        Rectangle {
            color: CreditsUI.walletBackground
            AppBudgetEditorBlock {
                x: 14; y: 14; width: 324; store: creditsStore
                Component.onCompleted: { uiState.toggleExpanded(); uiState.dailyLimitText = "-3"; uiState.saveCaps() }
            }
        })",
                             QSize(352, 190), account.prepare());
}

VEXA_SCREENSHOT("credits", "pill", "low-balance", VexaScreenshotLanguages::englishAndTurkish)
{
    return pillScene(context, SceneAccount::State::lowBalance);
}

VEXA_SCREENSHOT("credits", "pill", "error", VexaScreenshotLanguages::englishAndTurkish)
{
    return pillScene(context, SceneAccount::State::failing);
}

VEXA_SCREENSHOT("credits", "wallet", "low-balance", VexaScreenshotLanguages::englishAndTurkish)
{
    return walletScene(context, SceneAccount::State::lowBalance, {}, 560);
}

namespace {

// The script in `extra` runs inside CreditsAuthBlock, so it reaches the block's `uiState` without
// an id.
QImage signInScene(const VexaScreenshotContext& context, SceneAccount::State state,
                   const QByteArray& extra, int height)
{
    SceneAccount account(state);
    return context.renderQml(imports + R"(
        Rectangle {
            color: CreditsUI.walletBackground
            CreditsAuthBlock {
                x: 14; y: 14; width: 324; store: creditsStore
                Component.onCompleted: { )" + extra + R"( }
            }
        })",
                             QSize(352, height), account.prepare());
}

} // namespace

VEXA_SCREENSHOT("credits", "signin", "signed-out", VexaScreenshotLanguages::englishAndTurkish)
{
    return signInScene(context, SceneAccount::State::signedOut, {}, 100);
}

VEXA_SCREENSHOT("credits", "signin", "device-code", VexaScreenshotLanguages::englishAndTurkish)
{
    return signInScene(context, SceneAccount::State::deviceCode, {}, 150);
}

VEXA_SCREENSHOT("credits", "signin", "signed-in", VexaScreenshotLanguages::englishAndTurkish)
{
    return signInScene(context, SceneAccount::State::signedIn,
                       "uiState.showReconnectOptions = true", 130);
}

namespace {

// The block is 324 wide with a margin of 14 on both sides: 14 + 324 + 14 = 352, the image width.
QImage summaryScene(const VexaScreenshotContext& context, SceneAccount::State state, int height)
{
    SceneAccount account(state);
    return context.renderQml(imports + R"(
        Rectangle {
            color: CreditsUI.walletBackground
            AppBudgetSummaryBlock { x: 14; y: 14; width: 324; store: creditsStore }
        })",
                             QSize(352, height), account.prepare());
}

} // namespace

VEXA_SCREENSHOT("credits", "budget-summary", "signed-in", VexaScreenshotLanguages::englishAndTurkish)
{
    return summaryScene(context, SceneAccount::State::signedIn, 150);
}

// Covers one cap that is passed and one nearly reached: 5.4 of 5 credits today, 118.9 of 120 this
// month.
VEXA_SCREENSHOT("credits", "budget-summary", "low-balance", VexaScreenshotLanguages::englishAndTurkish)
{
    return summaryScene(context, SceneAccount::State::lowBalance, 190);
}

// noCapProfile has no current_app_budget object at all, so the block gets neither limits nor spent
// amounts.
VEXA_SCREENSHOT("credits", "budget-summary", "no-cap", VexaScreenshotLanguages::englishAndTurkish)
{
    return summaryScene(context, SceneAccount::State::noCap, 80);
}

VEXA_SCREENSHOT("credits", "budget-editor", "closed", VexaScreenshotLanguages::englishAndTurkish)
{
    SceneAccount account(SceneAccount::State::signedIn);
    return context.renderQml(imports + R"(
        Rectangle {
            color: CreditsUI.walletBackground
            AppBudgetEditorBlock { x: 14; y: 14; width: 324; store: creditsStore }
        })",
                             QSize(352, 50), account.prepare());
}

namespace {

// The card with its credits section in a given state; `extra` runs once the card is made.
QImage cardScene(const VexaScreenshotContext& context, SceneAccount::State state, int height,
                 const QByteArray& extra = {})
{
    SceneAccount account(state);
    // A second wait, after the constructor's own: the card is created only when the catalog sync
    // has ended or timed out.
    account.loadDemoCatalog();
    // The config object stands in parentheses because QML would otherwise read the braces as a
    // script block. The id `card` is there for scripts in `extra`.
    return context.renderQml(imports + R"(
        GroundBackground {
            AISettingsCard {
                id: card
                x: 16; y: 16; width: 588
                creditsStore: sceneCredits
                catalogStore: sceneCatalog
                config: ({ provider: "corvantOnCredits", endpointURL: "", model: "corvanton-auto" })
                Component.onCompleted: { )" + extra + R"( }
            }
        })",
                             QSize(620, height), account.prepare());
}

} // namespace

VEXA_SCREENSHOT("ai-settings", "card", "low-balance", VexaScreenshotLanguages::englishAndTurkish)
{
    return cardScene(context, SceneAccount::State::lowBalance, 820);
}

VEXA_SCREENSHOT("ai-settings", "card", "error", VexaScreenshotLanguages::englishAndTurkish)
{
    return cardScene(context, SceneAccount::State::failing, 700);
}

VEXA_SCREENSHOT("ai-settings", "card", "budget-editor", VexaScreenshotLanguages::englishAndTurkish)
{
    return cardScene(context, SceneAccount::State::signedIn, 830,
                     "card.uiState.showBudgetEditor = true");
}

VEXA_SCREENSHOT("ai-settings", "card", "signed-out", VexaScreenshotLanguages::englishAndTurkish)
{
    return cardScene(context, SceneAccount::State::signedOut, 650);
}

VEXA_SCREENSHOT("ai-settings", "card", "signed-in", VexaScreenshotLanguages::englishAndTurkish)
{
    return cardScene(context, SceneAccount::State::signedIn, 800);
}

namespace {

// The card with its list of all models open: two models installed in a local Ollama (one the
// catalog knows), `setup` run on the card's state before it is drawn.
QImage modelListScene(const VexaScreenshotContext& context, const QByteArray& setup, int height)
{
    SceneAccount account(SceneAccount::State::signedOut);
    // The catalog store has the gateway's address as its local server, and /api/tags is where
    // Ollama lists installed models. Sizes are in bytes: 734003200 is 700 MiB.
    account.gateway.answer("/api/tags", 200, R"({"models": [
        {"name": "llama3.2:3b", "size": 2019393189},
        {"name": "my-finetune:latest", "size": 734003200}]})");
    QEventLoop loop;
    // Asks only the local servers; the catalog stays the kit's own copy, as this scene does not
    // serve /catalog.json.
    account.catalog->refresh(false, true, [&loop] { loop.quit(); });
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    // The list is opened first and `setup` runs after it in the same handler, so a category or
    // search text is applied to an open list.
    return context.renderQml(imports + R"(
        GroundBackground {
            AISettingsCard {
                x: 16; y: 16; width: 588
                creditsStore: sceneCredits
                catalogStore: sceneCatalog
                config: ({ provider: "corvantOnCredits", endpointURL: "", model: "corvanton-auto" })
                Component.onCompleted: { uiState.showAllModels = true; )" + setup + R"( }
            }
        })",
                             QSize(620, height), account.prepare());
}

// The card's own key and provider section alone, over a card state with `config` (a provider's
// raw value) and `extra` state settings.
QImage ownKeyScene(const VexaScreenshotContext& context, SceneAccount::State account,
                   const QByteArray& provider, const QByteArray& extra, int height)
{
    SceneAccount scene(account);
    // The section gets a bare AISettingsCardState instead of a whole card. `provider` is pasted
    // between quotes, so it must not contain one itself. `extra` runs after showOwnKeySection was
    // set and can undo it, as the closed scene does.
    return context.renderQml(imports + R"(
        GroundBackground {
            AISettingsCardState {
                id: cardState
                store: sceneCredits
                catalogStore: sceneCatalog
                config: ({ provider: ")" + provider + R"(", endpointURL: "", model: "" })
                showOwnKeySection: true
                Component.onCompleted: { )" + extra + R"( }
            }
            OwnKeySection { x: 16; y: 16; width: 588; cardState: cardState }
        })",
                             QSize(620, height), scene.prepare());
}

} // namespace

VEXA_SCREENSHOT("ai-settings", "models", "all", VexaScreenshotLanguages::englishAndTurkish)
{
    return modelListScene(context, {}, 862);
}

VEXA_SCREENSHOT("ai-settings", "models", "local", VexaScreenshotLanguages::englishAndTurkish)
{
    return modelListScene(context, R"(uiState.selectedCategory = "local")", 862);
}

VEXA_SCREENSHOT("ai-settings", "models", "search", VexaScreenshotLanguages::englishAndTurkish)
{
    return modelListScene(context, R"(uiState.searchQuery = "llama")", 862);
}

// Neither installed name, llama3.2:3b or my-finetune:latest, contains "gpt", so the two filters
// together match neither.
VEXA_SCREENSHOT("ai-settings", "models", "no-match", VexaScreenshotLanguages::englishAndTurkish)
{
    return modelListScene(context, R"(uiState.selectedCategory = "installed"; uiState.searchQuery = "gpt")", 622);
}

VEXA_SCREENSHOT("ai-settings", "own-key", "closed", VexaScreenshotLanguages::englishAndTurkish)
{
    return ownKeyScene(context, SceneAccount::State::signedOut, "openAI",
                       "cardState.showOwnKeySection = false", 76);
}

VEXA_SCREENSHOT("ai-settings", "own-key", "key-editor", VexaScreenshotLanguages::englishAndTurkish)
{
    return ownKeyScene(context, SceneAccount::State::signedOut, "openAI",
                       "cardState.canConnectVexaMind = true; cardState.apiKeyInput = \"sk-typed\"",
                       262);
}

// Order matters in the script: the flags first describe a key that already exists, then a new key
// is entered, and only then saveAPIKey() runs.
VEXA_SCREENSHOT("ai-settings", "own-key", "saved-key", VexaScreenshotLanguages::englishAndTurkish)
{
    return ownKeyScene(context, SceneAccount::State::signedOut, "openAI",
                       "cardState.hasSavedAPIKey = true; cardState.canClearAPIKey = true; "
                       "cardState.apiKeyInput = \"sk-new\"; cardState.saveAPIKey()",
                       270);
}

VEXA_SCREENSHOT("ai-settings", "own-key", "credits-signed-out",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return ownKeyScene(context, SceneAccount::State::signedOut, "corvantOnCredits", {}, 200);
}

VEXA_SCREENSHOT("ai-settings", "own-key", "credits-signed-in",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return ownKeyScene(context, SceneAccount::State::signedIn, "corvantOnCredits", {}, 200);
}

VEXA_SCREENSHOT("ai-settings", "own-key", "local", VexaScreenshotLanguages::englishAndTurkish)
{
    return ownKeyScene(context, SceneAccount::State::signedOut, "ollamaLocal", {}, 180);
}

// --- The card's advanced section -----------------------------------------------------------

namespace {

// The kit's own catalog as a newer version, served by the canned gateway.
QByteArray sceneCatalog()
{
    // Reading the bundled resource keeps the models the same as in the built-in catalog; insert()
    // then overwrites the version alone.
    QFile file(VexaAIModelRegistry::bundledFallbackResource);
    file.open(QIODevice::ReadOnly);
    QJsonObject catalog = QJsonDocument::fromJson(file.readAll()).object();
    catalog.insert(QStringLiteral("catalogVersion"), QStringLiteral("2026.12.1"));
    return QJsonDocument(catalog).toJson(QJsonDocument::Compact);
}

// Runs the event loop until `done` holds (at most 15 s).
void waitUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    // The condition is first checked after 20 ms, then on each tick. After a timeout the function
    // returns just the same, so callers cannot tell the two apart.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Only collapsed skips the sync, and only syncing is drawn with a request still open.
enum class AdvancedState { collapsed, open, syncing, syncFailed, endpointProblem };

QImage advancedScene(const VexaScreenshotContext& context, AdvancedState state, int height)
{
    SceneAccount account(SceneAccount::State::signedIn);
    CannedGateway& server = account.gateway;
    // A failed sync is a 500 on the catalog alone; the local model list still answers 200.
    server.answer("/catalog.json", state == AdvancedState::syncFailed ? 500 : 200, sceneCatalog());
    server.answer("/api/tags",
                  200, R"({"models":[{"name":"llama3.2:3b","size":2019393189},{"name":"qwen2.5-coder:7b","size":4683087332}]})");
    VexaAIModelCatalogStore& catalog = *account.catalog;
    // This first sync runs to its end, so the syncing state starts from a finished sync and not
    // from an untouched store.
    if (state != AdvancedState::collapsed) {
        catalog.refresh(true, true);
        waitUntil([&catalog] { return !catalog.isSyncing(); });
    }
    // Held only after the first sync and before the second starts. Held earlier, the wait above
    // would run into its 15 seconds; held later, the reply could arrive before the picture is
    // drawn.
    if (state == AdvancedState::syncing) {
        server.hold("/catalog.json");
        catalog.refresh(true, true);
    }
    // The Ollama config names qwen2.5-coder:7b, one of the two models in the /api/tags reply. The
    // endpoint problem starts from a filled OpenAI config, whose endpoint and model the script
    // below then changes.
    const QByteArray config =
        state == AdvancedState::endpointProblem
            ? R"(({ provider: "openAI", endpointURL: "https://api.openai.com/v1/chat/completions", model: "gpt-4o-mini" }))"
            : R"(({ provider: "ollamaLocal", endpointURL: "http://127.0.0.1:11434/api/chat", model: "qwen2.5-coder:7b" }))";
    const QByteArray onCompleted =
        state == AdvancedState::endpointProblem
            ? R"(advancedState.editEndpoint("http://192.168.1.20:1234/v1/chat/completions"); advancedState.editModel(""))"
            : "";
    // Kept in a variable and not returned at once, because a held sync must still be ended while
    // the account exists.
    QImage image = context.renderQml(imports + R"(
        GroundBackground {
            AISettingsCardState {
                id: cardState
                store: sceneCredits
                catalogStore: sceneCatalog
                config: )" + config + R"(
                showAdvancedSettings: )" + (state == AdvancedState::collapsed ? "false" : "true") + R"(
            }
            AdvancedSettingsSection {
                x: 16; y: 16; width: 588
                cardState: cardState
                Component.onCompleted: { )" + onCompleted + R"( }
            }
        })",
                                     QSize(620, height), account.prepare());
    // Answers the held request with 503 and waits for the sync to finish, so that it is not left
    // open when the account is destroyed on return. The image is already drawn, so this failure
    // does not show in it.
    if (state == AdvancedState::syncing) {
        server.release();
        waitUntil([&catalog] { return !catalog.isSyncing(); });
    }
    return image;
}

} // namespace

VEXA_SCREENSHOT("ai-settings", "advanced", "collapsed", VexaScreenshotLanguages::englishAndTurkish)
{
    return advancedScene(context, AdvancedState::collapsed, 76);
}

VEXA_SCREENSHOT("ai-settings", "advanced", "open", VexaScreenshotLanguages::englishAndTurkish)
{
    return advancedScene(context, AdvancedState::open, 230);
}

VEXA_SCREENSHOT("ai-settings", "advanced", "syncing", VexaScreenshotLanguages::englishAndTurkish)
{
    return advancedScene(context, AdvancedState::syncing, 230);
}

VEXA_SCREENSHOT("ai-settings", "advanced", "sync-failed", VexaScreenshotLanguages::englishAndTurkish)
{
    return advancedScene(context, AdvancedState::syncFailed, 280);
}

VEXA_SCREENSHOT("ai-settings", "advanced", "endpoint-problem",
                VexaScreenshotLanguages::englishAndTurkish)
{
    return advancedScene(context, AdvancedState::endpointProblem, 260);
}

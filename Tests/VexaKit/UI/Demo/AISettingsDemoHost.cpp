/*
 * Runs the AI settings card, the credits pill and the wallet in one window against servers inside
 * the process: a gateway with accounts and budgets, and a model catalog. The host's constructor
 * points two environment variables at them; start() then builds the account manager and the stores
 * and hands these to the QML document as context properties. A choice in the card comes back
 * through saveConfig(), which writes it to disk and notifies the bindings. Pages to open arrive in
 * openPage(), which plays the browser and, for the connect page, the approving user.
 */
#include "AISettingsDemoHost.h"
#include "VexaTestQuickItems.h"

#include "Cloud/VexaAIModelRegistry.h"
#include "Cloud/VexaAIProvider.h"
#include "Cloud/VexaCreditsAccountManager.h"
#include "Design/VexaDesign.h"
#include "VexaTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QSaveFile>
#include <QUrlQuery>

namespace vexa::demo {

using namespace Qt::StringLiterals;
using vexa::test::HttpReply;
using vexa::test::HttpRequestRecord;

namespace {

// What the gateway's account has spent; the caps are the user's.
constexpr double spentTodayCredits = 4.2;
// Against the starting caps of 5 a day and 120 a month, the ratios are 4.2 / 5 = 0.84 and 36.5 /
// 120 = 0.30. The account therefore opens near its daily cap but not over it.
constexpr double spentMonthCredits = 36.5;

// Compact output has no line breaks, which also keeps the configuration on one line in the log.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

HttpReply jsonReply(int status, const QJsonObject& object)
{
    return HttpReply::json(status, compact(object));
}

// The app's name in the request's "X-Corvant-App" ("<name>/<version> Linux").
QString appOf(const HttpRequestRecord& request)
{
    // Keeps the text before the first slash, so "VexaDisk/1.0 Linux" gives "VexaDisk". A request
    // without the header counts as "app".
    const QString header = QString::fromUtf8(request.header("X-Corvant-App").value_or("app"));
    return header.section(QLatin1Char('/'), 0, 0).trimmed();
}

// A Qt message handler is a plain function without user data, so handleMessage() finds its host
// here. A single pointer allows for one host at a time.
AISettingsDemoHost* currentHost = nullptr;

// The window: the header pill at the top right, the card on the left and the wallet on the
// right, with the saved configuration and the last page the browser was asked to open below
// the wallet.
const QByteArray windowDocument = R"(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VexaKit.Design
import VexaKit.UI

Window {
    id: window
    title: "VexaKit AI settings demo"
    GroundBackground {
        anchors.fill: parent
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Theme.pt(16)
            spacing: Theme.pt(12)
            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: "AI settings"
                    textFormat: Text.PlainText
                    font: Theme.font(15, Font.Bold)
                    color: Theme.textPrimary
                }
                CreditsHeaderPill {
                    objectName: "demoPill"
                    store: demoCredits
                    language: demoLanguage
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Flickable {
                    id: cardScroll
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    anchors.right: side.left
                    anchors.rightMargin: Theme.pt(16)
                    clip: true
                    contentWidth: width
                    contentHeight: card.implicitHeight
                    ScrollBar.vertical: ScrollBar {}
                    AISettingsCard {
                        id: card
                        objectName: "demoCard"
                        width: cardScroll.width - Theme.pt(12)
                        creditsStore: demoCredits
                        catalogStore: demoCatalog
                        language: demoLanguage
                        config: demoHost.config
                        onConfigChosen: chosen => demoHost.saveConfig(chosen)
                    }
                }
                ColumnLayout {
                    id: side
                    anchors.right: parent.right
                    anchors.top: parent.top
                    width: wallet.width
                    spacing: Theme.pt(10)
                    CreditsWalletPopover {
                        id: wallet
                        objectName: "demoWallet"
                        store: demoCredits
                        language: demoLanguage
                    }
                    Text {
                        objectName: "savedConfig"
                        Layout.fillWidth: true
                        text: "Saved: " + (demoHost.config.provider || "") + " · "
                              + (demoHost.config.model || "") + "\n" + (demoHost.config.endpointURL || "")
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        font: Theme.font(11)
                        color: Theme.textSecondary
                    }
                    Text {
                        objectName: "openedPage"
                        Layout.fillWidth: true
                        visible: demoHost.openedPage !== ""
                        text: "Browser: " + demoHost.openedPage
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        font: Theme.font(11)
                        color: Theme.textMuted
                    }
                }
            }
        }
    }
}
)";

using vexa::test::findItem;

// Walks the visual tree depth first and goes on below a match, so nested items of the same name
// are found too. A null item adds nothing.
void collectItems(QQuickItem* item, const QString& name, QList<QQuickItem*>& found)
{
    if (!item)
        return;
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem* child : item->childItems())
        collectItems(child, name, found);
}

} // namespace

// --- The gateway ---------------------------------------------------------------------------

DemoGateway::DemoGateway(DemoAccount account) : account_(account)
{
    // Budgets are keyed by the lower-cased app name here and in every lookup, so "VexaDisk" and
    // "vexadisk" share one. A signed-out account starts without caps.
    if (account != DemoAccount::signedOut)
        budgets_.insert(VexaCreditsAccountManager::currentAppName().toLower(),
                        QJsonObject{{u"daily_limit_credits"_s, 5}, {u"monthly_limit_credits"_s, 120}});
    failing_ = account == DemoAccount::failing;
    // Installed last, when the budgets and the failing flag are set, since requests can be
    // answered from here on.
    server_.setHandler([this](const HttpRequestRecord& request) { return answer(request); });
}

QJsonObject DemoGateway::budgetOf(const QString& app) const
{
    // An app without a budget gives an empty object, the same state that profileFor() reads as "no
    // caps".
    QMutexLocker locker(&lock_);
    return budgets_.value(app.toLower());
}

void DemoGateway::setFailing(bool failing)
{
    // Takes effect with the next request. Sign-in and logout keep working, because answer()
    // handles them before it looks at the flag.
    QMutexLocker locker(&lock_);
    failing_ = failing;
}

// Expects lock_ to be held already, as answer() does, and so reads budgets_ directly. Going
// through budgetOf() would lock a second time and deadlock on a plain QMutex.
QJsonObject DemoGateway::profileFor(const QString& app) const
{
    const bool low = account_ == DemoAccount::lowBalance;
    // Amounts are in millionths of a credit: 850000 is 0.85 credits and 1234560000 is 1234.56. The
    // balance below is this plus the 1.5 credits on hold.
    const qint64 available = low ? 850000 : 1234560000;
    QJsonObject profile{
        {u"user_id"_s, u"demo-user"_s},
        {u"email"_s, u"ada.lovelace@example.com"_s},
        {u"available_micros"_s, available},
        {u"balance_micros"_s, available + 1500000},
        {u"held_micros"_s, 1500000},
        {u"credit_unit_micros"_s, 1000000},
        {u"low_balance"_s, low},
        {u"portal_url"_s, server_.baseUrl() + u"/portal"_s},
    };
    QJsonArray warnings;
    if (low)
        warnings.append(QJsonObject{{u"kind"_s, u"low_balance"_s},
                                    {u"severity"_s, u"warning"_s},
                                    {u"message"_s, u"Your balance is low. Top up to keep AI features running."_s}});
    const QJsonObject caps = budgets_.value(app.toLower());
    if (!caps.isEmpty()) {
        // A cap stored as null reads as 0 here, and a cap of 0 gives a ratio of 0. That means "no
        // limit" and also avoids dividing by zero.
        const double daily = caps.value(u"daily_limit_credits"_s).toDouble();
        const double monthly = caps.value(u"monthly_limit_credits"_s).toDouble();
        const double dailyRatio = daily > 0 ? spentTodayCredits / daily : 0;
        const double monthlyRatio = monthly > 0 ? spentMonthCredits / monthly : 0;
        // The cap nearer to being used up decides both flags. With a daily cap of 5 the ratio is
        // 0.84: near, not exceeded. Lowered to 4 it is 4.2 / 4 = 1.05, and both flags are set.
        const double ratio = std::max(dailyRatio, monthlyRatio);
        // The limits are copied as stored, so a null cap reaches the client as null and not as 0.
        QJsonObject budget{
            {u"app"_s, app},
            {u"daily_limit_credits"_s, caps.value(u"daily_limit_credits"_s)},
            {u"monthly_limit_credits"_s, caps.value(u"monthly_limit_credits"_s)},
            {u"spent_today_credits"_s, spentTodayCredits},
            {u"spent_month_credits"_s, spentMonthCredits},
            {u"near_limit"_s, ratio >= 0.8},
            {u"exceeded"_s, ratio >= 1},
        };
        profile.insert(u"current_app_budget"_s, budget);
        // Uses the same thresholds as the flags above, so message and flags agree. Equal ratios
        // are reported as daily. A low balance has already added its own warning, so the list can
        // hold two.
        if (ratio >= 0.8)
            warnings.append(QJsonObject{
                {u"kind"_s, dailyRatio >= monthlyRatio ? u"daily"_s : u"monthly"_s},
                {u"severity"_s, ratio >= 1 ? u"critical"_s : u"warning"_s},
                {u"message"_s, ratio >= 1 ? app + u" reached its spending cap."_s
                                          : app + u" is close to its spending cap."_s}});
    }
    profile.insert(u"budget_warnings"_s, warnings);
    return profile;
}

// Holds the lock for the whole request, so a reply built after a budget change shows that change.
// The order of the checks is the behavior: sign-in routes need no token, logout needs one but
// ignores the failing flag, and the data routes come last. An unknown route gives nullopt.
std::optional<HttpReply> DemoGateway::answer(const HttpRequestRecord& request)
{
    QMutexLocker locker(&lock_);
    const QByteArray& path = request.path;
    const QByteArray& method = request.method;

    // Sign-in: no bearer token yet.
    if (method == "POST" && path == "/v1/connect/token")
        return jsonReply(200, {{u"access_token"_s, u"cvt_browser_demo"_s}});
    if (method == "POST" && path == "/v1/device/code") {
        // Each new code restarts the count, so every device sign-in passes through the waiting
        // state.
        devicePolls_ = 0;
        const QString page = server_.baseUrl() + u"/portal/cihaz"_s;
        return jsonReply(200, {{u"device_code"_s, u"demo-device"_s},
                               {u"user_code"_s, u"VXDM-4821"_s},
                               {u"verification_uri"_s, page},
                               {u"verification_uri_complete"_s, page + u"?code=VXDM-4821"_s},
                               {u"expires_in"_s, 600},
                               {u"interval"_s, 1}});
    }
    if (method == "POST" && path == "/v1/device/token") {
        // The first poll gets the pending error with status 400, as the OAuth device flow has it;
        // the second gets the token.
        if (++devicePolls_ < 2)
            return jsonReply(400, {{u"error"_s, u"authorization_pending"_s}});
        return jsonReply(200, {{u"access_token"_s, u"cvt_device_demo"_s}});
    }

    // Everything else needs a token the portal issued.
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    // Only the prefix is checked. It covers both tokens issued above and the one start() saves for
    // an account that is already signed in.
    if (!authorization.startsWith("Bearer cvt_"))
        return jsonReply(401, {{u"error"_s, u"The connection code is not valid."_s}});
    if (method == "POST" && path == "/v1/logout")
        return jsonReply(200, {});
    // Placed after logout, so the user can still sign out while the service reports itself busy.
    if (failing_)
        return jsonReply(503, {{u"error"_s, u"The credits service is busy. Try again in a minute."_s}});

    const QString app = appOf(request);
    if (method == "GET" && path == "/v1/me")
        return jsonReply(200, profileFor(app));
    if (method == "GET" && path == "/v1/ai/models")
        return jsonReply(200, {{u"credit_unit_micros"_s, 1000000},
                               {u"providers"_s, QJsonArray()},
                               {u"aliases"_s, QJsonArray()}});
    if (method == "PUT" && path == "/v1/app-budgets") {
        // A body that is no JSON object parses to an empty one, and its missing app name then
        // leads to the 400 below.
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QString name = body.value(u"app"_s).toString();
        if (name.trimmed().isEmpty())
            return jsonReply(400, {{u"error"_s, u"Missing app."_s}});
        const QJsonValue daily = body.value(u"daily_limit_credits"_s);
        const QJsonValue monthly = body.value(u"monthly_limit_credits"_s);
        // Two nulls delete the budget. One null beside a number keeps it, with the null side
        // counted as unlimited.
        if (daily.isNull() && monthly.isNull())
            budgets_.remove(name.toLower());
        else
            budgets_.insert(name.toLower(), QJsonObject{{u"daily_limit_credits"_s, daily},
                                                        {u"monthly_limit_credits"_s, monthly}});
        // The profile is computed anew, so the reply carries the flags for the new caps. After a
        // deletion there is no budget in it, and the reply is an empty object.
        return jsonReply(200, profileFor(name).value(u"current_app_budget"_s).toObject());
    }
    if (method == "DELETE" && path.startsWith("/v1/app-budgets/")) {
        // 16 is the length of "/v1/app-budgets/"; the rest is the app name, percent-encoded by the
        // client. Removing a name that has no budget also succeeds.
        budgets_.remove(QUrl::fromPercentEncoding(path.mid(16)).toLower());
        return jsonReply(200, {});
    }
    return std::nullopt;
}

// --- The catalog -----------------------------------------------------------------------------

DemoCatalogServer::DemoCatalogServer()
{
    // The path is fixed at compile time, so the fixture is found whatever the working directory
    // is.
    const QByteArray document = vexa::test::readFile(
        QStringLiteral(VEXA_TEST_SOURCE_DIR "/Tests/VexaKit/UI/Demo/fixtures/demo-catalog.json"));
    server_.setReply("GET", "/ai/models.json",
                     HttpReply::json(200, document).withHeader("ETag", "\"demo-1\""));
    // The same server also answers for the two local model servers whose addresses start() passes
    // to the catalog store: one lists a single model, the other an empty list.
    server_.setReply("GET", "/api/tags",
                     HttpReply::json(200, R"({"models":[{"name":"qwen3:8b","size":5200000000}]})"));
    server_.setReply("GET", "/v1/models", HttpReply::json(200, R"({"data":[]})"));
}

// --- The host --------------------------------------------------------------------------------

AISettingsDemoHost::AISettingsDemoHost(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      gateway_(options_.account),
      gatewayVariable_("CORVANTON_API_URL", gateway_.baseUrl().toUtf8()),
      catalogVariable_("CORVANTON_AI_MODELS_URL", catalogServer_.catalogUrl().toUtf8())
{
    // QFile does not create missing directories, so the log's folder has to exist before the file
    // is opened.
    QDir().mkpath(QFileInfo(logFile()).absolutePath());
    logFile_.setFileName(logFile());
    logFile_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    // The pointer and the open log come before the handler is installed, because Qt may deliver a
    // message at once.
    currentHost = this;
    previousHandler_ = qInstallMessageHandler(&AISettingsDemoHost::handleMessage);
    log(u"home "_s + home() + u", gateway "_s + gateway_.baseUrl() + u", catalog "_s +
        catalogServer_.catalogUrl());
}

AISettingsDemoHost::~AISettingsDemoHost()
{
    // The scene goes before its engine, and both go before the stores and the manager, which are
    // still members at this point. The message handler stays until then, so warnings from the
    // teardown reach the log.
    root_.reset();
    engine_.reset();
    // The earlier handler returns before the pointer is cleared and before the log file is
    // destroyed.
    qInstallMessageHandler(previousHandler_);
    currentHost = nullptr;
}

QString AISettingsDemoHost::configFile() const
{
    return home_.path() + u"/.config/VexaAISettingsDemo/ai-config.json"_s;
}

QString AISettingsDemoHost::logFile() const
{
    return home_.path() + u"/.local/state/VexaAISettingsDemo/demo.log"_s;
}

void AISettingsDemoHost::log(const QString& line)
{
    // Qt may call the message handler from any thread; the lock keeps each line whole. If the log
    // could not be opened, lines are dropped silently.
    QMutexLocker locker(&logLock_);
    if (!logFile_.isOpen())
        return;
    logFile_.write((QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + u' ' + line +
                    u'\n')
                       .toUtf8());
    // Flushed after each line, so the log can be followed while the demo runs and keeps its last
    // lines after a crash.
    logFile_.flush();
}

void AISettingsDemoHost::handleMessage(QtMsgType type, const QMessageLogContext& context,
                                       const QString& text)
{
    // Each message is logged and then passed on to the handler that was there before, so it still
    // appears where it usually would.
    if (currentHost) {
        currentHost->log(u"qt: "_s + text);
        if (currentHost->previousHandler_)
            currentHost->previousHandler_(type, context, text);
    }
}

bool AISettingsDemoHost::start(QString* error)
{
    // Created only here, when the constructor has already set both address variables.
    manager_ = std::make_shared<VexaCreditsAccountManager>();
    // The token is saved before the store is made over this manager, so the store starts with an
    // account. Its "cvt_" prefix is what the gateway asks for.
    if (options_.account != DemoAccount::signedOut)
        manager_->saveToken(u"cvt_demo_account"_s);

    // The host's saved configuration, else the credits gateway with its default model.
    QFile saved(configFile());
    // Stays empty when the file is missing or does not hold a configuration; both cases end in the
    // default below.
    std::optional<VexaAIConfig> config;
    if (saved.open(QIODevice::ReadOnly))
        config = VexaAIConfig::fromJson(QJsonDocument::fromJson(saved.readAll()).object());
    config_ = config.value_or(VexaAIConfig(VexaAIProvider::corvantOnCredits)).toJson().toVariantMap();

    VexaCreditsAccountStore::Services services;
    // Queued, so the caller gets control back before the page is handled, and openPage() runs in
    // the host's thread whichever thread asked. With the host as context, a call still pending
    // when it is destroyed is dropped.
    services.openBrowser = [this](const QUrl& url) {
        QMetaObject::invokeMethod(this, [this, url] { openPage(url); }, Qt::QueuedConnection);
    };
    store_ = std::make_unique<VexaCreditsAccountStore>(manager_, services);
    catalog_ = std::make_unique<VexaAIModelCatalogStore>(
        std::make_shared<VexaAIModelRegistry>(),
        VexaAILocalModelServers{catalogServer_.baseUrl(), catalogServer_.baseUrl() + u"/v1"_s});

    engine_ = std::make_unique<QQmlEngine>();
    VexaDesign::install(*engine_);
    QQmlContext* context = engine_->rootContext();
    // The names must be set before create(), because the document's bindings read them while it is
    // built. The context does not own these objects; the host keeps them alive.
    context->setContextProperty(u"demoHost"_s, this);
    context->setContextProperty(u"demoCredits"_s, store_.get());
    context->setContextProperty(u"demoCatalog"_s, catalog_.get());
    context->setContextProperty(u"demoLanguage"_s, options_.language);
    QQmlComponent component(engine_.get());
    component.setData(windowDocument, QUrl(u"qrc:/vexa-demo/AISettingsDemo.qml"_s));
    root_.reset(component.create());
    // A QML error makes create() return null, and a root that is no window fails the cast; both
    // end in the branch below. `error` is written there without a check, so callers must pass a
    // valid pointer.
    auto* window = qobject_cast<QQuickWindow*>(root_.get());
    if (!window) {
        *error = component.errorString();
        root_.reset();
        return false;
    }
    window->resize(options_.windowSize);
    window->show();
    return true;
}

QQuickItem* AISettingsDemoHost::item(const QString& name, const QString& within) const
{
    auto* window = qobject_cast<QQuickWindow*>(root_.get());
    if (!window)
        return nullptr;
    // With `within` the search takes two steps, first the container and then the name inside it.
    // This tells apart items that bear the same name in the card and the wallet.
    QQuickItem* scope = within.isEmpty() ? window->contentItem()
                                         : findItem(window->contentItem(), within);
    return findItem(scope, name);
}

QList<QQuickItem*> AISettingsDemoHost::items(const QString& name, const QString& within) const
{
    // Stays empty when there is no window, for example before start() or after it failed.
    QList<QQuickItem*> found;
    if (auto* window = qobject_cast<QQuickWindow*>(root_.get()))
        collectItems(within.isEmpty() ? window->contentItem() : findItem(window->contentItem(), within),
                     name, found);
    return found;
}

void AISettingsDemoHost::saveConfig(const QVariantMap& map)
{
    // The map from QML goes through VexaAIConfig and back to JSON, so the parsed form is what gets
    // saved and shown. A map that is no configuration leaves file and property as they were.
    const std::optional<VexaAIConfig> config =
        VexaAIConfig::fromJson(QJsonObject::fromVariantMap(map));
    if (!config) {
        log(u"ignored a choice that is not an AI configuration"_s);
        return;
    }
    const QJsonObject json = config->toJson();
    QDir().mkpath(QFileInfo(configFile()).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write leaves the earlier configuration intact.
    QSaveFile file(configFile());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(json).toJson()) < 0 || !file.commit()) {
        log(u"cannot write "_s + configFile());
        return;
    }
    // Updated only after the commit, so the property does not get ahead of the file. The signal
    // makes the card and the "Saved:" text read it again.
    config_ = json.toVariantMap();
    log(u"saved the AI configuration: "_s + QString::fromUtf8(compact(json)));
    Q_EMIT configChanged();
}

void AISettingsDemoHost::openPage(const QUrl& url)
{
    log(u"browser: "_s + url.toString());
    openedPage_ = url.toString();
    Q_EMIT openedPageChanged();
    // The portal's connect page: the user approves, and the portal sends the browser back to
    // the app's listener with a code.
    if (!url.path().endsWith(u"/baglan"_s))
        return;
    // Only the connect page gets this far. Others, such as the device page "/portal/cihaz", are
    // just logged and shown.
    const QUrlQuery query(url);
    // The address is itself percent-encoded inside the query, so it is decoded fully before it is
    // parsed as a URL.
    QUrl back(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
    back.setPath(u"/callback"_s);
    // The state goes back exactly as it came, so the listener can match the answer to its own
    // request. The code can be a fixed text, since the gateway's token route does not look at it.
    back.setQuery(QUrlQuery{{u"code"_s, u"demo-connect-code"_s},
                            {u"state"_s, query.queryItemValue(u"state"_s, QUrl::FullyDecoded)}});
    // One manager per callback. The reply is its child and is deleted with it; deleteLater() waits
    // until the reply's signal has been handled.
    auto* network = new QNetworkAccessManager(this);
    QNetworkReply* reply = network->get(QNetworkRequest(back));
    connect(reply, &QNetworkReply::finished, network, &QObject::deleteLater);
}

} // namespace vexa::demo

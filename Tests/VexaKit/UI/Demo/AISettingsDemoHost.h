#pragma once

// A host for the kit's AI settings card, credits header pill and wallet popover, for looking at
// them and clicking them by hand and for the end-to-end test beside this file. It is a test
// program, not part of any product and never installed.
//
// Everything is local and private: a fake credits gateway and a fake model catalog (which also
// answers as a local Ollama server) on 127.0.0.1, a temporary HOME holding the real token file,
// the catalog cache, the host's saved AI configuration and the host's log. Nothing is sent
// anywhere else; the "browser" only records the pages it is asked to open (and plays the
// portal's approval for a one-click sign-in).
//
// The fake gateway takes every token that starts with "cvt_" (as the portal's connection codes
// do); the device code sign-in is approved at the second poll.

#include "Cloud/VexaAIModelCatalogStore.h"
#include "Cloud/VexaCreditsAccountStore.h"
#include "VexaTestEnv.h"
#include "VexaTestHttpServer.h"

#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariantMap>
#include <memory>

namespace vexa::demo {

// What the fake gateway's account looks like when the host starts.
enum class DemoAccount {
    signedOut,  // no saved token
    signedIn,   // a saved token and a healthy balance
    lowBalance, // a saved token, little left, the gateway's low-balance warning
    failing,    // a saved token, but the gateway's account service answers 503
};

// The credits gateway: account, app caps, sign-in and sign-out, kept in memory.
class DemoGateway {
public:
    explicit DemoGateway(DemoAccount account);
    DemoGateway(const DemoGateway&) = delete;
    DemoGateway& operator=(const DemoGateway&) = delete;

    QString baseUrl() const { return server_.baseUrl(); }
    QList<vexa::test::HttpRequestRecord> requests() const { return server_.requests(); }
    // The caps the gateway holds for `app`: {"daily_limit_credits", "monthly_limit_credits"};
    // empty when it holds none.
    QJsonObject budgetOf(const QString& app) const;
    void setFailing(bool failing);

private:
    std::optional<vexa::test::HttpReply> answer(const vexa::test::HttpRequestRecord& request);
    QJsonObject profileFor(const QString& app) const;

    mutable QMutex lock_;
    DemoAccount account_;
    bool failing_ = false;
    QHash<QString, QJsonObject> budgets_; // app name (lower case) -> caps
    int devicePolls_ = 0;
    // Last: stopped first, so that no request reaches the state above once it is gone.
    vexa::test::TestHttpServer server_;
};

// The model catalog ("/ai/models.json", from the fixture next to this file) and a local Ollama
// server that has one of its models installed.
class DemoCatalogServer {
public:
    DemoCatalogServer();
    QString catalogUrl() const { return server_.baseUrl() + QStringLiteral("/ai/models.json"); }
    QString baseUrl() const { return server_.baseUrl(); }
    QList<vexa::test::HttpRequestRecord> requests() const { return server_.requests(); }

private:
    vexa::test::TestHttpServer server_;
};

class AISettingsDemoHost : public QObject {
    Q_OBJECT
    // The saved AI configuration, the card's side of the two-way binding.
    Q_PROPERTY(QVariantMap config READ config NOTIFY configChanged)
    // The last page the demo's browser was asked to open.
    Q_PROPERTY(QString openedPage READ openedPage NOTIFY openedPageChanged)

public:
    struct Options {
        DemoAccount account = DemoAccount::signedOut;
        // "en" or "tr" for all three views; empty follows the interface language.
        QString language;
        QSize windowSize{1080, 960};
    };

    explicit AISettingsDemoHost(Options options, QObject* parent = nullptr);
    ~AISettingsDemoHost() override;

    // Makes the stores and the window and shows it; false with `error` set when the window's
    // document does not load.
    bool start(QString* error);

    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(root_.get()); }
    // The first item named `name` below the item named `within` (the whole window when empty),
    // in the item tree (which also holds the delegates of repeaters and loaders).
    QQuickItem* item(const QString& name, const QString& within = {}) const;
    // Every item named `name` below the item named `within`, in the same order.
    QList<QQuickItem*> items(const QString& name, const QString& within = {}) const;

    QString home() const { return home_.path(); }
    QString configFile() const;
    QString logFile() const;
    VexaCreditsAccountManager& accountManager() const { return *manager_; }
    VexaCreditsAccountStore& creditsStore() const { return *store_; }
    VexaAIModelCatalogStore& catalogStore() const { return *catalog_; }
    DemoGateway& gateway() { return gateway_; }
    DemoCatalogServer& catalogServer() { return catalogServer_; }

    QVariantMap config() const { return config_; }
    // The card's choice: kept when it reads as a configuration, written to the config file.
    Q_INVOKABLE void saveConfig(const QVariantMap& config);
    QString openedPage() const { return openedPage_; }

    // Appends a line to the host's log file.
    void log(const QString& line);

Q_SIGNALS:
    void configChanged();
    void openedPageChanged();

private:
    void openPage(const QUrl& url);
    static void handleMessage(QtMsgType type, const QMessageLogContext& context,
                              const QString& text);

    Options options_;
    vexa::test::TempHome home_;
    DemoGateway gateway_;
    DemoCatalogServer catalogServer_;
    vexa::test::ScopedEnv gatewayVariable_;
    vexa::test::ScopedEnv catalogVariable_;
    vexa::test::ScopedEnv accountDirVariable_{"CORVANTON_ACCOUNT_DIR", std::nullopt};
    vexa::test::ScopedEnv seoDirVariable_{"CORVANTSEO_ACCOUNT_DIR", std::nullopt};
    QMutex logLock_; // messages may come from any thread
    QFile logFile_;
    QtMessageHandler previousHandler_ = nullptr;
    QVariantMap config_;
    QString openedPage_;
    std::shared_ptr<VexaCreditsAccountManager> manager_;
    std::unique_ptr<VexaCreditsAccountStore> store_;
    std::unique_ptr<VexaAIModelCatalogStore> catalog_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QObject> root_; // the window
};

} // namespace vexa::demo

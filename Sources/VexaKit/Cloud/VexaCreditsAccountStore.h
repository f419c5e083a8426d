#pragma once

#include "Cloud/VexaAppBudgetStatus.h"
#include "Cloud/VexaBudgetWarning.h"
#include "Cloud/VexaCreditAccountProfile.h"
#include "Cloud/VexaCreditsHealthStatus.h"
#include "Cloud/VexaDeviceSignInStart.h"
#include "Cloud/VexaGatewayAIProvider.h"
#include "Localization/VexaLanguage.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class VexaCreditsAccountManager;

// The GUI-thread face of the shared credits account: whether the user is signed in, the
// profile with its balance and caps, the AI providers the gateway offers, the progress of a
// sync, a sign-in or a cap change, and the last error text. The account manager's blocking
// requests run on worker threads; every field changes on the GUI thread only.
//
// At most one sign-in (browser or device code) is active; starting another, pasting a token
// or signing out cancels it. A sign-in that was cancelled or replaced never touches the
// store's fields again. Operations that the user waits for take an optional `done` callback,
// called on the GUI thread when they end (never once the store is gone).
class VexaCreditsAccountStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    Q_PROPERTY(bool isSavingBudget READ isSavingBudget NOTIFY isSavingBudgetChanged)
    Q_PROPERTY(QUrl pendingConnectURL READ pendingConnectURL NOTIFY pendingConnectURLChanged)
    Q_PROPERTY(QDateTime lastSyncedAt READ lastSyncedAt NOTIFY lastSyncedAtChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QString currentAppName READ currentAppName NOTIFY accountChanged)
    Q_PROPERTY(bool hasWarningOrAlert READ hasWarningOrAlert NOTIFY accountChanged)

public:
    // What the store takes from the system; an empty member gives the system's own.
    struct Services {
        // The current time (UTC).
        std::function<QDateTime()> clock;
        // Calls `wake` on the GUI thread after `seconds`.
        std::function<void(qint64 seconds, std::function<void()> wake)> sleeper;
        // Opens a web address in the user's browser.
        std::function<void(const QUrl&)> openBrowser;
    };

    explicit VexaCreditsAccountStore(std::shared_ptr<VexaCreditsAccountManager> manager,
                                     Services services = {}, QObject* parent = nullptr);
    ~VexaCreditsAccountStore() override;

    // The process-wide store over the shared manager; create it on the GUI thread.
    static VexaCreditsAccountStore& shared();

    bool isSignedIn() const { return isSignedIn_; }
    const std::optional<VexaCreditAccountProfile>& profile() const { return profile_; }
    const QList<VexaGatewayAIProvider>& activeAIProviders() const { return activeAIProviders_; }
    bool isRefreshing() const { return isRefreshing_; }
    bool isSigningIn() const { return isSigningIn_; }
    bool isSavingBudget() const { return isSavingBudget_; }
    // Connect address of the running browser sign-in; empty when none.
    QUrl pendingConnectURL() const { return pendingConnectURL_; }
    const std::optional<VexaDeviceSignInStart>& pendingDeviceSignIn() const
    {
        return pendingDeviceSignIn_;
    }
    // Time of the last sync that reached a verdict; invalid when none.
    QDateTime lastSyncedAt() const { return lastSyncedAt_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    QString lastErrorText() const { return lastError_.value_or(QString()); }
    // Whether a sign-in is the store's active one.
    bool hasActiveSignIn() const { return activeRun_ != nullptr; }

    // The app of the profile's current-app cap when it names one, else the running app.
    QString currentAppName() const;
    // The profile's current-app cap, else its cap for the running app (any letter case).
    std::optional<VexaAppBudgetStatus> currentAppBudget() const;
    QList<VexaBudgetWarning> budgetWarnings() const;
    VexaCreditsHealthStatus healthStatus() const;
    bool hasWarningOrAlert() const;

    // Reads the token, the profile and the provider list. Returns at once while a sync runs.
    Q_INVOKABLE void refresh() { refresh({}); }
    void refresh(std::function<void()> done);
    // Syncs only when the last sync is `maxAgeSeconds` old or more, or the token file no
    // longer agrees with isSignedIn.
    Q_INVOKABLE void refreshIfStale(double maxAgeSeconds) { refreshIfStale(maxAgeSeconds, {}); }
    void refreshIfStale(double maxAgeSeconds, std::function<void()> done);
    // Browser sign-in through the portal's connect page (3 minutes).
    Q_INVOKABLE void startOneClickSignIn();
    // Device-code sign-in: publishes the codes, opens the verification page and polls.
    Q_INVOKABLE void startDeviceSignIn();
    Q_INVOKABLE void cancelPendingSignIn();
    // Stores a pasted connection code and syncs; `done` gets isSignedIn afterwards.
    void saveManualToken(const QString& text, std::function<void(bool)> done = {});
    // Sets the caps of `app` (blank: the current app); `done` gets whether it worked.
    void saveAppBudget(const std::optional<QString>& app, std::optional<double> dailyLimitCredits,
                       std::optional<double> monthlyLimitCredits,
                       std::optional<double> lowBalanceThresholdCredits,
                       std::function<void(bool)> done = {});
    void deleteAppBudget(const std::optional<QString>& app, std::function<void(bool)> done = {});
    Q_INVOKABLE void signOut() { signOut({}); }
    void signOut(std::function<void()> done);
    void openTopUpPage(VexaLanguage language);
    void openBudgetsPage(VexaLanguage language);
    // Takes the balance an AI reply reported (dollars win over credits; values that are not
    // finite count as absent).
    void applyLiveBillingBalance(std::optional<double> availableUSD,
                                 std::optional<double> creditsAvailable);

Q_SIGNALS:
    void isSignedInChanged();
    void profileChanged();
    void activeAIProvidersChanged();
    void isRefreshingChanged();
    void isSigningInChanged();
    void isSavingBudgetChanged();
    void pendingConnectURLChanged();
    void pendingDeviceSignInChanged();
    void lastSyncedAtChanged();
    void lastErrorChanged();
    // isSignedIn or the profile changed, and with them the derived values.
    void accountChanged();

private:
    struct SignInRun;

    std::shared_ptr<SignInRun> beginRun();
    bool owns(const std::shared_ptr<SignInRun>& run) const { return run && activeRun_ == run; }
    void finishRun(const std::shared_ptr<SignInRun>& run);
    void failRun(const std::shared_ptr<SignInRun>& run, std::exception_ptr error);
    void deviceStarted(const std::shared_ptr<SignInRun>& run, const VexaDeviceSignInStart& start);
    void devicePass(const std::shared_ptr<SignInRun>& run, const QString& deviceCode,
                    const QDateTime& deadline, qint64 interval);
    // Runs `request` with the budget's app name (this app's when `app` is absent or blank),
    // one budget change at a time: a change asked for while one runs reports false at once.
    void changeBudget(const std::optional<QString>& app,
                      const std::function<void(const QString& name)>& request,
                      std::function<void(bool)> done);
    // A refresh that starts after the one running now (if any) has ended: what the caller
    // changed meanwhile (a token saved) is not in the answer of a refresh that began before.
    void refreshAfterRunning(std::function<void()> done);
    void openInBrowser(const QUrl& url);
    QString portalBase() const;
    QDateTime now() const;

    void setIsSignedIn(bool value);
    void setProfile(const std::optional<VexaCreditAccountProfile>& value);
    void setActiveAIProviders(const QList<VexaGatewayAIProvider>& value);
    void setIsRefreshing(bool value);
    void setIsSigningIn(bool value);
    void setIsSavingBudget(bool value);
    void setPendingConnectURL(const QUrl& value);
    void setPendingDeviceSignIn(const std::optional<VexaDeviceSignInStart>& value);
    void setLastSyncedAt(const QDateTime& value);
    void setLastError(const std::optional<QString>& value);

    bool isSignedIn_ = false;
    std::optional<VexaCreditAccountProfile> profile_;
    QList<VexaGatewayAIProvider> activeAIProviders_;
    bool isRefreshing_ = false;
    bool isSigningIn_ = false;
    bool isSavingBudget_ = false;
    QUrl pendingConnectURL_;
    std::optional<VexaDeviceSignInStart> pendingDeviceSignIn_;
    QDateTime lastSyncedAt_;
    std::optional<QString> lastError_;
    std::shared_ptr<VexaCreditsAccountManager> manager_;
    Services services_;
    std::shared_ptr<SignInRun> activeRun_;
    QList<std::weak_ptr<SignInRun>> runs_;
};

namespace detail {
// Refreshes the shared store on the GUI thread and waits (at most 30 s) until the sync ends.
// Called from a worker thread; on the GUI thread it starts the sync without waiting.
void refreshSharedCreditsStoreAndWait();
} // namespace detail

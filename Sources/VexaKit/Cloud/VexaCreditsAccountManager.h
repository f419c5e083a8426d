#pragma once

#include "Cloud/VexaAppBudgetStatus.h"
#include "Cloud/VexaCreditAccountProfile.h"
#include "Cloud/VexaDevicePollResult.h"
#include "Cloud/VexaDeviceSignInStart.h"
#include "Cloud/VexaGatewayAIModelsResponse.h"
#include "Localization/VexaLanguage.h"

#include <QMutex>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class VexaBundle;
class VexaCreditsCancellation;

// Everything the kit knows locally about the shared credits account, and its requests to the
// credits gateway.
//
// The account token lives only in the token file "account.json", shared by every app of the
// suite for this user: one JSON object of texts whose key "account-token <gateway address>"
// holds the token of that gateway. Each token operation reads the file anew; writers replace
// it atomically, so a reader never sees half a file and the last writer wins. By default the
// file sits in Application Support/CorvantOn, and every token is also written to the file of
// the older product in Application Support/com.corvantSEO.corvantSEO. The variables
// CORVANTON_ACCOUNT_DIR (else CORVANTSEO_ACCOUNT_DIR) name another folder; then only that
// folder's file is used.
//
// Token operations are serialised within the process and may be called from any thread. The
// gateway requests and the sign-ins block the calling thread until they end (never call them
// on the GUI thread); several may run at once on different threads. None of them logs
// anything, and the token never appears in an error text.
class VexaCreditsAccountManager {
public:
    // Built-in addresses of the credits gateway and of the account portal (no path, no
    // trailing slash), and the user-defaults key that may name another gateway.
    static inline const QString defaultGatewayURL = QStringLiteral("https://gateway.corvanton.com");
    static inline const QString defaultPortalURL = QStringLiteral("https://account.corvanton.com");
    static inline const QString gatewayURLDefaultsKey =
        QStringLiteral("com.corvanton.creditsGatewayURL");

    // With `accountDirectory` the files are that folder's "account.json" and, when
    // `legacySeoDirectory` is given, that folder's too; the environment is not read. Without
    // it the environment variables decide, else the default folders. `gatewayURLOverride` is
    // the gateway address this manager prefers over the environment and the defaults.
    explicit VexaCreditsAccountManager(const std::optional<QString>& accountDirectory = {},
                                       const std::optional<QString>& legacySeoDirectory = {},
                                       const std::optional<QString>& gatewayURLOverride = {});
    VexaCreditsAccountManager(const VexaCreditsAccountManager&) = delete;
    VexaCreditsAccountManager& operator=(const VexaCreditsAccountManager&) = delete;

    // The process-wide manager: no folders given, no override.
    static VexaCreditsAccountManager& shared();

    QString primaryAccountFile() const { return primaryAccountFile_; }
    std::optional<QString> legacySeoAccountFile() const { return legacySeoAccountFile_; }
    std::optional<QString> gatewayURLOverride() const { return gatewayURLOverride_; }

    // --- The token -----------------------------------------------------------------------
    // The token of the current gateway address: the first file (primary, then legacy) that
    // holds a value that is not blank, trimmed. A missing or unreadable file reads as none.
    std::optional<QString> savedToken() const;
    // Stores the trimmed token for the current gateway address in every token file of this
    // manager; a blank token stores nothing. Other entries of the files are kept. True when the
    // primary file now holds the token (the one savedToken() reads first).
    bool saveToken(const QString& token);
    // Removes the current gateway address's token from every token file; a file without it
    // is left untouched.
    void clearLocalToken();
    // The key of the current gateway address's token in the file.
    QString tokenKey() const;

    // --- Addresses and the calling app -----------------------------------------------------
    // The first of `override`, $CORVANTON_API_URL and the standard user default
    // "com.corvanton.creditsGatewayURL" that is not blank, trimmed and without slashes at
    // either end; else the built-in address. Read afresh on every call; any thread.
    static QString resolvedGatewayURL(const std::optional<QString>& override = {});
    // The "X-Corvant-App" value: the app's name, "/", its short version and " Linux".
    static QString currentAppHeader();
    static QString currentAppHeader(const VexaBundle& bundle, const QString& processName);
    // The running app's display name: the bundle's display name or name, else the process
    // name, else "CorvantOn".
    static QString currentAppName();
    static QString currentAppName(const VexaBundle& bundle, const QString& processName);
    // The portal's top-up and usage pages for `language` (Turkish pages for tr, English for
    // every other language); none when the base does not form an address.
    static std::optional<QUrl> topUpURL(const QString& portalBase, VexaLanguage language);
    static std::optional<QUrl> budgetsURL(const QString& portalBase, VexaLanguage language);

    // --- Account requests (Bearer token) ---------------------------------------------------
    // Each takes the token from `tokenOverride` when given (as it is), else savedToken(), and
    // throws VexaCreditsError (notSignedIn, invalidGatewayURL, unauthorized for status 401,
    // serverError for other statuses outside 200-299), VexaNetworkError, or
    // VexaCreditsJsonError for a success reply of the wrong form.
    VexaCreditAccountProfile fetchProfile(const std::optional<QString>& tokenOverride = {}) const;
    // PUT /v1/app-budgets. A limit of 0 or below is sent as null (no limit); the threshold is
    // sent only when given. Returns the cap the reply holds, or none.
    std::optional<VexaAppBudgetStatus>
    saveAppBudget(const QString& app, std::optional<double> dailyLimitCredits,
                  std::optional<double> monthlyLimitCredits,
                  std::optional<double> lowBalanceThresholdCredits,
                  const std::optional<QString>& tokenOverride = {}) const;
    // DELETE /v1/app-budgets/<app>, the app as one encoded path segment.
    void deleteAppBudget(const QString& app,
                         const std::optional<QString>& tokenOverride = {}) const;
    VexaGatewayAIModelsResponse
    fetchAvailableAIProviders(const std::optional<QString>& tokenOverride = {}) const;
    // Asks the gateway to end the session (any outcome is ignored), then forgets the local
    // token. Never fails.
    void signOut();

    // --- Browser sign-in -------------------------------------------------------------------
    // Opens the portal's connect page (through `openBrowser`, when given) with a PKCE
    // challenge and a random state, waits up to `timeoutSeconds` for the browser to come back
    // to a listener on 127.0.0.1, redeems the code and returns the saved token. The browser
    // gets a page saying how it went. `onConnectURLReady` receives the connect address first.
    // With `syncSharedStore` the shared account store is refreshed before this returns.
    // Cancelling `cancellation` ends the wait at once with signInCancelled.
    QString startOneClickSignIn(const QString& portalBase, double timeoutSeconds,
                                const std::function<void(const QUrl&)>& openBrowser,
                                bool syncSharedStore,
                                const std::function<void(const QUrl&)>& onConnectURLReady,
                                const std::shared_ptr<VexaCreditsCancellation>& cancellation = {});
    // POST /v1/connect/token: exchanges a connect code and its PKCE verifier for the account
    // token, saves it and returns it. A token that cannot be stored ends the sign-in with
    // signInFailed (so does the device sign-in's).
    QString redeemConnectCode(const QString& code, const QString& codeVerifier,
                              VexaCreditsCancellation* cancellation = nullptr);

    // --- Device-code sign-in ---------------------------------------------------------------
    // POST /v1/device/code for the app `clientName`.
    VexaDeviceSignInStart startDeviceSignIn(const QString& clientName,
                                            VexaCreditsCancellation* cancellation = nullptr);
    // POST /v1/device/token; saves the token when the device was approved.
    VexaDevicePollResult pollDeviceSignIn(const QString& deviceCode,
                                          VexaCreditsCancellation* cancellation = nullptr);

private:
    struct TokenFile {
        QString path;
        // The folder is ours to make private; a folder named by the environment is made
        // private only when a write creates it.
        bool ownsFolder = false;
    };
    QList<TokenFile> tokenFiles() const;
    QString resolvedGateway() const { return resolvedGatewayURL(gatewayURLOverride_); }
    QString bearerToken(const std::optional<QString>& tokenOverride) const;

    QString primaryAccountFile_;
    std::optional<QString> legacySeoAccountFile_;
    std::optional<QString> gatewayURLOverride_;
    bool ownsFolders_ = false;
    mutable QMutex tokenLock_;
};

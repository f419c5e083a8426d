#pragma once

#include "Cloud/VexaAppBudgetStatus.h"
#include "UI/VexaLanguageAwareUIState.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class VexaCreditsAccountStore;

// Functions of the credits views without state ("CreditsUI" in QML).
class VexaCreditsUIFunctions : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CreditsUI)
    QML_SINGLETON
    // The wallet panel's dark ground.
    Q_PROPERTY(QColor walletBackground READ walletBackground CONSTANT)

public:
    using QObject::QObject;
    static QColor walletBackground();
    // Width of a cap bar's fill for `ratio` of the cap used.
    Q_INVOKABLE static double progressFillWidth(double ratio, double width);
};

// State objects of the credits views. Each reads the shared credits store (set as `store`; the
// process-wide one when none is set) and offers what its view draws as `view`, a map rebuilt
// whenever the store or the language changes. Actions go to the store only.
class VexaCreditsViewState : public VexaLanguageAwareUIState {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* store READ storeObject WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)

public:
    explicit VexaCreditsViewState(QObject* parent = nullptr);

    QObject* storeObject() const;
    void setStore(QObject* store);
    // The store in use: the one set, else the process-wide store.
    VexaCreditsAccountStore& store() const;
    QVariantMap view() const;

    // The view came on screen: refresh the account when the last refresh is 5 minutes old.
    Q_INVOKABLE void appeared();

Q_SIGNALS:
    void storeChanged();
    void viewChanged();

protected:
    virtual QVariantMap buildView() const = 0;
    // Starts following the store in use (once).
    void followStore() const;

private:
    // Follows the store in use from the first read on (the process-wide one is not made
    // before it is needed).
    void connectStore() const;
    QPointer<VexaCreditsAccountStore> store_;
    mutable QList<QMetaObject::Connection> connections_;
};

// The header pill: balance, health dot, warning triangle, help tag; opens the wallet.
class VexaCreditsHeaderPillUIState : public VexaCreditsViewState {
    Q_OBJECT
    QML_NAMED_ELEMENT(CreditsHeaderPillState)
    Q_PROPERTY(bool isPopoverPresented READ isPopoverPresented WRITE setPopoverPresented NOTIFY
                   isPopoverPresentedChanged)

public:
    using VexaCreditsViewState::VexaCreditsViewState;
    bool isPopoverPresented() const { return popover_; }
    void setPopoverPresented(bool value);
    Q_INVOKABLE void togglePopover() { setPopoverPresented(!popover_); }

Q_SIGNALS:
    void isPopoverPresentedChanged();

protected:
    QVariantMap buildView() const override;

private:
    bool popover_ = false;
};

// The wallet popover: balance, caps, actions, sign-in, the store's last error.
class VexaCreditsWalletPopoverUIState : public VexaCreditsViewState {
    Q_OBJECT
    QML_NAMED_ELEMENT(CreditsWalletPopoverState)

public:
    using VexaCreditsViewState::VexaCreditsViewState;
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void openTopUpPage();
    Q_INVOKABLE void openBudgetsPage();

protected:
    QVariantMap buildView() const override;
};

// The running app's caps: title, badge, today and this month, the server's warnings.
class VexaAppBudgetSummaryUIState : public VexaCreditsViewState {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppBudgetSummaryState)

public:
    using VexaCreditsViewState::VexaCreditsViewState;

protected:
    QVariantMap buildView() const override;
};

// The sign-in block: browser, device code and pasted connection code.
class VexaCreditsAuthUIState : public VexaCreditsViewState {
    Q_OBJECT
    QML_NAMED_ELEMENT(CreditsAuthState)
    Q_PROPERTY(bool showOtherOptions READ showOtherOptions WRITE setShowOtherOptions NOTIFY
                   panelsChanged)
    Q_PROPERTY(bool showManualToken READ showManualToken WRITE setShowManualToken NOTIFY
                   panelsChanged)
    Q_PROPERTY(bool showReconnectOptions READ showReconnectOptions WRITE setShowReconnectOptions
                   NOTIFY panelsChanged)
    Q_PROPERTY(QString manualTokenInput READ manualTokenInput WRITE setManualTokenInput NOTIFY
                   manualTokenInputChanged)
    Q_PROPERTY(bool copiedCode READ copiedCode NOTIFY copiedCodeChanged)

public:
    explicit VexaCreditsAuthUIState(QObject* parent = nullptr);

    bool showOtherOptions() const { return showOtherOptions_; }
    void setShowOtherOptions(bool value);
    bool showManualToken() const { return showManualToken_; }
    void setShowManualToken(bool value);
    bool showReconnectOptions() const { return showReconnectOptions_; }
    void setShowReconnectOptions(bool value);
    QString manualTokenInput() const { return manualTokenInput_; }
    void setManualTokenInput(const QString& value);
    bool copiedCode() const { return copiedCode_; }

    Q_INVOKABLE void startBrowserSignIn();
    Q_INVOKABLE void startDeviceSignIn();
    Q_INVOKABLE void cancelSignIn();
    Q_INVOKABLE void openConnectPage();
    Q_INVOKABLE void copyCode();
    Q_INVOKABLE void openVerificationPage();
    // Hands the pasted code (untrimmed) to the store; folds the block on success.
    Q_INVOKABLE void saveManualToken();

    // The page to open for a device sign-in: the complete address, else the plain one; only
    // web addresses count.
    static QUrl verificationUrl(const QString& complete, const QString& plain);

Q_SIGNALS:
    void panelsChanged();
    void manualTokenInputChanged();
    void copiedCodeChanged();

protected:
    QVariantMap buildView() const override;

private:
    bool showOtherOptions_ = false;
    bool showManualToken_ = false;
    bool showReconnectOptions_ = false;
    QString manualTokenInput_;
    bool copiedCode_ = false;
};

// The cap editor: two fields, Save and Clear.
class VexaBudgetEditorUIState : public VexaCreditsViewState {
    Q_OBJECT
    QML_NAMED_ELEMENT(BudgetEditorState)
    Q_PROPERTY(bool isExpanded READ isExpanded NOTIFY editorChanged)
    Q_PROPERTY(QString dailyLimitText READ dailyLimitText WRITE setDailyLimitText NOTIFY
                   editorChanged)
    Q_PROPERTY(QString monthlyLimitText READ monthlyLimitText WRITE setMonthlyLimitText NOTIFY
                   editorChanged)
    // The validation message, else the notice after a save or removal, else empty.
    Q_PROPERTY(QString message READ message NOTIFY editorChanged)
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY editorChanged)

public:
    explicit VexaBudgetEditorUIState(QObject* parent = nullptr);

    bool isExpanded() const { return isExpanded_; }
    QString dailyLimitText() const { return dailyLimitText_; }
    void setDailyLimitText(const QString& value);
    QString monthlyLimitText() const { return monthlyLimitText_; }
    void setMonthlyLimitText(const QString& value);
    std::optional<QString> validationError() const { return validationError_; }
    std::optional<QString> savedNotice() const { return savedNotice_; }
    QString message() const;
    bool messageIsError() const { return validationError_.has_value(); }

    // Opening reloads the fields from the account and clears the messages; closing keeps them.
    Q_INVOKABLE void toggleExpanded();
    void hydrate(const std::optional<VexaAppBudgetStatus>& budget);
    Q_INVOKABLE void saveCaps();
    Q_INVOKABLE void clearCaps();

Q_SIGNALS:
    void editorChanged();

protected:
    QVariantMap buildView() const override;

private:
    bool isExpanded_ = false;
    QString dailyLimitText_;
    QString monthlyLimitText_;
    std::optional<QString> validationError_;
    std::optional<QString> savedNotice_;
};

/*
 * Gathers what the credits views draw from the account store and passes their actions back to it.
 * The first read of the view property connects to the store; every read then calls the subclass's
 * buildView() for a fresh map. After that, store signals, a language change or a subclass's own
 * field changes emit viewChanged, which makes QML read the map again. Amounts, colours and bar
 * values come from VexaCreditsPresentation, the cap field texts from VexaCreditsUIFormatter.
 * Callbacks handed to the store hold a QPointer, because they may run after the state object is
 * gone.
 */
#include "UI/VexaCreditsViewStates.h"

#include "Cloud/VexaCreditsAccountStore.h"
#include "UI/VexaCreditsPresentation.h"
#include "UI/VexaCreditsUIFormatter.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QVariantList>

namespace {

constexpr double staleAfterSeconds = 300;

} // namespace

QColor VexaCreditsUIFunctions::walletBackground()
{
    QColor color(18, 21, 40);
    color.setAlphaF(0.97f);
    return color;
}

double VexaCreditsUIFunctions::progressFillWidth(double ratio, double width)
{
    return VexaCreditsPresentation::progressFillWidth(ratio, width);
}

// --- VexaCreditsViewState ------------------------------------------------------------------

VexaCreditsViewState::VexaCreditsViewState(QObject* parent) : VexaLanguageAwareUIState(parent)
{
    // The map holds translated text and depends on which store is in use, so both changes must
    // reach QML as viewChanged.
    connect(this, &VexaLanguageAwareUIState::languageRevisionChanged, this,
            &VexaCreditsViewState::viewChanged);
    connect(this, &VexaCreditsViewState::storeChanged, this, &VexaCreditsViewState::viewChanged);
}

QObject* VexaCreditsViewState::storeObject() const
{
    return store_.data();
}

// Null or an object of another type casts to null, which means the process-wide store. Setting the
// store already in use does nothing and emits nothing.
void VexaCreditsViewState::setStore(QObject* store)
{
    auto* typed = qobject_cast<VexaCreditsAccountStore*>(store);
    if (typed == store_)
        return;
    store_ = typed;
    // Connections exist only once following has begun; then they must move to the new store.
    // Before that nothing is connected here, and the first view() or appeared() connects to
    // whichever store is set by then.
    if (!connections_.isEmpty())
        connectStore();
    Q_EMIT storeChanged();
}

VexaCreditsAccountStore& VexaCreditsViewState::store() const
{
    return store_ ? *store_ : VexaCreditsAccountStore::shared();
}

// Connects before building, so that a store change after this read is reported. Nothing is cached:
// each read builds the whole map again.
QVariantMap VexaCreditsViewState::view() const
{
    if (connections_.isEmpty())
        connectStore();
    return buildView();
}

// Drops the old connections before making new ones; otherwise a replaced store would go on
// triggering viewChanged. It is const because the const getter view() calls it, hence the mutable
// connection list and the const_cast needed to emit.
void VexaCreditsViewState::connectStore() const
{
    for (const QMetaObject::Connection& c : connections_)
        disconnect(c);
    connections_.clear();
    VexaCreditsAccountStore* s = &store();
    auto* self = const_cast<VexaCreditsViewState*>(this);
    const auto changed = [self] { Q_EMIT self->viewChanged(); };
    using Store = VexaCreditsAccountStore;
    // The braced list needs one common pointer type, so a signal with a different signature cannot
    // be added here and needs its own connect() call. A store property that a buildView() reads
    // needs its change signal covered here, or the view would keep showing the old value.
    for (auto signal : {&Store::isSignedInChanged, &Store::profileChanged,
                        &Store::isRefreshingChanged, &Store::isSigningInChanged,
                        &Store::isSavingBudgetChanged, &Store::pendingConnectURLChanged,
                        &Store::pendingDeviceSignInChanged, &Store::lastErrorChanged,
                        &Store::accountChanged})
        connections_.append(connect(s, signal, self, changed));
}

// Does nothing when connections exist, so repeated calls do not connect twice and viewChanged is
// not emitted several times for one store change.
void VexaCreditsViewState::followStore() const
{
    if (connections_.isEmpty())
        connectStore();
}

// Follows the store before asking for the refresh, so that changes the refresh makes at once are
// also reported, even when view has not been read yet.
void VexaCreditsViewState::appeared()
{
    followStore();
    store().refreshIfStale(staleAfterSeconds);
}

// --- Header pill ---------------------------------------------------------------------------

void VexaCreditsHeaderPillUIState::setPopoverPresented(bool value)
{
    // Stops a write of the same value, for example from a QML binding echoing the state back, from
    // emitting again. The map does not hold this flag, so viewChanged is not needed.
    if (popover_ == value)
        return;
    popover_ = value;
    Q_EMIT isPopoverPresentedChanged();
}

// Passes the store's current values and the language to pill() and copies the result field by
// field. QML finds the entries by key name at run time, so renaming a key here means renaming it
// in the views too.
QVariantMap VexaCreditsHeaderPillUIState::buildView() const
{
    const VexaCreditsAccountStore& s = store();
    const VexaCreditsPresentation::Pill pill = VexaCreditsPresentation::pill(
        s.isSignedIn(), s.profile(), s.healthStatus(), s.budgetWarnings(), resolvedLanguage());
    return {
        {QStringLiteral("label"), pill.label},
        {QStringLiteral("tooltip"), pill.tooltip},
        {QStringLiteral("dotColor"), pill.dotColor},
        {QStringLiteral("showsTriangle"), pill.showsTriangle},
        {QStringLiteral("triangleColor"), pill.triangleColor},
        {QStringLiteral("borderColor"), pill.borderColor},
        {QStringLiteral("borderOpacity"), pill.borderOpacity},
        {QStringLiteral("language"), resolvedLanguageCode()},
    };
}

// --- Wallet --------------------------------------------------------------------------------

void VexaCreditsWalletPopoverUIState::refresh()
{
    // Calls the store without the age limit that appeared() passes along.
    store().refresh();
}

void VexaCreditsWalletPopoverUIState::signOut()
{
    store().signOut();
}

void VexaCreditsWalletPopoverUIState::openTopUpPage()
{
    store().openTopUpPage(resolvedLanguage());
}

void VexaCreditsWalletPopoverUIState::openBudgetsPage()
{
    store().openBudgetsPage(resolvedLanguage());
}

// The balance, e-mail and held texts come ready from wallet(), while the health colour, the
// refresh flag and the last error are read from the store directly. The colour is a theme token's
// name, not a colour value.
QVariantMap VexaCreditsWalletPopoverUIState::buildView() const
{
    const VexaCreditsAccountStore& s = store();
    const VexaCreditsPresentation::Wallet wallet =
        VexaCreditsPresentation::wallet(s.isSignedIn(), s.profile(), resolvedLanguage());
    return {
        {QStringLiteral("language"), resolvedLanguageCode()},
        {QStringLiteral("healthColor"), VexaCreditsPresentation::healthColorName(s.healthStatus())},
        {QStringLiteral("isRefreshing"), s.isRefreshing()},
        {QStringLiteral("showsAccount"), wallet.showsAccount},
        {QStringLiteral("balance"), wallet.balance},
        {QStringLiteral("dollars"), wallet.dollars},
        {QStringLiteral("email"), wallet.email},
        {QStringLiteral("held"), wallet.held},
        {QStringLiteral("explanation"), wallet.explanation},
        {QStringLiteral("error"), s.lastErrorText()},
    };
}

// --- Cap summary ---------------------------------------------------------------------------

QVariantMap VexaAppBudgetSummaryUIState::buildView() const
{
    const VexaCreditsAccountStore& s = store();
    const VexaLanguage language = resolvedLanguage();
    // The app name stands at different places in the English and Turkish sentences, so each
    // sentence is put together whole for its language instead of being joined from shared pieces.
    const QString app = s.currentAppName();
    const std::optional<VexaAppBudgetStatus> budget = s.currentAppBudget();
    QVariantMap view{
        {QStringLiteral("title"),
         text(app + QStringLiteral(" Spending"), app + QStringLiteral(" Harcaması"))},
        {QStringLiteral("hasBudget"), budget.has_value()},
        {QStringLiteral("emptyText"),
         text(QStringLiteral("No spending cap configured for ") + app + QStringLiteral(" yet."),
              app + QStringLiteral(" için henüz harcama limiti tanımlanmadı."))},
    };
    // The badge keys are present only when there is a badge; a view has to treat a missing key as
    // no badge.
    if (const auto badge = VexaCreditsPresentation::budgetBadge(budget, language)) {
        view.insert(QStringLiteral("badgeText"), badge->text);
        view.insert(QStringLiteral("badgeColor"), badge->color);
    }
    // The "periods" key exists only with a budget, matching "hasBudget". Its entries keep the
    // order in which they are added: today first, then the month.
    if (budget) {
        QVariantList periods;
        const auto add = [&](const QString& label, std::optional<double> limit, double spent,
                             std::optional<double> ratio) {
            const auto p =
                VexaCreditsPresentation::budgetPeriod(label, limit, spent, ratio, language);
            periods.append(QVariantMap{{QStringLiteral("label"), p.label},
                                       {QStringLiteral("capValid"), p.capValid},
                                       {QStringLiteral("ratio"), p.ratio},
                                       {QStringLiteral("barColor"), p.barColor},
                                       {QStringLiteral("valueText"), p.valueText}});
        };
        add(text(QStringLiteral("Today"), QStringLiteral("Bugün")), budget->dailyLimitCredits,
            budget->spentTodayCredits, budget->dailyRatio);
        add(text(QStringLiteral("This Month"), QStringLiteral("Bu Ay")),
            budget->monthlyLimitCredits, budget->spentMonthCredits, budget->monthlyRatio);
        view.insert(QStringLiteral("periods"), periods);
    }
    // Filled with or without a budget, so the "warnings" key is present in every map, as an empty
    // list when there are none.
    QVariantList warnings;
    for (const VexaBudgetWarning& w : s.budgetWarnings())
        warnings.append(QVariantMap{{QStringLiteral("id"), w.id()},
                                    {QStringLiteral("message"), w.message},
                                    {QStringLiteral("critical"), w.isCritical()}});
    view.insert(QStringLiteral("warnings"), warnings);
    return view;
}

// --- Sign-in block -------------------------------------------------------------------------

VexaCreditsAuthUIState::VexaCreditsAuthUIState(QObject* parent) : VexaCreditsViewState(parent)
{
    // buildView() reads the reconnect flag, the typed code and the copied flag, so their signals
    // must also rebuild the map. The other two panel flags share panelsChanged and therefore
    // rebuild it as well, although the map does not contain them.
    connect(this, &VexaCreditsAuthUIState::panelsChanged, this, &VexaCreditsViewState::viewChanged);
    connect(this, &VexaCreditsAuthUIState::manualTokenInputChanged, this,
            &VexaCreditsViewState::viewChanged);
    connect(this, &VexaCreditsAuthUIState::copiedCodeChanged, this,
            &VexaCreditsViewState::viewChanged);
}

void VexaCreditsAuthUIState::setShowOtherOptions(bool value)
{
    if (showOtherOptions_ != value) {
        showOtherOptions_ = value;
        Q_EMIT panelsChanged();
    }
}

void VexaCreditsAuthUIState::setShowManualToken(bool value)
{
    if (showManualToken_ != value) {
        showManualToken_ = value;
        Q_EMIT panelsChanged();
    }
}

void VexaCreditsAuthUIState::setShowReconnectOptions(bool value)
{
    if (showReconnectOptions_ != value) {
        showReconnectOptions_ = value;
        Q_EMIT panelsChanged();
    }
}

// Keeps the text exactly as typed, blanks included. The change signal rebuilds the map, where
// "canSaveToken" tells whether anything but blanks has been entered.
void VexaCreditsAuthUIState::setManualTokenInput(const QString& value)
{
    if (manualTokenInput_ != value) {
        manualTokenInput_ = value;
        Q_EMIT manualTokenInputChanged();
    }
}

void VexaCreditsAuthUIState::startBrowserSignIn()
{
    store().startOneClickSignIn();
}

void VexaCreditsAuthUIState::startDeviceSignIn()
{
    store().startDeviceSignIn();
}

void VexaCreditsAuthUIState::cancelSignIn()
{
    store().cancelPendingSignIn();
}

void VexaCreditsAuthUIState::openConnectPage()
{
    const QUrl url = store().pendingConnectURL();
    // Without a pending address there is nothing to open and the call ends quietly; buildView()
    // offers the button only when the address is not empty and no device code is pending.
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

// Does nothing when no device sign-in is pending. Otherwise it puts the user code on the clipboard
// and sets the flag that turns the button's text from "Copy" to "Copied".
void VexaCreditsAuthUIState::copyCode()
{
    const auto& start = store().pendingDeviceSignIn();
    if (!start)
        return;
    // The clipboard belongs to QGuiApplication. Under a plain QCoreApplication, or with no
    // application object, the cast gives null and the clipboard step is left out.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QClipboard* clipboard = app->clipboard();
        clipboard->clear();
        clipboard->setText(start->userCode);
    }
    // Copying the code again writes the clipboard again but emits no second change.
    if (!copiedCode_) {
        copiedCode_ = true;
        Q_EMIT copiedCodeChanged();
    }
}

// Tries the complete address first and takes the plain one when the first is blank, malformed,
// without a host or of a scheme other than http and https. With an ftp address as the complete one
// and an https address as the plain one, the https address is returned. An empty QUrl means
// neither qualifies, and callers test for that.
QUrl VexaCreditsAuthUIState::verificationUrl(const QString& complete, const QString& plain)
{
    for (const QString& text : {complete, plain}) {
        const QUrl url(text.trimmed(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // The result goes to QDesktopServices::openUrl(), which also takes schemes such as file
        // and mailto, so the restriction to web addresses has to be made here.
        if (url.isValid() && !url.host().isEmpty() &&
            (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
            return url;
    }
    return {};
}

void VexaCreditsAuthUIState::openVerificationPage()
{
    const auto& start = store().pendingDeviceSignIn();
    if (!start)
        return;
    const QUrl url = verificationUrl(start->verificationURIComplete, start->verificationURI);
    if (!url.isEmpty())
        QDesktopServices::openUrl(url);
}

// Ignores input of blanks only. After a successful sign-in the field is emptied and the three
// panel flags are cleared; after a failed one the typed code and the open panels stay, so the user
// can correct the entry.
void VexaCreditsAuthUIState::saveManualToken()
{
    if (manualTokenInput_.trimmed().isEmpty())
        return;
    QPointer<VexaCreditsAuthUIState> self(this);
    store().saveManualToken(manualTokenInput_, [self](bool signedIn) {
        // The view may have been closed while the store was working; self is null then and no
        // member may be touched.
        if (!self || !signedIn)
            return;
        self->setManualTokenInput(QString());
        self->setShowManualToken(false);
        self->setShowOtherOptions(false);
        self->setShowReconnectOptions(false);
    });
}

QVariantMap VexaCreditsAuthUIState::buildView() const
{
    const VexaCreditsAccountStore& s = store();
    const auto& device = s.pendingDeviceSignIn();
    // Uses the same choice of address as openVerificationPage(), so the button is offered only
    // when there is an address that a click would open.
    const QUrl verification =
        device ? verificationUrl(device->verificationURIComplete, device->verificationURI) : QUrl();
    const QString host = VexaCreditsPresentation::portalHost();
    // A pending device sign-in decides between the two flows. While signing in without one,
    // "browserBusy" is true and the text speaks of the browser; once a device code is there,
    // "browserBusy" is false, the code is shown and the text speaks of device approval.
    // "showsControls" holds for a signed-out user, or for a signed-in one who has opened the
    // reconnect options.
    return {
        {QStringLiteral("isSignedIn"), s.isSignedIn()},
        {QStringLiteral("isSigningIn"), s.isSigningIn()},
        {QStringLiteral("showsControls"), !s.isSignedIn() || showReconnectOptions_},
        {QStringLiteral("browserBusy"), s.isSigningIn() && !device},
        {QStringLiteral("pendingText"),
         device ? text(QStringLiteral("Waiting for device approval in browser…"),
                       QStringLiteral("Tarayıcıda cihaz onayı bekleniyor…"))
                : text(QStringLiteral("Complete sign-in in your browser…"),
                       QStringLiteral("Tarayıcıda oturum açmayı tamamlayın…"))},
        {QStringLiteral("showsOpenBrowser"), !device && !s.pendingConnectURL().isEmpty()},
        {QStringLiteral("hasDeviceCode"), device.has_value()},
        {QStringLiteral("userCode"), device ? device->userCode : QString()},
        {QStringLiteral("showsOpenVerification"), !verification.isEmpty()},
        {QStringLiteral("canSaveToken"), !manualTokenInput_.trimmed().isEmpty()},
        {QStringLiteral("switchAccount"),
         text(QStringLiteral("Switch Account"), QStringLiteral("Hesap Değiştir"))},
        {QStringLiteral("browserButton"), text(QStringLiteral("Sign In via Browser ↗"),
                                               QStringLiteral("Tarayıcı Üzerinden Giriş Yap ↗"))},
        {QStringLiteral("openBrowser"),
         text(QStringLiteral("Open Browser ↗"), QStringLiteral("Tarayıcıda Aç ↗"))},
        {QStringLiteral("cancel"), text(QStringLiteral("Cancel"), QStringLiteral("İptal"))},
        {QStringLiteral("copy"), copiedCode_
                                     ? text(QStringLiteral("Copied"), QStringLiteral("Kopyalandı"))
                                     : text(QStringLiteral("Copy"), QStringLiteral("Kopyala"))},
        {QStringLiteral("openVerification"), text(QStringLiteral("Open ↗"), QStringLiteral("Aç ↗"))},
        {QStringLiteral("otherOptions"),
         text(QStringLiteral("Other sign-in options (Device Code, Connection Code)"),
              QStringLiteral("Diğer giriş yöntemleri (Cihaz Kodu, Bağlantı Kodu)"))},
        {QStringLiteral("deviceCode"),
         text(QStringLiteral("Device Code"), QStringLiteral("Cihaz Koduyla Bağlan"))},
        {QStringLiteral("connectionCode"),
         text(QStringLiteral("Connection Code"), QStringLiteral("Bağlantı Kodu Gir"))},
        {QStringLiteral("save"), text(QStringLiteral("Save"), QStringLiteral("Kaydet"))},
        {QStringLiteral("tokenPlaceholder"),
         text(QStringLiteral("Paste the connection code from ") + host +
                  QStringLiteral(" (cvt_…)…"),
              host + QStringLiteral(" bağlantı kodunu yapıştırın (cvt_…)…"))},
    };
}

// --- Cap editor ----------------------------------------------------------------------------

VexaBudgetEditorUIState::VexaBudgetEditorUIState(QObject* parent) : VexaCreditsViewState(parent)
{
    connect(this, &VexaBudgetEditorUIState::editorChanged, this,
            &VexaCreditsViewState::viewChanged);
}

// Typing leaves a shown message in place; it goes with the next save, a successful removal or the
// next opening of the editor.
void VexaBudgetEditorUIState::setDailyLimitText(const QString& value)
{
    if (dailyLimitText_ != value) {
        dailyLimitText_ = value;
        Q_EMIT editorChanged();
    }
}

void VexaBudgetEditorUIState::setMonthlyLimitText(const QString& value)
{
    if (monthlyLimitText_ != value) {
        monthlyLimitText_ = value;
        Q_EMIT editorChanged();
    }
}

// A validation error takes precedence over a notice, in step with messageIsError(), which looks at
// the error alone.
QString VexaBudgetEditorUIState::message() const
{
    return validationError_.value_or(savedNotice_.value_or(QString()));
}

// Writes both fields directly instead of through the setters, so one signal covers them. A daily
// limit of 12.5 with no monthly one gives "12.50" and an empty field. The saved notice is left
// alone; toggleExpanded() clears it.
void VexaBudgetEditorUIState::hydrate(const std::optional<VexaAppBudgetStatus>& budget)
{
    dailyLimitText_ = VexaCreditsUIFormatter::editableNumberText(
        budget ? budget->dailyLimitCredits : std::nullopt);
    monthlyLimitText_ = VexaCreditsUIFormatter::editableNumberText(
        budget ? budget->monthlyLimitCredits : std::nullopt);
    validationError_.reset();
    Q_EMIT editorChanged();
}

void VexaBudgetEditorUIState::toggleExpanded()
{
    // Only opening reloads, so edits that were not saved before closing are replaced by the
    // account's caps at the next opening.
    if (!isExpanded_) {
        hydrate(store().currentAppBudget());
        savedNotice_.reset();
    }
    isExpanded_ = !isExpanded_;
    // hydrate() has already emitted, but before the notice was cleared and the flag turned; this
    // second signal reports the finished state.
    Q_EMIT editorChanged();
}

// Checks both fields before anything is sent, so one bad field keeps the other from being saved
// too. A blank daily field and "25,5" for the month pass and go out as no daily cap and 25.5 a
// month.
void VexaBudgetEditorUIState::saveCaps()
{
    validationError_.reset();
    savedNotice_.reset();
    const auto daily = VexaCreditsUIFormatter::parseLimitInput(dailyLimitText_);
    const auto monthly = VexaCreditsUIFormatter::parseLimitInput(monthlyLimitText_);
    if (!daily.valid || !monthly.valid) {
        validationError_ =
            text(QStringLiteral("Enter valid non-negative numbers (or leave blank for unlimited)."),
                 QStringLiteral("Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın)."));
        Q_EMIT editorChanged();
        return;
    }
    // Shows the cleared messages before the store is called, so the callback's notice comes after
    // this signal even if the callback runs at once.
    Q_EMIT editorChanged();
    QPointer<VexaBudgetEditorUIState> self(this);
    store().saveAppBudget(std::nullopt, daily.value, monthly.value, std::nullopt,
                          [self](bool saved) {
                              // A failed save sets no notice and leaves the typed texts as they
                              // are.
                              if (!self || !saved)
                                  return;
                              self->savedNotice_ =
                                  self->text(QStringLiteral("App limits updated."),
                                             QStringLiteral("Uygulama limitleri güncellendi."));
                              Q_EMIT self->editorChanged();
                          });
}

// The fields and messages change only after the store confirms the removal; until then, and after
// a failure, the editor looks as before. The members are set directly, so a single signal reports
// them all.
void VexaBudgetEditorUIState::clearCaps()
{
    QPointer<VexaBudgetEditorUIState> self(this);
    store().deleteAppBudget(std::nullopt, [self](bool removed) {
        if (!self || !removed)
            return;
        self->dailyLimitText_.clear();
        self->monthlyLimitText_.clear();
        self->validationError_.reset();
        self->savedNotice_ =
            self->text(QStringLiteral("Caps removed."), QStringLiteral("Limitler kaldırıldı."));
        Q_EMIT self->editorChanged();
    });
}

QVariantMap VexaBudgetEditorUIState::buildView() const
{
    const VexaCreditsAccountStore& s = store();
    const std::optional<VexaAppBudgetStatus> budget = s.currentAppBudget();
    // A stored limit of 0 counts as no cap, as it does in editableNumberText(). A daily limit of 0
    // without a monthly one therefore hides Clear, while a monthly limit of 50 alone shows it.
    const bool hasCap = budget && ((budget->dailyLimitCredits && *budget->dailyLimitCredits > 0) ||
                                   (budget->monthlyLimitCredits && *budget->monthlyLimitCredits > 0));
    // The field texts, the message and the expanded flag are properties of their own and not in
    // this map; of the editor's own state only the toggle's text, "Hide" or "Edit", is derived
    // here.
    return {
        {QStringLiteral("isSaving"), s.isSavingBudget()},
        {QStringLiteral("showsClear"), hasCap},
        {QStringLiteral("title"),
         text(QStringLiteral("App Spending Caps"), QStringLiteral("Uygulama Harcama Limitleri"))},
        {QStringLiteral("toggle"), isExpanded_
                                       ? text(QStringLiteral("Hide"), QStringLiteral("Gizle"))
                                       : text(QStringLiteral("Edit"), QStringLiteral("Düzenle"))},
        {QStringLiteral("dailyCaption"),
         text(QStringLiteral("Daily Cap (cr)"), QStringLiteral("Günlük Limit (kr)"))},
        {QStringLiteral("monthlyCaption"),
         text(QStringLiteral("Monthly Cap (cr)"), QStringLiteral("Aylık Limit (kr)"))},
        {QStringLiteral("placeholder"), text(QStringLiteral("Unlimited"), QStringLiteral("Limitsiz"))},
        {QStringLiteral("save"), text(QStringLiteral("Save Caps"), QStringLiteral("Limitleri Kaydet"))},
        {QStringLiteral("clear"), text(QStringLiteral("Clear"), QStringLiteral("Kaldır"))},
    };
}

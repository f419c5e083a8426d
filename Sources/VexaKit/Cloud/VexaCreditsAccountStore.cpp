/*
 * Keeps the credits account's state for the user interface and moves it forward by sending
 * blocking account manager calls to worker threads and applying the answers on the store's own
 * thread. Sign-ins, pasted tokens and budget changes end in refresh(), which reads the token, then
 * the profile, then the provider list, and writes the outcome through setters that signal only
 * real changes. A sign-in is represented by a SignInRun, and its later steps compare that run with
 * activeRun_ before they touch sign-in fields. cancelPendingSignIn() must therefore come before
 * beginRun(), or it would cancel the new run.
 */
#include "Cloud/VexaCreditsAccountStore.h"

#include "Cloud/VexaCreditsAccountManager.h"
#include "Cloud/VexaCreditsCancellation.h"
#include "Cloud/VexaCreditsError.h"
#include "Cloud/VexaCreditsMoney.h"
#include "Cloud/VexaGatewayHttp.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaAsync.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kBrowserSignInTimeoutSeconds = 180;
// Bounds of the device sign-in's poll interval and code lifetime, in seconds. The gateway's
// values are kept inside them so that a wild value cannot overflow a timer or a deadline.
constexpr qint64 kShortestPollInterval = 3;
constexpr qint64 kLongestPollInterval = 3600;
constexpr qint64 kShortestCodeLifetime = 60;
constexpr qint64 kLongestCodeLifetime = 24 * 3600;

// Browser sign-ins wait up to minutes for the user: they get threads of their own instead of
// taking the shared pool's. Never destroyed: a sign-in still waiting at exit ends with the
// process.
QThreadPool& signInPool()
{
    // The pointer is initialised once, on first use, and the pool is deliberately left on the
    // heap: a QThreadPool destroyed at exit would wait for its running threads.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // A cancelled sign-in keeps its thread until the manager's call returns, so quick restarts
        // can overlap. With four still running, a fifth waits in the pool's queue.
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

bool isCancellation(std::exception_ptr error)
{
    // Rethrowing is the standard way to look at the type behind an exception_ptr. The pointer must
    // not be null here, because rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const VexaCreditsError& e) {
        return e.kind() == VexaCreditsError::Kind::signInCancelled;
    } catch (...) {
        return false;
    }
}

// A gateway failure as a person reads it: what happened and the status, with the gateway's own
// message when its reply is a JSON object that carries one, never the raw reply.
QString serverErrorInWords(const VexaCreditsError& e)
{
    // Status 0 stands for a request that got no reply at all, so there is no number to show and no
    // body to search.
    if (e.status() == 0)
        return vexaText(QStringLiteral("The CorvantOn service did not answer. Check your "
                                       "connection and try again."),
                        QStringLiteral("CorvantOn hizmeti yanıt vermedi. Bağlantınızı denetleyip "
                                       "yeniden deneyin."));
    const QString status = QString::number(e.status());
    QString words =
        vexaText(QStringLiteral("The CorvantOn service could not do this right now (error ") +
                     status + QStringLiteral("). Please try again later."),
                 QStringLiteral("CorvantOn hizmeti bunu şu anda yapamadı (hata ") + status +
                     QStringLiteral("). Lütfen daha sonra yeniden deneyin."));
    // Text that is not JSON, or JSON that is not an object, gives an empty object here, and the
    // loop then finds nothing to add.
    const QJsonObject reply = QJsonDocument::fromJson(e.message().toUtf8()).object();
    for (const char* key : {"message", "error"}) {
        // toString() gives an empty string for a value that is not a string, so a nested "error"
        // object is passed over. simplified() also folds line breaks into single spaces to keep
        // the result on one line.
        const QString said = reply.value(QLatin1String(key)).toString().simplified();
        // "message" is tried before "error", and a text above 200 characters is skipped rather
        // than cut. With status 503 and the reply {"error":"Quota reached"}, the sentence about
        // error 503 is followed by "Quota reached".
        if (!said.isEmpty() && said.size() <= 200)
            return words + QLatin1Char(' ') + said;
    }
    return words;
}

// Turns a failure into text for lastError_. Server errors get their own wording; the rest use
// VexaError's description, and an empty description falls back to a general phrase so that the
// user does not see a blank error.
QString describe(std::exception_ptr error)
{
    // Guards the rethrow below, which must not be given a null pointer.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const VexaCreditsError& e) {
            if (e.kind() == VexaCreditsError::Kind::serverError)
                return serverErrorInWords(e);
        } catch (...) {
        }
    }
    const QString description = VexaError::describe(error);
    if (!description.isEmpty())
        return description;
    return vexaText(QStringLiteral("Unknown error."), QStringLiteral("Bilinmeyen hata."));
}

// Lets refresh() tell a rejected token from a passing failure: only the former signs the account
// out on screen. Like isCancellation(), it needs a non-null error.
bool isUnauthorized(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VexaCreditsError& e) {
        return e.kind() == VexaCreditsError::Kind::unauthorized;
    } catch (...) {
        return false;
    }
}

void openWithSystemBrowser(const QUrl& url)
{
    // The address is passed as one argument in its percent-encoded form and no shell is involved,
    // so characters such as & or ; in a query are not interpreted. The detached process does not
    // depend on this application staying open.
    QProcess::startDetached(QStringLiteral("/usr/bin/xdg-open"),
                            {QString::fromUtf8(url.toEncoded())});
}

template <typename T> void call(const std::function<void(T)>& done, T value)
{
    // Completion callbacks are optional, and calling an empty std::function would throw
    // std::bad_function_call.
    if (done)
        done(value);
}

void call(const std::function<void()>& done)
{
    if (done)
        done();
}

} // namespace

// One sign-in. The browser sign-in's thread reaches the store only through post(), which the
// store's destructor turns off.
struct VexaCreditsAccountStore::SignInRun {
    std::shared_ptr<VexaCreditsCancellation> cancellation =
        std::make_shared<VexaCreditsCancellation>();
    QMutex lock;
    // Guarded by `lock`. It is set by beginRun() before the run reaches another thread and becomes
    // null when the store is destroyed.
    VexaCreditsAccountStore* store = nullptr;

    // Runs `work` on the store's thread, unless the store is gone by then.
    void post(std::function<void(VexaCreditsAccountStore&)> work)
    {
        // The lock is held until the call is queued, so detach() in the store's destructor has to
        // wait and the target cannot vanish between the check and invokeMethod(). Work already
        // queued when the store dies is dropped by Qt together with its receiver.
        QMutexLocker locker(&lock);
        if (!store)
            return;
        VexaCreditsAccountStore* target = store;
        QMetaObject::invokeMethod(
            target, [target, work] { work(*target); }, Qt::QueuedConnection);
    }
    void detach()
    {
        QMutexLocker locker(&lock);
        store = nullptr;
    }
};

VexaCreditsAccountStore::VexaCreditsAccountStore(std::shared_ptr<VexaCreditsAccountManager> manager,
                                                 Services services, QObject* parent)
    : QObject(parent), manager_(std::move(manager)), services_(std::move(services))
{
    // Empty services are filled in here once, so the rest of the class can call all three without
    // checking them.
    if (!services_.clock)
        services_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!services_.sleeper)
        services_.sleeper = [this](qint64 seconds, std::function<void()> wake) {
            // The timer uses the store as its context, so a wake-up that is still due is dropped
            // when the store is destroyed. A sleeper supplied from outside may not do that, which
            // is why devicePass() keeps a QPointer.
            QTimer::singleShot(std::chrono::seconds(seconds), this, std::move(wake));
        };
    if (!services_.openBrowser)
        services_.openBrowser = &openWithSystemBrowser;
}

VexaCreditsAccountStore::~VexaCreditsAccountStore()
{
    // A sign-in ends quietly once its store is gone.
    for (const std::weak_ptr<SignInRun>& weak : runs_) {
        // runs_ also covers runs that were cancelled or replaced but whose thread still holds
        // them; activeRun_ alone would miss those. A run that has already ended fails to lock and
        // is skipped.
        if (const std::shared_ptr<SignInRun> run = weak.lock()) {
            // Detaching comes before cancelling, so whatever the sign-in thread does in response
            // to the cancellation can no longer post to this store.
            run->detach();
            run->cancellation->cancel();
        }
    }
}

VexaCreditsAccountStore& VexaCreditsAccountStore::shared()
{
    // The manager is a singleton that this store does not own, hence the deleter that does
    // nothing. The store belongs to the thread that makes the first call.
    static VexaCreditsAccountStore store(std::shared_ptr<VexaCreditsAccountManager>(
        &VexaCreditsAccountManager::shared(), [](VexaCreditsAccountManager*) {}));
    return store;
}

// --- Derived values ------------------------------------------------------------------------

QString VexaCreditsAccountStore::currentAppName() const
{
    if (profile_ && profile_->currentAppBudget && !profile_->currentAppBudget->app.isEmpty())
        return profile_->currentAppBudget->app;
    return VexaCreditsAccountManager::currentAppName();
}

std::optional<VexaAppBudgetStatus> VexaCreditsAccountStore::currentAppBudget() const
{
    if (!profile_)
        return std::nullopt;
    if (profile_->currentAppBudget)
        return profile_->currentAppBudget;
    // A profile without a list of caps is treated like one whose list has no match: no cap is
    // known.
    if (!profile_->appBudgets)
        return std::nullopt;
    const QString app = VexaCreditsAccountManager::currentAppName();
    for (const VexaAppBudgetStatus& budget : *profile_->appBudgets)
        if (budget.app.compare(app, Qt::CaseInsensitive) == 0)
            return budget;
    return std::nullopt;
}

QList<VexaBudgetWarning> VexaCreditsAccountStore::budgetWarnings() const
{
    if (!profile_ || !profile_->budgetWarnings)
        return {};
    return *profile_->budgetWarnings;
}

// The checks run from worst to mildest and the first match decides, so a low balance cannot hide
// an exceeded cap. Being signed in without a profile still counts as disconnected, since there is
// no balance to judge.
VexaCreditsHealthStatus VexaCreditsAccountStore::healthStatus() const
{
    if (!isSignedIn_ || !profile_)
        return VexaCreditsHealthStatus::disconnected;
    if (profile_->availableMicros <= 0)
        return VexaCreditsHealthStatus::critical;
    const std::optional<VexaAppBudgetStatus> budget = currentAppBudget();
    if (budget && budget->exceeded)
        return VexaCreditsHealthStatus::critical;
    const QList<VexaBudgetWarning> warnings = budgetWarnings();
    if (std::any_of(warnings.begin(), warnings.end(),
                    [](const VexaBudgetWarning& w) { return w.isCritical(); }))
        return VexaCreditsHealthStatus::critical;
    if (budget) {
        const std::optional<double> daily = budget->effectiveDailyRatio();
        const std::optional<double> monthly = budget->effectiveMonthlyRatio();
        // Either ratio is enough, and exactly 0.8 already warns: a daily ratio of 0.8 with no
        // monthly one gives a warning, while 0.79 relies on nearLimit or the checks below.
        if ((daily && *daily >= 0.8) || (monthly && *monthly >= 0.8) || budget->nearLimit)
            return VexaCreditsHealthStatus::warning;
    }
    if (profile_->lowBalance || !warnings.isEmpty())
        return VexaCreditsHealthStatus::warning;
    return VexaCreditsHealthStatus::healthy;
}

// A disconnected account returns false: having no account is not an alert.
bool VexaCreditsAccountStore::hasWarningOrAlert() const
{
    const VexaCreditsHealthStatus status = healthStatus();
    return status == VexaCreditsHealthStatus::warning ||
           status == VexaCreditsHealthStatus::critical;
}

// --- Sync ----------------------------------------------------------------------------------

void VexaCreditsAccountStore::refresh(std::function<void()> done)
{
    // A caller that arrives during a sync gets its callback at once, before that sync has ended.
    // Code that needs an answer newer than its own change uses refreshAfterRunning() instead.
    if (isRefreshing_) {
        call(done);
        return;
    }
    setIsRefreshing(true);
    // The worker gets its own shared reference, so the manager stays alive even if the store is
    // destroyed during the request.
    const std::shared_ptr<VexaCreditsAccountManager> manager = manager_;
    VexaAsync::run(
        this,
        [manager]() -> std::optional<VexaCreditAccountProfile> {
            // A missing token is a normal outcome and not an error: it comes back as an empty
            // optional, and the account is shown as signed out.
            if (!manager->savedToken())
                return std::nullopt;
            return manager->fetchProfile();
        },
        [this, manager, done](std::optional<VexaCreditAccountProfile> profile) {
            if (!profile) {
                // The flag falls before the profile is cleared. Listeners run between the two
                // steps, and healthStatus() already answers disconnected for them.
                setIsSignedIn(false);
                setProfile(std::nullopt);
                setActiveAIProviders({});
                setLastSyncedAt(now());
                setLastError(std::nullopt);
                setIsRefreshing(false);
                call(done);
                return;
            }
            // The profile goes in before the flag rises, so listeners of isSignedInChanged find
            // the balance already there.
            setProfile(profile);
            setIsSignedIn(true);
            setLastSyncedAt(now());
            setLastError(std::nullopt);
            // The provider list is a second request, and isRefreshing_ stays true until it ends.
            // The profile is already published by then, so the account appears without waiting for
            // the list.
            VexaAsync::run(
                this, [manager] { return manager->fetchAvailableAIProviders(); },
                [this, done](VexaGatewayAIModelsResponse response) {
                    setActiveAIProviders(response.providers);
                    setIsRefreshing(false);
                    call(done);
                },
                [this, done](std::exception_ptr) {
                    // A failed provider list does not fail the sync: the previous list stays and
                    // lastError_ is left clear, because the profile itself was read.
                    setIsRefreshing(false);
                    call(done);
                });
        },
        [this, done](std::exception_ptr error) {
            // Only a rejected token clears the account. Other failures, such as a lost connection,
            // keep the last known profile beside the error text.
            if (isUnauthorized(error)) {
                setIsSignedIn(false);
                setProfile(std::nullopt);
            }
            // lastSyncedAt_ is left alone on failure, so refreshIfStale() goes on measuring from
            // the last sync that gave an answer.
            setLastError(describe(error));
            setIsRefreshing(false);
            call(done);
        });
}

void VexaCreditsAccountStore::refreshIfStale(double maxAgeSeconds, std::function<void()> done)
{
    if (isRefreshing_) {
        call(done);
        return;
    }
    if (!lastSyncedAt_.isValid()) {
        refresh(std::move(done));
        return;
    }
    const double age = double(lastSyncedAt_.msecsTo(now())) / 1000.0;
    // Written as a negation so that a NaN limit also leads to a sync. With a limit of 60, an age
    // of 60.0 seconds syncs, while 59.9 goes on to the token check. A clock set back gives a
    // negative age, which counts as fresh.
    if (!(age < maxAgeSeconds)) {
        refresh(std::move(done));
        return;
    }
    const std::shared_ptr<VexaCreditsAccountManager> manager = manager_;
    // Even a recent sync is outdated if the token has appeared or gone since. The token is looked
    // up on a worker to keep the GUI thread free, and a full refresh follows only when the two
    // disagree.
    VexaAsync::run(
        this, [manager] { return manager->savedToken().has_value(); },
        [this, done](bool hasToken) {
            if (hasToken == isSignedIn_)
                call(done);
            else
                refresh(done);
        });
}

// --- Sign-ins ------------------------------------------------------------------------------

std::shared_ptr<VexaCreditsAccountStore::SignInRun> VexaCreditsAccountStore::beginRun()
{
    auto run = std::make_shared<SignInRun>();
    // Set before the run is handed to another thread. The caller must have cancelled the previous
    // run first, because this method only replaces activeRun_.
    run->store = this;
    activeRun_ = run;
    // Dropping ended runs here keeps the list from growing with each sign-in; those that a thread
    // still holds stay listed for the destructor.
    runs_.removeIf([](const std::weak_ptr<SignInRun>& weak) { return weak.expired(); });
    runs_.append(run);
    return run;
}

void VexaCreditsAccountStore::finishRun(const std::shared_ptr<SignInRun>& run)
{
    // A run that was cancelled or replaced leaves the fields to the one that owns them now.
    if (!owns(run))
        return;
    setIsSigningIn(false);
    setPendingDeviceSignIn(std::nullopt);
    setPendingConnectURL(QUrl());
    activeRun_.reset();
}

void VexaCreditsAccountStore::failRun(const std::shared_ptr<SignInRun>& run,
                                      std::exception_ptr error)
{
    if (!owns(run))
        return;
    // A cancellation was asked for, so it ends without an error text. The text is set before
    // finishRun(), so listeners that see isSigningIn fall can already read the reason.
    if (!isCancellation(error))
        setLastError(describe(error));
    finishRun(run);
}

// Releasing activeRun_ is what makes owns() false for the old run, so its late answers are ignored
// even if its thread has not noticed the cancellation yet. Calling this with no sign-in running
// just leaves the fields cleared.
void VexaCreditsAccountStore::cancelPendingSignIn()
{
    if (activeRun_) {
        activeRun_->cancellation->cancel();
        activeRun_.reset();
    }
    setIsSigningIn(false);
    setPendingConnectURL(QUrl());
    setPendingDeviceSignIn(std::nullopt);
}

void VexaCreditsAccountStore::startOneClickSignIn()
{
    cancelPendingSignIn();
    setIsSigningIn(true);
    setLastError(std::nullopt);
    // Read here and copied into the task, because profile_ must not be touched from the sign-in
    // thread.
    const QString portal = portalBase();
    const std::shared_ptr<SignInRun> run = beginRun();
    const std::shared_ptr<VexaCreditsAccountManager> manager = manager_;

    // Both callbacks are invoked from the sign-in thread, so they post to the store. Ownership is
    // checked when the posted work runs and not when it is queued, as the user may cancel in
    // between.
    const auto onConnectURLReady = [run](const QUrl& url) {
        run->post([run, url](VexaCreditsAccountStore& store) {
            if (store.owns(run))
                store.setPendingConnectURL(url);
        });
    };
    const auto openBrowser = [run](const QUrl& url) {
        run->post([run, url](VexaCreditsAccountStore& store) {
            if (store.owns(run))
                store.openInBrowser(url);
        });
    };
    // The continuation takes the future itself rather than its value, so it also runs when the
    // sign-in threw. Having the store as its context brings it back to the store's thread.
    QtConcurrent::run(&signInPool(), [manager, portal, run, onConnectURLReady, openBrowser] {
        return manager->startOneClickSignIn(portal, kBrowserSignInTimeoutSeconds, openBrowser,
                                            false, onConnectURLReady, run->cancellation);
    }).then(this, [this, run](QFuture<QString> future) {
        try {
            // Rethrows what the sign-in threw. Its result is not used: the account is read through
            // refresh() instead.
            future.waitForFinished();
        } catch (...) {
            failRun(run, VexaAsync::detail::unwrap(std::current_exception()));
            return;
        }
        // The token is saved: the store shows the account even when this sign-in was
        // cancelled at the last moment.
        refresh([this, run] { finishRun(run); });
    });
}

void VexaCreditsAccountStore::startDeviceSignIn()
{
    cancelPendingSignIn();
    setIsSigningIn(true);
    setLastError(std::nullopt);
    const std::shared_ptr<SignInRun> run = beginRun();
    const std::shared_ptr<VexaCreditsAccountManager> manager = manager_;
    const QString clientName = VexaCreditsAccountManager::currentAppName();
    VexaAsync::run(
        this,
        [manager, clientName, run] {
            // The raw cancellation pointer stays valid because the lambda holds the run itself for
            // as long as the call lasts.
            return manager->startDeviceSignIn(clientName, run->cancellation.get());
        },
        [this, run](VexaDeviceSignInStart start) { deviceStarted(run, start); },
        [this, run](std::exception_ptr error) { failRun(run, error); });
}

void VexaCreditsAccountStore::deviceStarted(const std::shared_ptr<SignInRun>& run,
                                            const VexaDeviceSignInStart& start)
{
    // The user may have cancelled while the codes were being fetched; going on would publish codes
    // and open a page for an abandoned sign-in.
    if (!owns(run))
        return;
    setPendingDeviceSignIn(start);
    // The complete address is preferred, with the plain one as fallback. Strict parsing turns a
    // malformed address into an invalid URL. If neither is usable, no page opens but polling still
    // starts, since the codes are published.
    const QUrl complete(start.verificationURIComplete, QUrl::StrictMode);
    const QUrl plain(start.verificationURI, QUrl::StrictMode);
    if (complete.isValid() && !complete.isEmpty())
        openInBrowser(complete);
    else if (plain.isValid() && !plain.isEmpty())
        openInBrowser(plain);

    // A lifetime of 10 seconds becomes 60, and an interval of 0 becomes 3. Without the lower
    // bounds the code could expire at once or the polls could follow each other without a pause.
    const qint64 lifetime =
        std::clamp(start.expiresIn, kShortestCodeLifetime, kLongestCodeLifetime);
    const qint64 interval = std::clamp(start.interval, kShortestPollInterval, kLongestPollInterval);
    devicePass(run, start.deviceCode, now().addSecs(lifetime), interval);
}

// One round of the poll: check the deadline, sleep, ask the gateway, then either end the sign-in
// or start the next round. The state travels in the arguments, so the deadline stays fixed from
// round to round while the interval may change.
void VexaCreditsAccountStore::devicePass(const std::shared_ptr<SignInRun>& run,
                                         const QString& deviceCode, const QDateTime& deadline,
                                         qint64 interval)
{
    if (!owns(run))
        return;
    // The deadline is tested before the sleep and not after it, so the last poll may come up to
    // one interval late and can still pick up an approval.
    if (!(now() < deadline)) {
        setLastError(vexaText(QStringLiteral("Device approval code expired."),
                              QStringLiteral("Onay kodunun süresi doldu.")));
        finishRun(run);
        return;
    }
    QPointer<VexaCreditsAccountStore> self(this);
    services_.sleeper(interval, [self, run, deviceCode, deadline, interval] {
        // The sleep may outlast the store or the sign-in, so both are checked before anything is
        // used. The QPointer test must come first, as owns() needs a living store.
        if (!self || !self->owns(run))
            return;
        const std::shared_ptr<VexaCreditsAccountManager> manager = self->manager_;
        VexaAsync::run(
            self.data(),
            [manager, deviceCode, run] {
                return manager->pollDeviceSignIn(deviceCode, run->cancellation.get());
            },
            [self, run, deviceCode, deadline, interval](VexaDevicePollResult result) {
                // The sign-in may also have been cancelled while the poll was under way; its
                // answer is then dropped, whatever it says.
                if (!self->owns(run))
                    return;
                switch (result.kind) {
                case VexaDevicePollResult::Kind::pending:
                    self->devicePass(run, deviceCode, deadline, interval);
                    return;
                case VexaDevicePollResult::Kind::slowDown:
                    self->devicePass(run, deviceCode, deadline, std::min<qint64>(interval, 17) + 3);
                    return;
                case VexaDevicePollResult::Kind::denied:
                    self->setLastError(vexaText(QStringLiteral("Device connection was denied."),
                                                QStringLiteral("Cihaz bağlantısı reddedildi.")));
                    self->finishRun(run);
                    return;
                case VexaDevicePollResult::Kind::expired:
                    self->setLastError(vexaText(QStringLiteral("Device approval code expired."),
                                                QStringLiteral("Onay kodunun süresi doldu.")));
                    self->finishRun(run);
                    return;
                case VexaDevicePollResult::Kind::approved:
                    // The codes are of no further use once approved, so they disappear at once,
                    // while isSigningIn_ stays true until the refresh calls back.
                    self->setPendingDeviceSignIn(std::nullopt);
                    self->refresh([self, run] {
                        if (self)
                            self->finishRun(run);
                    });
                    return;
                }
            },
            [self, run](std::exception_ptr error) { self->failRun(run, error); });
    });
}

// --- Token, caps, sign-out -------------------------------------------------------------------

void VexaCreditsAccountStore::saveManualToken(const QString& text, std::function<void(bool)> done)
{
    // Copied text often carries spaces or a line break at its ends. Input with nothing else in it
    // is refused before the current sign-in is disturbed.
    const QString token = text.trimmed();
    if (token.isEmpty()) {
        setLastError(vexaText(QStringLiteral("Please paste a valid CorvantOn token."),
                              QStringLiteral("Lütfen geçerli bir CorvantOn jetonu yapıştırın.")));
        call(done, false);
        return;
    }
    cancelPendingSignIn();
    const std::shared_ptr<VexaCreditsAccountManager> manager = manager_;
    VexaAsync::run(
        this, [manager, token] { manager->saveToken(token); },
        [this, done] { refreshAfterRunning([this, done] { call(done, isSignedIn_); }); });
}

void VexaCreditsAccountStore::refreshAfterRunning(std::function<void()> done)
{
    if (!isRefreshing_) {
        refresh(std::move(done));
        return;
    }
    // The lambda needs its own connection in order to end it, but connect() returns that only
    // after the lambda is made. The shared holder bridges the gap.
    auto waiting = std::make_shared<QMetaObject::Connection>();
    *waiting = connect(this, &VexaCreditsAccountStore::isRefreshingChanged, this,
                       [this, waiting, done = std::move(done)]() mutable {
                           // The signal also fires when a sync begins. With two callers waiting,
                           // the first starts a new sync at once, and the second sees
                           // isRefreshing_ true again and waits for the next end.
                           if (isRefreshing_ || !*waiting)
                               return;
                           // Disconnecting must come before refresh(), which emits the same signal
                           // and would otherwise run this lambda again with a callback that has
                           // been moved away.
                           disconnect(*waiting);
                           *waiting = {};
                           refresh(std::move(done));
                       });
}

void VexaCreditsAccountStore::changeBudget(const std::optional<QString>& app,
                                           const std::function<void(const QString& name)>& request,
                                           std::function<void(bool)> done)
{
    if (isSavingBudget_) {
        call(done, false);
        return;
    }
    // Stays set through the sync that follows the request, so a second change is refused until
    // refresh() has called back.
    setIsSavingBudget(true);
    const QString trimmed = app.value_or(QString()).trimmed();
    // Resolved on this thread because currentAppName() reads the profile. A name of only spaces
    // counts as blank and selects the current app.
    const QString name = trimmed.isEmpty() ? currentAppName() : trimmed;
    VexaAsync::run(
        this, [request, name] { request(name); },
        [this, done] {
            setLastError(std::nullopt);
            refresh([this, done] {
                setIsSavingBudget(false);
                // True tells that the request itself went through; a failure of the sync after it
                // shows in lastError_ and does not change the result.
                call(done, true);
            });
        },
        [this, done](std::exception_ptr error) {
            setLastError(describe(error));
            setIsSavingBudget(false);
            call(done, false);
        });
}

void VexaCreditsAccountStore::saveAppBudget(const std::optional<QString>& app,
                                            std::optional<double> dailyLimitCredits,
                                            std::optional<double> monthlyLimitCredits,
                                            std::optional<double> lowBalanceThresholdCredits,
                                            std::function<void(bool)> done)
{
    const std::shared_ptr<VexaCreditsAccountManager> manager = manager_;
    // The lambda copies the manager and the limits, since it runs on a worker after this method
    // has returned.
    changeBudget(
        app,
        [=](const QString& name) {
            manager->saveAppBudget(name, dailyLimitCredits, monthlyLimitCredits,
                                   lowBalanceThresholdCredits);
        },
        std::move(done));
}

void VexaCreditsAccountStore::deleteAppBudget(const std::optional<QString>& app,
                                              std::function<void(bool)> done)
{
    const std::shared_ptr<VexaCreditsAccountManager> manager = manager_;
    changeBudget(
        app, [manager](const QString& name) { manager->deleteAppBudget(name); }, std::move(done));
}

void VexaCreditsAccountStore::signOut(std::function<void()> done)
{
    // Cancelled first, so a browser or device sign-in in progress loses its hold on the fields
    // before the account is cleared.
    cancelPendingSignIn();
    const std::shared_ptr<VexaCreditsAccountManager> manager = manager_;
    VexaAsync::run(
        this, [manager] { manager->signOut(); },
        [this, done] {
            setIsSignedIn(false);
            setProfile(std::nullopt);
            setActiveAIProviders({});
            // Signed out is a known state like any other, so it gets a sync time, and
            // refreshIfStale() does not sync again until that time grows old or a token turns up.
            setLastSyncedAt(now());
            setLastError(std::nullopt);
            call(done);
        });
}

// --- Portal pages and the live balance ------------------------------------------------------

QString VexaCreditsAccountStore::portalBase() const
{
    // Before the first profile arrives there is no address from the gateway, so sign-in and the
    // page links start from the default portal.
    return profile_ ? profile_->portalUrl : VexaCreditsAccountManager::defaultPortalURL;
}

void VexaCreditsAccountStore::openInBrowser(const QUrl& url)
{
    // The portal address and the verification address come from the gateway: only web pages
    // are handed to the browser, never a local file or another program's scheme.
    if (detail::isWebAddress(url))
        services_.openBrowser(url);
}

void VexaCreditsAccountStore::openTopUpPage(VexaLanguage language)
{
    // No page opens when the manager cannot form an address from the portal base.
    if (const std::optional<QUrl> url = VexaCreditsAccountManager::topUpURL(portalBase(), language))
        openInBrowser(*url);
}

void VexaCreditsAccountStore::openBudgetsPage(VexaLanguage language)
{
    if (const std::optional<QUrl> url =
            VexaCreditsAccountManager::budgetsURL(portalBase(), language))
        openInBrowser(*url);
}

void VexaCreditsAccountStore::applyLiveBillingBalance(std::optional<double> availableUSD,
                                                      std::optional<double> creditsAvailable)
{
    // NaN or infinity is treated as not reported, so it neither reaches the micros conversion nor
    // pushes aside a usable credits value.
    if (availableUSD && !std::isfinite(*availableUSD))
        availableUSD.reset();
    if (creditsAvailable && !std::isfinite(*creditsAvailable))
        creditsAvailable.reset();
    if (!availableUSD && !creditsAvailable)
        return;
    // With a profile, only its balance is updated and the caps and warnings are left to
    // updatingBalance(). Without one, a minimal profile is built so that the balance can be shown
    // before the first sync.
    VexaCreditAccountProfile updated;
    if (profile_) {
        updated = profile_->updatingBalance(availableUSD, creditsAvailable);
    } else {
        // The scales are 1,000,000 micros a dollar and 1000 a credit, so 2 dollars and 2000
        // credits are the same amount.
        const qint64 micros = availableUSD ? *detail::nonNegativeMicros(*availableUSD, 1'000'000.0)
                                           : *detail::nonNegativeMicros(*creditsAvailable, 1000.0);
        updated.availableMicros = micros;
        updated.balanceMicros = micros;
        updated.heldMicros = 0;
        updated.creditUnitMicros = 1000;
        // Below 2,000,000 micros, which is 2 dollars, the balance is low: 1,999,999 is flagged and
        // 2,000,000 is not.
        updated.lowBalance = micros < 2'000'000;
        updated.portalUrl = VexaCreditsAccountManager::defaultPortalURL;
    }
    setProfile(updated);
    setIsSignedIn(true);
    // A reported balance counts as a sync, so it also puts off the next refreshIfStale().
    setLastSyncedAt(now());
}

QDateTime VexaCreditsAccountStore::now() const
{
    return services_.clock();
}

// --- Setters -------------------------------------------------------------------------------

void VexaCreditsAccountStore::setIsSignedIn(bool value)
{
    // The setters share one pattern: an equal value returns without a signal, and the field is
    // written before the signal, so slots that read it back see the new value.
    if (isSignedIn_ == value)
        return;
    isSignedIn_ = value;
    Q_EMIT isSignedInChanged();
    Q_EMIT accountChanged();
}

void VexaCreditsAccountStore::setProfile(const std::optional<VexaCreditAccountProfile>& value)
{
    if (profile_ == value)
        return;
    profile_ = value;
    Q_EMIT profileChanged();
    // Balance, caps and warnings all come from the profile, so listeners of the derived values are
    // told here as well as on a change of sign-in state.
    Q_EMIT accountChanged();
}

void VexaCreditsAccountStore::setActiveAIProviders(const QList<VexaGatewayAIProvider>& value)
{
    if (activeAIProviders_ == value)
        return;
    activeAIProviders_ = value;
    Q_EMIT activeAIProvidersChanged();
}

void VexaCreditsAccountStore::setIsRefreshing(bool value)
{
    if (isRefreshing_ == value)
        return;
    isRefreshing_ = value;
    Q_EMIT isRefreshingChanged();
}

void VexaCreditsAccountStore::setIsSigningIn(bool value)
{
    if (isSigningIn_ == value)
        return;
    isSigningIn_ = value;
    Q_EMIT isSigningInChanged();
}

void VexaCreditsAccountStore::setIsSavingBudget(bool value)
{
    if (isSavingBudget_ == value)
        return;
    isSavingBudget_ = value;
    Q_EMIT isSavingBudgetChanged();
}

void VexaCreditsAccountStore::setPendingConnectURL(const QUrl& value)
{
    if (pendingConnectURL_ == value)
        return;
    pendingConnectURL_ = value;
    Q_EMIT pendingConnectURLChanged();
}

void VexaCreditsAccountStore::setPendingDeviceSignIn(
    const std::optional<VexaDeviceSignInStart>& value)
{
    if (pendingDeviceSignIn_ == value)
        return;
    pendingDeviceSignIn_ = value;
    Q_EMIT pendingDeviceSignInChanged();
}

void VexaCreditsAccountStore::setLastSyncedAt(const QDateTime& value)
{
    // Validity is compared on its own, so a change between no sync and a real time is signalled
    // whatever the comparison of the two values says.
    if (lastSyncedAt_ == value && lastSyncedAt_.isValid() == value.isValid())
        return;
    lastSyncedAt_ = value;
    Q_EMIT lastSyncedAtChanged();
}

void VexaCreditsAccountStore::setLastError(const std::optional<QString>& value)
{
    // The same error text twice in a row gives one signal; an operation that clears the error
    // first makes the repeat visible again.
    if (lastError_ == value)
        return;
    lastError_ = value;
    Q_EMIT lastErrorChanged();
}

// --- Shared store sync from a sign-in thread -------------------------------------------------

void detail::refreshSharedCreditsStoreAndWait()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to run a sync on, so there is nothing
    // to wait for.
    if (!app)
        return;
    // Waiting here would block the very thread that has to deliver the sync's answers, so it could
    // not end before the timeout.
    if (QThread::currentThread() == app->thread()) {
        VexaCreditsAccountStore::shared().refresh();
        return;
    }
    // Shared with the callback because the wait may time out first: a sync that ends after 30
    // seconds then still releases a living semaphore.
    auto finished = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        app,
        [finished] {
            // shared() is called inside the queued lambda, so if this is its first use the store
            // is created on the GUI thread and not on the waiting one.
            VexaCreditsAccountStore::shared().refresh([finished] { finished->release(); });
        },
        Qt::QueuedConnection);
    // The result is ignored: after a timeout the caller simply goes on, and the sync finishes by
    // itself.
    finished->tryAcquire(1, 30000);
}

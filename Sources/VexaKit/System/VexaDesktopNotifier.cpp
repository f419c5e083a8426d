#include "System/VexaDesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QThread>
#include <QVariantMap>
#include <utility>

namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

// How long the app, quitting, waits for the service to take its notifications off.
constexpr int withdrawAllTimeoutMs = 1000;

// The key of the action at `index` in a notification.
QString actionKey(qsizetype index)
{
    return QStringLiteral("action-") + QString::number(index);
}

} // namespace

VexaDesktopNotifier::VexaDesktopNotifier(const QDBusConnection& bus, QString appName,
                                         QString desktopEntry, QObject* parent)
    : QObject(parent), bus_(bus), appName_(std::move(appName)),
      desktopEntry_(std::move(desktopEntry))
{
    bus_.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
    bus_.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActivationToken"), this,
                 SLOT(activationToken(uint, QString)));
}

void VexaDesktopNotifier::notify(const QString& summary, const QString& body,
                                 const QList<Action>& actions,
                                 std::function<void(const QString&)> onFailed, const QString& tag,
                                 const QStringList& replacing)
{
    Request request{summary, body, actions, std::move(onFailed), tag};
    // The first of them still shown (or on its way) gives its place to this one, when this one
    // has none: at once, or once its id is known.
    QString heirOf;
    for (const QString& other : replacing) {
        if (other == tag || other.isEmpty() || tag.isEmpty())
            continue;
        const auto it = tagged_.find(other);
        if (it == tagged_.end())
            continue;
        const Tagged own = tagged_.value(tag);
        const bool placeless = own.id == 0 && !own.sending;
        if (placeless && !it->sending && it->id != 0) {
            const uint place = it->id;
            tagged_.remove(other);
            tagged_[tag].id = place;
            continue;
        }
        if (placeless && it->sending && !it->withdrawn && it->heir.isEmpty()) {
            it->heir = tag;
            tagged_[tag].sending = true;
            heirOf = other;
            continue;
        }
        withdraw(other);
    }
    if (!heirOf.isEmpty()) {
        tagged_[heirOf].next = std::move(request);
        return;
    }
    if (!tag.isEmpty()) {
        Tagged& known = tagged_[tag];
        known.withdrawn = false;
        // The one on its way is replaced once its id is known.
        if (known.sending) {
            known.next = std::move(request);
            return;
        }
        known.sending = true;
    }
    start(std::move(request));
}

void VexaDesktopNotifier::start(Request request)
{
    if (!bus_.isConnected()) {
        if (request.onFailed)
            request.onFailed(QStringLiteral("no session bus"));
        sent(request.tag, 0);
        return;
    }
    if (capabilities_) {
        send(request);
        return;
    }
    // Whether the body is read as markup is the service's: asked once, before the first.
    const QDBusMessage ask = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                            QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QStringList> reply = *call;
                if (reply.isError()) {
                    if (request.onFailed)
                        request.onFailed(reply.error().message());
                    sent(request.tag, 0);
                    return;
                }
                capabilities_ = reply.value();
                send(request);
            });
}

void VexaDesktopNotifier::send(const Request& request)
{
    // A service that reads markup would take a name's "<" or "&" for it.
    const QString shownBody = capabilities_->contains(QStringLiteral("body-markup"))
                                  ? request.body.toHtmlEscaped()
                                  : request.body;
    QStringList keys;
    if (!request.actions.isEmpty())
        keys << defaultActionKey << request.actions.constFirst().label;
    for (qsizetype i = 0; i < request.actions.size(); ++i)
        keys << actionKey(i) << request.actions.at(i).label;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
    const uint replaces = request.tag.isEmpty() ? 0 : tagged_.value(request.tag).id;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                       QStringLiteral("Notify"));
    call << appName_ << replaces << desktopEntry_ << request.summary << shownBody << keys << hints
         << int(-1);
    const QDBusPendingCall notifying = bus_.asyncCall(call);
    const quint64 key = ++lastCall_;
    notifying_.insert(key, notifying);
    auto* watcher = new QDBusPendingCallWatcher(notifying, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request, replaces, key](QDBusPendingCallWatcher* pending) {
                pending->deleteLater();
                notifying_.remove(key);
                const QDBusPendingReply<uint> reply = *pending;
                if (reply.isError()) {
                    // A service gone since it was asked is asked again next time.
                    capabilities_.reset();
                    if (request.onFailed)
                        request.onFailed(reply.error().message());
                    sent(request.tag, 0);
                    return;
                }
                const uint id = reply.value();
                // The one replaced runs its actions no more (a service that shows the new one
                // under another id has closed it).
                if (replaces != 0) {
                    actions_.remove(replaces);
                    tokens_.remove(replaces);
                    shown_.remove(replaces);
                }
                if (id != 0)
                    shown_.insert(id);
                if (!request.actions.isEmpty())
                    actions_.insert(id, request.actions);
                sent(request.tag, id);
            });
}

void VexaDesktopNotifier::sent(const QString& tag, uint id)
{
    if (tag.isEmpty())
        return;
    const auto it = tagged_.find(tag);
    if (it == tagged_.end())
        return;
    it->sending = false;
    if (id != 0)
        it->id = id;
    // It hands its place to the one that overtook it while it was on its way.
    if (!it->heir.isEmpty()) {
        const QString heir = it->heir;
        const uint place = it->id;
        std::optional<Request> next = std::exchange(it->next, std::nullopt);
        tagged_.erase(it);
        tagged_[heir].id = place;
        if (next)
            start(std::move(*next));
        return;
    }
    if (it->withdrawn) {
        const uint shown = it->id;
        tagged_.erase(it);
        close(shown);
        return;
    }
    if (std::optional<Request> next = std::exchange(it->next, std::nullopt)) {
        it->sending = true;
        start(std::move(*next));
        return;
    }
    if (it->id == 0)
        tagged_.erase(it);
}

void VexaDesktopNotifier::withdraw(const QString& tag)
{
    const auto it = tagged_.find(tag);
    // One that hands its place over is replaced already.
    if (it == tagged_.end() || !it->heir.isEmpty())
        return;
    if (it->sending) {
        it->next.reset();
        it->withdrawn = true;
        return;
    }
    const uint id = it->id;
    tagged_.erase(it);
    close(id);
}

bool VexaDesktopNotifier::isShown(const QString& tag) const
{
    return tagged_.contains(tag);
}

void VexaDesktopNotifier::close(uint id)
{
    if (id == 0)
        return;
    actions_.remove(id);
    tokens_.remove(id);
    shown_.remove(id);
    if (!bus_.isConnected())
        return;
    // Nothing waits for the answer: a notification closed already is none the less closed.
    bus_.asyncCall(QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                  QStringLiteral("CloseNotification"))
                   << id);
}

void VexaDesktopNotifier::withdrawAll()
{
    // Those on their way are closed too, once the service has said which they are (the app
    // quits: their answers would come too late to be heard).
    QSet<uint> shown = std::exchange(shown_, {});
    QElapsedTimer waited;
    waited.start();
    for (const QDBusPendingCall& notifying : std::as_const(notifying_)) {
        while (!notifying.isFinished() && waited.elapsed() < withdrawAllTimeoutMs)
            QThread::msleep(5);
        const QDBusPendingReply<uint> reply = notifying;
        if (notifying.isFinished() && !reply.isError())
            shown.insert(reply.value());
    }
    notifying_.clear();
    tagged_.clear();
    actions_.clear();
    tokens_.clear();
    if (!bus_.isConnected())
        return;
    // Asked at once, each answer awaited: a service that does not answer holds the quit up for
    // a second at most.
    QList<QDBusPendingCall> calls;
    for (const uint id : shown)
        calls << bus_.asyncCall(QDBusMessage::createMethodCall(serviceName, objectPath,
                                                               interfaceName,
                                                               QStringLiteral("CloseNotification"))
                                    << id,
                                withdrawAllTimeoutMs);
    for (QDBusPendingCall& call : calls)
        call.waitForFinished();
}

void VexaDesktopNotifier::actionInvoked(uint id, const QString& key)
{
    const auto it = actions_.constFind(id);
    if (it == actions_.cend())
        return;
    const QString token = tokens_.take(id);
    for (qsizetype i = 0; i < it->size(); ++i)
        if (actionKey(i) == key || (i == 0 && key == defaultActionKey)) {
            const auto run = it->at(i).run;
            if (run)
                run(token);
            return;
        }
}

void VexaDesktopNotifier::notificationClosed(uint id, uint)
{
    actions_.remove(id);
    tokens_.remove(id);
    shown_.remove(id);
    // Closed by the user or the service: the tag's next notification is a new one.
    for (auto it = tagged_.begin(); it != tagged_.end();) {
        if (it->id != id) {
            ++it;
            continue;
        }
        it->id = 0;
        it = it->sending ? std::next(it) : tagged_.erase(it);
    }
}

void VexaDesktopNotifier::activationToken(uint id, const QString& token)
{
    if (actions_.contains(id))
        tokens_.insert(id, token);
}

#include "System/VexaDesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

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
                                 std::function<void(const QString&)> onFailed)
{
    if (!bus_.isConnected()) {
        if (onFailed)
            onFailed(QStringLiteral("no session bus"));
        return;
    }
    if (capabilities_) {
        send(summary, body, actions, onFailed);
        return;
    }
    // Whether the body is read as markup is the service's: asked once, before the first.
    const QDBusMessage ask = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                            QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body, actions, onFailed](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QStringList> reply = *call;
                if (reply.isError()) {
                    if (onFailed)
                        onFailed(reply.error().message());
                    return;
                }
                capabilities_ = reply.value();
                send(summary, body, actions, onFailed);
            });
}

void VexaDesktopNotifier::send(const QString& summary, const QString& body,
                               const QList<Action>& actions,
                               const std::function<void(const QString&)>& onFailed)
{
    // A service that reads markup would take a name's "<" or "&" for it.
    const QString shownBody =
        capabilities_->contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body;
    QStringList keys;
    if (!actions.isEmpty())
        keys << defaultActionKey << actions.constFirst().label;
    for (qsizetype i = 0; i < actions.size(); ++i)
        keys << actionKey(i) << actions.at(i).label;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                       QStringLiteral("Notify"));
    call << appName_ << uint(0) << desktopEntry_ << summary << shownBody << keys << hints
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, actions, onFailed](QDBusPendingCallWatcher* pending) {
                pending->deleteLater();
                const QDBusPendingReply<uint> reply = *pending;
                if (reply.isError()) {
                    // A service gone since it was asked is asked again next time.
                    capabilities_.reset();
                    if (onFailed)
                        onFailed(reply.error().message());
                    return;
                }
                if (!actions.isEmpty())
                    actions_.insert(reply.value(), actions);
            });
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
}

void VexaDesktopNotifier::activationToken(uint id, const QString& token)
{
    if (actions_.contains(id))
        tokens_.insert(id, token);
}

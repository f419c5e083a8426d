/*
 * Answers desktop notification calls on a test's bus from two records: sent_, a log that Notify
 * appends to, and shown_, the ids still on screen. Lookups by id walk the log from its end, so a
 * replaced notification is judged by its latest form. Both ways of picking an action end in
 * invokeKey, which emits the signals of a click and takes the id off the screen.
 */
#include "VexaTestNotifications.h"

#include <QDBusMessage>

namespace vexa::test {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString defaultKey = QStringLiteral("default");
} // namespace

FakeNotificationService::FakeNotificationService(const QDBusConnection& bus,
                                                 QStringList capabilities)
    : bus_(bus), capabilities_(std::move(capabilities))
{
    // The object is exported before the name is claimed, so a client that sees the name appear
    // finds the methods there. If the export fails, the name is not asked for.
    registered_ = bus_.registerObject(path, this, QDBusConnection::ExportAllSlots) &&
                  bus_.registerService(service);
}

FakeNotificationService::~FakeNotificationService()
{
    bus_.unregisterService(service);
    bus_.unregisterObject(path);
}

QStringList FakeNotificationService::labels(const Sent& notification)
{
    QStringList result;
    // i stands on a label and i - 1 on its key: with {default, Open, k, Later} it takes 1 and 3,
    // and only Later is kept.
    for (qsizetype i = 1; i < notification.actions.size(); i += 2)
        if (notification.actions.at(i - 1) != defaultKey)
            result << notification.actions.at(i);
    return result;
}

QString FakeNotificationService::defaultLabel(const Sent& notification)
{
    for (qsizetype i = 1; i < notification.actions.size(); i += 2)
        if (notification.actions.at(i - 1) == defaultKey)
            return notification.actions.at(i);
    return {};
}

bool FakeNotificationService::invoke(uint id, const QString& label, const QString& token)
{
    return invokeKey(
        id,
        [&](const QString& key, const QString& shown) {
            return key != defaultKey && shown == label;
        },
        token);
}

bool FakeNotificationService::invokeDefault(uint id, const QString& token)
{
    return invokeKey(
        id, [](const QString& key, const QString&) { return key == defaultKey; }, token);
}

bool FakeNotificationService::invokeKey(
    uint id, const std::function<bool(const QString&, const QString&)>& is, const QString& token)
{
    // The notification as it was sent last.
    for (auto it = sent_.crbegin(); it != sent_.crend(); ++it) {
        const Sent& notification = *it;
        if (notification.id != id)
            continue;
        for (qsizetype i = 1; i < notification.actions.size(); i += 2) {
            if (!is(notification.actions.at(i - 1), notification.actions.at(i)))
                continue;
            // Sent ahead of ActionInvoked, so the app already holds the token when it handles the
            // action.
            if (!token.isEmpty())
                signal(QStringLiteral("ActivationToken"), {id, token});
            signal(QStringLiteral("ActionInvoked"), {id, notification.actions.at(i - 1)});
            shown_.removeAll(id);
            // Reason 2 is the protocol's code for a notification dismissed by the user;
            // CloseNotification sends 3.
            signal(QStringLiteral("NotificationClosed"), {id, 2u});
            return true;
        }
        // The newest entry for the id decides: an action that only an earlier version carried
        // cannot be picked.
        return false;
    }
    return false;
}

QStringList FakeNotificationService::GetCapabilities()
{
    return capabilities_;
}

QList<FakeNotificationService::Sent> FakeNotificationService::shown() const
{
    QList<Sent> result;
    for (const uint id : shown_)
        for (auto it = sent_.crbegin(); it != sent_.crend(); ++it)
            if (it->id == id) {
                result << *it;
                break;
            }
    return result;
}

uint FakeNotificationService::Notify(const QString& appName, uint replacesId,
                                     const QString& appIcon, const QString& summary,
                                     const QString& body, const QStringList& actions,
                                     const QVariantMap& hints, int)
{
    // As the desktop notification protocol has it: a notification still shown is replaced in
    // place and keeps its id; one closed since is sent anew.
    const uint id = shown_.contains(replacesId) ? replacesId : ++lastId_;
    // A replaced id keeps its place, so shown() lists by first appearance, not by last update.
    if (!shown_.contains(id))
        shown_.append(id);
    sent_.append({id, appName, appIcon, summary, body, actions, hints});
    return id;
}

void FakeNotificationService::CloseNotification(uint id)
{
    // An id that is not on screen gets no signal, so closing twice reports once.
    if (!shown_.removeAll(id))
        return;
    signal(QStringLiteral("NotificationClosed"), {id, 3u});
}

void FakeNotificationService::signal(const QString& member, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createSignal(path, service, member);
    message.setArguments(arguments);
    bus_.send(message);
}

} // namespace vexa::test

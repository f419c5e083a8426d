#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace vexa::test {

// The desktop's notification service (org.freedesktop.Notifications) of a test's own, on the
// connection it is given (to the test's private bus): it records every notification it is sent
// and picks a notification's action as a user's click does.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Sent {
        uint id = 0;
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions; // key, label, key, label...
        QVariantMap hints;
    };

    // `capabilities`: what GetCapabilities answers.
    explicit FakeNotificationService(const QDBusConnection& bus,
                                     QStringList capabilities = {QStringLiteral("body"),
                                                                 QStringLiteral("actions")});
    ~FakeNotificationService() override;

    // Whether it holds the service's name on the bus.
    bool isRegistered() const { return registered_; }
    // Every notification sent, in order; one that replaced another (Notify with its id) is sent
    // again under that id.
    const QList<Sent>& sent() const { return sent_; }
    // The notifications on the screen now: each as last sent, until it is closed (by the app, or
    // by a click on it).
    QList<Sent> shown() const;
    // The label of each action of `notification` shown as a button (all but its default action).
    static QStringList labels(const Sent& notification);
    // The label of the default action of `notification` (empty when it has none).
    static QString defaultLabel(const Sent& notification);
    // Picks the button labelled `label` of the notification `id`: the activation token `token`
    // (when not empty), then ActionInvoked, as the service signals a click. False when the
    // notification has no such action.
    bool invoke(uint id, const QString& label, const QString& token = {});
    // A click on the notification `id` itself: its default action, as invoke() picks a button.
    // False when it has none.
    bool invokeDefault(uint id, const QString& token = {});

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);

private:
    bool invokeKey(uint id, const std::function<bool(const QString& key, const QString& label)>& is,
                   const QString& token);
    void signal(const QString& member, const QVariantList& arguments);

    QDBusConnection bus_;
    QStringList capabilities_;
    QList<Sent> sent_;
    QList<uint> shown_;
    uint lastId_ = 0;
    bool registered_ = false;
};

} // namespace vexa::test

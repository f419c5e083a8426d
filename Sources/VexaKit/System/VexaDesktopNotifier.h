#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Notifications on the desktop, through the session's notification service
// (org.freedesktop.Notifications on the D-Bus session bus): the app's name, a summary and a
// body, with actions the user may pick in the notification. Nothing waits for the service: a
// notification is sent and its answer taken when it comes. Without a service on the bus the
// caller is told why, and nothing is shown.
//
// A notification's first action is also its default action: what a click on the notification
// itself does (many services show the buttons only while the pointer is on the notification, or
// not at all, and take a click on it for the default action). The app's icon goes with it by the
// name the desktop entry gives it.
class VexaDesktopNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

    struct Action {
        QString label;
        // Runs when the user picks the action, with the activation token the service made for
        // that act (empty when it made none) for a window to come forward with.
        std::function<void(const QString& activationToken)> run;
    };

    // `desktopEntry`: the app's desktop file name without ".desktop", by which the desktop finds
    // its settings; it is also the name of the app's icon.
    VexaDesktopNotifier(const QDBusConnection& bus, QString appName, QString desktopEntry,
                        QObject* parent = nullptr);

    // The key of the default action, as the notification service knows it.
    static inline const QString defaultActionKey = QStringLiteral("default");

    // Shows a notification; `onFailed` is called with the reason when it could not be shown.
    void notify(const QString& summary, const QString& body, const QList<Action>& actions = {},
                std::function<void(const QString& reason)> onFailed = {});

private Q_SLOTS:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);
    void activationToken(uint id, const QString& token);

private:
    void send(const QString& summary, const QString& body, const QList<Action>& actions,
              const std::function<void(const QString&)>& onFailed);

    QDBusConnection bus_;
    QString appName_;
    QString desktopEntry_;
    // What the service said it can do, once asked.
    std::optional<QStringList> capabilities_;
    // The actions of each notification still shown, by its id.
    QHash<uint, QList<Action>> actions_;
    QHash<uint, QString> tokens_;
};

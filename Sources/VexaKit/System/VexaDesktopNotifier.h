#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QHash>
#include <QObject>
#include <QSet>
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
    // `tag` names what it tells of (a drive, say): the notification of a tag still shown is
    // replaced by the tag's next one, in place, rather than another being put beside it. None:
    // it stands on its own.
    // `replacing`: tags of other notifications that this one overtakes (those of the things it
    // tells of too): it takes the place of the first of them still shown, in place, unless its
    // own tag's is shown, and the others go, so that one thing is told of by one notification.
    void notify(const QString& summary, const QString& body, const QList<Action>& actions = {},
                std::function<void(const QString& reason)> onFailed = {}, const QString& tag = {},
                const QStringList& replacing = {});
    // Takes the notification of `tag` off the desktop, if it is still shown (or still on its way
    // there): what it told has been overtaken.
    void withdraw(const QString& tag);
    // Whether a notification of `tag` is shown (or on its way there).
    bool isShown(const QString& tag) const;
    // Takes every notification it showed that is still shown off the desktop, and waits (a
    // moment at most) until the service has it: the app is quitting, and what they told (and
    // their actions) goes with it.
    void withdrawAll();

private Q_SLOTS:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);
    void activationToken(uint id, const QString& token);

private:
    struct Request {
        QString summary;
        QString body;
        QList<Action> actions;
        std::function<void(const QString&)> onFailed;
        QString tag;
    };
    // What the notifier knows of a tag's notification. One of a tag is sent at a time: the
    // id of the last one is needed to replace it.
    struct Tagged {
        uint id = 0;                 // the one shown; 0: none
        bool sending = false;        // one is on its way; its id comes with the answer
        std::optional<Request> next; // the one to send (in its place) once that answer came
        bool withdrawn = false;      // taken back while on its way
        QString heir;                // the tag whose notification takes its place (in `next`)
    };
    void start(Request request);
    void send(const Request& request);
    // The answer to a notification of `tag` came: `id` the one shown (0: none).
    void sent(const QString& tag, uint id);
    void close(uint id);

    QDBusConnection bus_;
    QString appName_;
    QString desktopEntry_;
    // What the service said it can do, once asked.
    std::optional<QStringList> capabilities_;
    // The actions of each notification still shown, by its id.
    QHash<uint, QList<Action>> actions_;
    QHash<uint, QString> tokens_;
    QHash<QString, Tagged> tagged_;
    // The notifications shown now, by id.
    QSet<uint> shown_;
    // The notifications on their way, until the service's answer is heard.
    QHash<quint64, QDBusPendingCall> notifying_;
    quint64 lastCall_ = 0;
};

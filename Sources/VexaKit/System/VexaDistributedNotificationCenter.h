#pragma once

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>

// Notifications between processes of the same user, over the D-Bus session bus. A post is one
// signal, interface com.corvanton.Notifications, member Posted, arguments (name, object),
// sent from the object path /com/corvanton/Notifications. Observers subscribe with a match
// rule on the first argument, so the bus delivers only the names they asked for; every
// process of the session that observes a name receives it, the poster included.
class VexaDistributedNotificationCenter : public QObject {
    Q_OBJECT
public:
    static inline const QString interfaceName = QStringLiteral("com.corvanton.Notifications");
    static inline const QString memberName = QStringLiteral("Posted");
    static inline const QString objectPath = QStringLiteral("/com/corvanton/Notifications");

    static VexaDistributedNotificationCenter& shared();

    // False when there is no session bus or the signal could not be sent.
    bool post(const QString& name, const QString& object = {});

    using Handler = std::function<void(const QString& object)>;
    // Calls `handler` on `context`'s thread for every post named `name`, until `context` is
    // destroyed or removeObserver() is called with the returned token. Returns 0 when the
    // session bus cannot be reached.
    quint64 addObserver(const QString& name, QObject* context, Handler handler);
    void removeObserver(quint64 token);

    // True when a session bus is reachable.
    static bool isAvailable();

private:
    VexaDistributedNotificationCenter() = default;
    QMutex lock_;
    QHash<quint64, QObject*> receivers_;
    quint64 nextToken_ = 1;
};

namespace detail {

// Receives one subscribed name's signals; lives on its observer's thread.
class VexaDistributedNotificationReceiver : public QObject {
    Q_OBJECT
public:
    VexaDistributedNotificationReceiver(QString name,
                                        VexaDistributedNotificationCenter::Handler handler)
        : name_(std::move(name)), handler_(std::move(handler))
    {
    }
    QString name() const { return name_; }
    // From now on posts are dropped, also those the bus has already queued for delivery (the
    // handler may refer to what went with the observer's context). Any thread.
    void stop() { stopped_ = true; }

public Q_SLOTS:
    void onPosted(const QString& name, const QString& object);

private:
    QString name_;
    VexaDistributedNotificationCenter::Handler handler_;
    std::atomic<bool> stopped_{false};
};

} // namespace detail

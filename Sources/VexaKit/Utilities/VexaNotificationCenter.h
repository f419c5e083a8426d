#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

// The process's default notification center: notifications are keyed by their name text and
// carry an optional object and user information.
//
// post() emits `posted` synchronously on the calling thread. An observer whose context object
// lives on that thread runs before post() returns; one on another thread is queued to it (the
// usual Qt rule), unless it asks for Qt::DirectConnection.
class VexaNotificationCenter : public QObject {
    Q_OBJECT
public:
    static VexaNotificationCenter& shared();

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

    using Handler = std::function<void(const QVariant& object, const QVariantMap& userInfo)>;
    // Calls `handler` for every notification named `name` while `context` lives. Returns the
    // connection, which QObject::disconnect() ends.
    QMetaObject::Connection observe(const QString& name, const QObject* context, Handler handler,
                                    Qt::ConnectionType type = Qt::AutoConnection);

Q_SIGNALS:
    void posted(const QString& name, const QVariant& object, const QVariantMap& userInfo);

private:
    VexaNotificationCenter() = default;
};

/*
 * Sends named posts as signals on the session bus and hands incoming ones to the observers'
 * handlers. Each observer gets a receiver object of its own, which is moved to the context's
 * thread, subscribed on the bus and filed under a token. A matching signal then arrives in
 * onPosted() on that thread and goes on to the handler. Removal, asked for by token or set off by
 * the context's destruction, takes the receiver out of the shared table, stops it, unsubscribes it
 * and leaves its deletion to its own thread.
 */
#include "VexaDistributedNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMutexLocker>
#include <QPointer>

namespace {

// Connecting and disconnecting use one set of arguments, because disconnect() finds a subscription
// only by the same values it was made with. The match list compares the signal's first argument
// with the name.
bool subscribe(QDBusConnection& bus, const QString& name, QObject* receiver, bool on)
{
    const QString service; // any sender
    const QString path;    // any path
    const QStringList match{name};
    const QString signature = QStringLiteral("ss");
    if (on)
        return bus.connect(service, path, VexaDistributedNotificationCenter::interfaceName,
                           VexaDistributedNotificationCenter::memberName, match, signature,
                           receiver, SLOT(onPosted(QString, QString)));
    return bus.disconnect(service, path, VexaDistributedNotificationCenter::interfaceName,
                          VexaDistributedNotificationCenter::memberName, match, signature, receiver,
                          SLOT(onPosted(QString, QString)));
}

} // namespace

void detail::VexaDistributedNotificationReceiver::onPosted(const QString& name,
                                                           const QString& object)
{
    // The bus already matched on the name; check again in case a rule was shared.
    if (name == name_ && handler_ && !stopped_)
        handler_(object);
}

VexaDistributedNotificationCenter& VexaDistributedNotificationCenter::shared()
{
    // Allocated once and not deleted here, so it can still be used while other static objects are
    // destroyed at exit.
    static auto* center = new VexaDistributedNotificationCenter();
    return *center;
}

bool VexaDistributedNotificationCenter::isAvailable()
{
    return QDBusConnection::sessionBus().isConnected();
}

bool VexaDistributedNotificationCenter::post(const QString& name, const QString& object)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage message = QDBusMessage::createSignal(objectPath, interfaceName, memberName);
    message << name << object;
    // True means that the message was queued for sending, not that some observer received it.
    return bus.send(message);
}

quint64 VexaDistributedNotificationCenter::addObserver(const QString& name, QObject* context,
                                                       Handler handler)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A null context gives 0 as well, as does a refused subscription below; no real token is 0,
    // since numbering starts at 1.
    if (!bus.isConnected() || !context)
        return 0;
    auto* receiver = new detail::VexaDistributedNotificationReceiver(name, std::move(handler));
    // Moved before it is subscribed, so that the first signal is already delivered on the
    // context's thread.
    receiver->moveToThread(context->thread());
    if (!subscribe(bus, name, receiver, true)) {
        delete receiver;
        return 0;
    }
    quint64 token = 0;
    {
        QMutexLocker locker(&lock_);
        token = nextToken_++;
        receivers_.insert(token, receiver);
    }
    // The observation ends with its context.
    QObject::connect(
        context, &QObject::destroyed, receiver, [this, token] { removeObserver(token); },
        Qt::DirectConnection);
    return token;
}

void VexaDistributedNotificationCenter::removeObserver(quint64 token)
{
    QObject* receiver = nullptr;
    {
        QMutexLocker locker(&lock_);
        // Taking the entry out under the lock lets just one caller go on: a second removal, or the
        // context's destruction after an explicit one, gets null and returns. The bus is called
        // after the lock is released.
        receiver = receivers_.take(token);
    }
    if (!receiver)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto* typed = static_cast<detail::VexaDistributedNotificationReceiver*>(receiver);
    typed->stop();
    subscribe(bus, typed->name(), receiver, false);
    // Deleted by its own thread's event loop, as this may run on another thread while onPosted()
    // is at work there.
    receiver->deleteLater();
}

// The meta-object code of these classes is compiled here, so only programs that use the
// distributed notifications load the D-Bus libraries.
#include "moc_VexaDistributedNotificationCenter.cpp"

#pragma once

#include "App/DiskSleepWatcher.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <poll.h>
#include <unistd.h>

namespace vexa::test {

// Plays the login manager on a private bus: hands out inhibitor locks (pipes whose far end it
// keeps, so it sees when a lock is closed) and announces sleep and wake.
class FakeLogin : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Lock {
        QStringList arguments;
        int farEnd = -1;
        // True once every copy of the lock handed out is closed.
        bool isReleased() const
        {
            pollfd p{farEnd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
        }
    };

    explicit FakeLogin(QDBusConnection bus) : bus_(bus) {}
    ~FakeLogin() override
    {
        for (const Lock& lock : std::as_const(locks))
            ::close(lock.farEnd);
    }

    bool start()
    {
        return bus_.registerObject(DiskSleepWatcher::loginPath, this,
                                   QDBusConnection::ExportScriptableSlots) &&
               bus_.registerService(DiskSleepWatcher::loginService);
    }
    void announce(bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(DiskSleepWatcher::loginPath,
                                                         DiskSleepWatcher::loginInterface,
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        bus_.send(signal);
    }
    int heldLocks() const
    {
        int held = 0;
        for (const Lock& lock : locks)
            held += lock.isReleased() ? 0 : 1;
        return held;
    }

    QList<Lock> locks;
    bool refuse = false;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who,
                                                 const QString& why, const QString& mode)
    {
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed"));
            return {};
        }
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        locks.append({{what, who, why, mode}, ends[0]});
        QDBusUnixFileDescriptor handed(ends[1]); // a copy; ours closes now
        ::close(ends[1]);
        return handed;
    }

private:
    QDBusConnection bus_;
};

} // namespace vexa::test

#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// Tells when the machine is about to sleep, from the login manager (systemd-logind) on the
// system bus: its PrepareForSleep(true) signal. Without a system bus or a login manager it never
// fires.
//
// Work that must be done before sleep (ejecting external drives) needs a little time that the
// login manager does not give by itself: it suspends right after the signal. While
// setHoldsSleepDelay(true) is in force the watcher keeps a "delay" inhibitor lock, which makes
// the login manager wait after PrepareForSleep(true) until the lock is released, at most its
// InhibitDelayMaxSec (5 s by default). The receiver of willSleep() calls releaseSleepDelay() when
// its work is done; the lock is taken again when the machine wakes (PrepareForSleep(false)).
class DiskSleepWatcher : public QObject {
    Q_OBJECT
public:
    static inline const QString loginService = QStringLiteral("org.freedesktop.login1");
    static inline const QString loginPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");

    explicit DiskSleepWatcher(const QDBusConnection& bus = QDBusConnection::systemBus(),
                              QObject* parent = nullptr);
    ~DiskSleepWatcher() override;

    // Whether the watcher listens (it has a connected bus).
    bool isListening() const { return listening_; }

    // Takes (true) or releases (false) the delay lock. Taking it asks the login manager without
    // waiting; a refusal leaves the watcher without a lock.
    void setHoldsSleepDelay(bool hold);
    bool wantsSleepDelay() const { return wantsDelay_; }
    // Whether a lock is held right now.
    bool holdsSleepDelay() const { return lock_.isValid(); }
    // Lets the machine sleep: closes the lock taken for this sleep, if any.
    void releaseSleepDelay();

Q_SIGNALS:
    void willSleep();
    void didWake();
    // The lock was taken or released (for observers that wait on it).
    void sleepDelayChanged();

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    void requestLock();

    QDBusConnection bus_;
    bool listening_ = false;
    bool wantsDelay_ = false;
    bool requesting_ = false;
    QDBusUnixFileDescriptor lock_;
};

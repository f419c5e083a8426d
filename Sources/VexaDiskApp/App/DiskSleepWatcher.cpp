/*
 * Turns the login manager's sleep signal into willSleep() and didWake(), and holds a delay lock
 * while one is wanted. The wish (wantsDelay_) and the lock (lock_) are kept apart:
 * releaseSleepDelay() drops the lock but not the wish, so waking asks for a new one. Locks are
 * requested asynchronously, so the reply checks the wish again.
 */
#include "App/DiskSleepWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

using namespace Qt::StringLiterals;

DiskSleepWatcher::DiskSleepWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus)
{
    if (!bus_.isConnected())
        return;
    listening_ = bus_.connect(loginService, loginPath, loginInterface, u"PrepareForSleep"_s, this,
                              SLOT(onPrepareForSleep(bool)));
}

DiskSleepWatcher::~DiskSleepWatcher()
{
    if (listening_)
        bus_.disconnect(loginService, loginPath, loginInterface, u"PrepareForSleep"_s, this,
                        SLOT(onPrepareForSleep(bool)));
}

void DiskSleepWatcher::setHoldsSleepDelay(bool hold)
{
    // Set before asking, because the reply handler reads it. Calls of true, false, true while a
    // request is out send one Inhibit call, and its lock is kept.
    wantsDelay_ = hold;
    if (hold && !lock_.isValid())
        requestLock();
    else if (!hold)
        releaseSleepDelay();
}

void DiskSleepWatcher::releaseSleepDelay()
{
    if (!lock_.isValid())
        return;
    // The lock is the descriptor: closing our copy releases it.
    lock_ = QDBusUnixFileDescriptor();
    Q_EMIT sleepDelayChanged();
}

void DiskSleepWatcher::requestLock()
{
    if (!listening_ || requesting_)
        return;
    requesting_ = true;
    QDBusMessage call =
        QDBusMessage::createMethodCall(loginService, loginPath, loginInterface, u"Inhibit"_s);
    call << u"sleep"_s << u"VexaDisk"_s << u"Ejecting external drives before sleep"_s << u"delay"_s;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // Cleared before the error check, so that after a refusal the next wake or
                // setHoldsSleepDelay(true) can ask again.
                requesting_ = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                if (reply.isError()) {
                    qWarning("sleep: no delay lock: %s", qPrintable(reply.error().message()));
                    return;
                }
                // Kept only while still wanted; otherwise the copy closes here.
                if (wantsDelay_ && !lock_.isValid()) {
                    lock_ = reply.value();
                    Q_EMIT sleepDelayChanged();
                }
            });
}

void DiskSleepWatcher::onPrepareForSleep(bool start)
{
    if (start) {
        Q_EMIT willSleep();
        return;
    }
    // A lock that was not released for this sleep is still valid and serves the next one.
    if (wantsDelay_ && !lock_.isValid())
        requestLock();
    Q_EMIT didWake();
}

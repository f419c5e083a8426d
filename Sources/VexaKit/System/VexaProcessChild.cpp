#include "VexaProcessChild.h"

#include <QMutexLocker>
#include <csignal>

namespace detail {

bool VexaProcessChild::isRunning() const
{
    QMutexLocker locker(&mutex_);
    return !ended_;
}

void VexaProcessChild::terminate()
{
    signal(SIGTERM);
}

void VexaProcessChild::kill()
{
    signal(SIGKILL);
}

void VexaProcessChild::killLeftovers()
{
    QMutexLocker locker(&mutex_);
    if (pid_ > 0)
        ::kill(-pid_, SIGKILL);
}

void VexaProcessChild::markEnded()
{
    QMutexLocker locker(&mutex_);
    ended_ = true;
}

void VexaProcessChild::signal(int signalNumber)
{
    QMutexLocker locker(&mutex_);
    if (ended_ || pid_ <= 0)
        return;
    // A child that left its group (setsid) is still reached by its own pid.
    if (::kill(-pid_, signalNumber) != 0)
        ::kill(pid_, signalNumber);
}

} // namespace detail

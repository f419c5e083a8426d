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

void VexaProcessChild::markEnded()
{
    QMutexLocker locker(&mutex_);
    ended_ = true;
}

void VexaProcessChild::signal(int signalNumber)
{
    QMutexLocker locker(&mutex_);
    if (!ended_ && pid_ > 0)
        ::kill(pid_, signalNumber);
}

} // namespace detail

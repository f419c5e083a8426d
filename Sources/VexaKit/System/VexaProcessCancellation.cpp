#include "VexaProcessCancellation.h"

#include "VexaProcessChild.h"

#include <QMutexLocker>

bool VexaProcessCancellation::isCancelled() const
{
    QMutexLocker locker(&lock_);
    return cancelled_;
}

void VexaProcessCancellation::cancel()
{
    QMutexLocker locker(&lock_);
    cancelled_ = true;
    if (const auto process = process_.lock())
        process->terminate();
}

void VexaProcessCancellation::attach(const std::shared_ptr<detail::VexaProcessChild>& process)
{
    QMutexLocker locker(&lock_);
    process_ = process;
    if (cancelled_ && process)
        process->terminate();
}

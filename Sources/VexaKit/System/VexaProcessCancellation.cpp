/*
 * Folds a direct cancel, an expired deadline and a signal handler's mark into one lasting flag and
 * a terminate request to the attached child. The last two take effect only when isCancelled() or
 * hasTimedOut() looks at the token. A separate thread-local pointer holds each thread's current
 * token.
 */
#include "VexaProcessCancellation.h"

#include "VexaProcessChild.h"

#include <QMutexLocker>

void VexaProcessCancellation::checkDeadline() const
{
    if (cancelled_)
        return;
    const bool requested = requested_.load(std::memory_order_relaxed);
    if (!requested && !deadline_.hasExpired())
        return;
    cancelled_ = true;
    // A signal handler's request wins over a deadline that has also expired.
    timedOut_ = !requested;
    if (const auto process = process_.lock())
        process->terminate();
}

bool VexaProcessCancellation::isCancelled() const
{
    QMutexLocker locker(&lock_);
    checkDeadline();
    return cancelled_;
}

void VexaProcessCancellation::setDeadline(qint64 milliseconds)
{
    QMutexLocker locker(&lock_);
    deadline_.setRemainingTime(milliseconds);
}

bool VexaProcessCancellation::hasTimedOut() const
{
    QMutexLocker locker(&lock_);
    checkDeadline();
    return timedOut_;
}

void VexaProcessCancellation::cancel()
{
    QMutexLocker locker(&lock_);
    // A deadline that passed unnoticed before this counts as a plain cancel, since checkDeadline()
    // now returns early.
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

namespace {
thread_local VexaProcessCancellation* threadToken = nullptr;
}

VexaProcessCancellationScope::VexaProcessCancellationScope(VexaProcessCancellation* token)
    : outer_(threadToken)
{
    threadToken = token;
}

VexaProcessCancellationScope::~VexaProcessCancellationScope()
{
    // Scopes must end in reverse order on the thread that made them, or a stale token is put back.
    threadToken = outer_;
}

VexaProcessCancellation* VexaProcessCancellationScope::current()
{
    return threadToken;
}

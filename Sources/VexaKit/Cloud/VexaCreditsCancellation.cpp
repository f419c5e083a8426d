/*
 * One mutex guards the flag and the handler map together, so a handler added while another thread
 * cancels runs either from cancel() or at once from addHandler(), never from both.
 */
#include "Cloud/VexaCreditsCancellation.h"

#include <QMutexLocker>

bool VexaCreditsCancellation::isCancelled() const
{
    QMutexLocker locker(&lock_);
    return cancelled_;
}

void VexaCreditsCancellation::cancel()
{
    QMutexLocker locker(&lock_);
    if (cancelled_)
        return;
    cancelled_ = true;
    for (auto& [id, handler] : handlers_)
        handler();
    handlers_.clear();
}

quint64 VexaCreditsCancellation::addHandler(std::function<void()> handler)
{
    QMutexLocker locker(&lock_);
    if (cancelled_) {
        handler();
        return 0;
    }
    // Ids start at 1, so 0 can mean that nothing was registered.
    const quint64 id = nextId_++;
    handlers_.emplace(id, std::move(handler));
    return id;
}

void VexaCreditsCancellation::removeHandler(quint64 id)
{
    QMutexLocker locker(&lock_);
    handlers_.erase(id);
}

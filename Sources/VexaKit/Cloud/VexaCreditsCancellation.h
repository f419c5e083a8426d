#pragma once

#include <QMutex>
#include <QtGlobal>
#include <functional>
#include <map>

// Cancels a running sign-in from another thread: whoever waits (a gateway request, the
// loopback listener) registers a handler that wakes it. Once cancelled it stays cancelled.
// Every member may be called from any thread.
class VexaCreditsCancellation {
public:
    VexaCreditsCancellation() = default;
    VexaCreditsCancellation(const VexaCreditsCancellation&) = delete;
    VexaCreditsCancellation& operator=(const VexaCreditsCancellation&) = delete;

    bool isCancelled() const;
    // Sets the flag and runs every registered handler once. Calling it again does nothing.
    void cancel();

    // Runs `handler` when the token is cancelled (at once, on this thread, when it already is;
    // the result is then 0). Handlers run under the token's lock: they must be short and must
    // not call back into the token. Returns an id for removeHandler().
    quint64 addHandler(std::function<void()> handler);
    // After this returns the handler no longer runs.
    void removeHandler(quint64 id);

private:
    mutable QMutex lock_;
    bool cancelled_ = false;
    quint64 nextId_ = 1;
    std::map<quint64, std::function<void()>> handlers_;
};

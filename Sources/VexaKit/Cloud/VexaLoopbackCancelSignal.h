#pragma once

#include <QMutex>

// Wakes the loopback listener's poll from another thread: a flag and a self-pipe whose read
// end the listener polls beside its socket. Both pipe ends are close-on-exec. When the pipe
// cannot be made the flag alone remains, seen at the listener's next pass.
class VexaLoopbackCancelSignal {
public:
    VexaLoopbackCancelSignal();
    ~VexaLoopbackCancelSignal();
    VexaLoopbackCancelSignal(const VexaLoopbackCancelSignal&) = delete;
    VexaLoopbackCancelSignal& operator=(const VexaLoopbackCancelSignal&) = delete;

    // Sets the flag and writes one byte to the pipe.
    void cancel();
    bool isCancelled() const;
    // The pipe's read end; -1 when there is none (or it was closed).
    int readFD() const;
    // Closes both ends (again: nothing happens).
    void close();

private:
    mutable QMutex lock_;
    int readFD_ = -1;
    int writeFD_ = -1;
    bool cancelled_ = false;
};

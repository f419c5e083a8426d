/*
 * Pairs a mutex-guarded cancelled flag with a pipe, so that a cancel can be polled as a flag or
 * awaited on a descriptor that becomes readable.
 */
#include "Cloud/VexaLoopbackCancelSignal.h"

#include <QMutexLocker>
#include <fcntl.h>
#include <unistd.h>

VexaLoopbackCancelSignal::VexaLoopbackCancelSignal()
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFD_ = fds[0];
        writeFD_ = fds[1];
    }
}

VexaLoopbackCancelSignal::~VexaLoopbackCancelSignal()
{
    close();
}

void VexaLoopbackCancelSignal::cancel()
{
    QMutexLocker locker(&lock_);
    cancelled_ = true;
    if (writeFD_ >= 0) {
        const char one = 1;
        // The result can be ignored: a full pipe is already readable, and O_NONBLOCK keeps the
        // write from stalling under the lock.
        [[maybe_unused]] const ssize_t written = ::write(writeFD_, &one, 1);
    }
}

bool VexaLoopbackCancelSignal::isCancelled() const
{
    QMutexLocker locker(&lock_);
    return cancelled_;
}

int VexaLoopbackCancelSignal::readFD() const
{
    QMutexLocker locker(&lock_);
    return readFD_;
}

void VexaLoopbackCancelSignal::close()
{
    QMutexLocker locker(&lock_);
    if (readFD_ >= 0)
        ::close(readFD_);
    if (writeFD_ >= 0)
        ::close(writeFD_);
    // Makes a repeated close(), such as the destructor's, do nothing.
    readFD_ = -1;
    writeFD_ = -1;
}

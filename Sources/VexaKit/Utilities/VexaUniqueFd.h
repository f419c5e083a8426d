#pragma once

#include <unistd.h>

namespace detail {

// One owned file descriptor, closed when the object goes or takes another one. Errors on close
// are ignored: close(2) is not retried on EINTR on Linux, the descriptor is gone either way.
class VexaUniqueFd {
public:
    VexaUniqueFd() = default;
    explicit VexaUniqueFd(int fd) : fd_(fd) {}
    VexaUniqueFd(const VexaUniqueFd&) = delete;
    VexaUniqueFd& operator=(const VexaUniqueFd&) = delete;
    ~VexaUniqueFd() { reset(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace detail

#pragma once

// A whole file of the kernel's (/proc, /sys) read at once. Such a read can fail half way: the
// process or the device the file speaks of may go while it is read (ESRCH, ENODEV). A stream
// would throw from its buffer then; this says "nothing" instead. Header only, plain C++.

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace vexa {

// What is left to read on `fd`, which this closes; nothing for a descriptor that is not open.
inline std::optional<std::string> readWholeFile(int fd)
{
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, size_t(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

inline std::optional<std::string> readWholeFile(const std::string& path)
{
    return readWholeFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

} // namespace vexa

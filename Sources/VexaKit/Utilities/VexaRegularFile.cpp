#include "Utilities/VexaRegularFile.h"

#include "Utilities/VexaPathBytes.h"
#include "Utilities/VexaUniqueFd.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VexaRegularFile {

std::optional<QByteArray> read(const QString& path, qint64 maxBytes, Links links)
{
    if (path.isEmpty() || maxBytes < 0)
        return std::nullopt;
    const detail::VexaUniqueFd fd(::open(detail::encodeUtf8Losslessly(path).constData(),
                                         O_RDONLY | (links == Links::refuse ? O_NOFOLLOW : 0) |
                                             O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.isOpen())
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes)
        return std::nullopt;

    // The size may change while the file is read: read up to one byte past the cap to notice a
    // file that grew beyond it.
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        if (qint64(bytes.size()) + n > maxBytes)
            return std::nullopt;
        bytes.append(buffer, n);
    }
}

} // namespace VexaRegularFile

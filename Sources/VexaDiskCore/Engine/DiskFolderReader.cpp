#include "Engine/DiskFolderReader.h"

#include "BoundedChild.h"
#include "Engine/VolumeLockResolver.h"
#include "FileSystemAnswers.h"
#include "System/VexaProcessError.h"
#include "Utilities/VexaPathBytes.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

QString pathIn(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString mountPointOf(const QString& path)
{
    return detail::fileSystemMountPoint(QDir::cleanPath(path), detail::mountPoints());
}

} // namespace

DiskFolderReader::Listing DiskFolderReader::read(const QString& folder)
{
    const QByteArray bytes = detail::encodeUtf8Losslessly(folder);
    const char* path = bytes.constData();
    // The child tells the errno of the open (0: opened), then the kernel's records as they
    // come; it allocates nothing.
    const std::vector<std::optional<std::string>> told = vexa::bounded::askEachInto(
        vexa::bounded::kFileSystemAnswerMs, 1, [&](std::size_t, vexa::bounded::Reply& reply) {
            const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int error = fd < 0 ? errno : 0;
            reply.put(&error, sizeof error);
            if (fd < 0)
                return;
            alignas(8) char records[16384];
            for (;;) {
                const long got = ::syscall(SYS_getdents64, fd, records, sizeof records);
                if (got <= 0)
                    break;
                reply.put(records, std::size_t(got));
            }
            ::close(fd);
        });
    if (!told.front())
        throw VexaProcessError::timedOut(QStringLiteral("readdir"), mountPointOf(folder));
    const std::string& answer = *told.front();
    Listing listing;
    if (answer.size() < sizeof(int)) {
        listing.error = EIO;
        return listing;
    }
    std::memcpy(&listing.error, answer.data(), sizeof(int));
    // linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
    constexpr std::size_t lengthAt = 16, typeAt = 18, nameAt = 19;
    for (std::size_t at = sizeof(int); at + nameAt < answer.size();) {
        unsigned short length = 0;
        std::memcpy(&length, answer.data() + at + lengthAt, sizeof length);
        if (length <= nameAt || at + length > answer.size())
            break;
        const unsigned char type = static_cast<unsigned char>(answer[at + typeAt]);
        const char* name = answer.data() + at + nameAt;
        const std::size_t size = strnlen(name, length - nameAt);
        at += length;
        if ((size == 1 && name[0] == '.') || (size == 2 && name[0] == '.' && name[1] == '.'))
            continue;
        Entry entry;
        entry.name = detail::decodeUtf8Losslessly(name, qsizetype(size));
        entry.folder = type == DT_DIR;
        entry.unresolved = type == DT_LNK || type == DT_UNKNOWN;
        listing.entries.append(entry);
    }
    return listing;
}

QList<DiskFolderReader::Resolved> DiskFolderReader::resolve(const QString& folder,
                                                            const QList<QString>& names)
{
    std::vector<QByteArray> paths;
    paths.reserve(std::size_t(names.size()));
    for (const QString& name : names)
        paths.push_back(detail::encodeUtf8Losslessly(pathIn(folder, name)));
    // Two questions an entry: its link's text (read where the entry lies), then what it leads
    // to (where the link points, maybe another file system).
    const std::vector<std::optional<std::string>> told =
        vexa::bounded::askEachInto(vexa::bounded::kFileSystemAnswerMs, paths.size() * 2,
                                   [&](std::size_t i, vexa::bounded::Reply& reply) {
                                       const char* path = paths[i / 2].constData();
                                       if (i % 2 == 0) {
                                           char target[4096];
                                           const ssize_t got =
                                               ::readlink(path, target, sizeof target);
                                           if (got > 0)
                                               reply.put(target, std::size_t(got));
                                           return;
                                       }
                                       struct stat st {};
                                       if (::stat(path, &st) == 0)
                                           reply.put(&st.st_mode, sizeof st.st_mode);
                                   });
    QList<Resolved> resolved;
    resolved.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        Resolved entry;
        const std::optional<std::string>& link = told[std::size_t(i) * 2];
        const std::optional<std::string>& kind = told[std::size_t(i) * 2 + 1];
        if (kind) {
            mode_t mode = 0;
            if (kind->size() == sizeof mode)
                std::memcpy(&mode, kind->data(), sizeof mode);
            entry.folder = S_ISDIR(mode);
        } else {
            const QString path = pathIn(folder, names[i]);
            QString reached = path;
            if (link && !link->empty()) {
                const QString target =
                    detail::decodeUtf8Losslessly(link->data(), qsizetype(link->size()));
                reached = target.startsWith(QLatin1Char('/')) ? target : pathIn(folder, target);
            }
            entry.silentFileSystem = mountPointOf(reached);
        }
        resolved.append(entry);
    }
    return resolved;
}

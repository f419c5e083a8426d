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
    if (name.isEmpty())
        return folder;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// What a question that waits on the file system mounted at `mountPoint` is marked by (the same
// mark as every other look of the bundle at that file system).
std::string markOfPlace(const QString& mountPoint)
{
    return vexa::bounded::waitingOnFileSystem(
        detail::encodeUtf8Losslessly(mountPoint).toStdString());
}

} // namespace

DiskFolderReader::Listing DiskFolderReader::read(const QString& folder)
{
    const QByteArray bytes = detail::encodeUtf8Losslessly(folder);
    const char* path = bytes.constData();
    const QString point = detail::fileSystemMountPoint(QDir::cleanPath(folder), detail::mountPoints());
    // Marked by the file system the folder lies on: one still held there (from this program or
    // another of the user's) is told at once, and no second child is left beside it.
    vexa::bounded::Asking asking;
    asking.deadlineMs = vexa::bounded::kFileSystemAnswerMs;
    asking.waitsOn = {markOfPlace(point)};
    asking.leading = 1; // what the user is after
    // The child tells the errno of the open (0: opened), then the kernel's records as they
    // come; it allocates nothing.
    const std::vector<vexa::bounded::Told> told = vexa::bounded::askEachTold(
        asking, 1, [&](std::size_t, vexa::bounded::Reply& reply) {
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
    Listing listing;
    // No child to be had (out of descriptors or processes): a folder that cannot be read now,
    // not a file system that does not answer.
    if (told.front().kind == vexa::bounded::Told::Kind::cannotAsk) {
        listing.error = told.front().error;
        return listing;
    }
    if (told.front().kind != vexa::bounded::Told::Kind::answered)
        throw VexaProcessError::timedOut(QStringLiteral("readdir"), point);
    const std::string& answer = told.front().answer;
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
    const QStringList points = detail::mountPoints();
    const auto mountPointOf = [&](const QString& path) {
        return detail::fileSystemMountPoint(QDir::cleanPath(path), points);
    };
    std::vector<QByteArray> paths;
    paths.reserve(std::size_t(names.size()));
    for (const QString& name : names)
        paths.push_back(detail::encodeUtf8Losslessly(pathIn(folder, name)));
    QList<Resolved> resolved(names.size());
    if (names.isEmpty())
        return resolved;

    // First each link's text, read where the entry lies (the folder's file system, which
    // answered its listing).
    vexa::bounded::Asking reading;
    reading.deadlineMs = vexa::bounded::kFileSystemAnswerMs;
    for (const QString& name : names)
        reading.waitsOn.push_back(markOfPlace(mountPointOf(pathIn(folder, name))));
    const std::vector<vexa::bounded::Told> links = vexa::bounded::askEachTold(
        reading, paths.size(), [&](std::size_t i, vexa::bounded::Reply& reply) {
            char target[4096];
            const ssize_t got = ::readlink(paths[i].constData(), target, sizeof target);
            if (got > 0)
                reply.put(target, std::size_t(got));
        });
    // Then what each leads to, asked of the file system its link's text places it on (by the
    // mount table, nothing asked): marked by that file system, so that one still held there is
    // told at once and no second child is left beside it.
    std::vector<std::size_t> asked;
    vexa::bounded::Asking looking;
    looking.deadlineMs = vexa::bounded::kFileSystemAnswerMs;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const vexa::bounded::Told& link = links[std::size_t(i)];
        const QString path = pathIn(folder, names[i]);
        if (link.kind == vexa::bounded::Told::Kind::cannotAsk)
            continue; // nothing known of it, nor of where it lies
        if (link.kind != vexa::bounded::Told::Kind::answered) {
            resolved[i].silentFileSystem = mountPointOf(path);
            continue;
        }
        QString reached = path;
        if (!link.answer.empty()) {
            const QString target =
                detail::decodeUtf8Losslessly(link.answer.data(), qsizetype(link.answer.size()));
            reached = target.startsWith(QLatin1Char('/')) ? target : pathIn(folder, target);
        }
        resolved[i].silentFileSystem = mountPointOf(reached); // until it answers
        looking.waitsOn.push_back(markOfPlace(*resolved[i].silentFileSystem));
        asked.push_back(std::size_t(i));
    }
    const std::vector<vexa::bounded::Told> kinds = vexa::bounded::askEachTold(
        looking, asked.size(), [&](std::size_t k, vexa::bounded::Reply& reply) {
            struct stat st {};
            if (::stat(paths[asked[k]].constData(), &st) == 0)
                reply.put(&st.st_mode, sizeof st.st_mode);
        });
    for (std::size_t k = 0; k < asked.size(); ++k) {
        Resolved& entry = resolved[qsizetype(asked[k])];
        const vexa::bounded::Told& kind = kinds[k];
        if (kind.kind == vexa::bounded::Told::Kind::cannotAsk) {
            entry.silentFileSystem.reset();
            continue;
        }
        if (kind.kind != vexa::bounded::Told::Kind::answered)
            continue;
        entry.silentFileSystem.reset();
        mode_t mode = 0;
        entry.exists = kind.answer.size() == sizeof mode;
        if (entry.exists)
            std::memcpy(&mode, kind.answer.data(), sizeof mode);
        entry.folder = S_ISDIR(mode);
    }
    return resolved;
}

#include "Engine/DiskFolderReader.h"

#include "BoundedChild.h"
#include "Engine/VolumeLockResolver.h"
#include "FileSystemAnswers.h"
#include "MountTable.h"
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

// How a question found its way step by step (vexa::bounded::WaitingOn): asked of the file system
// each step waits on, marked by it.
vexa::bounded::Asking stepByStep(const vexa::bounded::detail::Marks& marks)
{
    vexa::bounded::Asking asking;
    asking.deadlineMs = vexa::bounded::kFileSystemAnswerMs;
    if (marks.fd >= 0)
        asking.keep = {marks.fd};
    return asking;
}

// Where the file system a question was held on is mounted: where its child last waited, by the
// mount table; else `byText`, the mount the path's text lies on.
QString silentPlace(const vexa::bounded::StepsTold& steps,
                    const std::vector<vexa::mounts::Entry>& table, const QString& byText)
{
    if (steps.where)
        if (const std::optional<std::string> point =
                vexa::bounded::mountPointOf(*steps.where, table))
            return detail::decodeUtf8Losslessly(point->data(), qsizetype(point->size()));
    return byText;
}

} // namespace

DiskFolderReader::Listing DiskFolderReader::read(const QString& folder)
{
    const QByteArray bytes = detail::encodeUtf8Losslessly(folder);
    const char* path = bytes.constData();
    // Found step by step, each step marked by the file system it waits on (through a link that
    // may be any): one still held there (from this program or another of the user's) is told at
    // once, and no second child is left beside it.
    const vexa::bounded::detail::Marks& marks = vexa::bounded::detail::markFile();
    vexa::bounded::Asking asking = stepByStep(marks);
    asking.leading = 1; // what the user is after
    // After its steps the child tells the errno of the open (0: opened), then the kernel's
    // records as they come; it allocates nothing.
    const std::vector<vexa::bounded::Told> told =
        vexa::bounded::askEachTold(asking, 1, [&](std::size_t, vexa::bounded::Reply& reply) {
            vexa::bounded::detail::StepMark mark(marks, reply);
            const int found = vexa::bounded::detail::openStepByStep(mark, path, true);
            if (found < 0 && errno == EAGAIN)
                return; // a file system on the way is held: told so
            if (found >= 0 && !mark.waitOn(found))
                return;
            const int fd =
                found >= 0 ? ::openat(found, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            const int error = fd < 0 ? errno : 0;
            vexa::bounded::endSteps(reply);
            reply.put(&error, sizeof error);
            if (fd >= 0) {
                alignas(8) char records[16384];
                for (;;) {
                    const long got = ::syscall(SYS_getdents64, fd, records, sizeof records);
                    if (got <= 0)
                        break;
                    reply.put(records, std::size_t(got));
                }
                ::close(fd);
            }
            if (found >= 0)
                ::close(found);
        });
    Listing listing;
    // No child to be had (out of descriptors or processes): a folder that cannot be read now,
    // not a file system that does not answer.
    if (told.front().kind == vexa::bounded::Told::Kind::cannotAsk) {
        listing.error = told.front().error;
        return listing;
    }
    const vexa::bounded::StepsTold steps = vexa::bounded::readSteps(told.front().answer);
    if (told.front().kind != vexa::bounded::Told::Kind::answered || !steps.answer)
        throw VexaProcessError::timedOut(
            QStringLiteral("readdir"),
            silentPlace(
                steps, vexa::mounts::read(),
                detail::fileSystemMountPoint(QDir::cleanPath(folder), detail::mountPoints())));
    const std::string& answer = *steps.answer;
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
    QList<Resolved> resolved(names.size());
    if (names.isEmpty())
        return resolved;

    // Each found step by step, links followed, each step marked by the file system it waits on
    // (a link's own, then where its text leads, as the kernel goes): one still held there is
    // told at once and no second child is left beside it. The child tells the kind of what it
    // found, as the kernel has it from the lookup (nothing more is asked of it).
    const vexa::bounded::detail::Marks& marks = vexa::bounded::detail::markFile();
    const std::vector<vexa::bounded::Told> told = vexa::bounded::askEachTold(
        stepByStep(marks), paths.size(), [&](std::size_t i, vexa::bounded::Reply& reply) {
            vexa::bounded::detail::StepMark mark(marks, reply);
            const int found =
                vexa::bounded::detail::openStepByStep(mark, paths[i].constData(), true);
            if (found < 0 && errno == EAGAIN)
                return; // a file system on the way is held: told so
            struct statx kind {};
            const bool known = found >= 0 && ::statx(found, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                                                     STATX_TYPE, &kind) == 0;
            mark.release();
            vexa::bounded::endSteps(reply);
            if (known) {
                const mode_t mode = kind.stx_mode;
                reply.put(&mode, sizeof mode);
            }
            if (found >= 0)
                ::close(found);
        });
    std::optional<std::vector<vexa::mounts::Entry>> table; // read once, when needed
    std::optional<QStringList> points;
    for (qsizetype i = 0; i < names.size(); ++i) {
        Resolved& entry = resolved[i];
        const vexa::bounded::Told& one = told[std::size_t(i)];
        if (one.kind == vexa::bounded::Told::Kind::cannotAsk)
            continue; // nothing known of it, nor of where it lies
        const vexa::bounded::StepsTold steps = vexa::bounded::readSteps(one.answer);
        if (one.kind != vexa::bounded::Told::Kind::answered || !steps.answer) {
            if (!table)
                table = vexa::mounts::read();
            if (!points)
                points = detail::mountPoints();
            entry.silentFileSystem = silentPlace(
                steps, *table,
                detail::fileSystemMountPoint(QDir::cleanPath(pathIn(folder, names[i])), *points));
            continue;
        }
        mode_t mode = 0;
        entry.exists = steps.answer->size() == sizeof mode;
        if (entry.exists)
            std::memcpy(&mode, steps.answer->data(), sizeof mode);
        entry.folder = S_ISDIR(mode);
    }
    return resolved;
}

#pragma once

#include "Models/VolumeLockProcess.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Finds the processes that keep a volume, folder or file busy (through lsof) and ends one on
// request. Stateless; scanLocks() blocks while lsof runs.
class VolumeLockResolver {
public:
    VolumeLockResolver() = default;

    // The open files under `path`, deduplicated, unprotected processes first, each group by
    // name. Never fails: every problem gives an empty list.
    std::vector<VolumeLockProcess> scanLocks(const QString& path) const;

    // Whether a scan sees every process's open files: only with administrator rights. A normal
    // user's scan misses other users' and system processes, so an empty list proves nothing.
    static bool seesEveryProcess();

    // Parses lsof's text output; lines without a name get `defaultPath`.
    static std::vector<VolumeLockProcess> parseLsofOutput(const QString& output,
                                                          const QString& defaultPath);

    // Sends SIGKILL (force) or SIGTERM to the scanned process. Refuses pid 0, 1 and below and
    // this program itself, and sends nothing when the pid now belongs to another process than
    // the one scanned (another executable or start time). True only when the signal was
    // delivered. Does not look at the protected names: callers check those first.
    bool releaseProcess(const VolumeLockProcess& process, bool force) const;
};

namespace detail {

inline constexpr const char* kLsofPath = "/usr/bin/lsof";

// `path` made absolute (against the working directory) with "." and ".." removed and no
// trailing slash; links are not resolved.
QString standardizedLockPath(const QString& path);
// The lsof arguments for a standardized path: every open file of the file system when it is a
// mount point, the files directly inside it when it is a folder, else that one file. Nothing
// when nothing exists there.
std::optional<QStringList> lockScanArguments(const QString& standardizedPath);
// Mount points of this process's mount namespace.
QStringList mountPoints();

// Executable of a running process, when readable.
std::optional<QString> processExecutablePath(qint32 pid);

} // namespace detail

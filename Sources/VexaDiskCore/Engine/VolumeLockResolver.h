#pragma once

#include "Models/VolumeLockProcess.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <sys/stat.h>
#include <vector>

// Something other than a process's open file that keeps a target busy: a disk image stored in
// its tree and attached as a loop device, a file system mounted inside it, a swap file on it in
// use, or its file system still mounted in another mount namespace (where an unmount here does
// not reach). No signal ends any of them: the image must be detached, the inner file system
// unmounted, the swap file switched off, the other namespace's mount undone. Or a mount
// namespace kept by an nsfs file whose table could not be read (uncheckedNamespace): whether it
// has the file system mounted is not known. Or an overlay that stacks a folder on it (its upper,
// work or a lower folder): its files carry the overlay's device, and no process is seen on the
// target for them; the overlay must be unmounted, wherever it is. Or an overlay with a folder
// that cannot be placed (unplacedOverlayLayer: named from a working folder not known, or its
// path leads nowhere now in the overlay's namespace): it may stack a folder of the target's
// file system, and no check can tell. Or (unnamedUse) nothing of these and yet the kernel keeps a
// mount of the target's file system here in use: a file in flight in a socket or registered with
// io_uring, which no scan names; told only when nothing else is known to hold the target.
struct LockTargetHolder {
    enum class Kind {
        attachedImage,
        innerMount,
        swapFile,
        otherNamespaceMount,
        uncheckedNamespace,
        overlayLayer,
        unplacedOverlayLayer,
        unnamedUse
    };
    Kind kind = Kind::attachedImage;
    QString path;   // the image file, the inner mount point, the swap file, the mount point in
                    // the other namespace, the unchecked namespace's keeper, the overlay's
                    // mount point, or the mount the kernel keeps in use
    QString device; // the loop device (/dev/loopN), the mounted file system's source, the
                    // overlay's folder on the target, or its folder that cannot be placed (as the
                    // overlay names it)
    qint64 pid = 0; // otherNamespaceMount and the overlays: a process in that namespace; 0 when
                    // none is or (an overlay) it is mounted in this one
    QString keeper; // otherNamespaceMount and the overlays with no process, uncheckedNamespace:
                    // where the nsfs file that keeps the namespace is bound
    bool noAnswer = false; // uncheckedNamespace: a file system on the way there does not answer
    bool operator==(const LockTargetHolder&) const = default;
};

// What a lock scan knows of its target besides the processes that hold it.
struct LockTargetFacts {
    bool isMountPoint = false;    // a file system is mounted at the target itself
    QString fileSystemMountPoint; // where the file system the target lies on is mounted
    // Attached images first, then inner mounts, swap files and other namespaces' mounts.
    std::vector<LockTargetHolder> holders;
    bool operator==(const LockTargetFacts&) const = default;
};

// Finds the processes that keep a volume, folder or file busy (through lsof) and ends one on
// request. Stateless; scanLocks() blocks while lsof runs.
class VolumeLockResolver {
public:
    VolumeLockResolver() = default;

    // The open files under `path` (a mount point's or a folder's whole tree, or one file),
    // deduplicated, unprotected processes first, each group by name; an empty list only when
    // lsof looked everywhere the target may be held and found nothing (or nothing exists at
    // `path`). A scan that proves nothing throws: VexaProcessError::timedOut naming the file
    // system that does not answer (the target's own, one whose exemption from lsof's look would
    // also cover the target, or the one lsof waited on past kLockScanDeadlineMs);
    // binaryNotFound when lsof is missing; nonZeroExit when lsof failed, crashed or was killed;
    // VexaProcessLaunchError when it could not start; cancelled when the asker stopped it.
    std::vector<VolumeLockProcess> scanLocks(const QString& path) const;

    // Whether anything exists at `path` (made absolute as a scan does; a link counts when it
    // leads somewhere). A scan of a path that does not exist finds nothing and proves nothing.
    // Asked by a bounded child: when the way there does not answer in time it throws
    // VexaProcessError::timedOut naming the file system the path lies on; the asking thread
    // never waits on it.
    static bool targetExists(const QString& path);

    // What the kernel says of the file at the absolute `path` (a link followed): nothing when
    // nothing is there. Asked as targetExists() asks, and throws as it does.
    static std::optional<struct stat> statOf(const QString& path);

    // Where the target lies and what keeps it busy that is no process: loop devices and active
    // swap files whose backing file lies on it (the whole file system for a mount point, by the
    // file's device, whatever path it was attached through and also once deleted; the tree for
    // a folder; the file itself for a file), file systems mounted below a folder, and for a
    // mount point its file system's mounts in other mount namespaces that its unmount here
    // leaves in place; overlays with a folder on the target (on its file system, in any
    // namespace, each folder found from its namespace's root, for a mount point, and there also
    // those with a folder that cannot be placed; in its tree, in this one, for a folder). Nothing
    // for a path that does not exist. For a mount point nothing of these holds, whether the kernel
    // keeps its mounts here in use (unnamedUse; not asked by a normal user, who may not unmount);
    // throws VexaProcessError::timedOut naming one that could not be asked in time. Reads sysfs,
    // /proc/swaps and the mount tables; runs no tool.
    static LockTargetFacts targetFacts(const QString& path);

    // Whether the scanned process still runs: its pid is alive, not a zombie, and started when
    // the scanned one did (when that is known).
    static bool isRunning(const VolumeLockProcess& process);

    // Whether a scan sees every process's open files: only with administrator rights, in the
    // machine's own pid and user namespaces (vexa::processes::seesEveryProcess). A normal user's
    // scan misses other users' and system processes, root's in a container those outside it, so
    // an empty list proves nothing.
    static bool seesEveryProcess();

    // Parses lsof's text output; lines without a name get `defaultPath`.
    static std::vector<VolumeLockProcess> parseLsofOutput(const QString& output,
                                                          const QString& defaultPath);
    // Parses lsof's field output (-F with the fields p, c, L, f, a, n, each ended by a NUL):
    // names kept byte for byte (blanks included). Files without a name get `defaultPath`; with
    // `under` set, only files at or below that folder are kept. The process name is the
    // kernel's whole command name (/proc/<pid>/comm, unescaped), or the executable's file name
    // when the kernel's 15-byte name is a cut of it; lsof's own field only when /proc has gone.
    static std::vector<VolumeLockProcess> parseLsofFields(const QByteArray& output,
                                                          const QString& defaultPath,
                                                          const QString& under = {});

    // Sends SIGKILL (force) or SIGTERM to the scanned process. Refuses pid 0, 1 and below and
    // this program itself, and sends nothing when the pid now belongs to another process than
    // the one scanned (another executable or start time). True only when the signal was
    // delivered. Does not look at the protected names: callers check those first.
    bool releaseProcess(const VolumeLockProcess& process, bool force) const;
};

namespace detail {

inline constexpr const char* kLsofPath = "/usr/bin/lsof";
// How long a lock scan's lsof may run.
inline constexpr qint64 kLockScanDeadlineMs = 30000;

// `path` made absolute (against the working directory) with "." and ".." removed and no
// trailing slash; links are not resolved.
QString standardizedLockPath(const QString& path);
// How to scan a standardized path: the lsof arguments (field output), and the folder whose tree
// the output is cut to. A mount point: every open file of its file system. A folder: every open
// file of the file system it lies on, kept when its name lies in the folder's tree (one pass
// over the open files, instead of lsof +D's look at every file of a large tree). Else that one
// file. Nothing when nothing exists there.
struct LockScanPlan {
    QStringList arguments;
    QString under; // empty: keep every file lsof names
    bool operator==(const LockScanPlan&) const = default;
};
std::optional<LockScanPlan> lockScanPlan(const QString& standardizedPath);
// The fields asked of lsof: process id, command, login, descriptor, access, name; NUL-ended.
inline constexpr const char* kLsofFields = "-FpcLfan0";
// Mount points of this process's mount namespace.
QStringList mountPoints();
// One line of this process's mount table: where a file system is mounted and what from.
struct MountEntry {
    QString point;
    QString source;
    dev_t device = 0; // the mounted file system's
};
QList<MountEntry> mountEntries();
// The mount point of the file system that `realPath` (links resolved) lies on: the longest of
// `points` that is it or a folder above it; "/" when none is.
QString fileSystemMountPoint(const QString& realPath, const QStringList& points);

// The bytes a text that lsof wrote stands for. lsof writes a byte it deems unprintable as
// "\xNN", "\b", "\f", "\n", "\r", "\t", or "^X" (a control character; "^?" for DEL), a backslash
// as "\\", and every other byte, a caret included, as it is; so "^[" may be a caret and a
// bracket of the name's own. Without `caretForms` they are read so.
QByteArray lsofTextBytes(const QByteArray& text, bool caretForms = true);

// Executable of a running process, when readable. Bytes that are no UTF-8 are kept
// (decodeUtf8Losslessly), as in the command name and the paths of the records.
std::optional<QString> processExecutablePath(qint32 pid);
// The whole command name of a running process: /proc/<pid>/comm, or `executablePath`'s file
// name when comm is the kernel's 15-byte cut of it. None when /proc has nothing for the pid.
std::optional<QString> processCommandName(qint32 pid, const QString& executablePath);

} // namespace detail

#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <optional>

// One open file of one process that keeps a volume, folder or file busy.
struct VolumeLockProcess {
    qint32 pid = 0;
    QString processName;    // the process's whole command name (unescaped)
    QString executablePath; // empty when it could not be read
    QString fileDescriptor; // the FD column as printed
    QString lockedPath;
    QString user;
    // When the process started (clock ticks after boot, as the kernel reports it), taken when
    // the record was made from a running process; 0 when unknown. Lets a release tell the
    // scanned process from a later one that got the same pid. Not part of the record's
    // identity, equality or JSON form.
    quint64 processStartTime = 0;

    VolumeLockProcess() = default;
    VolumeLockProcess(qint32 pid, QString processName, QString executablePath,
                      QString fileDescriptor, QString lockedPath, QString user,
                      quint64 processStartTime = 0);

    // "<pid>-<fd>-<path>": the record's identity, also the key that drops duplicate lines.
    QString id() const;
    // Processes that must never be signalled: pid 0 and 1 (and below), this program itself,
    // kernel threads, and the system's own session and display processes by name.
    bool isProtectedSystemProcess() const;
    // Indexing, preview and file-event daemons that commonly hold volumes.
    bool isSpotlightOrPreviewDaemon() const;

    QJsonObject toJson() const;
    // All six keys are required.
    static std::optional<VolumeLockProcess> fromJson(const QJsonObject& object);

    bool operator==(const VolumeLockProcess& other) const;
};

size_t qHash(const VolumeLockProcess& process, size_t seed = 0) noexcept;

namespace detail {
// True for a name (lower-cased or not) of a protected system process, also in the 9-character
// form lsof prints by default and the kernel's 15-byte form.
bool isProtectedProcessName(const QString& processName);

// What /proc/<pid>/stat tells of a running process.
struct ProcessStat {
    quint64 startTime = 0; // clock ticks after boot
    quint64 flags = 0;
    char state = '?'; // R, S, D, Z (exited, not yet reaped), ...
    bool isKernelThread() const { return flags & 0x00200000; } // PF_KTHREAD
};
std::optional<ProcessStat> readProcessStat(qint32 pid);

// The protection rule, with the kernel-thread test already made.
bool isProtectedSystemProcess(qint32 pid, const QString& processName, bool kernelThread);
} // namespace detail

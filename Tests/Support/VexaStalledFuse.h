#pragma once

#include "VexaTestSupport.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <sys/types.h>
#include <vector>

namespace vexa::test {

// A process of the test's own that holds a path: its working folder is `path` (a folder), or
// it has `path` open (a file, made when missing). It holds none of the test's output streams
// and dies with the test; killed and reaped when this goes. Made before a file system stalls:
// reaching the path asks the file system.
class HoldingProcess {
public:
    enum class Kind { workingFolder, openFile };
    HoldingProcess(Kind kind, const QString& path);
    ~HoldingProcess();
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;
    bool isHolding() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A real exFAT volume on a loop disk the test made, mounted through mount.exfat-fuse (as the
// disk tool mounts exFAT where the kernel has no driver), whose daemon can be stopped (SIGSTOP)
// to stand for a hung file system and resumed. While it is stopped, anything that asks the file
// system (stat, statfs, open, umount) waits. Processes that hold the volume (working folder,
// open file) and loop disks whose images lie on it can be made before it is stopped.
// Everything is undone in the destructor on every path: daemon resumed, holders killed, the
// images' loop devices detached, volume unmounted (lazily when it must), the daemon reaped by
// its exit, the loop device detached.
class StalledFuseVolume {
public:
    // sfdiskScript: when not empty, the disk is partitioned and the volume made on partition 1;
    // else on the whole disk.
    explicit StalledFuseVolume(const QString& label = QStringLiteral("STALLED"),
                               const QString& sfdiskScript = {});
    ~StalledFuseVolume();
    StalledFuseVolume(const StalledFuseVolume&) = delete;
    StalledFuseVolume& operator=(const StalledFuseVolume&) = delete;

    bool isValid() const { return daemon_ > 0; }
    QString error() const { return error_; }
    LoopDisk& disk() { return disk_; }
    QString node() const { return node_; }             // the device mounted
    QString mountPoint() const { return mountPoint_; } // a folder the fixture made
    pid_t daemonPid() const { return daemon_; }

    // A process whose working folder is the volume's root; its PID (-1 when it failed).
    pid_t holdWorkingFolder();
    // A process with a file on the volume open (made first); its PID or -1.
    pid_t holdOpenFile();
    // A loop disk whose image (`sizeMiB`, made here) lies on the volume, attached before the
    // volume stalls: its node (/dev/loopN), empty when it could not be made. Detached once the
    // daemon answers again, before the volume is unmounted.
    QString attachImage(qint64 sizeMiB);

    // Stops / resumes the FUSE daemon.
    void stall();
    void resume();
    bool isStalled() const { return stalled_; }

private:
    pid_t startHolder(HoldingProcess::Kind kind, const QString& path);
    void cleanUp();

    LoopDisk disk_;
    QTemporaryDir dir_;
    QString node_;
    QString mountPoint_;
    QString error_;
    pid_t daemon_ = -1;
    bool mounted_ = false;
    bool stalled_ = false;
    std::vector<std::unique_ptr<HoldingProcess>> holders_;
    QList<QPair<QString, QString>> images_; // node, backing file
};

} // namespace vexa::test

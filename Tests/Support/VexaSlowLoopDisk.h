#pragma once

#include "VexaTestFuse.h"
#include "VexaTestSupport.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace vexa::test {

// A disk that takes in writes slowly, as a slow USB stick does: an ext4 loop disk whose image
// lies on a TestFuse file system that, once setSlow(true), answers each write late, so that
// what an unmount writes back takes tens of seconds. Root only. The loop device is detached at
// the end while it is still over the image; the image goes with its file system.
//     SlowLoopDisk disk;  ASSERT_TRUE(disk.isValid()) << disk.error().toStdString();
//     disk.setSlow(true);  ... mount, write, eject through watch-eject.sh ...
//     disk.setSlow(false);  EXPECT_EQ(watchedEject(out).status, 0);
class SlowLoopDisk {
public:
    // The image (512 MiB: with less room to spare, ext4 writes the data of a file of some tens
    // of MB back while it is written) in a new folder in `folder` (a temporary one when empty),
    // made ext4 with mkfs.ext4's further `mkfsOptions`.
    explicit SlowLoopDisk(const QString& folder = {}, const QStringList& mkfsOptions = {});

    bool isValid() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString image() const { return image_; }
    QString device() const { return loop_ ? loop_->device() : QString(); } // /dev/loopN

    void setSlow(bool slow);

    // Reads `file` (a path inside the file system) from the image attached again read-only
    // and mounted in a mount namespace of its own: its SHA-256 sum as sha256sum prints it on
    // standard output. Once the disk was ejected.
    CommandResult sumOnImage(const QString& file) const;

private:
    TestFuse fuse_;
    QString image_;
    std::unique_ptr<FileLoopDevice> loop_;
    QString error_;
};

// Runs an eject of a SlowLoopDisk as watch-eject.sh does (as root: `/bin/sh <script> <out folder>
// <loop device> <image> <eject command> [<argument>...]`), noting in <out folder> what it saw.
QString watchEjectScript();

// What watch-eject.sh noted of an eject in `outFolder`.
struct WatchedEject {
    int status = -1;
    QByteArray out, err; // the eject's standard output and error
    qint64 tookMs = -1;
    // The loop device was set to go (autoclear) while its file system was still there.
    bool armedEarly = false;
    int progressLines = 0; // "progress: writing ..." lines on standard error

    // Progress is told every two seconds of an unmount that writes: an eject that lasted a few
    // seconds tells at least once. A shorter one is not asked to: on a loaded machine the kernel
    // may have written most of the data back before the eject began.
    bool toldProgressIfLong() const { return tookMs < 4000 || progressLines >= 1; }
};
WatchedEject watchedEject(const QString& outFolder);

} // namespace vexa::test

/*
 * Stacks ext4 on a loop device on an image in a FUSE file system, so that delaying the FUSE layer
 * slows the disk's writes. The constructor builds these layers bottom up and stops at the first
 * failure, leaving the reason in error_. The other functions read results back: a file's sum from
 * the image, and the notes an eject left in a folder.
 */
#include "VexaSlowLoopDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vexa::test {

SlowLoopDisk::SlowLoopDisk(const QString& folder, const QStringList& mkfsOptions)
    : fuse_(QStringLiteral("testfs"), folder)
{
    if (!fuse_.isValid()) {
        error_ = fuse_.error();
        return;
    }
    image_ = fuse_.mountPoint() + QStringLiteral("/disk.img");
    writeFile(image_, {});
    if (!QFile::resize(image_, qint64(512) << 20)) {
        error_ = QStringLiteral("cannot size ") + image_;
        return;
    }
    // loop_ is declared after fuse_ and so destroyed first: the device goes before the file system
    // that holds its image.
    loop_ = std::make_unique<FileLoopDevice>(image_);
    if (!loop_->isValid()) {
        error_ = loop_->error();
        return;
    }
    const CommandResult made =
        run(QStringLiteral("/sbin/mkfs.ext4"),
            QStringList{QStringLiteral("-q")} + mkfsOptions + QStringList{loop_->device()});
    if (!made.ok())
        error_ = QStringLiteral("mkfs.ext4: ") + QString::fromUtf8(made.err);
}

void SlowLoopDisk::setSlow(bool slow)
{
    if (slow)
        fuse_.setMode(TestFuse::Mode::writesLate, 40);
    else
        fuse_.setMode(TestFuse::Mode::prompt);
}

CommandResult SlowLoopDisk::sumOnImage(const QString& file) const
{
    FileLoopDevice again(image_, {QStringLiteral("--read-only")});
    QTemporaryDir point;
    if (!again.isValid() || !point.isValid()) {
        CommandResult failed;
        failed.err = again.error().toUtf8();
        return failed;
    }
    // The names go in as $0, $1 and $2 instead of into the script text, so the shell does not
    // parse them as code.
    return runInOwnMountNamespace(
        QStringLiteral("mount -o ro \"$0\" \"$1\" && sha256sum < \"$1/$2\""),
        {again.device(), point.path(), file});
}

QString watchEjectScript()
{
    return sourceDir() + QStringLiteral("/Tests/Support/watch-eject.sh");
}

WatchedEject watchedEject(const QString& outFolder)
{
    const auto file = [&](const char* name) {
        return readFile(outFolder + QLatin1Char('/') + QLatin1String(name));
    };
    WatchedEject eject;
    bool ok = false;
    // A note that is empty or no number leaves the field at -1, so a missing status cannot pass
    // for success.
    if (const int status = file("status").trimmed().toInt(&ok); ok)
        eject.status = status;
    if (const qint64 took = file("took").trimmed().toLongLong(&ok); ok)
        eject.tookMs = took;
    eject.out = file("eject.out");
    eject.err = file("eject.err");
    eject.armedEarly = QFileInfo::exists(outFolder + QStringLiteral("/armed.early"));
    for (const QByteArray& line : eject.err.split('\n'))
        eject.progressLines += line.startsWith("progress: writing ") ? 1 : 0;
    return eject;
}

} // namespace vexa::test

#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace vexa::test {

// A fake /sys: the folders of `paths`, the one-line files of `files` (path, content) and the
// symbolic links of `links` (path, target; both below the tree), as the kernel lays them out
// (/sys/class/block/sda1 -> ../../devices/.../sda/sda1).
class FakeSysfs {
public:
    FakeSysfs(const QStringList& paths, const QList<QPair<QString, QByteArray>>& files,
              const QList<QPair<QString, QString>>& links = {})
    {
        for (const QString& path : paths)
            QDir().mkpath(dir_.filePath(path));
        for (const auto& [path, content] : files) {
            QDir().mkpath(QFileInfo(dir_.filePath(path)).path());
            QFile f(dir_.filePath(path));
            if (f.open(QIODevice::WriteOnly))
                f.write(content + "\n");
        }
        for (const auto& [path, target] : links) {
            const QString at = dir_.filePath(path);
            QDir().mkpath(QFileInfo(at).path());
            QDir().mkpath(dir_.filePath(target));
            QFile::link(dir_.filePath(target), at);
        }
    }
    std::string root() const { return dir_.path().toStdString(); }
    std::string path(const QString& relative) const
    {
        return dir_.filePath(relative).toStdString();
    }

private:
    QTemporaryDir dir_;
};

} // namespace vexa::test

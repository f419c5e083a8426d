/*
 * Builds the ordered list of absolute paths at which a program could lie and picks the first one
 * that this process may run. locate() walks the list from candidates() front to back, so an
 * earlier folder wins over a later one and PATH has the last word. No state is kept: the
 * environment and the disk are read afresh at each call.
 */
#include "VexaBinaryLocator.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString joined(const QString& directory, const QString& name)
{
    QString path = directory;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // Relative folders, which PATH may hold, are resolved against the current directory: in /srv,
    // "tools" and "x" give /srv/tools/x. An absolute path stays as it is.
    return QDir::current().absoluteFilePath(path + name);
}

} // namespace

namespace VexaBinaryLocator {

QStringList candidates(const QString& name, const VexaBundle& bundle,
                       const QStringList& extraSearchDirectories)
{
    QStringList list;
    const QString resourcesDirectory = bundle.resourcesPath();
    if (!resourcesDirectory.isEmpty()) {
        list << joined(resourcesDirectory, QStringLiteral("bin/") + name);
        list << joined(resourcesDirectory, name);
    }
    for (const QString& directory : extraSearchDirectories)
        list << joined(directory, name);
    for (const char* directory : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"})
        list << joined(QString::fromLatin1(directory), name);
    const QString path = QFile::decodeName(qgetenv("PATH"));
    for (const QString& directory : path.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        list << joined(directory, name);
    return list;
}

std::optional<QString> locate(const QString& name, const VexaBundle& bundle,
                              const QStringList& extraSearchDirectories)
{
    for (const QString& candidate : candidates(name, bundle, extraSearchDirectories)) {
        if (detail::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace VexaBinaryLocator

bool detail::isExecutableFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    // Folders must be ruled out here, since X_OK on a folder merely means that it may be searched.
    if (::stat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return ::access(encoded.constData(), X_OK) == 0;
}

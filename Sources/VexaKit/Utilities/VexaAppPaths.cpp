/*
 * Computes the suite's data and cache folders from the locations Qt reports, and joins the maker's
 * folder and relative paths onto them as plain text. The path functions keep no state and leave
 * the disk alone, so a returned folder may not exist yet. A caller about to write runs
 * makePrivateDirectory first.
 */
#include "VexaAppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace VexaAppPaths {

namespace {

QString cleanOr(const QString& located, const QString& fallbackUnderHome)
{
    // An empty location means Qt found none; with home /home/u and ".cache" the result is then
    // /home/u/.cache.
    if (!located.isEmpty())
        return QDir::cleanPath(located);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackUnderHome);
}

} // namespace

QString applicationSupportDirectory()
{
    return cleanOr(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                   QStringLiteral(".local/share"));
}

QString makerSupportDirectory()
{
    return applicationSupportDirectory() + QLatin1Char('/') + QLatin1String(kMakerFolderName);
}

QString makerSupportPath(const QString& relativePath)
{
    if (relativePath.isEmpty())
        return makerSupportDirectory();
    return QDir::cleanPath(makerSupportDirectory() + QLatin1Char('/') + relativePath);
}

QString cachesDirectory()
{
    return cleanOr(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
                   QStringLiteral(".cache"));
}

QString makerCachesDirectory()
{
    return cachesDirectory() + QLatin1Char('/') + QLatin1String(kMakerFolderName);
}

bool makePrivateDirectory(const QString& path)
{
    // mkpath also succeeds for a folder that already exists, so its mode is set below too.
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    // Only the last folder gets this mode, not parents made on the way. A failure here returns
    // false although the folder exists.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
}

} // namespace VexaAppPaths

/*
 * Keeps the account token in JSON files and works out the gateway address, the app header and the
 * portal pages. The constructor fixes which files are used, and each token operation then walks
 * them in the order tokenFiles() gives, primary first. The gateway address is resolved again for
 * each operation and forms part of the entry's key, so changing the gateway selects another token
 * without touching the old one. Changes go through readTextObject, an edit in memory and
 * writePrivately, all under one lock.
 */
#include "Cloud/VexaCreditsAccountManager.h"

#include "Cloud/VexaFeedbackService.h"
#include "Cloud/VexaGatewayHttp.h"
#include "Utilities/VexaAppPaths.h"
#include "Utilities/VexaAppVersion.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaJsonObject.h"
#include "Utilities/VexaRegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAccountFileName = QStringLiteral("account.json");
const QString kTokenKeyPrefix = QStringLiteral("account-token ");
const QString kLegacyFolderName = QStringLiteral("com.corvantSEO.corvantSEO");

// The file as a JSON object whose values are all texts; none when it cannot be read, is no
// regular file of record size (the folder may be one any user can write, such as /tmp) or has
// another form.
std::optional<QJsonObject> readTextObject(const QString& path)
{
    const std::optional<QByteArray> bytes = VexaRegularFile::read(path);
    if (!bytes)
        return std::nullopt;
    const std::optional<QJsonObject> object = detail::parseJsonObject(*bytes);
    if (!object)
        return std::nullopt;
    // One value that is not a text rejects the whole file, so savedToken() goes on to the next
    // file.
    for (auto it = object->begin(); it != object->end(); ++it)
        if (!it.value().isString())
            return std::nullopt;
    return object;
}

// write() may take only part of the data: if it accepts 60 of 100 bytes, the next round starts at
// offset 60 with 40 left. A call interrupted by a signal is repeated, and a result of 0 counts as
// failure so the loop cannot spin forever.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Writes the object to `path` through a private temporary file in the same folder, created
// owner-only and exclusively, which then replaces the file in one step. The folder is made
// owner-only when it is ours or this write creates it; a folder that existed already and is
// not ours (one named by the environment, such as /tmp) keeps its permissions.
bool writePrivately(const QString& path, const QJsonObject& object, bool ownsFolder)
{
    const QString folder = QFileInfo(path).absolutePath();
    // This has to be asked before mkpath, after which the folder exists in either case and the
    // permission rule below could not tell a new folder from an old one.
    const bool existed = QFileInfo(folder).isDir();
    if (!QDir().mkpath(folder))
        return false;
    if (ownsFolder || !existed)
        ::chmod(QFile::encodeName(folder).constData(), 0700);

    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // The temporary file sits beside the target because rename() cannot cross file systems. The
    // random name keeps writers running at the same time from sharing one file.
    const QByteArray temporary = QFile::encodeName(
        folder + QStringLiteral("/.account.") +
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tmp"));
    // O_EXCL makes the open fail if the name is already taken, O_NOFOLLOW refuses a symbolic link,
    // and O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    // The data is flushed before the rename, so a crash cannot leave the final name pointing at a
    // file whose contents never reached the disk.
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    // Closed on its own line so the descriptor is released even after a failed write; close() can
    // itself report a late write error.
    const bool closed = ::close(fd) == 0;
    // The rename runs only if the write and the close succeeded. On any failure the temporary file
    // is removed and the previous account file stays in place.
    if (!written || !closed ||
        ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

// Follows the link to the running executable and keeps the last part of its path: /usr/bin/demo
// gives "demo".
QString processName()
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).fileName();
}

std::optional<QUrl> portalPage(const QString& portalBase, const QString& path)
{
    // `path` brings its own leading slash, so stripping the base's slashes leaves exactly one
    // between them.
    const QUrl url(detail::withoutEdgeSlashes(portalBase) + path, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

VexaCreditsAccountManager::VexaCreditsAccountManager(
    const std::optional<QString>& accountDirectory,
    const std::optional<QString>& legacySeoDirectory,
    const std::optional<QString>& gatewayURLOverride)
    : gatewayURLOverride_(gatewayURLOverride)
{
    if (accountDirectory) {
        primaryAccountFile_ = QDir(*accountDirectory).filePath(kAccountFileName);
        if (legacySeoDirectory)
            legacySeoAccountFile_ = QDir(*legacySeoDirectory).filePath(kAccountFileName);
        // Folders passed in by the caller count as ours, so a write makes them owner-only even if
        // they existed before.
        ownsFolders_ = true;
        return;
    }
    std::optional<QString> fromEnvironment;
    // The first variable that is set wins, even when blank: a blank CORVANTON_ACCOUNT_DIR hides
    // CORVANTSEO_ACCOUNT_DIR, and the check below then falls through to the default folders.
    if (qEnvironmentVariableIsSet("CORVANTON_ACCOUNT_DIR"))
        fromEnvironment = qEnvironmentVariable("CORVANTON_ACCOUNT_DIR");
    else if (qEnvironmentVariableIsSet("CORVANTSEO_ACCOUNT_DIR"))
        fromEnvironment = qEnvironmentVariable("CORVANTSEO_ACCOUNT_DIR");
    if (fromEnvironment && !fromEnvironment->trimmed().isEmpty()) {
        primaryAccountFile_ = QDir(*fromEnvironment).filePath(kAccountFileName);
        ownsFolders_ = false;
        return;
    }
    const QString support = VexaAppPaths::applicationSupportDirectory();
    primaryAccountFile_ = support + QLatin1Char('/') +
                          QLatin1String(VexaAppPaths::kMakerFolderName) + QLatin1Char('/') +
                          kAccountFileName;
    legacySeoAccountFile_ =
        support + QLatin1Char('/') + kLegacyFolderName + QLatin1Char('/') + kAccountFileName;
    ownsFolders_ = true;
}

VexaCreditsAccountManager& VexaCreditsAccountManager::shared()
{
    // Built on first use, which C++ makes thread-safe. The folder variables are read only then, so
    // changing them later does not move this manager's files.
    static VexaCreditsAccountManager manager;
    return manager;
}

QList<VexaCreditsAccountManager::TokenFile> VexaCreditsAccountManager::tokenFiles() const
{
    QList<TokenFile> files{{primaryAccountFile_, ownsFolders_}};
    if (legacySeoAccountFile_)
        files.append({*legacySeoAccountFile_, ownsFolders_});
    return files;
}

QString VexaCreditsAccountManager::tokenKey() const
{
    return kTokenKeyPrefix + resolvedGateway();
}

std::optional<QString> VexaCreditsAccountManager::savedToken() const
{
    // The mutex is not recursive: savedToken, saveToken and clearLocalToken must not call one
    // another while holding it. tokenKey() and tokenFiles() take no lock and can be used here.
    QMutexLocker locker(&tokenLock_);
    const QString key = tokenKey();
    for (const TokenFile& file : tokenFiles()) {
        const std::optional<QJsonObject> object = readTextObject(file.path);
        if (!object)
            continue;
        // A file without this gateway's key yields an empty text, so the search continues with the
        // next file.
        const QString token = object->value(key).toString().trimmed();
        if (!token.isEmpty())
            return token;
    }
    return std::nullopt;
}

bool VexaCreditsAccountManager::saveToken(const QString& token)
{
    const QString trimmed = token.trimmed();
    if (trimmed.isEmpty())
        return false;
    // Held across reading and writing, so two threads saving through this manager cannot drop each
    // other's entries.
    QMutexLocker locker(&tokenLock_);
    const QString key = tokenKey();
    bool storedInPrimary = false;
    for (const TokenFile& file : tokenFiles()) {
        // A missing file starts as an empty object and is created by the write.
        QJsonObject object = readTextObject(file.path).value_or(QJsonObject());
        object.insert(key, trimmed);
        const bool stored = writePrivately(file.path, object, file.ownsFolder);
        // Only the primary file decides the result; a failed write to the legacy file is not
        // reported.
        if (file.path == primaryAccountFile_)
            storedInPrimary = stored;
    }
    return storedInPrimary;
}

void VexaCreditsAccountManager::clearLocalToken()
{
    QMutexLocker locker(&tokenLock_);
    const QString key = tokenKey();
    for (const TokenFile& file : tokenFiles()) {
        std::optional<QJsonObject> object = readTextObject(file.path);
        if (!object || !object->contains(key))
            continue;
        object->remove(key);
        writePrivately(file.path, *object, file.ownsFolder);
    }
}

QString VexaCreditsAccountManager::resolvedGatewayURL(const std::optional<QString>& override)
{
    const std::optional<QString> configured =
        detail::configuredAddress(override, "CORVANTON_API_URL", gatewayURLDefaultsKey);
    // The address is part of the token's key, so a trailing slash left in place would make the
    // same gateway look up a different entry.
    return configured ? detail::withoutEdgeSlashes(*configured) : defaultGatewayURL;
}

QString VexaCreditsAccountManager::currentAppName(const VexaBundle& bundle,
                                                  const QString& processName)
{
    return VexaFeedbackService::resolvedCurrentAppName(bundle, processName,
                                                       QStringLiteral("CorvantOn"));
}

QString VexaCreditsAccountManager::currentAppName()
{
    return currentAppName(VexaBundle::main(), processName());
}

QString VexaCreditsAccountManager::currentAppHeader(const VexaBundle& bundle,
                                                    const QString& processName)
{
    const VexaAppVersion version =
        VexaAppVersion::current(bundle, QStringLiteral("1.0.0"), QStringLiteral("100"));
    // A name "Demo" with short version "2.1" gives "Demo/2.1 Linux".
    return currentAppName(bundle, processName) + QLatin1Char('/') + version.shortVersion +
           QStringLiteral(" Linux");
}

QString VexaCreditsAccountManager::currentAppHeader()
{
    return currentAppHeader(VexaBundle::main(), processName());
}

std::optional<QUrl> VexaCreditsAccountManager::topUpURL(const QString& portalBase,
                                                        VexaLanguage language)
{
    return portalPage(portalBase, language == VexaLanguage::tr ? QStringLiteral("/kredi")
                                                               : QStringLiteral("/en/credits"));
}

std::optional<QUrl> VexaCreditsAccountManager::budgetsURL(const QString& portalBase,
                                                          VexaLanguage language)
{
    return portalPage(portalBase, language == VexaLanguage::tr ? QStringLiteral("/kullanim")
                                                               : QStringLiteral("/en/usage"));
}

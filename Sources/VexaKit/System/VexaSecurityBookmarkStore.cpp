/*
 * Saving turns a path into a small JSON record with the file's device and inode numbers and puts
 * it into one dictionary in the user defaults. Resolving reads the record back, looks at what is
 * at the path now and rewrites the record when the numbers differ. Starting access resolves first
 * and then enters the path in an in-memory map, which the stop methods empty again. The dictionary
 * and the map share one lock that is not recursive, so a method lets go of it before it calls
 * another one that takes it.
 */
#include "VexaSecurityBookmarkStore.h"

#include "System/VexaPermissionCenter.h"
#include "Utilities/VexaJsonObject.h"
#include "Utilities/VexaUserDefaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QVariantMap>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Both numbers are needed: an inode number is unique only within its device.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
};

// The identity of what is at `path` now (links are followed, as opening the path would), or
// the error number.
std::optional<FileIdentity> identityOf(const QString& path, int* error = nullptr)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

// Bookmark data: {"path": ..., "device": ..., "inode": ...} as compact JSON.
QByteArray makeBookmarkData(const QString& path)
{
    int error = 0;
    const auto identity = identityOf(path, &error);
    if (!identity)
        throw VexaBookmarkError(path, error);
    // The numbers go in as decimal text because a JSON number in Qt cannot hold every quint64
    // exactly, 18446744073709551615 for example.
    const QJsonObject record{{u"path"_s, path},
                             {u"device"_s, QString::number(identity->device)},
                             {u"inode"_s, QString::number(identity->inode)}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

struct BookmarkRecord {
    QString path;
    FileIdentity identity;
};

// Returns nothing unless the data is a JSON object with an absolute path and two decimal numbers.
// A missing key, or a number not stored as text, reads as an empty string, which fails the
// conversion and so rejects the record.
std::optional<BookmarkRecord> readBookmarkData(const QByteArray& data)
{
    const std::optional<QJsonObject> object = detail::parseJsonObject(data);
    if (!object)
        return std::nullopt;
    const QJsonObject& o = *object;
    bool deviceOk = false, inodeOk = false;
    BookmarkRecord record;
    record.path = o.value(u"path"_s).toString();
    record.identity.device = o.value(u"device"_s).toString().toULongLong(&deviceOk);
    record.identity.inode = o.value(u"inode"_s).toString().toULongLong(&inodeOk);
    if (!record.path.startsWith(u'/') || !deviceOk || !inodeOk)
        return std::nullopt;
    return record;
}

} // namespace

QString VexaBookmarkError::localizedDescription() const
{
    // Both arguments go into one arg() call, so a path that itself contains "%2" is left as it is.
    // strerror() answers in the locale's encoding.
    return u"Could not make a bookmark for \u201C%1\u201D: %2"_s.arg(
        path_, QString::fromLocal8Bit(std::strerror(code_)));
}

VexaSecurityBookmarkStore::VexaSecurityBookmarkStore(const QString& storageKey,
                                                     VexaUserDefaults& defaults)
    : defaults_(defaults), storageKey_(storageKey)
{
}

bool VexaSecurityBookmarkStore::startScopedAccess(const QString& path)
{
    Q_UNUSED(path)
    return true;
}

void VexaSecurityBookmarkStore::stopScopedAccess(const QString& path)
{
    Q_UNUSED(path)
}

// The caller must hold lock_. One value of the wrong type makes the whole dictionary read as
// empty.
QMap<QString, QByteArray> VexaSecurityBookmarkStore::readRecord() const
{
    const QVariant stored = defaults_.value(storageKey_);
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    QMap<QString, QByteArray> record;
    const QVariantMap map = stored.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QByteArray)
            return {}; // not a dictionary of bookmark data: read as empty
        record.insert(it.key(), it.value().toByteArray());
    }
    return record;
}

// Replaces the whole dictionary. The caller must have held lock_ since it read the record, or an
// entry stored in between is lost.
void VexaSecurityBookmarkStore::writeRecord(const QMap<QString, QByteArray>& record)
{
    QVariantMap map;
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        map.insert(it.key(), it.value());
    defaults_.setValue(storageKey_, map);
}

// Takes lock_ itself, so it must not be called with the lock held.
void VexaSecurityBookmarkStore::store(const QString& path, const QByteArray& data)
{
    QMutexLocker locker(&lock_);
    QMap<QString, QByteArray> record = readRecord();
    record.insert(path, data);
    writeRecord(record);
}

void VexaSecurityBookmarkStore::saveBookmark(const QString& path)
{
    const QString standardized = detail::normalizedFilePath(path);
    // The data is made before store() runs: if that throws, an older bookmark of this path stays
    // as it was.
    store(standardized, makeBookmarkData(standardized));
}

bool VexaSecurityBookmarkStore::hasBookmark(const QString& path) const
{
    QMutexLocker locker(&lock_);
    return readRecord().contains(detail::normalizedFilePath(path));
}

QStringList VexaSecurityBookmarkStore::savedPaths() const
{
    QMutexLocker locker(&lock_);
    QStringList paths = readRecord().keys();
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Call it without lock_, since renewing goes through store(). Example: a record with inode 10
// whose path now holds inode 25 on the same device is stale. It still resolves to its path, and
// the stored record then carries 25.
std::optional<QString> VexaSecurityBookmarkStore::resolveAndRefresh(const QByteArray& data)
{
    const auto record = readBookmarkData(data);
    if (!record)
        return std::nullopt;
    const auto now = identityOf(record->path);
    if (!now)
        return std::nullopt; // nothing there any more
    const bool stale =
        now->device != record->identity.device || now->inode != record->identity.inode;
    const QString resolved = detail::normalizedFilePath(record->path);
    if (stale) {
        try {
            store(resolved, makeBookmarkData(resolved));
        } catch (const VexaBookmarkError&) {
            // Gone again in between: the resolved path is still the answer.
        }
    }
    return resolved;
}

std::optional<QString> VexaSecurityBookmarkStore::resolveBookmark(const QString& path)
{
    // The data is copied out so that the lock has ended by the time resolveAndRefresh() may store
    // a renewed record.
    QByteArray data;
    {
        QMutexLocker locker(&lock_);
        const auto record = readRecord();
        const auto it = record.constFind(detail::normalizedFilePath(path));
        if (it == record.cend())
            return std::nullopt;
        data = it.value();
    }
    return resolveAndRefresh(data);
}

QStringList VexaSecurityBookmarkStore::resolveAllBookmarks()
{
    // The loop below walks this copy, so renewing an entry while it runs does not disturb the
    // iteration.
    QMap<QString, QByteArray> record;
    {
        QMutexLocker locker(&lock_);
        record = readRecord();
    }
    QStringList resolved;
    for (const QByteArray& data : std::as_const(record))
        if (const auto path = resolveAndRefresh(data))
            resolved.append(*path);
    std::sort(resolved.begin(), resolved.end());
    return resolved;
}

// Starts are not counted: a second call for an active path returns the recorded path without
// resolving it again, and one stopAccessing() ends the access however often it was started.
std::optional<QString> VexaSecurityBookmarkStore::startAccessing(const QString& path)
{
    const QString key = detail::normalizedFilePath(path);
    {
        QMutexLocker locker(&lock_);
        if (const auto it = activeScopedURLs_.constFind(key); it != activeScopedURLs_.cend())
            return it.value();
    }
    const auto resolved = resolveBookmark(key);
    if (!resolved)
        return std::nullopt;
    if (startScopedAccess(*resolved)) {
        QMutexLocker locker(&lock_);
        // Two first calls may race here; the first one recorded wins, the other's start is
        // stopped again so that every recorded access is started exactly once.
        if (const auto it = activeScopedURLs_.constFind(key); it != activeScopedURLs_.cend()) {
            locker.unlock();
            stopScopedAccess(*resolved);
            return *resolved;
        }
        activeScopedURLs_.insert(key, *resolved);
    }
    return resolved;
}

// The result holds every path that resolved, including those that were active before the call.
QStringList VexaSecurityBookmarkStore::startAccessingAllSavedBookmarks()
{
    const QStringList resolved = resolveAllBookmarks();
    for (const QString& path : resolved) {
        const QString key = detail::normalizedFilePath(path);
        {
            QMutexLocker locker(&lock_);
            if (activeScopedURLs_.contains(key))
                continue;
        }
        if (startScopedAccess(path)) {
            QMutexLocker locker(&lock_);
            if (activeScopedURLs_.contains(key)) {
                locker.unlock();
                stopScopedAccess(path);
            } else {
                activeScopedURLs_.insert(key, path);
            }
        }
    }
    return resolved;
}

void VexaSecurityBookmarkStore::stopAccessing(const QString& path)
{
    // The entry is taken out under the lock and stopped after it. Of two calls at the same time
    // only one finds the entry, so an access is not stopped twice.
    std::optional<QString> removed;
    {
        QMutexLocker locker(&lock_);
        const QString key = detail::normalizedFilePath(path);
        if (activeScopedURLs_.contains(key))
            removed = activeScopedURLs_.take(key);
    }
    if (removed)
        stopScopedAccess(*removed);
}

void VexaSecurityBookmarkStore::stopAccessingAll()
{
    QList<QString> removed;
    {
        QMutexLocker locker(&lock_);
        removed = activeScopedURLs_.values();
        activeScopedURLs_.clear();
    }
    for (const QString& path : removed)
        stopScopedAccess(path);
}

void VexaSecurityBookmarkStore::removeBookmark(const QString& path)
{
    const QString standardized = detail::normalizedFilePath(path);
    // Must come before the lock below, because stopAccessing() takes the same one.
    stopAccessing(standardized);
    QMutexLocker locker(&lock_);
    QMap<QString, QByteArray> record = readRecord();
    record.remove(path);
    record.remove(standardized);
    writeRecord(record);
}

QStringList VexaSecurityBookmarkStore::activePaths() const
{
    QMutexLocker locker(&lock_);
    // These are the normalized paths access is recorded under, the form stopAccessing() looks for.
    return activeScopedURLs_.keys();
}

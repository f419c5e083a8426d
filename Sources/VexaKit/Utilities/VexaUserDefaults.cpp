/*
 * Stores the preferences of one domain in a property-list file and serves reads from a per-path
 * cache shared by the whole process. A read takes the process mutex, stats the file and parses it
 * again only when its stamp has changed; the typed readers then convert whatever type was stored.
 * A write converts the new value before touching anything, takes the mutex and then a lock file,
 * re-reads the file, rebuilds the whole dictionary, replaces the file and refreshes the cache from
 * the result. The mutex has to be held wherever the cache is used, since the hash and its entries
 * have no protection of their own.
 */
#include "VexaUserDefaults.h"

#include "Utilities/VexaBundle.h"
#include "Utilities/VexaPropertyList.h"
#include "Utilities/VexaRegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>

#include <plist/plist.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <cmath>
#include <limits>

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const qint64 kPlistEpochMSecs =
    QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();

// A preferences file holds a few settings and bookmarks; anything larger is not one of ours.
constexpr qint64 kMaxDefaultsFileBytes = 8 * 1024 * 1024;

// Identity of the file's content as far as stat can tell. A default stamp means no file, which
// also makes it the way to mark a cache entry as stale.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    // A replacement by rename brings another inode, so a new file of the same size and time still
    // differs from the cached one.
    quint64 inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// Follows links, so the stamp describes the file a link points to. A failed stat, whatever its
// cause, gives the default stamp with exists false.
FileStamp stampOf(const QString& path)
{
    struct stat st {};
    FileStamp s;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.size = st.st_size;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = st.st_ino;
    return s;
}

// The parsed values together with the stamp taken before they were read; the values count as
// current while the file still has that stamp.
struct CachedFile {
    FileStamp stamp;
    QVariantMap values;
};

// Guards cache(). As a function-local static it is built on the first call, so it is ready even
// for code that runs during static initialization.
QMutex& defaultsMutex()
{
    static QMutex mutex;
    return mutex;
}

// Keyed by full file path, so several VexaUserDefaults objects of one domain share an entry.
QHash<QString, CachedFile>& cache()
{
    static QHash<QString, CachedFile> files;
    return files;
}

// Builds the property-list node of a value; null with `error` set for a type it cannot hold.
plist_t toPlist(const QVariant& value, QString* error)
{
    switch (value.typeId()) {
    // Booleans have a node type of their own; stored as an integer, a flag would lose its type on
    // the way back.
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // NaN and the infinities are refused here, before setValue has touched the file.
        if (!std::isfinite(d)) {
            *error = QStringLiteral("a property list cannot hold a non-finite number");
            return nullptr;
        }
        return plist_new_real(d);
    }
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime when = value.toDateTime();
        if (!when.isValid()) {
            *error = QStringLiteral("invalid date");
            return nullptr;
        }
        // Splits the distance from the 2001 epoch into whole seconds and a non-negative remainder.
        // C++ division rounds toward zero, so -1500 ms first gives sec -1 and rest -500; the
        // correction makes that sec -2 and rest 500, which is again -1.5 s.
        const qint64 ms = when.toMSecsSinceEpoch() - kPlistEpochMSecs;
        qint64 sec = ms / 1000;
        qint64 rest = ms % 1000;
        if (rest < 0) {
            rest += 1000;
            sec -= 1;
        }
        // The seconds are passed as a 32-bit integer, so dates more than about 68 years from 2001
        // are refused instead of wrapping around.
        if (sec < std::numeric_limits<int32_t>::min() ||
            sec > std::numeric_limits<int32_t>::max()) {
            *error = QStringLiteral("date out of range");
            return nullptr;
        }
        // The fraction goes in as microseconds: 500 ms becomes 500000.
        return plist_new_date(int32_t(sec), int32_t(rest * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // Containers are built recursively, and one bad element fails the whole value. Freeing the
        // container also frees the children already attached, so nothing leaks and no partial list
        // is returned.
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_t child = toPlist(item, error);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // The dictionary owns each child once it is set, so on failure only the dictionary itself
        // has to be freed.
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = toPlist(it.value(), error);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        *error = QStringLiteral("a property list cannot hold a value of type %1")
                     .arg(QString::fromLatin1(value.metaType().name()));
        return nullptr;
    }
}

// Missing and Corrupt both leave the caller with no values, but only Corrupt makes currentValues
// warn and setValue move the file aside.
enum class ParseResult { Missing, Parsed, Corrupt };

// Fills `out` only when it returns Parsed; in the other cases the caller's map stays as it was.
ParseResult readFile(const QString& path, QVariantMap* out)
{
    struct stat st {};
    // Only ENOENT counts as no file. After any other stat failure the read is still tried, and if
    // that gives nothing the result is Corrupt.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
        return ParseResult::Missing;
    // A regular file only (also behind a link), opened without waiting and read up to the cap:
    // a FIFO, a device or a link to /dev/zero in its place is damage, not a reason to hang or to
    // fill memory. Nesting is bounded before parsing (see readPropertyList).
    const std::optional<QByteArray> bytes =
        VexaRegularFile::read(path, kMaxDefaultsFileBytes, VexaRegularFile::Links::follow);
    // An empty file is Corrupt, not an empty set of preferences.
    if (!bytes || bytes->isEmpty())
        return ParseResult::Corrupt;
    // The root must be a dictionary; a well-formed list or a single string is rejected as well.
    const std::optional<QVariant> root = detail::readPropertyList(*bytes);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return ParseResult::Corrupt;
    *out = root->toMap();
    return ParseResult::Parsed;
}

// Caller holds defaultsMutex().
const QVariantMap& currentValues(const QString& path)
{
    // The returned reference points into the hash, so callers must copy what they need before they
    // release the mutex.
    CachedFile& entry = cache()[path];
    const FileStamp stamp = stampOf(path);
    if (stamp.exists && stamp == entry.stamp)
        return entry.values;
    // No file now and none at the last look: answers with an empty map without trying to read. A
    // file deleted since then does not match this case and goes through readFile, which reports
    // Missing and so empties the entry.
    if (!stamp.exists && !entry.stamp.exists) {
        entry.values.clear();
        return entry.values;
    }
    QVariantMap values;
    if (readFile(path, &values) == ParseResult::Corrupt)
        qWarning("user defaults: %s is not a property list; reading it as empty", qPrintable(path));
    // This stamp was taken before the read. If another process replaces the file in between, the
    // next call sees a different stamp and reads again; a stamp taken afterwards could pin old
    // values to the new file. Storing it for a corrupt file too means the warning comes once per
    // state of the file, not on every read.
    entry.stamp = stamp;
    entry.values = values;
    return entry.values;
}

} // namespace

VexaUserDefaults::VexaUserDefaults(const QString& domain) : domain_(domain) {}

VexaUserDefaults& VexaUserDefaults::standard()
{
    static VexaUserDefaults defaults(standardDomain());
    return defaults;
}

QString VexaUserDefaults::standardDomain()
{
    // Worked out once per process: the bundle identifier first, then the file name of the running
    // executable, then a fixed name if the link cannot be resolved.
    static const QString domain = [] {
        const QString identifier = VexaBundle::main().bundleIdentifier().trimmed();
        if (!identifier.isEmpty())
            return identifier;
        const QString executable =
            QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
        return executable.isEmpty() ? QStringLiteral("com.corvanton.shared") : executable;
    }();
    return domain;
}

QString VexaUserDefaults::defaultsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/CorvantOn");
}

QString VexaUserDefaults::filePath() const
{
    // A domain is a reverse-DNS name; never let it leave the folder.
    QString name = domain_;
    // Without separators the name stays a single path component: "a/b" becomes "a_b.plist" inside
    // the folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_");
    return defaultsDirectory() + QLatin1Char('/') + name + QStringLiteral(".plist");
}

QVariant VexaUserDefaults::value(const QString& key) const
{
    QMutexLocker locker(&defaultsMutex());
    return currentValues(filePath()).value(key);
}

bool VexaUserDefaults::contains(const QString& key) const
{
    QMutexLocker locker(&defaultsMutex());
    return currentValues(filePath()).contains(key);
}

QVariantMap VexaUserDefaults::dictionaryRepresentation() const
{
    QMutexLocker locker(&defaultsMutex());
    // The map is copied into the return value before the locker is destroyed, so the caller holds
    // its own snapshot.
    return currentValues(filePath());
}

std::optional<QString> VexaUserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    // An absent key gives an invalid QVariant, which falls to the default branch here and in the
    // other typed readers.
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        // Seventeen significant digits are enough to restore the same double from the text, at the
        // price of forms such as 0.10000000000000001 for 0.1.
        return QString::number(v.toDouble(), 'g', 17);
    default:
        return std::nullopt;
    }
}

std::optional<bool> VexaUserDefaults::boolean(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        // Blanks and letter case are ignored, so " YES " is true. Other text gives none: the
        // string "2" does not convert although the integer 2 reads as true.
        const QString s = v.toString().trimmed();
        for (const char* yes : {"true", "yes", "1"})
            if (s.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
                return true;
        for (const char* no : {"false", "no", "0"})
            if (s.compare(QLatin1String(no), Qt::CaseInsensitive) == 0)
                return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> VexaUserDefaults::integer(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double: {
        const double d = v.toDouble();
        // The bound lies just below 2^63 (about 9.223e18), so the cast cannot overflow. 3.0 gives
        // 3, while 3.5 gives none.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return qint64(d);
        return std::nullopt;
    }
    case QMetaType::QString: {
        bool ok = false;
        // Decimal digits only: "1e3" fails here but reads as 1000 through real().
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> VexaUserDefaults::real(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::LongLong:
        return double(v.toLongLong());
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok); // C locale
        return ok ? std::optional<double>(d) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> VexaUserDefaults::data(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

bool VexaUserDefaults::removeValue(const QString& key, QString* error)
{
    // An invalid QVariant is the signal for removal, so a removal takes the same locks and
    // rewrites the file in the same way.
    return setValue(key, QVariant(), error);
}

bool VexaUserDefaults::setValue(const QString& key, const QVariant& value, QString* error)
{
    QString reason;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };

    // Convert first: a value the file cannot hold changes nothing.
    detail::PlistPtr node;
    if (value.isValid()) {
        // `node` stays null only for a removal, which is how the later steps tell the two cases
        // apart.
        node.reset(toPlist(value, &reason));
        if (!node)
            return fail(reason);
    }

    const QString path = filePath();
    // The mutex comes before the lock file, and both are held until return. The lock file keeps
    // out other processes; the mutex orders the threads of this one and protects the cache.
    QMutexLocker locker(&defaultsMutex());
    // The folder must exist before the lock file can be created in it.
    if (!QDir().mkpath(defaultsDirectory()))
        return fail(QStringLiteral("cannot create %1").arg(defaultsDirectory()));

    QLockFile lock(path + QStringLiteral(".lock"));
    // Waits up to ten seconds for another process to finish its write, then gives up before
    // anything has been read or changed.
    if (!lock.tryLock(10000))
        return fail(QStringLiteral("%1 is locked by another process").arg(path));

    QVariantMap values;
    // Reads the file itself and not the cache, so that changes other processes made before the
    // lock was taken go into the new file.
    const ParseResult parsed = readFile(path, &values);
    if (parsed == ParseResult::Corrupt) {
        // Keep what was there for the user to look at; the new file starts empty. Moved, not
        // copied: copying a FIFO or a link to a device would block or never end.
        const QString keep = path + QStringLiteral(".corrupt");
        // One damaged file is kept per domain; an earlier one makes room for it.
        QFile::remove(keep);
        ::rename(QFile::encodeName(path).constData(), QFile::encodeName(keep).constData());
        values.clear();
    }

    detail::PlistPtr root(plist_new_dict());
    QString ignored;
    // Copies everything except the key being set. For a removal, leaving the key out here is the
    // whole operation.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key() == key)
            continue;
        if (plist_t child = toPlist(it.value(), &ignored))
            plist_dict_set_item(root.get(), it.key().toUtf8().constData(), child);
    }
    if (node)
        plist_dict_set_item(root.get(), key.toUtf8().constData(), node.release());

    char* xml = nullptr;
    uint32_t length = 0;
    // The output is the binary property-list format, whatever the name of the buffer suggests.
    plist_to_bin(root.get(), &xml, &length);
    if (!xml)
        return fail(QStringLiteral("cannot encode the property list"));
    // QByteArray makes its own copy, so the library's buffer can be freed right away.
    const QByteArray bytes(xml, qsizetype(length));
    plist_to_bin_free(xml);

    // QSaveFile writes to a temporary file and puts it in place on commit, so readers see the old
    // file or the new one, never half of it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));

    // The cache follows the file just written.
    CachedFile& entry = cache()[path];
    // The stamp precedes the read-back for the same reason as in currentValues.
    entry.stamp = stampOf(path);
    // The values come from the file rather than from the argument, so the cache holds the types
    // the parser returns, the ones the typed readers test for. If the read-back fails, the cleared
    // stamp makes the next access read the file again.
    QVariantMap written;
    if (readFile(path, &written) == ParseResult::Parsed)
        entry.values = written;
    else
        entry.stamp = {};
    return true;
}

/*
 * Shares live status between separate apps through small JSON files in one base folder, with
 * notifications as a hint to read again. A publisher encodes its record, replaces its file
 * atomically and may then announce the change; a reader decodes the file and drops it unless it is
 * fresh. Live tiles follow the same path in a subfolder, one file per app. The memory summary
 * combines kernel figures with the memory app's record, and scans for mounted disks itself when no
 * fresh record exists. The files are the only state shared between processes, so a missed
 * notification loses no data.
 */
#include "Suite/VexaSuiteTelemetryBus.h"

#include "Suite/VexaSuiteJson.h"
#include "Suite/VexaSuiteNotifications.h"
#include "Suite/VexaSuitePaths.h"
#include "Utilities/VexaAppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct StatusFile {
    VexaSuiteApp app;
    const char* fileName;
};

// Publishing, reading and clearing all find their file through this table, so a row changed here
// moves both sides together. An app without a row has no status file.
constexpr StatusFile kStatusFiles[] = {
    {VexaSuiteApp::vexaRAM, "vexaram-live.json"},
    {VexaSuiteApp::vexaPulse, "vexapulse-live.json"},
    {VexaSuiteApp::vexaKill, "vexakill-live.json"},
    {VexaSuiteApp::vexaMixer, "vexamixer-live.json"},
    {VexaSuiteApp::vexaMusic, "vexamusic-live.json"},
    {VexaSuiteApp::vexaFocus, "vexafocus-live.json"},
    {VexaSuiteApp::vexaTask, "vexatask-live.json"},
};

// Age limit used when the memory summary decides between the memory app's record and its own scan.
// A record 18 seconds old still counts, one 19 seconds old does not.
constexpr double kRAMStatusMaxAgeSeconds = 18;

// Creates the folder when missing, then writes the bytes atomically; every failure is ignored.
void writeRecord(const QString& folder, const QString& path, const std::optional<QByteArray>& bytes)
{
    // The folder is made even when there is nothing to write, so it exists after any publish that
    // the file system permits.
    QDir().mkpath(folder);
    if (!bytes)
        return;
    // QSaveFile writes to a temporary file and renames it over the target on commit. Readers in
    // other processes therefore see the old record or the new one, never half of one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // After a short write commit() is not reached, and the destructor discards the temporary file,
    // leaving the previous record in place.
    if (file.write(*bytes) == bytes->size())
        file.commit();
}

// Passes a failed toJson() on as no bytes, which writeRecord() takes as a request to leave the
// existing file alone.
std::optional<QByteArray> encode(const std::optional<QJsonObject>& object)
{
    if (!object)
        return std::nullopt;
    return VexaSuiteJson::serialize(*object);
}

// Reads and decodes one record; none when the file is missing, unreadable or undecodable.
template <typename T> std::optional<T> readRecord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto object = VexaSuiteJson::parseObject(file.readAll());
    if (!object)
        return std::nullopt;
    return T::fromJson(*object);
}

// T needs a static fromJson() and an isFresh() member. Stale records are only hidden from the
// caller; the file stays on disk until it is overwritten or cleared.
template <typename T>
std::optional<T> readFresh(const QString& path, const QDateTime& now, double maxAgeSeconds)
{
    auto record = readRecord<T>(path);
    if (!record || !record->isFresh(now, maxAgeSeconds))
        return std::nullopt;
    return record;
}

// Carries no object: receivers learn that something changed, not which app, and have to read the
// records they care about.
void postTelemetryUpdated()
{
    detail::postSuiteNotification(VexaSuiteTelemetryBus::telemetryUpdatedNotification());
}

// --- kernel figures -------------------------------------------------------------------------

QString readText(const QString& path)
{
    // A missing or unreadable file gives an empty string, which the parsers below turn into zeros,
    // "normal" or false instead of an error.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// "Key:   123 kB" lines of /proc/meminfo, in bytes.
QHash<QString, qint64> parseMeminfo(const QString& text)
{
    QHash<QString, qint64> values;
    // For example "MemTotal: 16384 kB" is stored as 16384 * 1024 = 16777216 under "MemTotal".
    // Lines without a unit, such as page counts, keep their plain number, and lines whose value is
    // not an integer are skipped.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QStringList parts = line.mid(colon + 1).simplified().split(QLatin1Char(' '));
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        if (!ok)
            continue;
        const bool kilobytes =
            parts.value(1).compare(QLatin1String("kB"), Qt::CaseInsensitive) == 0;
        values.insert(line.left(colon).trimmed(), kilobytes ? value * 1024 : value);
    }
    return values;
}

// The dm-crypt test for a swap device: its device-mapper UUID starts with "CRYPT-".
bool isEncryptedDevice(const QString& sysRoot, const QString& device)
{
    // Resolves links first, because a mapped device is often listed as /dev/mapper/... while sysfs
    // knows it as dm-N. canonicalFilePath() is empty for a path that does not exist, and then the
    // given name is kept.
    const QString node = QFileInfo(device).canonicalFilePath().isEmpty()
                             ? device
                             : QFileInfo(device).canonicalFilePath();
    const QString name = QFileInfo(node).fileName();
    // Ordinary partitions and swap files end here as not encrypted; only device-mapper nodes have
    // the dm/uuid entry read below.
    if (!name.startsWith(QLatin1String("dm-")))
        return false;
    return readText(sysRoot + QStringLiteral("/block/") + name + QStringLiteral("/dm/uuid"))
        .startsWith(QLatin1String("CRYPT-"));
}

// Pressure from the kernel's pressure-stall figures: the share of the last 10 seconds in which
// some task ("some") or every runnable task ("full") waited for memory.
QString pressureWord(const QString& text)
{
    double some = 0;
    double full = 0;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        for (const QString& field : fields) {
            if (!field.startsWith(QLatin1String("avg10=")))
                continue;
            // Skips the six characters of "avg10=". The first word of the line decides which of
            // the two figures the value belongs to; text that is not a number counts as 0.
            const double value = field.mid(6).toDouble();
            if (fields.value(0) == QLatin1String("some"))
                some = value;
            else if (fields.value(0) == QLatin1String("full"))
                full = value;
        }
    }
    // The limits for "full" are lower because a complete stall is worse than a partial one. With
    // some=12.5 and full=0.3 the result is "warning"; some=12.5 and full=10 gives "critical".
    // Without pressure figures both stay 0 and the result is "normal".
    if (full >= 10 || some >= 40)
        return QStringLiteral("critical");
    if (full >= 1 || some >= 10)
        return QStringLiteral("warning");
    return QStringLiteral("normal");
}

QString userName()
{
    // Asks the account database for the effective user and falls back to the environment only when
    // that user has no entry.
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

// True when `path` is the root of a mounted file system (its device differs from its parent's,
// or it is its parent, as for "/").
bool isMountPoint(const QString& path)
{
    struct stat self {};
    struct stat parent {};
    const QByteArray native = QFile::encodeName(path);
    const QByteArray up = QFile::encodeName(path + QStringLiteral("/.."));
    // A path that cannot be examined, including one that does not exist, is not a mount point. The
    // kernel resolves the trailing "/..", so the comparison uses the real parent even when the
    // path is a link.
    if (::stat(native.constData(), &self) != 0 || ::stat(up.constData(), &parent) != 0)
        return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// A pool or volume name that is one plain path component.
bool isPlainName(const QString& name)
{
    // Guards names that are joined to a root folder: a slash or ".." would lead out of that root,
    // and an embedded null would cut the path short in the native calls.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

} // namespace

VexaSuiteTelemetryBus::VexaSuiteTelemetryBus(const std::optional<QString>& baseDirectory,
                                             VexaSuiteKernelSources kernelSources)
    : baseDirectory_(baseDirectory ? *baseDirectory : detail::suiteTelemetryDefaultBaseDirectory()),
      sources_(std::move(kernelSources))
{
}

VexaSuiteTelemetryBus& VexaSuiteTelemetryBus::shared()
{
    // Built on the first call; the language guarantees a single initialisation even if several
    // threads arrive together.
    static VexaSuiteTelemetryBus bus;
    return bus;
}

QString VexaSuiteTelemetryBus::liveTilesDirectory() const
{
    return baseDirectory_ + QStringLiteral("/LiveTiles");
}

QString VexaSuiteTelemetryBus::telemetryUpdatedNotification()
{
    return QStringLiteral("com.corvanton.suite.telemetryUpdated");
}

QString VexaSuiteTelemetryBus::focusDockHoverNotification()
{
    return QStringLiteral("com.corvanton.suite.focusDockHover");
}

bool VexaSuiteTelemetryBus::isPIDAlive(qint32 pid)
{
    // To kill(), zero and negative numbers mean process groups or every process, so they must not
    // reach it.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests whether the process can be signalled.
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    // EPERM means the process exists but this user may not signal it, so it still counts as alive.
    // Other errors, such as ESRCH, count as gone.
    return errno == EPERM;
}

std::optional<QString> VexaSuiteTelemetryBus::statusFilePath(VexaSuiteApp app) const
{
    for (const StatusFile& file : kStatusFiles) {
        if (file.app == app)
            return baseDirectory_ + QLatin1Char('/') + QLatin1String(file.fileName);
    }
    return std::nullopt;
}

// Dereferences the lookup without a check, so it may only be used with apps listed in
// kStatusFiles.
#define VEXA_STATUS_PATH(app) (*statusFilePath(VexaSuiteApp::app))

// The write comes before the announcement, so a peer that reads as soon as it is notified finds
// the new record. The other publishers that can notify keep the same order.
void VexaSuiteTelemetryBus::publishRAMStatus(const VexaRAMLiveStatus& status,
                                             bool notifyPeers) const
{
    writeRecord(baseDirectory_, VEXA_STATUS_PATH(vexaRAM), encode(status.toJson()));
    if (notifyPeers)
        postTelemetryUpdated();
}

// Sends no notification; readers pick the new figures up the next time they read. The process
// manager's publisher does the same.
void VexaSuiteTelemetryBus::publishPulseStatus(const VexaPulseLiveStatus& status) const
{
    writeRecord(baseDirectory_, VEXA_STATUS_PATH(vexaPulse), encode(status.toJson()));
}

void VexaSuiteTelemetryBus::publishKillStatus(const VexaKillLiveStatus& status) const
{
    writeRecord(baseDirectory_, VEXA_STATUS_PATH(vexaKill), encode(status.toJson()));
}

void VexaSuiteTelemetryBus::publishMixerStatus(const VexaMixerLiveStatus& status,
                                               bool notifyPeers) const
{
    writeRecord(baseDirectory_, VEXA_STATUS_PATH(vexaMixer), encode(status.toJson()));
    if (notifyPeers)
        postTelemetryUpdated();
}

void VexaSuiteTelemetryBus::publishMusicStatus(const VexaMusicLiveStatus& status,
                                               bool notifyPeers) const
{
    writeRecord(baseDirectory_, VEXA_STATUS_PATH(vexaMusic), encode(status.toJson()));
    if (notifyPeers)
        postTelemetryUpdated();
}

void VexaSuiteTelemetryBus::publishFocusStatus(const VexaFocusLiveStatus& status,
                                               bool notifyPeers) const
{
    writeRecord(baseDirectory_, VEXA_STATUS_PATH(vexaFocus), encode(status.toJson()));
    if (notifyPeers)
        postTelemetryUpdated();
}

void VexaSuiteTelemetryBus::publishTaskStatus(const VexaTaskLiveStatus& status,
                                              bool notifyPeers) const
{
    writeRecord(baseDirectory_, VEXA_STATUS_PATH(vexaTask), encode(status.toJson()));
    if (notifyPeers)
        postTelemetryUpdated();
}

std::optional<VexaRAMLiveStatus> VexaSuiteTelemetryBus::readRAMStatus(const QDateTime& now,
                                                                      double maxAgeSeconds) const
{
    // Missing, undecodable and stale records all come back as no value, so a caller cannot tell
    // these cases apart. The other status readers behave alike.
    return readFresh<VexaRAMLiveStatus>(VEXA_STATUS_PATH(vexaRAM), now, maxAgeSeconds);
}

std::optional<VexaPulseLiveStatus>
VexaSuiteTelemetryBus::readPulseStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readFresh<VexaPulseLiveStatus>(VEXA_STATUS_PATH(vexaPulse), now, maxAgeSeconds);
}

std::optional<VexaKillLiveStatus> VexaSuiteTelemetryBus::readKillStatus(const QDateTime& now,
                                                                        double maxAgeSeconds) const
{
    return readFresh<VexaKillLiveStatus>(VEXA_STATUS_PATH(vexaKill), now, maxAgeSeconds);
}

std::optional<VexaMixerLiveStatus>
VexaSuiteTelemetryBus::readMixerStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readFresh<VexaMixerLiveStatus>(VEXA_STATUS_PATH(vexaMixer), now, maxAgeSeconds);
}

std::optional<VexaMusicLiveStatus>
VexaSuiteTelemetryBus::readMusicStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readFresh<VexaMusicLiveStatus>(VEXA_STATUS_PATH(vexaMusic), now, maxAgeSeconds);
}

std::optional<VexaFocusLiveStatus>
VexaSuiteTelemetryBus::readFocusStatus(const QDateTime& now, double maxAgeSeconds) const
{
    return readFresh<VexaFocusLiveStatus>(VEXA_STATUS_PATH(vexaFocus), now, maxAgeSeconds);
}

std::optional<VexaTaskLiveStatus> VexaSuiteTelemetryBus::readTaskStatus(const QDateTime& now,
                                                                        double maxAgeSeconds) const
{
    return readFresh<VexaTaskLiveStatus>(VEXA_STATUS_PATH(vexaTask), now, maxAgeSeconds);
}

// Removes the file without announcing it, so peers notice at their next read. An app without a
// status file is left alone, and a file already gone is no error.
void VexaSuiteTelemetryBus::clearStatus(VexaSuiteApp app) const
{
    if (const auto path = statusFilePath(app))
        QFile::remove(*path);
}

void VexaSuiteTelemetryBus::publishLiveTile(const VexaLiveActivityTile& tile,
                                            bool notifyPeers) const
{
    const QString folder = liveTilesDirectory();
    QDir().mkpath(folder);
    const auto bytes = encode(tile.toJson());
    if (!bytes)
        return; // a tile that cannot be encoded is neither written nor announced
    // The lower-cased raw value names the file, so a new tile from the same app replaces its
    // earlier one. clearLiveTile() has to build the same name to find it.
    writeRecord(folder,
                folder + QLatin1Char('/') + VexaSuiteApps::rawValue(tile.app).toLower() +
                    QStringLiteral(".json"),
                bytes);
    if (notifyPeers)
        postTelemetryUpdated();
}

void VexaSuiteTelemetryBus::clearLiveTile(VexaSuiteApp app) const
{
    QFile::remove(liveTilesDirectory() + QLatin1Char('/') + VexaSuiteApps::rawValue(app).toLower() +
                  QStringLiteral(".json"));
}

// Goes by the files present rather than by a list of apps. Tiles that fail to decode or are too
// old are left out but not deleted, and the result is empty when the folder does not exist.
QList<VexaLiveActivityTile> VexaSuiteTelemetryBus::readLiveTiles(const QDateTime& now,
                                                                 double maxAgeSeconds) const
{
    QList<VexaLiveActivityTile> tiles;
    const QDir folder(liveTilesDirectory());
    // Hidden entries are left out (no QDir::Hidden).
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        // The suffix test ignores case. A directory named like a tile passes it, but cannot be
        // opened as a file and drops out in readRecord().
        if (QFileInfo(name).suffix().toLower() != QLatin1String("json"))
            continue;
        const auto tile = readRecord<VexaLiveActivityTile>(folder.filePath(name));
        if (tile && tile->isFresh(now, maxAgeSeconds))
            tiles << *tile;
    }
    // Higher priority comes first, then the newer stamp. Priorities 5 at 10:00, 5 at 10:05 and 9
    // at 09:00 come out as 9, then 5 at 10:05, then 5 at 10:00. Full ties keep the order in which
    // the folder listed them.
    std::stable_sort(tiles.begin(), tiles.end(),
                     [](const VexaLiveActivityTile& a, const VexaLiveActivityTile& b) {
                         if (a.priority != b.priority)
                             return a.priority > b.priority;
                         return a.timestamp > b.timestamp;
                     });
    return tiles;
}

VexaKernelMemoryFigures VexaSuiteTelemetryBus::readKernelMemoryAndSwap() const
{
    VexaKernelMemoryFigures figures;
    const QHash<QString, qint64> mem =
        parseMeminfo(readText(sources_.procRoot + QStringLiteral("/meminfo")));
    figures.physicalTotalBytes = mem.value(QStringLiteral("MemTotal"));
    if (mem.contains(QStringLiteral("MemAvailable"))) {
        // Used memory is total minus what the kernel could still hand out, so reclaimable cache
        // does not count as used. With 16000 kB total and 10000 kB available it is 6000 kB, or
        // 6144000 bytes. The clamp keeps the result between 0 and the total if the figures
        // disagree.
        const qint64 used = figures.physicalTotalBytes - mem.value(QStringLiteral("MemAvailable"));
        figures.physicalUsedBytes = std::clamp<qint64>(used, 0, figures.physicalTotalBytes);
    }
    // Memory held by the compressors: the zswap pool and every zram device's own use.
    qint64 compressed = mem.value(QStringLiteral("Zswap"));
    const QDir blocks(sources_.sysRoot + QStringLiteral("/block"));
    for (const QString& device : blocks.entryList({QStringLiteral("zram*")}, QDir::AllEntries)) {
        const QStringList fields = readText(blocks.filePath(device) + QStringLiteral("/mm_stat"))
                                       .simplified()
                                       .split(QLatin1Char(' '));
        // An unreadable mm_stat splits into a single empty field, so the size check keeps such a
        // device from being indexed out of range.
        if (fields.size() >= 3)
            compressed += fields.at(2).toLongLong(); // mem_used_total
    }
    figures.compressedBytes = compressed;

    // Swap areas: "Filename Type Size Used Priority", sizes in KiB.
    QFile swaps(sources_.procRoot + QStringLiteral("/swaps"));
    if (swaps.open(QIODevice::ReadOnly)) {
        // One area that is neither zram nor on an encrypted device clears the flag for all swap;
        // later areas cannot set it again.
        bool encrypted = true;
        const QStringList lines =
            QString::fromUtf8(swaps.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The first line holds the column headings. Sizes of all areas are added up, so two areas
        // of 1048576 KiB report 2147483648 bytes in total.
        for (const QString& line : lines.mid(1)) {
            const QStringList f = line.simplified().split(QLatin1Char(' '));
            if (f.size() < 4)
                continue;
            figures.swapTotalBytes += f.at(2).toLongLong() * 1024;
            figures.swapUsedBytes += f.at(3).toLongLong() * 1024;
            // Swap in compressed memory never reaches a disk; other swap counts as encrypted
            // only on a dm-crypt device.
            const QString name = QFileInfo(f.at(0)).fileName();
            if (!name.startsWith(QLatin1String("zram")) &&
                !isEncryptedDevice(sources_.sysRoot, f.at(0)))
                encrypted = false;
        }
        figures.swapEncrypted = encrypted;
    }
    figures.pressureLevel =
        pressureWord(readText(sources_.procRoot + QStringLiteral("/pressure/memory")));
    return figures;
}

VexaMountedSparseDisks VexaSuiteTelemetryBus::detectMountedVexaRAMSparseDisks() const
{
    // A directory set in the sources takes the place of the user's real one, which lets the scan
    // run against another tree.
    const QString caches = sources_.cachesDirectory.isEmpty() ? VexaAppPaths::cachesDirectory()
                                                              : sources_.cachesDirectory;
    const QString support = sources_.applicationSupportDirectory.isEmpty()
                                ? VexaAppPaths::applicationSupportDirectory()
                                : sources_.applicationSupportDirectory;
    QStringList poolFolders{caches + QStringLiteral("/VexaRAM/Pools")};
    if (!support.isEmpty()) {
        QFile config(support + QStringLiteral("/VexaRAM/config.json"));
        if (config.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(config.readAll());
            const QJsonValue custom = doc.object().value(QStringLiteral("customPoolDirectory"));
            // The custom folder is searched in addition to the default one, not instead of it. A
            // config that is missing, is not a JSON object or has no text under this key adds
            // nothing.
            if (doc.isObject() && custom.isString() && !custom.toString().trimmed().isEmpty())
                poolFolders << custom.toString().trimmed();
        }
    }
    QStringList volumeRoots = sources_.volumeRoots;
    if (volumeRoots.isEmpty()) {
        const QString user = userName();
        // The user name becomes part of a path here. If it is unsuitable the list of roots stays
        // empty and no volume is found.
        if (isPlainName(user))
            volumeRoots = {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
    }

    VexaMountedSparseDisks result;
    QSet<QString> seen;
    for (const QString& folder : poolFolders) {
        const QStringList entries =
            QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString& entry : entries) {
            const QFileInfo info(entry);
            if (info.suffix().toLower() != QLatin1String("sparsebundle"))
                continue;
            // Cuts off the suffix and its dot: "Work.sparsebundle" has 17 characters, 17 - 12 - 1
            // = 4, leaving "Work", the name under which the volume is looked up.
            const QString name = entry.left(entry.size() - info.suffix().size() - 1);
            if (seen.contains(name))
                continue;
            // Recorded before the mount test, so a bundle of the same name in a second pool folder
            // is neither looked up nor counted again.
            seen.insert(name);
            // A name that is not one plain component never becomes part of a path.
            if (!isPlainName(name))
                continue;
            for (const QString& root : volumeRoots) {
                const QString volume = root + QLatin1Char('/') + name;
                // Without this test a plain folder left at the mount path would be measured as the
                // file system that contains it.
                if (!isMountPoint(volume))
                    continue;
                struct statvfs fs {};
                if (::statvfs(QFile::encodeName(volume).constData(), &fs) != 0)
                    break;
                // Block counts are in units of f_frsize, and widening before the multiplication
                // keeps large volumes from overflowing a narrower type.
                const qint64 total = qint64(fs.f_blocks) * qint64(fs.f_frsize);
                const qint64 available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
                if (total <= 0)
                    break;
                ++result.count;
                result.totalBytes += total;
                // Based on the blocks open to ordinary users, so reserved blocks count as used.
                // With 1000 blocks of 4096 bytes and 400 available, 600 * 4096 = 2457600 bytes are
                // used.
                result.usedBytes += std::max<qint64>(0, total - available);
                result.names << name;
                // The first root with a mounted volume settles the name, so one bundle adds at
                // most one volume.
                break;
            }
        }
    }
    return result;
}

VexaVirtualMemorySummary VexaSuiteTelemetryBus::readVirtualMemorySummary(const QDateTime& now) const
{
    // Kernel figures are read first as a base, so the summary has memory and swap values even when
    // the memory app is not running.
    const VexaKernelMemoryFigures kernel = readKernelMemoryAndSwap();
    VexaVirtualMemorySummary s;
    s.physicalTotalBytes = kernel.physicalTotalBytes;
    s.physicalUsedBytes = kernel.physicalUsedBytes;
    s.compressedBytes = kernel.compressedBytes;
    s.swapTotalBytes = kernel.swapTotalBytes;
    s.swapUsedBytes = kernel.swapUsedBytes;
    s.swapEncrypted = kernel.swapEncrypted;
    s.pressureLevel = kernel.pressureLevel;

    if (const auto ram = readRAMStatus(now, kRAMStatusMaxAgeSeconds)) {
        // In these three fields a zero or negative value in the record does not replace the
        // kernel's own figure.
        if (ram->physicalTotalBytes > 0)
            s.physicalTotalBytes = ram->physicalTotalBytes;
        if (ram->physicalUsedBytes > 0)
            s.physicalUsedBytes = ram->physicalUsedBytes;
        if (ram->compressedBytes > 0)
            s.compressedBytes = ram->compressedBytes;
        // Takes the larger of the two readings: 2 GiB in the record and 4 GiB from the kernel give
        // 4 GiB. The encryption flag and pressure level below come from the record alone.
        s.swapTotalBytes = std::max(ram->swapTotalBytes, kernel.swapTotalBytes);
        s.swapUsedBytes = std::max(ram->swapUsedBytes, kernel.swapUsedBytes);
        s.swapFileCount = ram->swapFileCount;
        s.swapEncrypted = ram->swapEncrypted;
        s.pressureLevel = ram->pressureLevel;
        s.isVexaRAMRunning = true;
        s.activeDiskPoolCount = ram->activeDiskPoolCount;
        s.diskPoolVirtualBytes = ram->diskPoolVirtualBytes;
        s.diskPoolActualDiskBytes = ram->diskPoolActualDiskBytes;
        s.diskPoolNames = ram->diskPoolNames;
        s.mountedSparseDiskCount = ram->mountedSparseDiskCount;
        s.sparseDiskVirtualBytes = ram->sparseDiskVirtualBytes;
        s.sparseDiskActualBytes = ram->sparseDiskActualBytes;
        s.sparseDiskNames = ram->sparseDiskNames;
        s.mountedRAMDiskCount = ram->mountedRAMDiskCount;
        s.ramDiskTotalBytes = ram->ramDiskTotalBytes;
        s.ramDiskNames = ram->ramDiskNames;
        s.frozenAppCount = ram->frozenAppCount;
        s.frozenPIDs = ram->frozenPIDs;
        s.reclaimedFromFrozenBytes = ram->reclaimedFromFrozenBytes;
        // The record already describes the mounted disks, so returning here avoids the scan and
        // keeps its results from overwriting the app's own.
        return s;
    }
    const VexaMountedSparseDisks sparse = detectMountedVexaRAMSparseDisks();
    s.mountedSparseDiskCount = sparse.count;
    s.sparseDiskVirtualBytes = sparse.totalBytes;
    s.sparseDiskActualBytes = sparse.usedBytes;
    s.sparseDiskNames = sparse.names;
    return s;
}

std::unique_ptr<QObject>
VexaSuiteTelemetryBus::observeTelemetryUpdates(std::function<void()> handler)
{
    // Each delivery schedules one call, after the delivery itself has returned.
    return detail::observeSuiteNotification(telemetryUpdatedNotification(),
                                            [handler = std::move(handler)] {
                                                // The queued call holds its own copy of the handler,
                                                // so it stays valid if the observation is destroyed
                                                // in the meantime. The thread needs a running event
                                                // loop for the call to happen.
                                                QTimer::singleShot(0, [handler] {
                                                    if (handler)
                                                        handler();
                                                });
                                            });
}

void VexaSuiteTelemetryBus::postFocusDockHoverTarget(const std::optional<QString>& target)
{
    // Leaving all targets is sent as the word "none", so the message always states a target or its
    // absence explicitly.
    detail::postSuiteNotification(focusDockHoverNotification(),
                                  target.value_or(QStringLiteral("none")));
}

std::unique_ptr<QObject>
VexaSuiteTelemetryBus::observeFocusDockHover(std::function<void(std::optional<QString>)> handler)
{
    return detail::observeSuiteNotificationObject(
        focusDockHoverNotification(),
        [handler = std::move(handler)](const std::optional<QString>& object) {
            std::optional<QString> target;
            // Only the two known targets pass; "none", a missing object and unknown words all
            // reach the handler as no target, which means the hover has ended.
            if (object == QLatin1String("mini") || object == QLatin1String("studio"))
                target = object;
            QTimer::singleShot(0, [handler, target] {
                if (handler)
                    handler(target);
            });
        });
}

// Both target frames must use the same coordinates as the dragged frame. The small panel is tested
// first and wins when both targets are hit; an absent target is skipped.
std::optional<QString>
VexaSuiteTelemetryBus::detectDockDropTarget(const QRectF& draggedFrame,
                                            const std::optional<QRectF>& miniTarget,
                                            const std::optional<QRectF>& studioTarget)
{
    // Frames of one unit or less in either direction are ignored, which also keeps the area
    // division below away from zero.
    const auto usable = [](const QRectF& r) { return r.width() > 1 && r.height() > 1; };
    const auto hits = [&](const QRectF& target) {
        if (!usable(draggedFrame) || !usable(target))
            return false;
        const QPointF c = draggedFrame.center();
        // Left and top edges belong to the target, right and bottom edges do not, so a centre on
        // the border between two adjoining targets falls in just one.
        if (c.x() >= target.left() && c.x() < target.right() && c.y() >= target.top() &&
            c.y() < target.bottom())
            return true;
        const QRectF overlap = draggedFrame.intersected(target);
        if (!(overlap.width() > 0 && overlap.height() > 0))
            return false;
        // Measured against the dragged frame, not the target. For a 200 by 100 frame, an overlap
        // of 60 by 80 gives 4800 / 20000 = 0.24 and hits, while 50 by 80 gives 0.20 and misses.
        const double share =
            (overlap.width() * overlap.height()) / (draggedFrame.width() * draggedFrame.height());
        return share >= 0.22;
    };
    if (miniTarget && hits(*miniTarget))
        return QStringLiteral("mini");
    if (studioTarget && hits(*studioTarget))
        return QStringLiteral("studio");
    return std::nullopt;
}

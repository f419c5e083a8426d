#include "DiskDiscoveryEngine.h"

#include "DiskToolSteps.h"
#include "MountInfo.h"

#include "Localization/VexaText.h"
#include "Models/DiskOperationError.h"
#include "System/VexaBinaryLocator.h"
#include "System/VexaProcessError.h"
#include "System/VexaProcessRunner.h"
#include "Utilities/VexaBundle.h"
#include "Utilities/VexaByteFormatter.h"
#include "Utilities/VexaPropertyList.h"

#include "Utilities/VexaCollator.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

enum class Trim { yes, no };

// --- Values of a tool dictionary ------------------------------------------------------------

std::optional<QString> text(const QVariantMap& dict, const QString& key)
{
    const auto it = dict.constFind(key);
    if (it == dict.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<bool> flag(const QVariantMap& dict, const QString& key)
{
    const auto it = dict.constFind(key);
    if (it == dict.constEnd() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

std::optional<qint64> int64Value(const QVariant& value)
{
    if (!value.isValid())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Int:
    case QMetaType::Long:
        return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::ULong: {
        const qulonglong v = value.toULongLong();
        constexpr qulonglong cap = qulonglong(std::numeric_limits<qint64>::max());
        return qint64(std::min(v, cap));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = std::trunc(value.toDouble());
        if (std::isnan(d))
            return std::nullopt;
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> number(const QVariantMap& dict, const QString& key)
{
    return int64Value(dict.value(key));
}

bool containsCI(const QString& haystack, const QString& needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

std::optional<QVariantMap> readDictionary(const QByteArray& bytes)
{
    const std::optional<QVariant> root = detail::readPropertyList(bytes);
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root->toMap();
}

QList<QVariantMap> dictionaryArray(const QVariantMap& dict, const QString& key, bool* ok)
{
    QList<QVariantMap> out;
    *ok = false;
    const auto it = dict.constFind(key);
    if (it == dict.constEnd() || it->typeId() != QMetaType::QVariantList)
        return out;
    for (const QVariant& item : it->toList()) {
        if (item.typeId() != QMetaType::QVariantMap)
            return {};
        out.append(item.toMap());
    }
    *ok = true;
    return out;
}

// One run of the disk tool; none when it could not run or did not exit with 0.
std::optional<QByteArray> runTool(const QString& tool, const QStringList& arguments)
{
    try {
        const VexaProcessResult result = VexaProcessRunner::run(tool, arguments, {}, {}, true);
        if (result.exitCode != 0)
            return std::nullopt;
        return result.stdout;
    } catch (...) {
        return std::nullopt;
    }
}

using InfoAnswers = QList<std::optional<QVariantMap>>;

// One info run about several identifiers: the tool answers with an array of as many items, in
// the order asked, each the identifier's dictionary or the text of why it could not answer it.
// None when the run failed or its answer has another form (a tool that answers one identifier
// at a time).
std::optional<InfoAnswers> askAtOnce(const QString& tool, const QStringList& identifiers)
{
    const auto bytes = runTool(tool, QStringList{u"info"_s, u"-plist"_s} + identifiers);
    const std::optional<QVariant> root = bytes ? detail::readPropertyList(*bytes) : std::nullopt;
    if (!root || root->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList items = root->toList();
    if (items.size() != identifiers.size())
        return std::nullopt;
    InfoAnswers answers;
    for (const QVariant& item : items) {
        if (item.typeId() == QMetaType::QVariantMap)
            answers.append(item.toMap());
        else if (item.typeId() == QMetaType::QString)
            answers.append(std::nullopt);
        else
            return std::nullopt;
    }
    return answers;
}

// `items` cut into `parts` runs of nearly the same length, in order.
QList<QStringList> cutInto(const QStringList& items, qsizetype parts)
{
    QList<QStringList> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < parts; ++i) {
        const qsizetype length = (items.size() - start) / (parts - i);
        out.append(items.mid(start, length));
        start += length;
    }
    return out;
}

// `work(i)` for every i below `count`, at most `threads` at a time on a pool of their own
// (which leaves no thread behind); the results in the order of i. The caller's thread token
// (VexaProcessCancellationScope) holds on those threads too.
template <typename T>
QList<T> mapOnThreads(qsizetype count, qsizetype threads, const std::function<T(qsizetype)>& work)
{
    QList<T> results(count);
    T* out = results.data();
    QThreadPool pool;
    pool.setMaxThreadCount(int(std::min(threads, count)));
    VexaProcessCancellation* const token = VexaProcessCancellationScope::current();
    for (qsizetype i = 0; i < count; ++i)
        pool.start([out, &work, i, token] {
            const VexaProcessCancellationScope scope(token);
            out[i] = work(i);
        });
    pool.waitForDone();
    return results;
}

bool sameAsExternalPhysical(const PhysicalDiskInfo& d)
{
    return d.isExternalPhysical();
}

} // namespace

QString DiskDiscoveryEngine::defaultDiskutilPath()
{
    return VexaBundle::main().helperPath(u"diskutil"_s);
}

DiskDiscoveryEngine::DiskDiscoveryEngine(const QString& diskutilPath) : diskutilPath_(diskutilPath)
{
}

namespace {

QStringList wholeDiskIdentifiers(const QVariantMap& list)
{
    const QVariantMap* root = &list;
    const auto whole = root->constFind(u"WholeDisks"_s);
    if (whole != root->constEnd() && whole->typeId() == QMetaType::QVariantList) {
        QStringList ids;
        bool allText = true;
        for (const QVariant& item : whole->toList()) {
            if (item.typeId() != QMetaType::QString) {
                allText = false;
                break;
            }
            ids.append(item.toString());
        }
        if (allText)
            return ids;
    }
    bool ok = false;
    const QList<QVariantMap> entries = dictionaryArray(*root, u"AllDisksAndPartitions"_s, &ok);
    QStringList ids;
    for (const QVariantMap& entry : entries)
        if (const auto id = text(entry, u"DeviceIdentifier"_s))
            ids.append(*id);
    return ids;
}

QStringList partitionIdentifiers(const QVariantMap& list, const QString& wholeDisk)
{
    const QVariantMap* root = &list;
    bool ok = false;
    const QList<QVariantMap> entries = dictionaryArray(*root, u"AllDisksAndPartitions"_s, &ok);
    const QVariantMap* entry = nullptr;
    for (const QVariantMap& candidate : entries) {
        if (text(candidate, u"DeviceIdentifier"_s) == wholeDisk) {
            entry = &candidate;
            break;
        }
    }
    if (!entry)
        return {};

    auto mounted = [](const QVariantMap& item) {
        const auto point = text(item, u"MountPoint"_s);
        return point && !point->isEmpty();
    };
    QStringList ids;
    const QList<QVariantMap> partitions = dictionaryArray(*entry, u"Partitions"_s, &ok);
    for (const QVariantMap& partition : partitions) {
        const auto id = text(partition, u"DeviceIdentifier"_s);
        if (!id)
            continue;
        const QString content = text(partition, u"Content"_s).value_or(QString()).toLower();
        const bool special = content == u"efi"_s || content.contains(u"apple_apfs_isc"_s) ||
                             content.contains(u"apple_apfs_recovery"_s);
        if (special && !mounted(partition))
            continue;
        ids.append(*id);
    }
    const QList<QVariantMap> volumes = dictionaryArray(*entry, u"APFSVolumes"_s, &ok);
    for (const QVariantMap& volume : volumes) {
        const auto id = text(volume, u"DeviceIdentifier"_s);
        if (!id)
            continue;
        if (!mounted(volume)) {
            const QString name = text(volume, u"VolumeName"_s).value_or(QString()).toLower();
            if (name == u"preboot"_s || name == u"recovery"_s || name == u"vm"_s ||
                name == u"update"_s)
                continue;
        }
        ids.append(*id);
    }
    return ids;
}

} // namespace

QStringList DiskDiscoveryEngine::parseWholeDiskIdentifiers(const QByteArray& listPlist)
{
    const auto root = readDictionary(listPlist);
    return root ? wholeDiskIdentifiers(*root) : QStringList();
}

QStringList DiskDiscoveryEngine::parsePartitionIdentifiers(const QByteArray& listPlist,
                                                           const QString& wholeDisk)
{
    const auto root = readDictionary(listPlist);
    return root ? partitionIdentifiers(*root, wholeDisk) : QStringList();
}

std::optional<DiskVolumeInfo> DiskDiscoveryEngine::buildVolumeInfo(const QVariantMap& info,
                                                                   const QString& fallbackWholeDisk)
{
    const auto id = text(info, u"DeviceIdentifier"_s);
    if (!id || id->isEmpty())
        return std::nullopt;
    DiskVolumeInfo v;
    v.id = *id;
    v.wholeDiskID = text(info, u"ParentWholeDisk"_s).value_or(fallbackWholeDisk);

    const QString volumeName = text(info, u"VolumeName"_s).value_or(QString()).trimmed();
    const QString mediaName = text(info, u"MediaName"_s).value_or(QString());
    v.name = !volumeName.isEmpty() ? volumeName : !mediaName.isEmpty() ? mediaName : v.id;

    const QString point = text(info, u"MountPoint"_s).value_or(QString()).trimmed();
    if (!point.isEmpty())
        v.mountPoint = point;

    v.fileSystemRaw = text(info, u"FilesystemName"_s)
                          .value_or(text(info, u"FilesystemType"_s)
                                        .value_or(text(info, u"Content"_s).value_or(QString())));
    v.fileSystem = detectDiskFileSystemKind(v.fileSystemRaw);

    auto firstNumber = [&info](std::initializer_list<QString> keys) -> std::optional<qint64> {
        for (const QString& key : keys)
            if (const auto n = number(info, key))
                return n;
        return std::nullopt;
    };
    v.totalBytes = std::max<qint64>(0, firstNumber({u"TotalSize"_s, u"Size"_s}).value_or(0));
    const auto freeSpace =
        firstNumber({u"APFSContainerFree"_s, u"FreeSpace"_s, u"VolumeFreeSpace"_s});
    v.freeBytes = std::max<qint64>(0, freeSpace.value_or(0));

    v.isMounted = v.mountPoint.has_value();
    v.isUnmounting = !v.isMounted && flag(info, u"Unmounting"_s).value_or(false);
    if (!v.isMounted) {
        if (const auto elsewhere = text(info, u"MountedElsewhereAt"_s);
            elsewhere && !elsewhere->isEmpty())
            v.mountedElsewhereAt = *elsewhere;
        for (const QVariant& name : info.value(u"StackedBy"_s).toList())
            if (name.typeId() == QMetaType::QString && !name.toString().isEmpty())
                v.stackedBy << name.toString();
    }
    // The tool leaves a mounted volume's free space out when its file system did not answer in
    // time: unknown then, not 0 (which would read as full).
    v.isFreeSpaceKnown = freeSpace.has_value() || !v.isMounted;
    // A mounted file system's own figures, as df shows them: its size and the blocks in use.
    if (v.isMounted) {
        if (const auto size = number(info, u"VolumeTotalSpace"_s); size && *size > 0)
            v.totalBytes = *size;
        if (const auto used = number(info, u"VolumeUsedSpace"_s); used && *used >= 0)
            v.fileSystemUsedBytes = *used;
    }
    v.isReadOnly = flag(info, u"WritableVolume"_s) == false || flag(info, u"Writable"_s) == false;
    v.isInternal = flag(info, u"Internal"_s).value_or(false);
    v.isRemovable =
        flag(info, u"RemovableMedia"_s).value_or(flag(info, u"Removable"_s).value_or(false));
    v.isEjectable = flag(info, u"Ejectable"_s).value_or(false);

    const auto bus = text(info, u"BusProtocol"_s);
    const QString busText = bus.value_or(QString());
    const QString virtualOrPhysical = text(info, u"VirtualOrPhysical"_s).value_or(QString());
    v.isDiskImage = containsCI(busText, u"disk image"_s) ||
                    containsCI(mediaName, u"disk image"_s) ||
                    (containsCI(virtualOrPhysical, u"virtual"_s) && busText.isEmpty());
    v.isBootVolume = v.mountPoint == u"/"_s || v.mountPoint == u"/System/Volumes/Data"_s;
    v.busProtocol = detectDiskBusProtocol(busText, v.isDiskImage, v.isDiskImage);
    v.uuid = text(info, u"VolumeUUID"_s);
    v.deviceModel = text(info, u"IORegistryEntryName"_s).value_or(mediaName);
    if (const auto node = text(info, u"DeviceNode"_s); node && !node->isEmpty())
        v.deviceNode = *node;
    return v;
}

std::optional<PhysicalDiskInfo>
DiskDiscoveryEngine::buildPhysicalDiskInfo(const QVariantMap& info,
                                           const QList<DiskVolumeInfo>& volumes)
{
    const auto id = text(info, u"DeviceIdentifier"_s);
    if (!id || id->isEmpty())
        return std::nullopt;
    PhysicalDiskInfo d;
    d.id = *id;
    const auto media = text(info, u"MediaName"_s);
    d.mediaName = media ? media->trimmed() : d.id;
    d.deviceModel = text(info, u"IORegistryEntryName"_s).value_or(d.mediaName);
    d.sizeBytes = std::max<qint64>(
        0, number(info, u"TotalSize"_s).value_or(number(info, u"Size"_s).value_or(0)));
    d.isInternal = flag(info, u"Internal"_s).value_or(false);
    d.isRemovable =
        flag(info, u"RemovableMedia"_s).value_or(flag(info, u"Removable"_s).value_or(false));
    d.isEjectable = flag(info, u"Ejectable"_s).value_or(false);

    const QString busText = text(info, u"BusProtocol"_s).value_or(QString());
    d.isDiskImage =
        containsCI(busText, u"disk image"_s) || containsCI(d.mediaName, u"disk image"_s);
    const bool isVirtual =
        info.contains(u"APFSPhysicalStores"_s) || containsCI(d.mediaName, u"apple apfs media"_s) ||
        text(info, u"VirtualOrPhysical"_s).value_or(QString()).toLower() == u"virtual"_s;
    d.isVirtualAPFSContainer = isVirtual && !d.isDiskImage;
    d.containsBootVolume = d.id == u"disk0"_s;
    for (const DiskVolumeInfo& volume : volumes)
        d.containsBootVolume = d.containsBootVolume || volume.isBootVolume;
    d.busProtocol = detectDiskBusProtocol(busText, d.isDiskImage, isVirtual);
    d.partitionScheme = text(info, u"Content"_s).value_or(QString());
    d.smartStatusText = text(info, u"SMARTStatus"_s).value_or(QString());
    d.volumes = volumes;
    if (const auto node = text(info, u"DeviceNode"_s); node && !node->isEmpty())
        d.deviceNode = *node;
    d.isNotAnswering = flag(info, u"NotAnswering"_s).value_or(false);
    return d;
}

namespace {

// The number of an identifier in the tool's own form, "disk" and a number written without
// leading zeros (disk0, disk4, disk10); none for any other text. Two such identifiers are in the
// order the collator's numeric mode gives them when ordered by their numbers, and equal numbers
// are equal texts.
std::optional<quint64> diskNumberOf(const QString& id)
{
    constexpr qsizetype kPrefix = 4; // "disk"
    const qsizetype digits = id.size() - kPrefix;
    if (digits < 1 || digits > 18 || !id.startsWith(u"disk"_s) ||
        (digits > 1 && id.at(kPrefix) == u'0'))
        return std::nullopt;
    quint64 number = 0;
    for (qsizetype i = kPrefix; i < id.size(); ++i) {
        const char16_t c = id.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        number = number * 10 + quint64(c - u'0');
    }
    return number;
}

} // namespace

void DiskDiscoveryEngine::sortDisks(QList<PhysicalDiskInfo>& disks)
{
    // The collator loads its rules on its first comparison: identifiers of the tool's own form
    // are compared by their numbers, in the same order, without it.
    const QCollator collator = vexaUserCollator(Qt::CaseInsensitive, true);
    std::stable_sort(disks.begin(), disks.end(),
                     [&collator](const PhysicalDiskInfo& a, const PhysicalDiskInfo& b) {
                         const bool ea = sameAsExternalPhysical(a), eb = sameAsExternalPhysical(b);
                         if (ea != eb)
                             return ea;
                         if (a.isInternal != b.isInternal)
                             return !a.isInternal;
                         const std::optional<quint64> na = diskNumberOf(a.id);
                         const std::optional<quint64> nb = diskNumberOf(b.id);
                         if (na && nb)
                             return *na < *nb;
                         return collator.compare(a.id, b.id) < 0;
                     });
}

QList<PhysicalDiskInfo> DiskDiscoveryEngine::scanAllDisks() const
{
    try {
        return listDisks();
    } catch (...) {
        return {};
    }
}

QList<PhysicalDiskInfo> DiskDiscoveryEngine::listDisks() const
{
    if (!detail::isExecutableFile(diskutilPath_))
        throw VexaProcessError::missingHelper(u"diskutil"_s, diskutilPath_);
    const VexaProcessResult run =
        VexaProcessRunner::run(diskutilPath_, {u"list"_s, u"-plist"_s}, {}, {}, true);
    if (run.exitCode != 0) {
        // A reason in the tool's own forms is told in the interface language.
        const DiskToolErrorLines said = DiskToolErrorLines::of(run.stderr);
        if (const DiskToolReason coded = said.reason(); coded.isKnown())
            throw VexaProcessError::nonZeroExit(run.exitCode, coded.text());
        throw VexaProcessError::nonZeroExit(run.exitCode, run.stderrString().trimmed());
    }
    const std::optional<QVariantMap> list = readDictionary(run.stdout);
    if (!list)
        throw VexaProcessError::nonZeroExit(
            0, vexaText(u"its answer is no disk list"_s, u"yanıtı bir disk listesi değil"_s));

    // Every info run is known from the list alone: each whole disk, then its partitions.
    struct WholeDiskQueries {
        QString id;
        qsizetype first = 0; // its own query; its partitions' follow
        qsizetype partitions = 0;
    };
    QList<WholeDiskQueries> wholeDisks;
    QStringList identifiers;
    for (const QString& wholeId : wholeDiskIdentifiers(*list)) {
        const QStringList partIds = partitionIdentifiers(*list, wholeId);
        wholeDisks.append({wholeId, identifiers.size(), partIds.size()});
        identifiers.append(wholeId);
        identifiers.append(partIds);
    }
    // A tool that carries every identifier's info dictionary in its list ("DiskInfo") needs no
    // info run; one it leaves out is one the tool could not answer.
    QList<std::optional<QVariantMap>> answers;
    const auto carried = list->constFind(u"DiskInfo"_s);
    if (carried != list->constEnd() && carried->typeId() == QMetaType::QVariantMap) {
        const QVariantMap info = carried->toMap();
        for (const QString& id : identifiers) {
            const auto it = info.constFind(id);
            if (it != info.constEnd() && it->typeId() == QMetaType::QVariantMap)
                answers.append(it->toMap());
            else
                answers.append(std::nullopt);
        }
    } else {
        answers = infoForEach(identifiers);
    }

    QList<PhysicalDiskInfo> disks;
    for (const WholeDiskQueries& whole : wholeDisks) {
        const std::optional<QVariantMap>& wholeInfo = answers[whole.first];
        if (!wholeInfo)
            continue;
        QList<DiskVolumeInfo> volumes;
        for (qsizetype i = whole.first + 1; i <= whole.first + whole.partitions; ++i) {
            if (!answers[i])
                continue;
            if (auto volume = buildVolumeInfo(*answers[i], whole.id))
                volumes.append(std::move(*volume));
        }
        // A disk that carries its file system directly, without partitions (a stick formatted
        // without a table), still gets one volume: the disk itself, mounted or not.
        const auto ownMount = text(*wholeInfo, u"MountPoint"_s);
        const auto ownFileSystem = text(*wholeInfo, u"FilesystemType"_s);
        // One whose reads wait behind its unmount may not have said its file system: its
        // unmount says there is one.
        const bool ownUnmounting = flag(*wholeInfo, u"Unmounting"_s).value_or(false);
        if (volumes.isEmpty() && !wholeInfo->isEmpty() &&
            ((ownMount && !ownMount->isEmpty()) || (ownFileSystem && !ownFileSystem->isEmpty()) ||
             ownUnmounting)) {
            if (auto volume = buildVolumeInfo(*wholeInfo, whole.id))
                volumes.append(std::move(*volume));
        }
        if (auto disk = buildPhysicalDiskInfo(*wholeInfo, volumes))
            disks.append(std::move(*disk));
    }
    sortDisks(disks);
    return disks;
}

QList<std::optional<QVariantMap>>
DiskDiscoveryEngine::infoForEach(const QStringList& identifiers) const
{
    const QString tool = diskutilPath_;

    // Most scans are one run. Longer ones are cut evenly, so that no run asks about a single
    // identifier (which the tool answers in the one-identifier form).
    InfoAnswers answers(identifiers.size());
    QList<qsizetype> unanswered; // indexes of the identifiers still to ask one by one
    if (identifiers.size() >= 2) {
        const QList<QStringList> runs =
            cutInto(identifiers,
                    (identifiers.size() + kIdentifiersPerInfoRun - 1) / kIdentifiersPerInfoRun);
        std::function<std::optional<InfoAnswers>(qsizetype)> askRun = [tool, &runs](qsizetype r) {
            return askAtOnce(tool, runs[r]);
        };
        const QList<std::optional<InfoAnswers>> replies =
            runs.size() == 1 ? QList<std::optional<InfoAnswers>>{askRun(0)}
                             : mapOnThreads(runs.size(), kConcurrentInfoRuns, askRun);
        qsizetype index = 0;
        for (qsizetype r = 0; r < runs.size(); ++r) {
            for (qsizetype i = 0; i < runs[r].size(); ++i, ++index) {
                if (replies[r])
                    answers[index] = (*replies[r])[i];
                else
                    unanswered.append(index);
            }
        }
    } else {
        for (qsizetype i = 0; i < identifiers.size(); ++i)
            unanswered.append(i);
    }
    if (unanswered.isEmpty())
        return answers;

    // One run per identifier. Each mostly waits for the tool to start and read the device, so
    // a few run side by side.
    std::function<std::optional<QVariantMap>(qsizetype)> ask =
        [tool, &identifiers, &unanswered](qsizetype i) -> std::optional<QVariantMap> {
        const auto bytes = runTool(tool, {u"info"_s, u"-plist"_s, identifiers[unanswered[i]]});
        return bytes ? readDictionary(*bytes) : std::nullopt;
    };
    const InfoAnswers single = unanswered.size() < 2
                                   ? InfoAnswers{ask(0)}
                                   : mapOnThreads(unanswered.size(), kConcurrentInfoRuns, ask);
    for (qsizetype i = 0; i < unanswered.size(); ++i)
        answers[unanswered[i]] = single[i];
    return answers;
}

QString DiskDiscoveryEngine::sanitizeDiskIdentifier(const QString& identifier)
{
    QString cleaned = identifier;
    cleaned.remove(u"/dev/r"_s);
    cleaned.remove(u"/dev/"_s);
    cleaned = cleaned.trimmed();
    if (!cleaned.startsWith(u"disk"_s))
        return {};
    static const QString allowed = u"disk0123456789s"_s;
    for (const QChar c : cleaned)
        if (!allowed.contains(c))
            return {};
    return cleaned;
}

std::optional<QString> DiskDiscoveryEngine::identifierForDeviceName(const QString& name) const
{
    // Kernel names of block devices: lower-case letters and digits (sdb1, nvme0n1p2, loop3p1,
    // mmcblk0p1); "disk" names are the tool's own identifiers, not node names.
    static const QRegularExpression form(u"^(/dev/)?[a-z][a-z0-9_-]*$"_s);
    if (!form.match(name).hasMatch() || sanitizeDiskIdentifier(name).startsWith(u"disk"_s))
        return std::nullopt;
    const auto bytes = runTool(diskutilPath_, {u"info"_s, u"-plist"_s, name});
    const auto info = bytes ? readDictionary(*bytes) : std::nullopt;
    if (!info)
        return std::nullopt;
    const QString id =
        sanitizeDiskIdentifier(text(*info, u"DeviceIdentifier"_s).value_or(QString()));
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

namespace {

enum class Action { mount, unmount, unmountDisk, eject };

// What an unmount or eject whose tool was ended by `signal` (killed: it never said what it had
// done) had done by then: of the steps it told it was taking (`steps`, DiskToolSteps.h), those
// the kernel shows done now, the mounts gone from the mount table and the partitions gone from
// the system.
DiskToolReason endedPartWay(int signal, const std::vector<vexa::steps::Step>& steps)
{
    const std::vector<vexa::mounts::Entry> table = vexa::mounts::read();
    QStringList unmounted, removed;
    for (const vexa::steps::Step& step : steps) {
        if (step.kind == vexa::steps::Step::Kind::removing) {
            const QString name = QString::fromStdString(step.point);
            if (!removed.contains(name) && !QFileInfo::exists(u"/sys/class/block/"_s + name))
                removed.append(name);
            continue;
        }
        const bool mounted = std::any_of(table.begin(), table.end(), [&](const auto& entry) {
            return entry.mountPoint == step.point && entry.device == step.device;
        });
        const QString point =
            detail::decodeUtf8Losslessly(step.point.data(), qsizetype(step.point.size()));
        if (!mounted && !unmounted.contains(point))
            unmounted.append(point);
    }
    QList<DiskToolReason::Part> parts{{u"ended-by-signal"_s, {QString::number(signal)}}};
    if (!unmounted.isEmpty())
        parts.append({u"ended-unmounted"_s, {unmounted.join(u", "_s)}});
    if (!removed.isEmpty())
        parts.append({u"ended-partitions-removed"_s, {removed.join(u", "_s)}});
    if (unmounted.isEmpty() && removed.isEmpty())
        parts.append({u"ended-nothing-done"_s, {}});
    return DiskToolReason(parts);
}

QString runAction(const QString& tool, Action action, const QString& identifier,
                  const DiskDiscoveryEngine::EjectProgress& onProgress = {})
{
    const QString id = DiskDiscoveryEngine::sanitizeDiskIdentifier(identifier);
    if (id.isEmpty())
        throw DiskOperationError::invalidDiskIdentifier(identifier);
    // No path: the bundle that holds the tool is not known (said why, not as a failed start).
    if (tool.isEmpty())
        throw VexaProcessError::missingHelper(u"diskutil"_s, tool);
    static const QString verbs[] = {u"mount"_s, u"unmount"_s, u"unmountDisk"_s, u"eject"_s};
    // Standard error as it comes: progress, then the forms of the reason (once stopped, the
    // tool's account of what is true) and the tool's sentence.
    DiskToolErrorLines said;
    std::vector<vexa::steps::Step> steps; // what the tool told it was about to change
    const auto onErrorLine = [&](const QByteArray& line) {
        if (said.take(line) != DiskToolErrorLines::Kind::progress)
            return;
        if (vexa::steps::Step step;
            vexa::steps::readLine(std::string_view(line.constData(), size_t(line.size())), step))
            steps.push_back(std::move(step));
        if (!onProgress)
            return;
        if (const auto progress = DiskDiscoveryEngine::writeBack(line))
            onProgress(*progress);
    };
    VexaProcessResult result;
    try {
        result = VexaProcessRunner::run(tool, {verbs[int(action)], id}, {}, {}, true, nullptr, {},
                                        onErrorLine);
    } catch (const VexaProcessError& error) {
        const DiskToolReason account = said.reasonOfStopped();
        if (error.kind() != VexaProcessError::Kind::cancelled || !account.isStopAccount())
            throw;
        throw DiskOperationError::ejectFailed(id, account);
    }
    // The tool's texts may name the programs that hold the disk, as their names are: a byte
    // that is no UTF-8 is kept (as the disk list keeps one of a label), for JSON to give back.
    const QString out =
        detail::decodeUtf8Losslessly(result.stdout.constData(), result.stdout.size());
    // A tool ended by a signal said nothing of the disk: its number is no status of the tool's
    // (SIGQUIT is 3, SIGILL 4), and what it wrote before may be half of its account. What its
    // unmount or eject had done by then is asked of the kernel.
    if (result.signal != 0) {
        if (action != Action::mount)
            throw DiskOperationError::ejectFailed(id, endedPartWay(result.signal, steps));
        throw DiskOperationError::mountFailed(id, result.endedBySignal(QFileInfo(tool).fileName()),
                                              false);
    }
    // The tool's status for an eject that waits for the disk's last user (the holders that
    // it could see on standard output).
    constexpr int kToolEjectDeferred = 3;
    if (action == Action::eject && result.exitCode == kToolEjectDeferred)
        throw DiskOperationError::ejectDeferred(id, out.trimmed(), said.reason());
    if (result.exitCode != 0) {
        // The tool's status for an action refused because the volume or disk is in use.
        constexpr int kToolBusy = 4;
        // A busy refusal of a mount here names that mount point on standard output, whole
        // (it may hold a line break), ended by one line break.
        QString busyPoint = result.exitCode == kToolBusy ? out : QString();
        if (busyPoint.endsWith(u'\n'))
            busyPoint.chop(1);
        // A reason in the tool's own forms is built from them; what it says of the disk too.
        if (const DiskToolReason coded = said.reason(); coded.isKnown()) {
            if (action == Action::mount)
                throw DiskOperationError::mountFailed(id, coded);
            throw DiskOperationError::ejectFailed(id, coded,
                                                  coded.isBusy() ? busyPoint : QString());
        }
        // Any other words (umount's, UDisks2's, an older tool's) as they are, and busy as the
        // tool's status says.
        QString reason = said.words().trimmed();
        if (reason.isEmpty())
            reason = action == Action::eject ? out.trimmed() : out;
        const bool busy = result.exitCode == kToolBusy;
        if (action == Action::mount)
            throw DiskOperationError::mountFailed(id, reason, busy);
        throw DiskOperationError::ejectFailed(id, reason, busy, busyPoint);
    }
    return out.trimmed();
}

} // namespace

QString DiskDiscoveryEngine::mount(const QString& identifier) const
{
    return runAction(diskutilPath_, Action::mount, identifier);
}

QString DiskDiscoveryEngine::unmount(const QString& identifier, bool wholeDisk) const
{
    return runAction(diskutilPath_, wholeDisk ? Action::unmountDisk : Action::unmount, identifier);
}

QString DiskDiscoveryEngine::eject(const QString& identifier, const EjectProgress& onProgress) const
{
    return runAction(diskutilPath_, Action::eject, identifier, onProgress);
}

std::optional<DiskDiscoveryEngine::WriteBack>
DiskDiscoveryEngine::writeBack(const QByteArray& toolLine)
{
    // "progress: writing <bytes> <mount point>" (<bytes> written since the unmount began), the
    // mount point escaped as the mount table escapes it.
    static const QByteArray prefix = "progress: writing ";
    if (!toolLine.startsWith(prefix))
        return std::nullopt;
    const qsizetype blank = toolLine.indexOf(' ', prefix.size());
    bool ok = false;
    const qint64 bytes = toolLine.mid(prefix.size(), blank - prefix.size()).toLongLong(&ok);
    if (blank < 0 || !ok || bytes < 0)
        return std::nullopt;
    const std::string point = vexa::mounts::unescape(
        std::string_view(toolLine.constData() + blank + 1, size_t(toolLine.size() - blank - 1)));
    return WriteBack{detail::decodeUtf8Losslessly(point.data(), qsizetype(point.size())), bytes};
}

QString DiskDiscoveryEngine::WriteBack::text() const
{
    // The unmount waits on a disk that has taken in nothing since it began: it is not writing.
    if (bytesWritten == 0)
        return vexaText(u"Waiting for the disk to take in what is still to be written to "_s +
                            mountPoint + u": nothing written so far…"_s,
                        mountPoint + u" konumuna yazılacakların diske geçmesi bekleniyor: "_s
                                     u"şimdiye dek hiçbir şey yazılmadı…"_s);
    const QString size = VexaByteFormatter::format(bytesWritten);
    return vexaText(u"Still writing to "_s + mountPoint + u": "_s + size + u" written so far…"_s,
                    mountPoint + u" konumuna hâlâ yazılıyor: şimdiye dek "_s + size +
                        u" yazıldı…"_s);
}

DiskDiscoveryEngine::EjectAllResult
DiskDiscoveryEngine::ejectAllExternal(const QList<PhysicalDiskInfo>& disks,
                                      const EjectAllProgress& onProgress) const
{
    EjectAllResult result;
    for (const PhysicalDiskInfo& disk : disks) {
        if (!disk.isExternalPhysical())
            continue;
        bool told = false;
        const auto tell = [&](const WriteBack& progress) {
            told = true;
            onProgress(disk.id, progress);
        };
        try {
            eject(disk.id, onProgress ? EjectProgress(tell) : nullptr);
            result.ejected.append(disk.id);
        } catch (const DiskOperationError& error) {
            result.failed.append({disk.id, error.localizedDescription()});
            result.refusals.push_back(error);
        } catch (const VexaError& error) {
            result.failed.append({disk.id, error.localizedDescription()});
        } catch (const std::exception& error) {
            result.failed.append({disk.id, QString::fromUtf8(error.what())});
        }
        // What the disk's eject told last stops standing for it once the eject has ended.
        if (told)
            onProgress(disk.id, {});
    }
    return result;
}

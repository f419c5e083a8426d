/*
 * Derives the space and eject figures of a volume record, and converts the record to JSON and
 * back. Decoding is strict: a missing required member, a wrong type or an unknown enum value
 * rejects the whole record. The constructor raises negative sizes to 0 but fromJson keeps them, so
 * the space methods have to cope with any 64-bit value. A new field needs matching changes in
 * toJson, fromJson and, where useful, qHash; the defaulted comparison picks it up by itself.
 */
#include "DiskVolumeInfo.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace detail {

// False for an absent member as well as for another type; *out is then left as it was, which the
// other readers here also do on failure.
bool jsonString(const QJsonObject& object, const char* key, QString* out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

bool jsonBool(const QJsonObject& object, const char* key, bool* out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isBool())
        return false;
    *out = value.toBool();
    return true;
}

bool jsonInt64(const QJsonObject& object, const char* key, qint64* out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return false;
    // JSON has one number type, so whole numbers are told apart by value: 2.0 passes, 1.5 does
    // not. The double serves only for this test; toInteger() reads the result, because a double
    // would round 2^53 + 1 to 2^53.
    const double asDouble = value.toDouble();
    if (std::trunc(asDouble) != asDouble)
        return false;
    *out = value.toInteger();
    return true;
}

bool jsonOptionalString(const QJsonObject& object, const char* key, std::optional<QString>* out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Only a missing member counts as absent. An explicit JSON null is not undefined and fails the
    // text check below.
    if (value.isUndefined()) {
        out->reset();
        return true;
    }
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

} // namespace detail

// Fields without a parameter, such as isFreeSpaceKnown, stackedBy and deviceNode, keep their
// defaults and have to be set afterwards.
DiskVolumeInfo::DiskVolumeInfo(QString id, QString wholeDiskID, QString name,
                               std::optional<QString> mountPoint, QString fileSystemRaw,
                               DiskFileSystemKind fileSystem, qint64 totalBytes, qint64 freeBytes,
                               bool isMounted, bool isReadOnly, bool isInternal, bool isRemovable,
                               bool isEjectable, bool isDiskImage, bool isBootVolume,
                               DiskBusProtocol busProtocol, std::optional<QString> uuid,
                               QString deviceModel)
    : id(std::move(id)), wholeDiskID(std::move(wholeDiskID)), name(std::move(name)),
      mountPoint(std::move(mountPoint)), fileSystemRaw(std::move(fileSystemRaw)),
      fileSystem(fileSystem), totalBytes(std::max<qint64>(0, totalBytes)),
      freeBytes(std::max<qint64>(0, freeBytes)), isMounted(isMounted), isReadOnly(isReadOnly),
      isInternal(isInternal), isRemovable(isRemovable), isEjectable(isEjectable),
      isDiskImage(isDiskImage), isBootVolume(isBootVolume), busProtocol(busProtocol),
      uuid(std::move(uuid)), deviceModel(std::move(deviceModel))
{
}

qint64 DiskVolumeInfo::usedBytes() const
{
    if (fileSystemUsedBytes)
        return std::max<qint64>(0, *fileSystemUsedBytes);
    // Decoded records keep sizes as written, so the subtraction may leave the 64-bit range.
    qint64 used = 0;
    // With a positive total, only a negative free size can overflow, and upwards: the largest
    // total minus -1 is capped at the largest value.
    if (__builtin_sub_overflow(totalBytes, freeBytes, &used))
        return totalBytes > 0 ? std::numeric_limits<qint64>::max() : 0;
    // More free than total, such as 100 and 150, gives -50 and is reported as 0.
    return used < 0 ? 0 : used;
}

double DiskVolumeInfo::usedFraction() const
{
    if (fileSystemUsedBytes) {
        // With 60 used, 30 free and a total of 100 this gives 60 / 90, about 0.67, not 0.6. Adding
        // as doubles keeps two huge sizes from overflowing.
        const double used = double(usedBytes());
        const double whole = used + double(std::max<qint64>(0, freeBytes));
        return whole > 0 ? std::clamp(used / whole, 0.0, 1.0) : 0.0;
    }
    if (totalBytes <= 0)
        return 0;
    return std::clamp(double(usedBytes()) / double(totalBytes), 0.0, 1.0);
}

// The order decides: a boot or internal volume is refused even when it is ejectable or a disk
// image. For the others, being mounted is enough, even if the device is not marked removable.
bool DiskVolumeInfo::canSafelyEject() const
{
    if (isBootVolume || isInternal)
        return false;
    if (isMounted || isEjectable || isDiskImage)
        return true;
    return isRemovable;
}

QJsonObject DiskVolumeInfo::toJson() const
{
    QJsonObject o;
    o.insert(u"id"_s, id);
    o.insert(u"wholeDiskID"_s, wholeDiskID);
    o.insert(u"name"_s, name);
    if (mountPoint)
        o.insert(u"mountPoint"_s, *mountPoint);
    o.insert(u"fileSystemRaw"_s, fileSystemRaw);
    // Enums are written as their raw values, which fromJson looks up again; changing a raw value
    // makes records already written unreadable.
    o.insert(u"fileSystem"_s, rawValue(fileSystem));
    o.insert(u"totalBytes"_s, totalBytes);
    o.insert(u"freeBytes"_s, freeBytes);
    if (!isFreeSpaceKnown)
        o.insert(u"isFreeSpaceKnown"_s, false);
    o.insert(u"isMounted"_s, isMounted);
    // Written only when true; fromJson leaves the default false when the member is missing.
    if (isUnmounting)
        o.insert(u"isUnmounting"_s, true);
    if (mountedElsewhereAt)
        o.insert(u"mountedElsewhereAt"_s, *mountedElsewhereAt);
    if (!stackedBy.isEmpty())
        o.insert(u"stackedBy"_s, QJsonArray::fromStringList(stackedBy));
    o.insert(u"isReadOnly"_s, isReadOnly);
    o.insert(u"isInternal"_s, isInternal);
    o.insert(u"isRemovable"_s, isRemovable);
    o.insert(u"isEjectable"_s, isEjectable);
    o.insert(u"isDiskImage"_s, isDiskImage);
    o.insert(u"isBootVolume"_s, isBootVolume);
    o.insert(u"busProtocol"_s, rawValue(busProtocol));
    if (uuid)
        o.insert(u"uuid"_s, *uuid);
    o.insert(u"deviceModel"_s, deviceModel);
    if (fileSystemUsedBytes)
        o.insert(u"usedBytes"_s, *fileSystemUsedBytes);
    if (deviceNode)
        o.insert(u"deviceNode"_s, *deviceNode);
    return o;
}

std::optional<DiskVolumeInfo> DiskVolumeInfo::fromJson(const QJsonObject& o)
{
    using namespace detail;
    DiskVolumeInfo v;
    QString fileSystem, bus;
    // The chain stops at the first member that fails, leaving v half filled; it is dropped by the
    // return below.
    const bool ok =
        jsonString(o, "id", &v.id) && jsonString(o, "wholeDiskID", &v.wholeDiskID) &&
        jsonString(o, "name", &v.name) && jsonOptionalString(o, "mountPoint", &v.mountPoint) &&
        jsonString(o, "fileSystemRaw", &v.fileSystemRaw) &&
        jsonString(o, "fileSystem", &fileSystem) && jsonInt64(o, "totalBytes", &v.totalBytes) &&
        jsonInt64(o, "freeBytes", &v.freeBytes) && jsonBool(o, "isMounted", &v.isMounted) &&
        jsonBool(o, "isReadOnly", &v.isReadOnly) && jsonBool(o, "isInternal", &v.isInternal) &&
        jsonBool(o, "isRemovable", &v.isRemovable) && jsonBool(o, "isEjectable", &v.isEjectable) &&
        jsonBool(o, "isDiskImage", &v.isDiskImage) &&
        jsonBool(o, "isBootVolume", &v.isBootVolume) && jsonString(o, "busProtocol", &bus) &&
        jsonOptionalString(o, "uuid", &v.uuid) && jsonString(o, "deviceModel", &v.deviceModel);
    if (!ok)
        return std::nullopt;
    // contains() separates a missing member, which is allowed, from one of the wrong type, which
    // rejects the record.
    if (o.contains(u"usedBytes"_s)) {
        qint64 used = 0;
        if (!jsonInt64(o, "usedBytes", &used))
            return std::nullopt;
        v.fileSystemUsedBytes = used;
    }
    if (!jsonOptionalString(o, "deviceNode", &v.deviceNode))
        return std::nullopt;
    // When the member is missing, v keeps the struct's default of true.
    if (o.contains(u"isFreeSpaceKnown"_s) && !jsonBool(o, "isFreeSpaceKnown", &v.isFreeSpaceKnown))
        return std::nullopt;
    if (o.contains(u"isUnmounting"_s) && !jsonBool(o, "isUnmounting", &v.isUnmounting))
        return std::nullopt;
    if (!jsonOptionalString(o, "mountedElsewhereAt", &v.mountedElsewhereAt))
        return std::nullopt;
    if (o.contains(u"stackedBy"_s)) {
        const QJsonValue names = o.value(u"stackedBy"_s);
        if (!names.isArray())
            return std::nullopt;
        // The order of the names is kept, and a single entry that is not text rejects the record.
        for (const QJsonValue& name : names.toArray()) {
            if (!name.isString())
                return std::nullopt;
            v.stackedBy << name.toString();
        }
    }
    // A raw value that matches no enum entry rejects the record; it is not mapped to unknown.
    const auto fs = fromRawValue<DiskFileSystemKind>(fileSystem);
    const auto bp = fromRawValue<DiskBusProtocol>(bus);
    if (!fs || !bp)
        return std::nullopt;
    v.fileSystem = *fs;
    v.busProtocol = *bp;
    return v;
}

// Every value mixed in is also compared by operator==, so equal volumes hash alike. Hashing a
// field that the comparison ignores would break lookups in hash containers.
size_t qHash(const DiskVolumeInfo& v, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, v.id);
    seed = combine(seed, v.wholeDiskID);
    seed = combine(seed, v.name);
    seed = combine(seed, v.mountPoint.value_or(QString()));
    // An absent mount point and an empty one give the same text above; this flag keeps their
    // hashes apart.
    seed = combine(seed, v.mountPoint.has_value());
    seed = combine(seed, v.fileSystemRaw);
    seed = combine(seed, int(v.fileSystem));
    seed = combine(seed, v.totalBytes);
    seed = combine(seed, v.freeBytes);
    // Each flag has its own bit, so a new one needs the next free shift, 9.
    const int flags = v.isMounted | v.isReadOnly << 1 | v.isInternal << 2 | v.isRemovable << 3 |
                      v.isEjectable << 4 | v.isDiskImage << 5 | v.isBootVolume << 6 |
                      v.isFreeSpaceKnown << 7 | v.isUnmounting << 8;
    seed = combine(seed, flags);
    seed = combine(seed, int(v.busProtocol));
    seed = combine(seed, v.uuid.value_or(QString()));
    seed = combine(seed, v.uuid.has_value());
    seed = combine(seed, v.deviceModel);
    // Absent hashes like a stored -1, which decoding can produce. That is only a collision;
    // operator== still tells them apart.
    seed = combine(seed, v.fileSystemUsedBytes.value_or(-1));
    seed = combine(seed, v.mountedElsewhereAt.value_or(QString()));
    seed = combine(seed, v.mountedElsewhereAt.has_value());
    seed = combine(seed, v.stackedBy);
    // No has_value() is mixed in here, so an absent node and an empty one share a hash while
    // comparing unequal.
    seed = combine(seed, v.deviceNode.value_or(QString()));
    return seed;
}

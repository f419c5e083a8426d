/*
 * Describes a whole disk together with its volumes, picks a title for it, and turns it into JSON,
 * back again, and into a hash. Reading is all or nothing: a volume that cannot be read refuses the
 * disk that holds it. A new field has to be added to toJson, fromJson and qHash by hand, whereas
 * the defaulted equality picks it up by itself.
 */
#include "PhysicalDiskInfo.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <algorithm>

using namespace Qt::StringLiterals;

// Takes neither the device node nor the not-answering mark; both keep their defaults until the
// caller sets them on the finished object.
PhysicalDiskInfo::PhysicalDiskInfo(QString id, QString mediaName, QString deviceModel,
                                   qint64 sizeBytes, bool isInternal, bool isRemovable,
                                   bool isEjectable, bool isDiskImage, bool isVirtualAPFSContainer,
                                   bool containsBootVolume, DiskBusProtocol busProtocol,
                                   QString partitionScheme, QString smartStatusText,
                                   QList<DiskVolumeInfo> volumes)
    : id(std::move(id)), mediaName(std::move(mediaName)), deviceModel(std::move(deviceModel)),
      sizeBytes(std::max<qint64>(0, sizeBytes)), isInternal(isInternal), isRemovable(isRemovable),
      isEjectable(isEjectable), isDiskImage(isDiskImage),
      isVirtualAPFSContainer(isVirtualAPFSContainer), containsBootVolume(containsBootVolume),
      busProtocol(busProtocol), partitionScheme(std::move(partitionScheme)),
      smartStatusText(std::move(smartStatusText)), volumes(std::move(volumes))
{
}

// The media name is trimmed both for the test and for the result, so "  USB Disk " gives "USB
// Disk" and a name of blanks falls through. The model is returned as stored.
QString PhysicalDiskInfo::displayTitle() const
{
    const QString trimmed = mediaName.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    if (!deviceModel.isEmpty())
        return deviceModel;
    return id;
}

QJsonObject PhysicalDiskInfo::toJson() const
{
    QJsonObject o;
    o.insert(u"id"_s, id);
    o.insert(u"mediaName"_s, mediaName);
    o.insert(u"deviceModel"_s, deviceModel);
    o.insert(u"sizeBytes"_s, sizeBytes);
    o.insert(u"isInternal"_s, isInternal);
    o.insert(u"isRemovable"_s, isRemovable);
    o.insert(u"isEjectable"_s, isEjectable);
    o.insert(u"isDiskImage"_s, isDiskImage);
    o.insert(u"isVirtualAPFSContainer"_s, isVirtualAPFSContainer);
    o.insert(u"containsBootVolume"_s, containsBootVolume);
    o.insert(u"busProtocol"_s, rawValue(busProtocol));
    o.insert(u"partitionScheme"_s, partitionScheme);
    o.insert(u"smartStatusText"_s, smartStatusText);
    QJsonArray list;
    for (const DiskVolumeInfo& volume : volumes)
        list.append(volume.toJson());
    o.insert(u"volumes"_s, list);
    // These two keys are written only when they say something, so a disk without them produces no
    // such key.
    if (deviceNode)
        o.insert(u"deviceNode"_s, *deviceNode);
    if (isNotAnswering)
        o.insert(u"isNotAnswering"_s, true);
    return o;
}

// Fills the fields directly, so the constructor's floor of 0 for the size is not applied here.
std::optional<PhysicalDiskInfo> PhysicalDiskInfo::fromJson(const QJsonObject& o)
{
    using namespace detail;
    PhysicalDiskInfo d;
    QString bus;
    // The chain stops at the first field that fails; the half-filled object is then dropped.
    const bool ok =
        jsonString(o, "id", &d.id) && jsonString(o, "mediaName", &d.mediaName) &&
        jsonString(o, "deviceModel", &d.deviceModel) && jsonInt64(o, "sizeBytes", &d.sizeBytes) &&
        jsonBool(o, "isInternal", &d.isInternal) && jsonBool(o, "isRemovable", &d.isRemovable) &&
        jsonBool(o, "isEjectable", &d.isEjectable) && jsonBool(o, "isDiskImage", &d.isDiskImage) &&
        jsonBool(o, "isVirtualAPFSContainer", &d.isVirtualAPFSContainer) &&
        jsonBool(o, "containsBootVolume", &d.containsBootVolume) &&
        jsonString(o, "busProtocol", &bus) &&
        jsonString(o, "partitionScheme", &d.partitionScheme) &&
        jsonString(o, "smartStatusText", &d.smartStatusText) &&
        jsonOptionalString(o, "deviceNode", &d.deviceNode);
    if (!ok)
        return std::nullopt;
    // A missing key means false, matching toJson, which leaves it out for a disk that answers. A
    // value that is not a boolean also counts as false.
    d.isNotAnswering = o.value(u"isNotAnswering"_s).toBool(false);
    const auto bp = fromRawValue<DiskBusProtocol>(bus);
    const QJsonValue list = o.value(u"volumes"_s);
    if (!bp || !list.isArray())
        return std::nullopt;
    d.busProtocol = *bp;
    for (const QJsonValue& item : list.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        auto volume = DiskVolumeInfo::fromJson(item.toObject());
        if (!volume)
            return std::nullopt;
        d.volumes.append(std::move(*volume));
    }
    return d;
}

// Covers the same fields as the equality, since equal disks must hash alike. Volumes are mixed in
// one after another, so their order counts, as it does when lists are compared.
size_t qHash(const PhysicalDiskInfo& d, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, d.id);
    seed = combine(seed, d.mediaName);
    seed = combine(seed, d.deviceModel);
    seed = combine(seed, d.sizeBytes);
    // Packs seven booleans into one number, one bit each: an internal disk with the boot volume
    // gives 1 + 32 = 33.
    const int flags = d.isInternal | d.isRemovable << 1 | d.isEjectable << 2 | d.isDiskImage << 3 |
                      d.isVirtualAPFSContainer << 4 | d.containsBootVolume << 5 |
                      d.isNotAnswering << 6;
    seed = combine(seed, flags);
    seed = combine(seed, int(d.busProtocol));
    seed = combine(seed, d.partitionScheme);
    seed = combine(seed, d.smartStatusText);
    for (const DiskVolumeInfo& volume : d.volumes)
        seed = combine(seed, volume);
    seed = combine(seed, d.deviceNode.value_or(QString()));
    // Tells an absent device node from an empty one, which the line above hashes alike.
    seed = combine(seed, d.deviceNode.has_value());
    return seed;
}

#pragma once

#include "Models/DiskBusProtocol.h"
#include "Models/DiskVolumeInfo.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One whole disk with its volumes, as a scan found it. Also the record of the command-line
// tool's JSON disk list.
struct PhysicalDiskInfo {
    QString id; // BSD-style name such as disk4
    QString mediaName;
    QString deviceModel;
    qint64 sizeBytes = 0;
    bool isInternal = false;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isDiskImage = false;
    bool isVirtualAPFSContainer = false;
    bool containsBootVolume = false;
    DiskBusProtocol busProtocol = DiskBusProtocol::unknown;
    QString partitionScheme;
    QString smartStatusText;
    QList<DiskVolumeInfo> volumes;
    // The device node the disk tool reports (such as /dev/sdb); nothing when unknown, as in
    // records written before it was kept.
    std::optional<QString> deviceNode;
    // The disk tool found that the disk's reads do not complete (its image lies on a file system
    // that does not answer, a failing drive): what is known of it is what the kernel says.
    bool isNotAnswering = false;

    PhysicalDiskInfo() = default;
    // A negative size is stored as 0; nothing else is checked.
    PhysicalDiskInfo(QString id, QString mediaName, QString deviceModel, qint64 sizeBytes,
                     bool isInternal, bool isRemovable, bool isEjectable, bool isDiskImage,
                     bool isVirtualAPFSContainer, bool containsBootVolume,
                     DiskBusProtocol busProtocol, QString partitionScheme, QString smartStatusText,
                     QList<DiskVolumeInfo> volumes);

    // Not internal, not a disk image, not a virtual container, and no boot volume on it.
    bool isExternalPhysical() const
    {
        return !isInternal && !isDiskImage && !isVirtualAPFSContainer && !containsBootVolume;
    }
    QString rawDevicePath() const { return QStringLiteral("/dev/r") + id; }
    // The name a person knows the disk by: its device node when known (/dev/sdb), else the id.
    QString nodeOrIdentifier() const
    {
        return deviceNode && !deviceNode->isEmpty() ? *deviceNode : id;
    }
    // A typed confirmation names this disk: its identifier or its known device node (the two
    // texts the screens show), exactly, white space and line breaks around it aside.
    bool isNamedByTypedText(const QString& typed) const
    {
        const QString text = typed.trimmed();
        return !text.isEmpty() &&
               (text == id || (deviceNode && !deviceNode->isEmpty() && text == *deviceNode));
    }
    // The device node when known and not empty, else "/dev/" and the identifier.
    QString blockDevicePath() const
    {
        return deviceNode && !deviceNode->isEmpty() ? *deviceNode : QStringLiteral("/dev/") + id;
    }
    // The trimmed media name, else the device model, else the id.
    QString displayTitle() const;

    QJsonObject toJson() const;
    static std::optional<PhysicalDiskInfo> fromJson(const QJsonObject& object);

    friend bool operator==(const PhysicalDiskInfo&, const PhysicalDiskInfo&) = default;
};

size_t qHash(const PhysicalDiskInfo& disk, size_t seed = 0) noexcept;

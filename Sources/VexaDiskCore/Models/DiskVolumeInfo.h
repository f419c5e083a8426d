#pragma once

#include "Models/DiskBusProtocol.h"
#include "Models/DiskFileSystemKind.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// One partition or volume of a disk, as a scan found it.
struct DiskVolumeInfo {
    QString id;          // BSD-style name such as disk4s1
    QString wholeDiskID; // id of its whole disk
    QString name;
    std::optional<QString> mountPoint; // absent when not mounted
    QString fileSystemRaw;             // file-system text as reported
    DiskFileSystemKind fileSystem = DiskFileSystemKind::unknown;
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    // False when the mounted file system did not say how much is free in time (a file system
    // whose daemon does not answer): freeBytes is then 0 and means nothing, and neither do the
    // used figures derived from it.
    bool isFreeSpaceKnown = true;
    bool isMounted = false;
    // Not mounted, but its file system lives on: an unmount of it still writes back (the disk
    // tool says so), and a mount of it would wait for that.
    bool isUnmounting = false;
    // Not mounted here, but mounted in another mount namespace (a container's, one a program
    // made): where, as that namespace's table says.
    std::optional<QString> mountedElsewhereAt;
    // Not mounted: the devices the kernel keeps on its node or its disk's (a loop device bound
    // to it, device-mapper), by kernel name. A mount would put a second file system beside theirs.
    QStringList stackedBy;
    bool isReadOnly = false;
    bool isInternal = false;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isDiskImage = false;
    bool isBootVolume = false; // the running system's boot volume or its data volume
    DiskBusProtocol busProtocol = DiskBusProtocol::unknown;
    std::optional<QString> uuid;
    QString deviceModel;
    // The blocks in use as the mounted file system counts them (as df does); absent when not
    // known, and then used space is totalBytes - freeBytes.
    std::optional<qint64> fileSystemUsedBytes;
    // The device node the disk tool reports (/dev/sdb1); absent when unknown.
    std::optional<QString> deviceNode;

    DiskVolumeInfo() = default;
    // Negative sizes are stored as 0; nothing else is checked.
    DiskVolumeInfo(QString id, QString wholeDiskID, QString name, std::optional<QString> mountPoint,
                   QString fileSystemRaw, DiskFileSystemKind fileSystem, qint64 totalBytes,
                   qint64 freeBytes, bool isMounted, bool isReadOnly, bool isInternal,
                   bool isRemovable, bool isEjectable, bool isDiskImage, bool isBootVolume,
                   DiskBusProtocol busProtocol, std::optional<QString> uuid, QString deviceModel);

    // fileSystemUsedBytes when known, else totalBytes - freeBytes; never below 0.
    qint64 usedBytes() const;
    // With fileSystemUsedBytes: used / (used + free), as df counts it (the root reserve is
    // neither); else usedBytes / totalBytes. Within 0...1; 0 when the divisor is 0 or less.
    double usedFraction() const;
    bool isExternal() const { return !isInternal && !isDiskImage; }
    // The name a person knows the volume by: its device node when known (/dev/sdb1), else id.
    QString nodeOrIdentifier() const
    {
        return deviceNode && !deviceNode->isEmpty() ? *deviceNode : id;
    }
    bool isNTFSReadOnly() const { return isReadOnly && fileSystem == DiskFileSystemKind::ntfs; }
    bool canSafelyEject() const;

    // Members named after the fields; mountPoint, uuid, fileSystemUsedBytes (as "usedBytes"),
    // deviceNode, mountedElsewhereAt and an empty stackedBy left out when absent, isFreeSpaceKnown
    // only written when false (freeBytes stays, as 0, for readers that do not know the member).
    QJsonObject toJson() const;
    // Every member required but mountPoint, uuid, usedBytes, deviceNode, mountedElsewhereAt,
    // stackedBy (empty when absent) and isFreeSpaceKnown (true when absent); sizes taken as
    // written.
    static std::optional<DiskVolumeInfo> fromJson(const QJsonObject& object);

    friend bool operator==(const DiskVolumeInfo&, const DiskVolumeInfo&) = default;
};

size_t qHash(const DiskVolumeInfo& volume, size_t seed = 0) noexcept;

namespace detail {
// Strict readers shared by the disk records' JSON decoding.
bool jsonString(const QJsonObject& object, const char* key, QString* out);
bool jsonBool(const QJsonObject& object, const char* key, bool* out);
bool jsonInt64(const QJsonObject& object, const char* key, qint64* out);
// An optional member: absent is fine, any other type than text is an error.
bool jsonOptionalString(const QJsonObject& object, const char* key, std::optional<QString>* out);
} // namespace detail

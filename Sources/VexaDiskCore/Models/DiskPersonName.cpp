/*
 * Builds the text by which messages name a drive or volume. The overloads reduce their models to a
 * name, a node and an identifier, and the first one combines these, dropping parts that are empty
 * or repeat each other.
 */
#include "DiskPersonName.h"

namespace DiskPersonName {

namespace {

// A volume's label: its name unless the scan fell back to the identifier for want of one.
QString labelOf(const DiskVolumeInfo& volume)
{
    const QString label = volume.name.trimmed();
    return label == volume.id ? QString() : label;
}

} // namespace

QString of(const QString& name, const std::optional<QString>& node, const QString& identifier)
{
    QString shownName = name.trimmed();
    if (shownName == identifier)
        shownName.clear();
    // A node that repeats the name is dropped, so "/dev/sdb" for both gives "/dev/sdb" and not
    // "/dev/sdb (/dev/sdb)".
    QString shownNode = node ? node->trimmed() : QString();
    if (shownNode == identifier || shownNode == shownName)
        shownNode.clear();
    if (shownName.isEmpty())
        return shownNode.isEmpty() ? identifier : shownNode;
    if (shownNode.isEmpty())
        return shownName;
    return shownName + QStringLiteral(" (") + shownNode + QLatin1Char(')');
}

QString of(const PhysicalDiskInfo& disk)
{
    return of(disk.displayTitle(), disk.deviceNode, disk.id);
}

QString of(const DiskVolumeInfo& volume, const PhysicalDiskInfo& disk)
{
    QString name = labelOf(volume);
    // The title is compared with the drive's own identifier here because the call below checks
    // only against the volume's; otherwise "disk4" could appear as the name of disk4s1.
    if (name.isEmpty() && disk.displayTitle().trimmed() != disk.id)
        name = disk.displayTitle();
    return of(name, volume.deviceNode, volume.id);
}

QString title(const DiskVolumeInfo& volume)
{
    const QString label = labelOf(volume);
    if (!label.isEmpty())
        return label;
    const QString node = volume.deviceNode ? volume.deviceNode->trimmed() : QString();
    if (node.isEmpty() || node == volume.id)
        return volume.id;
    return volume.id + QStringLiteral(" (") + node + QLatin1Char(')');
}

QString of(const QList<PhysicalDiskInfo>& disks, const QString& identifier)
{
    // The first match wins, with each drive tested before its volumes.
    for (const PhysicalDiskInfo& disk : disks) {
        if (disk.id == identifier)
            return of(disk);
        for (const DiskVolumeInfo& volume : disk.volumes)
            if (volume.id == identifier)
                return of(volume, disk);
    }
    return identifier;
}

} // namespace DiskPersonName

#include "DiskPersonName.h"

#include <QStringList>

namespace DiskPersonName {

QString of(const QString& identifier, const std::optional<QString>& node, const QString& label)
{
    QStringList beside;
    if (node && !node->trimmed().isEmpty() && *node != identifier)
        beside << node->trimmed();
    const QString trimmedLabel = label.trimmed();
    if (!trimmedLabel.isEmpty() && trimmedLabel != identifier && !beside.contains(trimmedLabel))
        beside << trimmedLabel;
    if (identifier.isEmpty())
        return beside.join(QStringLiteral(", "));
    if (beside.isEmpty())
        return identifier;
    return identifier + QStringLiteral(" (") + beside.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

QString of(const DiskVolumeInfo& volume)
{
    return of(volume.id, volume.deviceNode, volume.name);
}

QString title(const DiskVolumeInfo& volume)
{
    const QString label = volume.name.trimmed();
    return label.isEmpty() || label == volume.id ? of(volume) : label;
}

QString of(const PhysicalDiskInfo& disk)
{
    return of(disk.id, disk.deviceNode, disk.displayTitle());
}

QString of(const QList<PhysicalDiskInfo>& disks, const QString& identifier)
{
    for (const PhysicalDiskInfo& disk : disks) {
        if (disk.id == identifier)
            return of(disk);
        for (const DiskVolumeInfo& volume : disk.volumes)
            if (volume.id == identifier)
                return of(volume);
    }
    return identifier;
}

} // namespace DiskPersonName

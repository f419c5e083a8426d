#pragma once

#include "Models/PhysicalDiskInfo.h"

#include <QList>
#include <QString>
#include <optional>

// How a message names a disk or volume to a person. The identifiers the tools use (disk4s1)
// mean nothing to a person here and change for the same device from one attach to the next,
// so a message names it as the drives list does, with its device node beside it:
// "WALKSTICK (/dev/sdb1)" for a volume with a label, the drive's title for a volume without one
// ("SanDisk Ultra (/dev/sdb1)"), "SanDisk Ultra (/dev/sdb)" for a drive.
namespace DiskPersonName {

// `name` with `node` beside it; the name alone without a node, the node alone without a name,
// `identifier` when neither is known. A name or node that is the identifier counts as none.
QString of(const QString& name, const std::optional<QString>& node, const QString& identifier);
// A drive: its title (media name or model) with its node.
QString of(const PhysicalDiskInfo& disk);
// A volume of `disk`: its label, else the drive's title, with the volume's node.
QString of(const DiskVolumeInfo& volume, const PhysicalDiskInfo& disk);
// Where a volume is named in a word (a chip, a list of names): its label, or for a volume
// without one (named by its identifier) the identifier with its node beside it.
QString title(const DiskVolumeInfo& volume);
// The disk or volume with this identifier among `disks` and their volumes; the identifier
// alone when none has it.
QString of(const QList<PhysicalDiskInfo>& disks, const QString& identifier);

} // namespace DiskPersonName

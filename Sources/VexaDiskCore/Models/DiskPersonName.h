#pragma once

#include "Models/PhysicalDiskInfo.h"

#include <QList>
#include <QString>
#include <optional>

// How a message names a disk or volume to a person: the identifier the tools use, with the
// device node and the label beside it where they are known, as the rows show them side by
// side: "disk4s1 (/dev/sdb1, WALKSTICK)", "disk4s1 (/dev/sdb1)" for a volume without a label,
// "disk4s1" when neither is known.
namespace DiskPersonName {

QString of(const QString& identifier, const std::optional<QString>& node, const QString& label);
// A volume's label is its name unless the scan fell back to the identifier for want of one.
QString of(const DiskVolumeInfo& volume);
// A disk's label is its media name or model (its display title) unless that is the identifier.
QString of(const PhysicalDiskInfo& disk);
// Where a volume is named in a word (a chip, a list of names): its label, or for a volume
// without one (named by its identifier), of(volume), so that its node stands there too.
QString title(const DiskVolumeInfo& volume);
// The disk or volume with this identifier among `disks` and their volumes; the identifier
// alone when none has it.
QString of(const QList<PhysicalDiskInfo>& disks, const QString& identifier);

} // namespace DiskPersonName

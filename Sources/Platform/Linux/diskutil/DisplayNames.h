#pragma once

// The names a person reads for what is on a disk: file systems, partition types and schemes, and
// a volume named by its size and file system when nothing else names it.

#include "BlockDevices.h"

#include <string>

namespace diskutil {

// Display names used for file systems and partition types.
std::string fileSystemDisplayName(const ProbeFacts& facts);
std::string partitionContent(const ProbeFacts& facts);
std::string partitionSchemeName(const std::string& tableType);
// The media name of a partition: its own name in the partition table (GPT) when it has one,
// else its size and file system in words ("25 MB ext4 Volume", "8.4 MB Volume"). A file
// system's label, where there is one, names the volume before this.
std::string partitionMediaName(const Volume& volume);
// The same words for any volume, from its size and file system alone.
std::string volumeWords(const Volume& volume);

} // namespace diskutil

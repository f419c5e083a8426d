#pragma once

// The folders under /media that root's mounts are made on: named after the volume, made for a
// mount and removed once nothing is mounted on them.

#include "Actions.h"

#include <string>

namespace diskutil {

// A fresh folder under /media named after the volume ("Name", "Name 1", ...).
std::string makeMountPoint(const Volume& volume, ActionResult* refusal);

// Removes the empty folder under /media that a volume was mounted on. Not where this program
// does not see every process (a container's root): the folder may be a mount point in a mount
// namespace it cannot see, and removing it would take that mount away there.
void removeMountPoint(const std::string& path);

} // namespace diskutil

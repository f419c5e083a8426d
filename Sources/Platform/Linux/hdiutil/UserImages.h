#pragma once

// The image tool's way for a user who is not root: UDisks2 (through udisks-helper), where
// polkit decides and the desktop's own agent may ask.

#include <optional>
#include <string>

namespace hdiutil {

// Attaches an image: loop setup, unlock with the passphrase when it is encrypted, mount.
// Prints what a root attach prints and returns the tool's exit status.
int attachThroughUDisks(const std::string& path, const std::optional<std::string>& password);

} // namespace hdiutil

#pragma once

// The disk actions for a user who is not root: UDisks2 on the system bus (polkit decides).

#include <string>

namespace diskutil::udisks {

struct Reply {
    bool ok = false;
    std::string value; // the mount path for mount; the error text on failure
};

Reply mount(const std::string& kname);
Reply unmount(const std::string& kname);
Reply deleteLoop(const std::string& kname);
// Powers the drive off (after the caller has unmounted its volumes).
Reply ejectDrive(const std::string& kname);

} // namespace diskutil::udisks

#pragma once

// The disk actions for a user who is not root: UDisks2 on the system bus (polkit decides).

#include <functional>
#include <string>

namespace diskutil::udisks {

struct Reply {
    bool ok = false;
    std::string value; // the mount path for mount; the error text on failure
    bool busy = false; // refused because the device is in use
};

// `id` (diskN or diskNsM, N the kernel's disk sequence number) names the disk the caller found
// the device on: the helper acts only while the device is still on that disk.
// `readOnly`: mounted read-only.
Reply mount(const std::string& kname, bool readOnly = false);
// `whileWaiting`, when given, is called about every quarter of a second while UDisks2 unmounts.
Reply unmount(const std::string& kname, const std::string& id,
              const std::function<void()>& whileWaiting = {});
Reply deleteLoop(const std::string& kname, const std::string& id);
// Powers the drive off (after the caller has unmounted its volumes).
Reply ejectDrive(const std::string& kname);

} // namespace diskutil::udisks

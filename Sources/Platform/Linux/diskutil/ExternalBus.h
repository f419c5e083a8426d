#pragma once

// How a disk that sits on a PCI bus (NVMe, SATA or SCSI controllers) reaches the machine: from
// inside, or through a port that faces the outside (a Thunderbolt or USB4 tunnel, an
// ExpressCard, a dock). The kernel marks a PCI device behind an external-facing port with
// removable = "removable" in sysfs; the Thunderbolt driver lists the connected routers under
// bus/thunderbolt/devices.

#include <string>

namespace diskutil {

enum class ExternalLink {
    none,        // inside the machine, as far as sysfs tells
    pciExternal, // behind an external-facing PCI port, without a Thunderbolt/USB4 router
    thunderbolt, // behind an external-facing PCI port while a Thunderbolt/USB4 device is on
};

// `devicePath`: the disk's folder below `sysRoot`/devices (sysfs' own, or a fake tree's).
ExternalLink externalLinkOf(const std::string& devicePath, const std::string& sysRoot = "/sys");

} // namespace diskutil

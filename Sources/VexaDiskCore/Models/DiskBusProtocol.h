#pragma once

#include "Utilities/VexaEnum.h"

#include <QString>

// How a disk is connected. The raw values are both the labels shown to the user and the JSON
// texts.
enum class DiskBusProtocol {
    appleFabric,
    thunderbolt,
    usb,
    sata,
    sdCard,
    diskImage,
    network,
    unknown
};

template <> struct VexaEnumTraits<DiskBusProtocol> {
    static constexpr std::array entries{
        // Any NVMe drive lands here; on Linux none of them is an Apple one, so the label says
        // what it is.
        VexaEnumEntry{DiskBusProtocol::appleFabric, u"NVMe"},
        VexaEnumEntry{DiskBusProtocol::thunderbolt, u"Thunderbolt"},
        VexaEnumEntry{DiskBusProtocol::usb, u"USB"},
        VexaEnumEntry{DiskBusProtocol::sata, u"SATA"},
        VexaEnumEntry{DiskBusProtocol::sdCard, u"SD Card"},
        VexaEnumEntry{DiskBusProtocol::diskImage, u"Disk Image"},
        VexaEnumEntry{DiskBusProtocol::network, u"Network"},
        VexaEnumEntry{DiskBusProtocol::unknown, u"Storage"},
    };
};

// Classifies the bus text a disk tool reports. A disk image is always `diskImage`; the virtual
// flag counts only when the text names none of the known buses.
DiskBusProtocol detectDiskBusProtocol(const QString& bus, bool isDiskImage, bool isVirtual);

inline size_t qHash(DiskBusProtocol value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}

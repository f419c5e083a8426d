/*
 * Turns the bus text of a disk tool into one enum value by a fixed chain of checks: image flag,
 * known bus names, virtual flag, network names, then unknown.
 */
#include "DiskBusProtocol.h"

DiskBusProtocol detectDiskBusProtocol(const QString& bus, bool isDiskImage, bool isVirtual)
{
    if (isDiskImage)
        return DiskBusProtocol::diskImage;
    const QString text = bus.toLower();
    struct Rule {
        const char16_t* needle;
        DiskBusProtocol result;
    };
    // Order matters: the first rule that matches decides.
    static constexpr Rule before[] = {
        {u"apple fabric", DiskBusProtocol::appleFabric},
        {u"nvme", DiskBusProtocol::appleFabric},
        {u"pci-express", DiskBusProtocol::appleFabric},
        {u"thunderbolt", DiskBusProtocol::thunderbolt},
        {u"usb", DiskBusProtocol::usb},
        {u"sata", DiskBusProtocol::sata},
        {u"secure digital", DiskBusProtocol::sdCard},
        {u"sd", DiskBusProtocol::sdCard},
        {u"disk image", DiskBusProtocol::diskImage},
    };
    for (const Rule& rule : before)
        if (text.contains(QStringView(rule.needle)))
            return rule.result;
    // Checked between the two name lists, so the flag never overrides a bus named above but does
    // win over a network one: with it set, "USB" gives usb while "SMB" gives diskImage.
    if (isVirtual)
        return DiskBusProtocol::diskImage;
    for (const char16_t* needle : {u"smb", u"nfs", u"afp"})
        if (text.contains(QStringView(needle)))
            return DiskBusProtocol::network;
    return DiskBusProtocol::unknown;
}

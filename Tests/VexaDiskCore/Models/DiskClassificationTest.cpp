/*
 * Pins how free text from disk tools is sorted into file system and bus kinds, and which strings
 * those kinds and the workspace tabs go by. The detectors look for fragments in a fixed order, so
 * many rows hold text that could fit two kinds and show which one wins. The last test guards the
 * raw values and the order of the lists.
 */
#include "Models/DiskBusProtocol.h"
#include "Models/DiskFileSystemKind.h"
#include "Models/DiskWorkspaceTab.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(DiskFileSystemKind, DetectsFamiliesInRuleOrder)
{
    // "ExFAT" also contains "fat", so the exFAT rule has to come before the FAT one or both exFAT
    // rows would turn into fat32. Partition type names such as "Linux Filesystem" or "Microsoft
    // Basic Data" do not settle the file system and stay unknown.
    const struct {
        QString text;
        DiskFileSystemKind expected;
    } cases[] = {
        {u"MS-DOS (FAT32)"_s, DiskFileSystemKind::fat32}, // the hyphen defeats "msdos"
        {u"msdos"_s, DiskFileSystemKind::fat32},
        {u"ExFAT"_s, DiskFileSystemKind::exFAT},
        {u"Case-sensitive APFS"_s, DiskFileSystemKind::apfs},
        {u""_s, DiskFileSystemKind::unknown},
        {u"ISO 9660"_s, DiskFileSystemKind::udfIso},
        {u"cd9660"_s, DiskFileSystemKind::udfIso},
        {u"UDF"_s, DiskFileSystemKind::udfIso},
        {u"Mac OS Extended (Journaled)"_s, DiskFileSystemKind::linuxExt}, // only "ext" matches
        {u"HFS+"_s, DiskFileSystemKind::hfsPlus},
        {u"NTFS"_s, DiskFileSystemKind::ntfs},
        {u"ext4"_s, DiskFileSystemKind::linuxExt},
        {u"Btrfs"_s, DiskFileSystemKind::linuxExt},
        {u"XFS"_s, DiskFileSystemKind::linuxExt},
        {u"Squash FS"_s, DiskFileSystemKind::unknown},
        {u"Linux Filesystem"_s, DiskFileSystemKind::unknown},
        {u"Microsoft Basic Data"_s, DiskFileSystemKind::unknown},
        {u"EXFAT"_s, DiskFileSystemKind::exFAT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectDiskFileSystemKind(c.text), c.expected) << c.text.toStdString();
}

TEST(DiskFileSystemKind, LowerCasingIgnoresTheUserLocale)
{
    // Under a Turkish locale a locale-aware lower-casing would turn I into dotless ı.
    EXPECT_EQ(detectDiskFileSystemKind(u"ISO9660"_s), DiskFileSystemKind::udfIso);
    // Plain FAT, with no number after it, is classed as fat32 too.
    EXPECT_EQ(detectDiskFileSystemKind(u"FAT"_s), DiskFileSystemKind::fat32);
}

TEST(DiskBusProtocol, DetectsBusesAndFlags)
{
    // The image flag beats the bus text: "Apple Fabric" with it set is a disk image. The virtual
    // flag is weaker: USB and Thunderbolt keep their bus, while an empty text becomes a disk
    // image. "PCI-Express" is recognised but "PCI" alone is not.
    const struct {
        QString bus;
        bool image;
        bool isVirtual;
        DiskBusProtocol expected;
    } cases[] = {
        {u"Apple Fabric"_s, true, false, DiskBusProtocol::diskImage},
        {u"Apple Fabric"_s, false, false, DiskBusProtocol::appleFabric},
        {u"NVMe"_s, false, false, DiskBusProtocol::appleFabric},
        {u"PCI-Express"_s, false, false, DiskBusProtocol::appleFabric},
        {u"PCI"_s, false, false, DiskBusProtocol::unknown},
        {u"USB"_s, false, true, DiskBusProtocol::usb},
        {u"Thunderbolt"_s, false, true, DiskBusProtocol::thunderbolt},
        {u""_s, false, true, DiskBusProtocol::diskImage},
        {u""_s, false, false, DiskBusProtocol::unknown},
        {u"SATA"_s, false, false, DiskBusProtocol::sata},
        {u"Secure Digital"_s, false, false, DiskBusProtocol::sdCard},
        {u"Disk Image"_s, false, false, DiskBusProtocol::diskImage},
        {u"SMB"_s, false, false, DiskBusProtocol::network},
        {u"NFS"_s, false, true, DiskBusProtocol::diskImage}, // virtual is tested before network
        {u"Virtio"_s, false, false, DiskBusProtocol::unknown},
        {u"SCSI"_s, false, false, DiskBusProtocol::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectDiskBusProtocol(c.bus, c.image, c.isVirtual), c.expected)
            << c.bus.toStdString() << " image=" << c.image << " virtual=" << c.isVirtual;
}

TEST(DiskClassificationEnums, RawValuesAreExactAndOrdered)
{
    // Raw values match by exact case, so "apfs" finds nothing where "APFS" does. The unknown kinds
    // have visible names of their own, "Storage" and "Other", which differ from their enumerator
    // names.
    EXPECT_EQ(fromRawValue<DiskFileSystemKind>(u"APFS"), DiskFileSystemKind::apfs);
    EXPECT_FALSE(fromRawValue<DiskFileSystemKind>(u"apfs").has_value());
    EXPECT_EQ(rawValue(DiskBusProtocol::unknown), u"Storage"_s);
    EXPECT_EQ(rawValue(DiskFileSystemKind::unknown), u"Other"_s);
    // Adding a file system kind changes this count; the bus checks below fix only the two ends of
    // their list.
    EXPECT_EQ(allCases<DiskFileSystemKind>().size(), 8);
    EXPECT_EQ(allCases<DiskBusProtocol>().first(), DiskBusProtocol::appleFabric);
    EXPECT_EQ(allCases<DiskBusProtocol>().last(), DiskBusProtocol::unknown);

    const QList<DiskWorkspaceTab> tabs = allCases<DiskWorkspaceTab>();
    QStringList ids;
    for (DiskWorkspaceTab tab : tabs)
        ids << diskWorkspaceTabId(tab);
    // Both the identifiers and their order are fixed here, so moving or renaming a tab fails the
    // test.
    EXPECT_EQ(ids,
              (QStringList{u"drives"_s, u"locks"_s, u"flasher"_s, u"benchmark"_s, u"vaults"_s}));
}

#include "Views/Presenters/DiskVisualStyle.h"

#include "Design/Theme/VexaGlassTokens.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

using DiskVisualStyle::CapacityTone;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(DiskVisualStyle, AccentIsTheAmberPalettesAccent)
{
    EXPECT_EQ(DiskVisualStyle::accent().name(QColor::HexArgb), QStringLiteral("#ffffa95c"));
    EXPECT_EQ(&DiskVisualStyle::accent(), &DiskVisualStyle::accent());
}

TEST(DiskVisualStyle, CapacityColourBandsIncludeTheirThresholds)
{
    const struct {
        double fraction;
        CapacityTone tone;
    } cases[] = {
        {0.0, CapacityTone::accent},
        {-0.3, CapacityTone::accent},
        {0.5, CapacityTone::accent},
        {0.7499, CapacityTone::accent},
        {0.75, CapacityTone::warning},
        {0.8999, CapacityTone::warning},
        {0.9, CapacityTone::danger},
        {1.0, CapacityTone::danger},
        {1.5, CapacityTone::danger},
        {notANumber, CapacityTone::accent},
        {std::numeric_limits<double>::infinity(), CapacityTone::danger},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskVisualStyle::capacityTone(c.fraction), c.tone) << c.fraction;

    EXPECT_EQ(DiskVisualStyle::capacityColor(0.7499), DiskVisualStyle::accent());
    EXPECT_EQ(DiskVisualStyle::capacityColor(0.75), VexaGlassTokens::warning());
    EXPECT_EQ(DiskVisualStyle::capacityColor(0.9), VexaGlassTokens::danger());
    EXPECT_EQ(DiskVisualStyle::capacityColor(notANumber), DiskVisualStyle::accent());
}

TEST(DiskVisualStyle, CapacityFillIsHeldToTheBarAndNeverBelowTheStub)
{
    const struct {
        double width;
        double fraction;
        double fill;
    } cases[] = {
        {200, 0.0, 4},   {200, -1.0, 4},  {200, notANumber, 4}, {200, 0.01, 4}, {200, 0.02, 4},
        {200, 0.5, 100}, {200, 1.0, 200}, {200, 1.5, 200},      {0, 0.5, 4},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(DiskVisualStyle::capacityFillWidth(c.width, c.fraction), c.fill)
            << c.width << " × " << c.fraction;
}

TEST(DiskVisualStyle, FileSystemBadgeTextsAndColours)
{
    const QColor blue(0x5C, 0xC4, 0xFF);
    const struct {
        DiskFileSystemKind fs;
        const char* text;
        QColor color;
    } cases[] = {
        {DiskFileSystemKind::apfs, "APFS", VexaGlassTokens::success()},
        {DiskFileSystemKind::exFAT, "ExFAT", blue},
        {DiskFileSystemKind::fat32, "FAT32", blue},
        {DiskFileSystemKind::ntfs, "NTFS", VexaGlassTokens::warning()},
        {DiskFileSystemKind::hfsPlus, "HFS+", VexaGlassTokens::textSecondary()},
        {DiskFileSystemKind::udfIso, "UDF/ISO", VexaGlassTokens::textSecondary()},
        {DiskFileSystemKind::linuxExt, "Linux", VexaGlassTokens::textSecondary()},
        {DiskFileSystemKind::unknown, "Other", VexaGlassTokens::textSecondary()},
    };
    for (const auto& c : cases) {
        const auto look = DiskVisualStyle::fileSystemBadge(c.fs);
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
        EXPECT_EQ(look.color, c.color) << c.text;
    }
}

TEST(DiskVisualStyle, LinuxFileSystemsAreNamedAsTheyAre)
{
    const struct {
        const char* reported; // FilesystemName as the disk tool reports it
        const char* text;
    } cases[] = {
        {"ext4", "ext4"}, {"ext2", "ext2"},       {"btrfs", "btrfs"},  {"Btrfs", "btrfs"},
        {"XFS", "XFS"},   {"f2fs", "F2FS"},       {"ExFAT", "ExFAT"},  {"MS-DOS (FAT32)", "FAT32"},
        {"NTFS", "NTFS"}, {"Linux ext", "Linux"}, {"squash", "Other"}, {"", "Other"},
    };
    for (const auto& c : cases) {
        const QString reported = QString::fromUtf8(c.reported);
        EXPECT_EQ(
            DiskVisualStyle::fileSystemBadgeText(detectDiskFileSystemKind(reported), reported),
            QString::fromUtf8(c.text))
            << c.reported;
    }
}

TEST(DiskVisualStyle, ProtocolBadgeTextsAndSymbols)
{
    const struct {
        DiskBusProtocol bus;
        const char* text;
        const char* symbol;
    } cases[] = {
        {DiskBusProtocol::appleFabric, "NVMe", "cpu.fill"},
        {DiskBusProtocol::thunderbolt, "Thunderbolt", "bolt.fill"},
        {DiskBusProtocol::usb, "USB", "cable.connector"},
        {DiskBusProtocol::sata, "SATA", "externaldrive.fill"},
        {DiskBusProtocol::sdCard, "SD Card", "sdcard.fill"},
        {DiskBusProtocol::diskImage, "Disk Image", "opticaldiscdrive.fill"},
        {DiskBusProtocol::network, "Network", "network"},
        {DiskBusProtocol::unknown, "Storage", "externaldrive.fill"},
    };
    for (const auto& c : cases) {
        const auto look = DiskVisualStyle::protocolBadge(c.bus);
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
        EXPECT_EQ(look.symbol, QString::fromUtf8(c.symbol)) << c.text;
    }
}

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

// Tiles of figures stand four, two or one a row, the most that leave each the width its figures
// need whole; where even one a row is short, the figure's font gives way.
TEST(DiskVisualStyle, FiguresAreNeverCutToFitATile)
{
    const struct {
        int most;
        double width, tileWidth, spacing;
        int columns;
    } cases[] = {
        {4, 700, 150, 12, 4}, // (700 - 36) / 4 = 166
        {4, 636, 150, 12, 4}, // exactly 150 each
        {4, 635, 150, 12, 2}, // a hair short: two a row
        {4, 312, 150, 12, 2}, // exactly 150 each
        {4, 311, 150, 12, 1},
        {4, 100, 150, 12, 1}, // one a row even where that is short too
        {4, 0, 150, 12, 1},   // not laid out yet
        {1, 900, 150, 12, 1},
        {0, 900, 150, 12, 1},
        {8, 1300, 150, 10, 8},
        {8, 1200, 150, 10, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskVisualStyle::tileColumns(c.most, c.width, c.tileWidth, c.spacing), c.columns)
            << c.most << " at most in " << c.width << " for " << c.tileWidth;

    const struct {
        double room, natural, scale;
    } fits[] = {
        {120, 100, 1}, {100, 100, 1}, {90, 100, 0.9}, {10, 100, 1.0 / 3},
        {0, 100, 1},   // not laid out yet
        {-5, 100, 1},
    };
    for (const auto& f : fits)
        EXPECT_DOUBLE_EQ(DiskVisualStyle::figureScale(f.room, f.natural), f.scale)
            << f.room << " for " << f.natural;
}

TEST(DiskVisualStyle, FileSystemBadgeTextsAndColours)
{
    const QColor blue(0x5C, 0xC4, 0xFF);
    // Names are the same in both languages; the one word is in the language asked for.
    const struct {
        DiskFileSystemKind fs;
        const char* text;
        const char* turkish;
        QColor color;
    } cases[] = {
        {DiskFileSystemKind::apfs, "APFS", "APFS", VexaGlassTokens::success()},
        {DiskFileSystemKind::exFAT, "ExFAT", "ExFAT", blue},
        {DiskFileSystemKind::fat32, "FAT32", "FAT32", blue},
        {DiskFileSystemKind::ntfs, "NTFS", "NTFS", VexaGlassTokens::warning()},
        {DiskFileSystemKind::hfsPlus, "HFS+", "HFS+", VexaGlassTokens::textSecondary()},
        {DiskFileSystemKind::udfIso, "UDF/ISO", "UDF/ISO", VexaGlassTokens::textSecondary()},
        {DiskFileSystemKind::linuxExt, "Linux", "Linux", VexaGlassTokens::textSecondary()},
        {DiskFileSystemKind::unknown, "Other", "Diğer", VexaGlassTokens::textSecondary()},
    };
    for (const auto& c : cases) {
        const auto look = DiskVisualStyle::fileSystemBadge(c.fs, VexaLanguage::en);
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
        EXPECT_EQ(look.color, c.color) << c.text;
        EXPECT_EQ(DiskVisualStyle::fileSystemBadge(c.fs, VexaLanguage::tr).text,
                  QString::fromUtf8(c.turkish));
    }
}

// A volume's badge names what the disk tool reported where a kind covers several file systems:
// a Linux one by its own name, the FAT family by its FAT size (the size its unlabelled name
// says, "34 MB FAT16 Volume"), whatever the kind's JSON value is.
TEST(DiskVisualStyle, VolumeBadgesNameTheReportedFileSystem)
{
    const struct {
        const char* reported; // FilesystemName as the disk tool reports it
        const char* text;
        const char* turkish;
    } cases[] = {
        {"ext4", "ext4", "ext4"},
        {"ext2", "ext2", "ext2"},
        {"btrfs", "btrfs", "btrfs"},
        {"Btrfs", "btrfs", "btrfs"},
        {"XFS", "XFS", "XFS"},
        {"f2fs", "F2FS", "F2FS"},
        {"ExFAT", "ExFAT", "ExFAT"},
        {"MS-DOS (FAT32)", "FAT32", "FAT32"},
        {"MS-DOS (FAT16)", "FAT16", "FAT16"},
        {"MS-DOS (FAT12)", "FAT12", "FAT12"},
        {"msdos", "FAT32", "FAT32"},
        {"FAT160", "FAT32", "FAT32"},
        {"NTFS", "NTFS", "NTFS"},
        {"Linux ext", "Linux", "Linux"},
        {"squash", "Other", "Diğer"},
        {"", "Other", "Diğer"},
    };
    for (const auto& c : cases) {
        const QString reported = QString::fromUtf8(c.reported);
        const DiskFileSystemKind kind = detectDiskFileSystemKind(reported);
        EXPECT_EQ(DiskVisualStyle::fileSystemBadgeText(kind, reported, VexaLanguage::en),
                  QString::fromUtf8(c.text))
            << c.reported;
        EXPECT_EQ(DiskVisualStyle::fileSystemBadgeText(kind, reported, VexaLanguage::tr),
                  QString::fromUtf8(c.turkish))
            << c.reported;
    }
}

TEST(DiskVisualStyle, ProtocolBadgeTextsAndSymbols)
{
    // Names of buses are the same in both languages; words are in the language asked for.
    const struct {
        DiskBusProtocol bus;
        const char* text;
        const char* turkish;
        const char* symbol;
    } cases[] = {
        {DiskBusProtocol::appleFabric, "NVMe", "NVMe", "cpu.fill"},
        {DiskBusProtocol::thunderbolt, "Thunderbolt", "Thunderbolt", "bolt.fill"},
        {DiskBusProtocol::usb, "USB", "USB", "cable.connector"},
        {DiskBusProtocol::sata, "SATA", "SATA", "externaldrive.fill"},
        {DiskBusProtocol::sdCard, "SD Card", "SD Kart", "sdcard.fill"},
        {DiskBusProtocol::diskImage, "Disk Image", "Disk Kalıbı", "opticaldiscdrive.fill"},
        {DiskBusProtocol::network, "Network", "Ağ", "network"},
        {DiskBusProtocol::unknown, "Storage", "Depolama", "externaldrive.fill"},
    };
    for (const auto& c : cases) {
        const auto look = DiskVisualStyle::protocolBadge(c.bus, VexaLanguage::en);
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
        EXPECT_EQ(look.symbol, QString::fromUtf8(c.symbol)) << c.text;
        const auto turkish = DiskVisualStyle::protocolBadge(c.bus, VexaLanguage::tr);
        EXPECT_EQ(turkish.text, QString::fromUtf8(c.turkish));
        EXPECT_EQ(turkish.symbol, look.symbol);
    }
}

/*
 * Maps disk facts to what the screens draw: colours, bar and tile sizes, and badge texts with
 * their colours or symbols. Capacity goes through one banding function, from which the bar colour
 * is then chosen, so the thresholds stand in a single place. The size helpers turn widths that are
 * zero or not a number into usable results. A volume's badge text is first sought in the reported
 * file-system name and falls back to the general badge of its kind.
 */
#include "Views/Presenters/DiskVisualStyle.h"

#include "Design/Theme/VexaGlassTokens.h"
#include "Design/Theme/VexaProductPalette.h"
#include "Localization/VexaText.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace DiskVisualStyle {

const QColor& accent()
{
    // Built on the first call and kept for the life of the program, which is why a reference can
    // be returned.
    static const QColor color = VexaProductPalettes::accentColor(VexaProductPalette::deepAmber);
    return color;
}

const QColor& fileSystemBlue()
{
    static const QColor color = vexaColor(0x5CC4FF);
    return color;
}

const QColor& randomWriteViolet()
{
    static const QColor color = vexaColor(0xC694FF);
    return color;
}

CapacityTone capacityTone(double usedFraction)
{
    // Comparisons with NaN are false, so it would fall through to the accent band anyway; the test
    // states that outcome openly.
    if (std::isnan(usedFraction))
        return CapacityTone::accent;
    // The higher threshold has to be tested first: 0.95 also passes the 0.75 test and would
    // otherwise come out as a warning.
    if (usedFraction >= 0.9)
        return CapacityTone::danger;
    if (usedFraction >= 0.75)
        return CapacityTone::warning;
    return CapacityTone::accent;
}

QColor capacityColor(double usedFraction)
{
    switch (capacityTone(usedFraction)) {
    case CapacityTone::danger:
        return VexaGlassTokens::danger();
    case CapacityTone::warning:
        return VexaGlassTokens::warning();
    case CapacityTone::accent:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enum.
        break;
    }
    return accent();
}

double capacityFillWidth(double width, double usedFraction)
{
    // std::clamp hands NaN through unchanged, so it is replaced beforehand. In a bar 200 wide, 0.5
    // fills 100, while 0.01 would fill 2 and is raised to the stub of 4.
    const double fraction = std::isnan(usedFraction) ? 0.0 : std::clamp(usedFraction, 0.0, 1.0);
    return std::max(capacityStubWidth, width * fraction);
}

int tileColumns(int most, double width, double tileWidth, double spacing)
{
    // Halving is integer division, so 3 goes straight to 1. With most 4, width 500, tiles of 150
    // and spacing 10, four columns leave 117.5 each, too little; two leave 245, so the answer is
    // 2. The floor of 1 keeps the division valid and ends the loop.
    int columns = std::max(1, most);
    while (columns > 1 && (width - (columns - 1) * spacing) / columns < tileWidth)
        columns /= 2;
    return columns;
}

double figureScale(double room, double naturalWidth)
{
    // Written as negations so that NaN in either argument also gives 1. Past this test
    // naturalWidth is above zero, so the division is sound.
    if (!(room > 0) || !(naturalWidth > room))
        return 1.0;
    // A room of 60 for a figure 100 wide gives 0.6. A room of 20 would give 0.2 and is held at a
    // third, where the figure is still wider than its room.
    return std::max(1.0 / 3, room / naturalWidth);
}

FileSystemBadgeLook fileSystemBadge(DiskFileSystemKind fs, std::optional<VexaLanguage> language)
{
    switch (fs) {
    case DiskFileSystemKind::apfs:
        return {QStringLiteral("APFS"), VexaGlassTokens::success()};
    case DiskFileSystemKind::exFAT:
        return {QStringLiteral("ExFAT"), fileSystemBlue()};
    case DiskFileSystemKind::fat32:
        return {QStringLiteral("FAT32"), fileSystemBlue()};
    case DiskFileSystemKind::ntfs:
        return {QStringLiteral("NTFS"), VexaGlassTokens::warning()};
    case DiskFileSystemKind::hfsPlus:
        return {QStringLiteral("HFS+"), VexaGlassTokens::textSecondary()};
    case DiskFileSystemKind::udfIso:
        return {QStringLiteral("UDF/ISO"), VexaGlassTokens::textSecondary()};
    case DiskFileSystemKind::linuxExt:
        return {QStringLiteral("Linux"), VexaGlassTokens::textSecondary()};
    case DiskFileSystemKind::unknown:
        break;
    }
    return {vexaText(QStringLiteral("Other"), QStringLiteral("Diğer"), {}, language),
            VexaGlassTokens::textSecondary()};
}

QString fileSystemBadgeText(DiskFileSystemKind fs, const QString& reported,
                            std::optional<VexaLanguage> language)
{
    // The FAT family by the FAT size the disk tool reported ("MS-DOS (FAT16)"), as the volume's
    // own name says it.
    if (fs == DiskFileSystemKind::fat32) {
        // The word boundaries keep the size from matching inside a longer word. "MS-DOS (FAT16)"
        // captures "16" and gives "FAT16"; a text without such a word, such as "vfat", falls
        // through to the general "FAT32".
        static const QRegularExpression fatSize(QStringLiteral("\\bFAT(12|16|32)\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = fatSize.match(reported);
        if (match.hasMatch())
            return QStringLiteral("FAT") + match.captured(1);
    }
    if (fs == DiskFileSystemKind::linuxExt) {
        static const QString names[] = {QStringLiteral("ext2"), QStringLiteral("ext3"),
                                        QStringLiteral("ext4"), QStringLiteral("btrfs"),
                                        QStringLiteral("XFS"),  QStringLiteral("F2FS")};
        // The whole trimmed name must match, whatever its case, and the table's spelling is
        // returned: "xfs" gives "XFS". Other names fall through to "Linux".
        const QString name = reported.trimmed();
        for (const QString& known : names)
            if (name.compare(known, Qt::CaseInsensitive) == 0)
                return known;
    }
    return fileSystemBadge(fs, language).text;
}

ProtocolBadgeLook protocolBadge(DiskBusProtocol bus, std::optional<VexaLanguage> language)
{
    // Only the names that are ordinary words pass through here; bus names are returned as they
    // are.
    const auto say = [&](const char* en, const char* tr) {
        return vexaText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, language);
    };
    switch (bus) {
    case DiskBusProtocol::appleFabric:
        // Every NVMe drive is on this bus; on Linux none of them is an Apple one.
        return {QStringLiteral("NVMe"), QStringLiteral("cpu.fill")};
    case DiskBusProtocol::thunderbolt:
        return {QStringLiteral("Thunderbolt"), QStringLiteral("bolt.fill")};
    case DiskBusProtocol::usb:
        return {QStringLiteral("USB"), QStringLiteral("cable.connector")};
    case DiskBusProtocol::sata:
        return {QStringLiteral("SATA"), QStringLiteral("externaldrive.fill")};
    case DiskBusProtocol::sdCard:
        return {say("SD Card", "SD Kart"), QStringLiteral("sdcard.fill")};
    case DiskBusProtocol::diskImage:
        return {say("Disk Image", "Disk Kalıbı"), QStringLiteral("opticaldiscdrive.fill")};
    case DiskBusProtocol::network:
        return {say("Network", "Ağ"), QStringLiteral("network")};
    case DiskBusProtocol::unknown:
        break;
    }
    return {say("Storage", "Depolama"), QStringLiteral("externaldrive.fill")};
}

} // namespace DiskVisualStyle

#pragma once

#include "Localization/VexaLanguage.h"
#include "Models/DiskBusProtocol.h"
#include "Models/DiskFileSystemKind.h"

#include <QColor>
#include <QString>
#include <optional>

// The looks every disk screen shares: the app's accent colour and what the three small disk
// views (capacity bar, file-system badge, protocol badge) draw for their inputs. The QML side
// reads them through the DiskStyle singleton.
namespace DiskVisualStyle {

// The accent of VexaDisk's product palette (deepAmber), made once on first use.
const QColor& accent();
// The blue of the FAT family's badge and of the random-read result card.
const QColor& fileSystemBlue();
// The violet of the random-write result card.
const QColor& randomWriteViolet();

// Capacity bar: the colour band of a used fraction. 0.75 and above is already warning, 0.9 and
// above danger; a fraction that is not a number counts as plain.
enum class CapacityTone { accent, warning, danger };
CapacityTone capacityTone(double usedFraction);
QColor capacityColor(double usedFraction);
// The fill's width in a bar `width` wide: the fraction held to 0...1 (not a number: 0) of the
// width, and never less than the stub every bar shows.
double capacityFillWidth(double width, double usedFraction);
inline constexpr double capacityStubWidth = 4;

// Tiles of figures (result cards, health tiles): how many stand side by side in a row `width`
// wide, `spacing` apart, each needing `tileWidth` to show its figures whole: `most`, else half as
// many, and so on down to one (which then takes the whole width).
int tileColumns(int most, double width, double tileWidth, double spacing);
// The size a figure `naturalWidth` wide at its font's size is drawn at, as a share of that size,
// to fit whole in `room` rather than lose a digit: 1 where it fits (or nothing is laid out yet),
// else `room` over its width, never below a third.
double figureScale(double room, double naturalWidth);

// File-system badge: its short name and colour. Names are the same in every language; the one
// word, "Other", is in `language` (the current one when none is given).
struct FileSystemBadgeLook {
    QString text;
    QColor color;
    bool operator==(const FileSystemBadgeLook&) const = default;
};
FileSystemBadgeLook fileSystemBadge(DiskFileSystemKind fs,
                                    std::optional<VexaLanguage> language = std::nullopt);
// The badge's text for a volume: Linux file systems by their own names (ext4, btrfs, XFS,
// F2FS) and the FAT family by its FAT size (FAT12, FAT16, FAT32) from the text the disk tool
// reported, every other kind as fileSystemBadge() names it.
QString fileSystemBadgeText(DiskFileSystemKind fs, const QString& reported,
                            std::optional<VexaLanguage> language = std::nullopt);

// Protocol badge: its short name and symbol. Names of buses are the same in every language;
// the words ("SD Card", "Disk Image", "Network", "Storage") are in `language` (the current one
// when none is given).
struct ProtocolBadgeLook {
    QString text;
    QString symbol;
    bool operator==(const ProtocolBadgeLook&) const = default;
};
ProtocolBadgeLook protocolBadge(DiskBusProtocol bus,
                                std::optional<VexaLanguage> language = std::nullopt);

} // namespace DiskVisualStyle

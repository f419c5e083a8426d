#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

// The symbols views name ("externaldrive.fill", "globe", ...) and what draws each: an icon of
// the installed freedesktop icon theme (Breeze, from Debian's breeze-icon-theme) or a small
// drawing of our own among the kit's resources. Names stay data; this is the one map.
namespace VexaSymbols {

// Every name the registry knows, sorted.
QStringList names();
bool isKnown(const QString& name);

// The SVG file that draws `name`: an icon theme file or a ":/vexakit/symbols/..." resource.
// None for an unknown name, or when the theme icon is not installed.
std::optional<QString> filePath(const QString& name);

// The SVG file of the badge drawn over the symbol's bottom-right corner, if it has one.
std::optional<QString> badgePath(const QString& name);

// The symbol drawn into `pixelSize` (aspect kept, centred) with every pixel's colour replaced by
// `tint`, its coverage kept. An unknown or unresolvable name gives a transparent image of that
// size and is logged once per name. Thread-safe.
QImage image(const QString& name, const QSize& pixelSize, const QColor& tint);

} // namespace VexaSymbols

/*
 * Hands QML the disk screens' shared colours, bar and tile geometry and badge looks. Plain fills
 * are built here from black or white at an opacity, while the accent colours, geometry and badges
 * come from DiskVisualStyle. Badge calls first turn QML's raw strings into enum values, then
 * return a single part of the badge, so text, colour and symbol are fetched by separate calls.
 * These functions read no member state, so they can be static and called in any order.
 */
#include "Views/Style/DiskStyle.h"

#include "Views/Presenters/DiskVisualStyle.h"

namespace {

// `opacity` runs from 0 (invisible) to 1 (solid); the base's own alpha is replaced, not scaled as
// in tint().
QColor gray(Qt::GlobalColor base, double opacity)
{
    QColor color(base);
    color.setAlphaF(float(opacity));
    return color;
}

// A string that matches no raw value becomes `unknown`, so the badge lookup gets a valid kind even
// for empty input.
DiskFileSystemKind fileSystemOf(const QString& raw)
{
    return fromRawValue<DiskFileSystemKind>(raw).value_or(DiskFileSystemKind::unknown);
}

DiskBusProtocol busOf(const QString& raw)
{
    return fromRawValue<DiskBusProtocol>(raw).value_or(DiskBusProtocol::unknown);
}

// A language's code as a view passes it; none (the current language) when empty or unknown.
std::optional<VexaLanguage> languageOf(const QString& code)
{
    return VexaLanguageInfo::fromRawValue(code);
}

} // namespace

DiskStyle::DiskStyle(QObject* parent) : QObject(parent) {}

QColor DiskStyle::accent()
{
    return DiskVisualStyle::accent();
}

QColor DiskStyle::fileSystemBlue()
{
    return DiskVisualStyle::fileSystemBlue();
}

QColor DiskStyle::randomWriteViolet()
{
    return DiskVisualStyle::randomWriteViolet();
}

QColor DiskStyle::titleText()
{
    return QColor(Qt::white);
}

QColor DiskStyle::volumeRowFill()
{
    return gray(Qt::black, 0.2);
}

QColor DiskStyle::resultCardFill()
{
    return gray(Qt::black, 0.24);
}

QColor DiskStyle::tileFill()
{
    return gray(Qt::black, 0.22);
}

QColor DiskStyle::sidebarFill()
{
    return gray(Qt::black, 0.18);
}

QColor DiskStyle::capacityTrack()
{
    return gray(Qt::white, 0.12);
}

QColor DiskStyle::clear()
{
    return QColor(Qt::transparent);
}

// Multiplying keeps a translucent colour's own alpha in play: alpha 0.5 tinted by 0.14 gives 0.07,
// and a fully clear colour stays clear.
QColor DiskStyle::tint(const QColor& color, double opacity)
{
    QColor tinted = color;
    tinted.setAlphaF(float(color.alphaF() * opacity));
    return tinted;
}

QColor DiskStyle::capacityColor(double usedFraction)
{
    return DiskVisualStyle::capacityColor(usedFraction);
}

double DiskStyle::capacityFillWidth(double width, double usedFraction)
{
    return DiskVisualStyle::capacityFillWidth(width, usedFraction);
}

int DiskStyle::tileColumns(int most, double width, double tileWidth, double spacing)
{
    return DiskVisualStyle::tileColumns(most, width, tileWidth, spacing);
}

double DiskStyle::figureScale(double room, double naturalWidth)
{
    return DiskVisualStyle::figureScale(room, naturalWidth);
}

QString DiskStyle::fileSystemText(const QString& fileSystem, const QString& language)
{
    return DiskVisualStyle::fileSystemBadge(fileSystemOf(fileSystem), languageOf(language)).text;
}

// Takes no language because only the badge's colour is used; sharing fileSystemOf() with
// fileSystemText() keeps both on the same kind.
QColor DiskStyle::fileSystemColor(const QString& fileSystem)
{
    return DiskVisualStyle::fileSystemBadge(fileSystemOf(fileSystem)).color;
}

QString DiskStyle::protocolText(const QString& busProtocol, const QString& language)
{
    return DiskVisualStyle::protocolBadge(busOf(busProtocol), languageOf(language)).text;
}

// Unrecognised buses get the symbol of the `unknown` badge, matching the fallback in
// protocolText().
QString DiskStyle::protocolSymbol(const QString& busProtocol)
{
    return DiskVisualStyle::protocolBadge(busOf(busProtocol)).symbol;
}

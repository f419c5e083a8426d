/*
 * Draws the suite's mark from three fixed polygons and decides when a brand mark shows an app's
 * emblem instead. Painting scales each polygon to the canvas and fills it twice, with a base
 * gradient and a sheen over it. The choice is separate: emblemFor() parses the strings from QML,
 * shownEmblem() picks an identity, and an empty result stands for the suite's mark.
 */
#include "VexaBrandMark.h"

#include <QLinearGradient>
#include <QPainter>

namespace VexaBrandMarkGeometry {

// A "C" of three blades: an arm at the top right, the spine on the left, an arm at the bottom
// right (the top arm mirrored).
const Piece& topRightPiece()
{
    static const Piece piece{
        {{37, 8}, {55, 8}, {58, 11}, {50, 25}, {33, 25}, {31, 22}, {35, 15}, {35, 11}}};
    return piece;
}

const Piece& leftPiece()
{
    // The spine is symmetric about y = 32: (8, 30) pairs with (8, 34), and (32, 8) with (32, 56).
    static const Piece piece{
        {{22, 8}, {32, 8}, {19, 30}, {19, 34}, {32, 56}, {22, 56}, {8, 34}, {8, 30}}};
    return piece;
}

const Piece& bottomRightPiece()
{
    // Each point is one of the top arm's with y replaced by 64 - y, so (37, 8) becomes (37, 56).
    // An edit to one arm needs the same edit in the other to keep the mark symmetric.
    static const Piece piece{
        {{35, 53}, {35, 49}, {31, 42}, {33, 39}, {50, 39}, {58, 53}, {55, 56}, {37, 56}}};
    return piece;
}

const std::array<Piece, 3>& allPieces()
{
    static const std::array<Piece, 3> pieces{topRightPiece(), leftPiece(), bottomRightPiece()};
    return pieces;
}

QPainterPath path(const Piece& piece, double width, double height)
{
    // On a canvas of 128 by 64, sx is 2 and sy is 1, so the point (37, 8) lands at (74, 8).
    const double sx = width / viewBoxSize, sy = height / viewBoxSize;
    QPainterPath p;
    p.setFillRule(Qt::WindingFill);
    p.moveTo(piece[0].x() * sx, piece[0].y() * sy);
    for (size_t i = 1; i < piece.size(); ++i)
        p.lineTo(piece[i].x() * sx, piece[i].y() * sy);
    p.closeSubpath();
    return p;
}

} // namespace VexaBrandMarkGeometry

namespace VexaBrandMark {

std::optional<VexaAppIdentity> shownEmblem(VexaBrandMarkStyle style,
                                           std::optional<VexaAppIdentity> app,
                                           std::optional<VexaAppIdentity> current)
{
    switch (style) {
    case VexaBrandMarkStyle::app:
        return app;
    case VexaBrandMarkStyle::currentApp:
        return current;
    case VexaBrandMarkStyle::corvantSuite:
        break;
    }
    return std::nullopt;
}

void paintSuiteMark(QPainter& painter, double width, double height)
{
    // Both gradients span the whole canvas, not a single piece, so the shading runs on from blade
    // to blade.
    QLinearGradient base(0, 0, width, height);
    base.setColorAt(0.0, Qt::white);
    base.setColorAt(0.55, QColor(0xEE, 0xF1, 0xF6));
    base.setColorAt(1.0, QColor(0xC3, 0xCA, 0xD8));

    QColor clear(Qt::white);
    clear.setAlphaF(0.0f);
    QColor bright(Qt::white);
    bright.setAlphaF(0.55f);
    QLinearGradient sheen(0, height, width, 0);
    sheen.setColorAt(0.0, clear);
    sheen.setColorAt(0.3, clear);
    sheen.setColorAt(0.5, bright);
    sheen.setColorAt(0.7, clear);
    sheen.setColorAt(1.0, clear);

    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& piece : VexaBrandMarkGeometry::allPieces()) {
        const QPainterPath path = VexaBrandMarkGeometry::path(piece, width, height);
        painter.fillPath(path, base);
        // The sheen is translucent and has to come after the opaque base, which would otherwise
        // cover it.
        painter.fillPath(path, sheen);
    }
}

} // namespace VexaBrandMark

VexaSuiteMark::VexaSuiteMark(QQuickItem* parent) : VexaDirectPaintedItem(parent)
{
    setAntialiasing(true);
}

void VexaSuiteMark::paint(QPainter* painter)
{
    VexaBrandMark::paintSuiteMark(*painter, width(), height());
}

QString VexaBrandMarkRules::emblemFor(const QString& style, const QString& app)
{
    const std::optional<VexaBrandMarkStyle> parsed = fromRawValue<VexaBrandMarkStyle>(style);
    if (!parsed)
        return {};
    // The running app is looked up only for the style that uses it.
    const std::optional<VexaAppIdentity> current =
        *parsed == VexaBrandMarkStyle::currentApp ? VexaAppIdentities::current() : std::nullopt;
    // An unknown app parses to no identity, which shownEmblem() passes through for the app style
    // and ignores for the other two.
    const std::optional<VexaAppIdentity> shown =
        VexaBrandMark::shownEmblem(*parsed, fromRawValue<VexaAppIdentity>(app), current);
    return shown ? rawValue(*shown) : QString();
}

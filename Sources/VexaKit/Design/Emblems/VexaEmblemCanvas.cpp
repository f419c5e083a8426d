/*
 * Builds Qt paths from plain coordinates and paints them for the emblem drawings. The fill and
 * stroke helpers end in fillPath or strokePath, which set colour and blend mode through applyPaint
 * between a save and a restore, so an erasing cutout cannot leak into the next shape. Drawing
 * order matters, because a cutout removes only what is already painted.
 */
#include "VexaEmblemCanvas.h"

#include <QPainterPathStroker>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace detail::emblem {

namespace {

// Sets the painter up for one paint: a colour in the normal blend mode, or black at the
// cutout's alpha in the destination-out mode.
QColor applyPaint(QPainter& p, const VexaFlatPaint& paint)
{
    if (paint.isCutout()) {
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        // NaN is tested first because clamp would let it through; it becomes alpha 0, which erases
        // nothing.
        const double a =
            std::isnan(paint.cutoutAlpha()) ? 0.0 : std::clamp(paint.cutoutAlpha(), 0.0, 1.0);
        return QColor::fromRgbF(0, 0, 0, static_cast<float>(a));
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return paint.colorValue();
}

} // namespace

QPainterPath roundedRect(double x, double y, double w, double h, double r)
{
    QPainterPath path;
    const QRectF rect(x, y, w, h);
    // Caps the radius at half the shorter side, so r 10 on a 56 by 4 bar becomes 2; zero or less
    // gives square corners.
    const double radius = std::min(r, std::min(w, h) / 2);
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius, Qt::AbsoluteSize);
    else
        path.addRect(rect);
    return path;
}

QPainterPath polygon(Points points, bool closed)
{
    QPainterPath path;
    if (points.empty())
        return path;
    path.moveTo(points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    if (closed)
        path.closeSubpath();
    return path;
}

QPainterPath arc(double cx, double cy, double r, double start, double end)
{
    double sweep = end - start;
    // An end before the start wraps forward: 150 to 30 degrees gives -120, then a 240 degree
    // sweep.
    if (sweep < 0)
        sweep = std::fmod(sweep, 2 * pi) + 2 * pi;
    sweep = std::min(sweep, 2 * pi);
    QPainterPath path;
    path.moveTo(cx + r * std::cos(start), cy + r * std::sin(start));
    // Qt counts degrees counter-clockwise on screen; emblem angles grow clockwise (y is down).
    path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), -start / degrees, -sweep / degrees);
    return path;
}

void fillPath(QPainter& p, const VexaFlatPaint& paint, QPainterPath path)
{
    p.save();
    const QColor color = applyPaint(p, paint);
    // Overlapping subpaths merge under the winding rule; odd-even filling would leave holes where
    // they cross.
    path.setFillRule(Qt::WindingFill);
    p.fillPath(path, color);
    p.restore();
}

void strokePath(QPainter& p, const VexaFlatPaint& paint, double width, const QPainterPath& path)
{
    p.save();
    const QColor color = applyPaint(p, paint);
    p.strokePath(path, QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.restore();
}

void fillEllipse(QPainter& p, const VexaFlatPaint& paint, double x, double y, double w, double h)
{
    QPainterPath path;
    path.addEllipse(QRectF(x, y, w, h));
    fillPath(p, paint, path);
}

void strokeEllipse(QPainter& p, const VexaFlatPaint& paint, double width, double x, double y,
                   double w, double h)
{
    QPainterPath path;
    path.addEllipse(QRectF(x, y, w, h));
    strokePath(p, paint, width, path);
}

// Clears a margin around a shape on white glass only; call it before filling that shape, or the
// fill is erased too.
void gapPolygon(QPainter& p, const VexaEmblemTone& tone, Points points, double grow)
{
    if (!tone.isWhiteGlass)
        return;
    const QPainterPath shape = polygon(points, true);
    QPainterPathStroker stroker;
    // The stroke straddles the outline, so a grow of 2.5 needs width 5 to reach 2.5 outwards.
    stroker.setWidth(2 * grow);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    fillPath(p, VexaFlatPaint::cutout(1), stroker.createStroke(shape).united(shape));
}

} // namespace detail::emblem

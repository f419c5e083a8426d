#pragma once

#include "VexaEmblemTone.h"
#include "VexaFlatPaint.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <cmath>
#include <initializer_list>
#include <span>

// The shape recipes every emblem drawing uses. Coordinates, sizes, radii and line widths are in
// emblem units (a 100 x 100 box, origin top left, y down). Each call draws one shape between a
// save and a restore of the painter, so no paint, blend mode or pen reaches the next shape.
// Fills use the non-zero winding rule; strokes use round caps and round joins.
namespace detail::emblem {

using Points = std::span<const QPointF>;

// A rectangle with both corner radii min(r, min(w, h) / 2); a plain rectangle when that is not
// above 0.
QPainterPath roundedRect(double x, double y, double w, double h, double r);
// Straight lines through the points; closed for a filled polygon.
QPainterPath polygon(Points points, bool closed);
inline QPainterPath polygon(std::initializer_list<QPointF> points, bool closed)
{
    return polygon(Points(points.begin(), points.size()), closed);
}
// An arc of radius r around (cx, cy) from `start` to `end` (radians) through growing angles,
// which turn clockwise on screen. An end below the start goes round through a full turn.
QPainterPath arc(double cx, double cy, double r, double start, double end);
// The point at angle `a` (radians) on a circle of radius r around (cx, cy).
inline QPointF onCircle(double cx, double cy, double r, double a)
{
    return {cx + r * std::cos(a), cy + r * std::sin(a)};
}

void fillPath(QPainter& p, const VexaFlatPaint& paint, QPainterPath path);
void strokePath(QPainter& p, const VexaFlatPaint& paint, double width, const QPainterPath& path);

inline void fillRoundRect(QPainter& p, const VexaFlatPaint& paint, double x, double y, double w,
                          double h, double r)
{
    fillPath(p, paint, roundedRect(x, y, w, h, r));
}
inline void strokeRoundRect(QPainter& p, const VexaFlatPaint& paint, double width, double x,
                            double y, double w, double h, double r)
{
    strokePath(p, paint, width, roundedRect(x, y, w, h, r));
}
void fillEllipse(QPainter& p, const VexaFlatPaint& paint, double x, double y, double w, double h);
void strokeEllipse(QPainter& p, const VexaFlatPaint& paint, double width, double x, double y,
                   double w, double h);
inline void fillCircle(QPainter& p, const VexaFlatPaint& paint, double cx, double cy, double d)
{
    fillEllipse(p, paint, cx - d / 2, cy - d / 2, d, d);
}
inline void strokeCircle(QPainter& p, const VexaFlatPaint& paint, double width, double cx,
                         double cy, double d)
{
    strokeEllipse(p, paint, width, cx - d / 2, cy - d / 2, d, d);
}
inline void fillPolygon(QPainter& p, const VexaFlatPaint& paint, Points points)
{
    fillPath(p, paint, polygon(points, true));
}
inline void fillPolygon(QPainter& p, const VexaFlatPaint& paint,
                        std::initializer_list<QPointF> points)
{
    fillPath(p, paint, polygon(points, true));
}
inline void strokePolyline(QPainter& p, const VexaFlatPaint& paint, double width, Points points)
{
    strokePath(p, paint, width, polygon(points, false));
}
inline void strokePolyline(QPainter& p, const VexaFlatPaint& paint, double width,
                           std::initializer_list<QPointF> points)
{
    strokePath(p, paint, width, polygon(points, false));
}
inline void strokeLine(QPainter& p, const VexaFlatPaint& paint, double width, double x1, double y1,
                       double x2, double y2)
{
    strokePolyline(p, paint, width, {QPointF(x1, y1), QPointF(x2, y2)});
}
inline void strokeArc(QPainter& p, const VexaFlatPaint& paint, double width, double cx, double cy,
                      double r, double start, double end)
{
    strokePath(p, paint, width, arc(cx, cy, r, start, end));
}

// Gap cutouts, drawn in white glass only, right before the shape they surround: a copy of
// that shape grown by `grow` on each side, erased at alpha 1, so the shape stands apart from
// what it overlaps. Flat mode draws nothing here.
inline void gapRoundRect(QPainter& p, const VexaEmblemTone& tone, double x, double y, double w,
                         double h, double r, double grow, double radiusGrow)
{
    if (tone.isWhiteGlass)
        fillRoundRect(p, VexaFlatPaint::cutout(1), x - grow, y - grow, w + 2 * grow, h + 2 * grow,
                      r + radiusGrow);
}
inline void gapCircle(QPainter& p, const VexaEmblemTone& tone, double cx, double cy, double d,
                      double grow)
{
    if (tone.isWhiteGlass)
        fillCircle(p, VexaFlatPaint::cutout(1), cx, cy, d + 2 * grow);
}

// The same for a closed polygon: the polygon grown by `grow` with rounded corners.
void gapPolygon(QPainter& p, const VexaEmblemTone& tone, Points points, double grow);

// The paint that many drawings give a detail: the ink itself in white glass, the accent colour
// in flat mode.
inline VexaFlatPaint glassPrimaryOrAccent(const VexaEmblemTone& tone)
{
    return tone.isWhiteGlass ? tone.primary() : tone.accent();
}

// The degrees-to-radians factor of spoke tables.
inline constexpr double degrees = 3.14159265358979323846 / 180.0;
inline constexpr double pi = 3.14159265358979323846;

} // namespace detail::emblem

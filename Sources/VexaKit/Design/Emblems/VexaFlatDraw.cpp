/*
 * Paints base shapes in fixed emblem units for emblems to build on. They have to come first,
 * because a cutout erases only what is already painted.
 */
#include "VexaFlatDraw.h"

#include "VexaEmblemCanvas.h"

using namespace detail::emblem;

namespace VexaFlatDraw {

void displayFrame(QPainter& p, const VexaEmblemTone& tone)
{
    const QPainterPath screen = roundedRect(21, 25, 58, 39, 8.5);
    fillPath(p, tone.soft(), screen);
    strokePath(p, tone.primary(), 3, screen);
    // The radius is half the height, so the ends are fully round. The outline reaches 1.5 units
    // past the screen to y 65.5, leaving 4.5 units above this bar.
    fillRoundRect(p, tone.primaryAlpha(0.82), 38, 70, 24, 4.6, 2.3);
}

void foldedSheet(QPainter& p, const VexaEmblemTone& tone)
{
    QPainterPath sheet;
    sheet.moveTo(33, 22);
    sheet.lineTo(56, 22);
    sheet.lineTo(73, 39);
    sheet.lineTo(73, 72);
    sheet.cubicTo(73, 75.3, 70.3, 78, 67, 78);
    sheet.lineTo(33, 78);
    sheet.cubicTo(29.7, 78, 27, 75.3, 27, 72);
    sheet.lineTo(27, 28);
    sheet.cubicTo(27, 24.7, 29.7, 22, 33, 22);
    sheet.closeSubpath();
    fillPath(p, tone.primary(), sheet);

    // Lies wholly inside the sheet, below its diagonal edge, so it must be painted after it.
    QPainterPath fold;
    fold.moveTo(56, 22);
    fold.lineTo(56, 34);
    fold.cubicTo(56, 36.8, 58.2, 39, 61, 39);
    fold.lineTo(73, 39);
    fold.closeSubpath();
    // A fixed 0.55 in white glass: the notch keeps 45 % of the sheet.
    fillPath(p, tone.isWhiteGlass ? VexaFlatPaint::cutout(0.55) : tone.accent(), fold);
}

void splitShield(QPainter& p, const VexaEmblemTone& tone)
{
    QPainterPath left;
    left.moveTo(48.7, 23);
    left.lineTo(27, 31.4);
    left.cubicTo(27, 49.4, 33.8, 65.4, 48.7, 76);
    left.closeSubpath();
    fillPath(p, tone.primary(), left);

    // Mirrors the left half about x = 50 (48.7 and 51.3, 27 and 73), so a change to one half needs
    // its counterpart here.
    QPainterPath right;
    right.moveTo(51.3, 23);
    right.lineTo(73, 31.4);
    right.cubicTo(73, 49.4, 66.2, 65.4, 51.3, 76);
    right.closeSubpath();
    fillPath(p, tone.mid(), right);
}

} // namespace VexaFlatDraw

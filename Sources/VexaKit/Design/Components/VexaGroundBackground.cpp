/*
 * Paints a full-area backdrop in two layers: a diagonal three-colour gradient chosen by the
 * palette's name, then a faint white glow from the leading corner. Mirroring swaps left and right
 * for both layers, and either setter schedules a repaint.
 */
#include "VexaGroundBackground.h"

#include "Design/Theme/VexaProductPalette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

VexaGroundBackground::VexaGroundBackground(QQuickItem* parent) : VexaDirectPaintedItem(parent)
{
    // Holds only while the gradient's stops are opaque, since the renderer may then skip what lies
    // behind.
    setOpaquePainting(true);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void VexaGroundBackground::setProductPalette(const QString& palette)
{
    if (palette == palette_)
        return;
    palette_ = palette;
    Q_EMIT paletteChanged();
    update();
}

void VexaGroundBackground::setMirrored(bool mirrored)
{
    if (mirrored == mirrored_)
        return;
    mirrored_ = mirrored;
    Q_EMIT paletteChanged();
    update();
}

void VexaGroundBackground::paint(QPainter* painter)
{
    const QRectF area(0, 0, width(), height());
    // An unknown palette name falls back to deepAmber.
    const VexaProductPalette palette =
        fromRawValue<VexaProductPalette>(palette_).value_or(VexaProductPalette::deepAmber);
    const VexaGroundStops stops = VexaProductPalettes::groundStops(palette);
    const QPointF leading = mirrored_ ? area.topRight() : area.topLeft();

    // From corner to corner of the area itself (the gradient stretches with the area).
    QLinearGradient ground(mirrored_ ? QPointF(1, 0) : QPointF(0, 0),
                           mirrored_ ? QPointF(0, 1) : QPointF(1, 1));
    // Reads the points as fractions of the filled rectangle; otherwise the gradient would span a
    // single point.
    ground.setCoordinateMode(QGradient::ObjectMode);
    ground.setColorAt(0.0, stops.topLeft);
    ground.setColorAt(0.5, stops.middle);
    ground.setColorAt(1.0, stops.bottomRight);
    painter->fillRect(area, ground);

    QColor glow(Qt::white);
    glow.setAlphaF(0.09f);
    QColor clear(Qt::white);
    clear.setAlphaF(0.0f);
    // Full glow inside the start circle, fading to nothing at the end circle.
    QRadialGradient halo(leading, glowEndRadius, leading, glowStartRadius);
    // Beyond the end circle the clear stop continues, leaving the ground unchanged there.
    halo.setColorAt(0.0, glow);
    halo.setColorAt(1.0, clear);
    painter->fillRect(area, halo);
}

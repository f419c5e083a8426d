#pragma once

#include "VexaDirectPaint.h"

#include <QtQml/qqmlregistration.h>

// The full-window background of a palette: a linear gradient through the palette's ground stops
// from the top-leading to the bottom-trailing corner, under a radial glow of white (0.09) on the
// top-leading corner that fades out between radii 20 and 520 points. It takes no input.
class VexaGroundBackground : public VexaDirectPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(GroundPainter)
    // A palette's raw value; empty or unknown paints the theme's palette, deepAmber.
    Q_PROPERTY(
        QString productPalette READ productPalette WRITE setProductPalette NOTIFY paletteChanged)
    // True in a right-to-left layout: the leading corner is then the top right.
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY paletteChanged)

public:
    explicit VexaGroundBackground(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QString productPalette() const { return palette_; }
    void setProductPalette(const QString& palette);
    bool mirrored() const { return mirrored_; }
    void setMirrored(bool mirrored);

    static constexpr double glowStartRadius = 20;
    static constexpr double glowEndRadius = 520;

Q_SIGNALS:
    void paletteChanged();

private:
    QString palette_;
    bool mirrored_ = false;
};

#pragma once

#include "VexaDirectPaint.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

// The rounded shapes of the design system. Corners are continuous (the curve eases into the
// straight edge instead of meeting it at a circular arc's end); borders lie inside the shape.
namespace VexaShapes {

// How far along each edge a continuous corner of radius r runs: 1.52866 r.
inline constexpr double continuousCornerExtent = 1.52866483;

// A rounded rectangle with continuous corners of `radius`. Where the rectangle is too small for
// the continuous curve (a capsule, say), the corners become circular arcs of the radius limited
// to half the shorter side.
QPainterPath roundedRect(const QRectF& rect, double radius);
// A capsule: corners of half the shorter side.
QPainterPath capsule(const QRectF& rect);

// The blurred silhouette of `shape` in `color`, as a shadow of blur `radius` points: an image
// of shape's bounds grown by shadowExtent(radius) on every side, at `scale` pixels per point.
QImage shadowImage(const QPainterPath& shape, const QColor& color, double radius, double scale);
// The margin a shadow of blur `radius` needs around its shape.
double shadowExtent(double radius);

} // namespace VexaShapes

// A filled rounded rectangle (or capsule) with an optional border drawn inside it, 1 point
// wide, butt caps, miter joins.
class VexaGlassShape : public VexaDirectPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(GlassShape)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY shapeChanged)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor NOTIFY shapeChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(bool capsule READ capsule WRITE setCapsule NOTIFY shapeChanged)
    Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY shapeChanged)

public:
    explicit VexaGlassShape(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QColor fillColor() const { return fill_; }
    void setFillColor(const QColor& color);
    QColor strokeColor() const { return stroke_; }
    void setStrokeColor(const QColor& color);
    double radius() const { return radius_; }
    void setRadius(double radius);
    bool capsule() const { return capsule_; }
    void setCapsule(bool capsule);
    double strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(double width);

    // The outline of the shape for a given size (what paint() fills).
    QPainterPath outline(const QSizeF& size) const;

Q_SIGNALS:
    void shapeChanged();

private:
    QColor fill_ = Qt::transparent;
    QColor stroke_ = Qt::transparent;
    double radius_ = 0;
    bool capsule_ = false;
    double strokeWidth_ = 1;
};

// The painted shadow of a rounded rectangle or capsule. The item covers the shape grown by
// `extent` on every side: place it at the shape's position minus `extent` (plus any offset).
class VexaShapeShadow : public VexaDirectPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ShapeShadow)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shadowChanged)
    Q_PROPERTY(double blur READ blur WRITE setBlur NOTIFY shadowChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY shadowChanged)
    Q_PROPERTY(bool capsule READ capsule WRITE setCapsule NOTIFY shadowChanged)
    Q_PROPERTY(double extent READ extent NOTIFY shadowChanged)

public:
    explicit VexaShapeShadow(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    double blur() const { return blur_; }
    void setBlur(double blur);
    double radius() const { return radius_; }
    void setRadius(double radius);
    bool capsule() const { return capsule_; }
    void setCapsule(bool capsule);
    double extent() const;

    // The blurred silhouette paint() draws at the item's top left: made when first asked for,
    // and again only once the shadow, its size or the screen's scale has changed.
    QImage silhouette() const;

Q_SIGNALS:
    void shadowChanged();

private:
    QColor color_ = Qt::transparent;
    double blur_ = 0;
    double radius_ = 0;
    bool capsule_ = false;
    // The silhouette last made, with what it was made for.
    struct Made {
        QSizeF size;
        QColor color;
        double blur = 0;
        double radius = 0;
        bool capsule = false;
        double scale = 0;
        bool operator==(const Made&) const = default;
    };
    mutable Made made_;
    mutable QImage silhouette_;
};

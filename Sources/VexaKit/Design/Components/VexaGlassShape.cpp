/*
 * Builds rounded outlines as painter paths and draws them, either filled with a border or as a
 * blurred shadow. The path functions keep no state; a shadow goes from path to alpha mask, through
 * blurAlpha(), to a tinted image. In both items a setter stores its value and emits the item's one
 * change signal, which the constructor ties to update(). The shadow item also keeps its last image
 * with the inputs it was made from, so a plain repaint does not blur again.
 */
#include "VexaGlassShape.h"

#include <QPainter>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One corner of a continuous rounded rectangle as three cubic curves, for the top-right corner
// of a rectangle whose corner is at the origin, x growing left and y growing down (the other
// corners mirror it). Each row: control 1, control 2, end, in multiples of the radius.
struct CornerCurve {
    QPointF c1, c2, end;
};
// The last end point, 1.52866483, equals continuousCornerExtent: roundedRect() stops its straight
// edges at that distance, so the two must change together. The third row is the first one reversed
// with x and y swapped, which makes the corner symmetric.
constexpr CornerCurve cornerCurves[3] = {
    {{1.08849323, 0.0}, {0.86840689, 0.0}, {0.66993427, 0.06549600}},
    {{0.37282082, 0.16505547}, {0.16505547, 0.37282082}, {0.06549600, 0.66993427}},
    {{0.0, 0.86840689}, {0.0, 1.08849323}, {0.0, 1.52866483}},
};

// Adds one continuous corner. `corner` is the rectangle's corner point; `along` and `across`
// are the unit directions from it along the edge the path arrives on and the edge it leaves on.
void addCorner(QPainterPath& path, QPointF corner, QPointF along, QPointF across, double r)
{
    // The path must already stand at the corner's start, continuousCornerExtent * r back along the
    // arriving edge. For a top-right corner at (100, 0) with r 10, the first curve ends near
    // (93.3, 0.65).
    for (const CornerCurve& c : cornerCurves) {
        auto at = [&](QPointF p) { return corner + along * (p.x() * r) + across * (p.y() * r); };
        path.cubicTo(at(c.c1), at(c.c2), at(c.end));
    }
}

// A separable box blur, run three times, approximates a Gaussian of deviation `sigma` pixels.
void blurAlpha(std::vector<float>& alpha, int w, int h, double sigma)
{
    if (sigma <= 0)
        return;
    // Box widths for three passes (the usual approximation of a Gaussian).
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    // Box widths are odd so that each box has a centre pixel. For sigma 2, ideal is about 4.12,
    // lower becomes 3 and upper 5; m comes to 2, so two passes use 3 and one uses 5.
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m = std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) /
                                (-4.0 * lower - 4.0));
    std::vector<float> tmp(alpha.size());
    for (int pass = 0; pass < 3; ++pass) {
        const int box = pass < m ? lower : upper;
        const int r = (box - 1) / 2;
        if (r <= 0)
            continue;
        // Horizontal then vertical, with zeros outside.
        for (int y = 0; y < h; ++y) {
            // A running sum makes the cost per pixel independent of the box width. With r 2 at x 5
            // the window is 3 to 7; the next step adds 8 and drops 3.
            double sum = 0;
            for (int x = -r; x <= r; ++x)
                sum += (x >= 0 && x < w) ? alpha[size_t(y) * w + x] : 0.0f;
            for (int x = 0; x < w; ++x) {
                tmp[size_t(y) * w + x] = float(sum / box);
                const int add = x + r + 1, drop = x - r;
                if (add < w)
                    sum += alpha[size_t(y) * w + add];
                if (drop >= 0)
                    sum -= alpha[size_t(y) * w + drop];
            }
        }
        for (int x = 0; x < w; ++x) {
            // Reads tmp and writes alpha, so the window can still drop values whose pixels are
            // already written, and the next pass starts from the finished result.
            double sum = 0;
            for (int y = -r; y <= r; ++y)
                sum += (y >= 0 && y < h) ? tmp[size_t(y) * w + x] : 0.0f;
            for (int y = 0; y < h; ++y) {
                alpha[size_t(y) * w + x] = float(sum / box);
                const int add = y + r + 1, drop = y - r;
                if (add < h)
                    sum += tmp[size_t(add) * w + x];
                if (drop >= 0)
                    sum -= tmp[size_t(drop) * w + x];
            }
        }
    }
}

// An item that is in no window yet counts as one pixel per point.
double itemScale(const QQuickItem* item)
{
    return item->window() ? item->window()->effectiveDevicePixelRatio() : 1.0;
}

} // namespace

namespace VexaShapes {

QPainterPath roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    const QRectF r = rect.normalized();
    if (r.isEmpty())
        return path;
    const double shorter = std::min(r.width(), r.height());
    radius = std::max(0.0, radius);
    if (radius == 0) {
        path.addRect(r);
        return path;
    }
    // On a 100 by 40 rectangle, radius 10 needs 15.3 of the 20 available and stays continuous;
    // radius 14 needs 21.4 and gets circular arcs of 14; radius 30 gets arcs of 20.
    if (radius * continuousCornerExtent > shorter / 2.0) {
        const double limited = std::min(radius, shorter / 2.0);
        path.addRoundedRect(r, limited, limited);
        return path;
    }
    // Runs clockwise from the top edge. Each line ends where the next addCorner() expects to
    // begin.
    const double e = radius * continuousCornerExtent;
    path.moveTo(r.left() + e, r.top());
    path.lineTo(r.right() - e, r.top());
    addCorner(path, r.topRight(), {-1, 0}, {0, 1}, radius);
    path.lineTo(r.right(), r.bottom() - e);
    addCorner(path, r.bottomRight(), {0, -1}, {-1, 0}, radius);
    path.lineTo(r.left() + e, r.bottom());
    addCorner(path, r.bottomLeft(), {1, 0}, {0, -1}, radius);
    path.lineTo(r.left(), r.top() + e);
    addCorner(path, r.topLeft(), {0, 1}, {1, 0}, radius);
    path.closeSubpath();
    return path;
}

// Half the shorter side times the corner extent is more than that half, so roundedRect() takes its
// circular branch here.
QPainterPath capsule(const QRectF& rect)
{
    const QRectF r = rect.normalized();
    return roundedRect(r, std::min(r.width(), r.height()) / 2.0);
}

// A blur of 10 gives a margin of 15, and a blur of 7 gives 11. A negative blur counts as none.
double shadowExtent(double radius)
{
    // The blur radius is taken as twice the Gaussian's deviation; three deviations hold it all.
    return std::ceil(std::max(0.0, radius) * 1.5);
}

QImage shadowImage(const QPainterPath& shape, const QColor& color, double radius, double scale)
{
    const double extent = shadowExtent(radius);
    const QRectF bounds = shape.boundingRect().adjusted(-extent, -extent, extent, extent);
    const int w = std::max(1, int(std::ceil(bounds.width() * scale)));
    const int h = std::max(1, int(std::ceil(bounds.height() * scale)));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The inner scope ends the painter before the mask's pixels are read. Points are first
        // moved to the grown bounds' origin, then scaled to pixels.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.translate(-bounds.topLeft());
        p.fillPath(shape, Qt::black);
    }
    std::vector<float> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = line[x] / 255.0f;
    }
    // Half the blur is the deviation in points, and the scale turns it into pixels: blur 10 at
    // scale 2 gives 10.
    blurAlpha(alpha, w, h, radius / 2.0 * scale);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const double a = color.alphaF();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The running sums can drift slightly outside 0 to 1, hence the clamp. Half cover in a
            // colour of alpha 0.5 gives an alpha of 64.
            const double cover = std::clamp(double(alpha[size_t(y) * w + x]), 0.0, 1.0) * a;
            line[x] = qPremultiply(
                qRgba(color.red(), color.green(), color.blue(), int(std::lround(cover * 255))));
        }
    }
    // Makes the image draw at its size in points: 200 pixels at scale 2 take up 100.
    out.setDevicePixelRatio(scale);
    return out;
}

} // namespace VexaShapes

// --- VexaGlassShape --------------------------------------------------------------------------

VexaGlassShape::VexaGlassShape(QQuickItem* parent) : VexaDirectPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &VexaGlassShape::shapeChanged, this, [this] { update(); });
}

QPainterPath VexaGlassShape::outline(const QSizeF& size) const
{
    const QRectF rect(QPointF(0, 0), size);
    return capsule_ ? VexaShapes::capsule(rect) : VexaShapes::roundedRect(rect, radius_);
}

void VexaGlassShape::paint(QPainter* painter)
{
    const QSizeF size(width(), height());
    if (size.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(outline(size), fill_);
    if (stroke_.alpha() == 0 || strokeWidth_ <= 0)
        return;
    // The border lies inside: the same shape inset by half the line width.
    const double half = strokeWidth_ / 2.0;
    const QRectF inner = QRectF(QPointF(0, 0), size).adjusted(half, half, -half, -half);
    // The radius shrinks with the inset so the border's outer edge follows the fill: radius 10
    // with a border of 2 strokes a line of radius 9, inset by 1.
    const QPainterPath line = capsule_
                                  ? VexaShapes::capsule(inner)
                                  : VexaShapes::roundedRect(inner, std::max(0.0, radius_ - half));
    QPen pen(stroke_, strokeWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->strokePath(line, pen);
}

void VexaGlassShape::setFillColor(const QColor& color)
{
    if (color == fill_)
        return;
    fill_ = color;
    Q_EMIT shapeChanged();
}

void VexaGlassShape::setStrokeColor(const QColor& color)
{
    if (color == stroke_)
        return;
    stroke_ = color;
    Q_EMIT shapeChanged();
}

void VexaGlassShape::setRadius(double radius)
{
    if (radius == radius_)
        return;
    radius_ = radius;
    Q_EMIT shapeChanged();
}

void VexaGlassShape::setCapsule(bool capsule)
{
    if (capsule == capsule_)
        return;
    capsule_ = capsule;
    Q_EMIT shapeChanged();
}

void VexaGlassShape::setStrokeWidth(double width)
{
    if (width == strokeWidth_)
        return;
    strokeWidth_ = width;
    Q_EMIT shapeChanged();
}

// --- VexaShapeShadow -------------------------------------------------------------------------

VexaShapeShadow::VexaShapeShadow(QQuickItem* parent) : VexaDirectPaintedItem(parent)
{
    connect(this, &VexaShapeShadow::shadowChanged, this, [this] { update(); });
}

double VexaShapeShadow::extent() const
{
    return VexaShapes::shadowExtent(blur_);
}

QImage VexaShapeShadow::silhouette() const
{
    const double e = extent();
    const QRectF shape(e, e, width() - 2 * e, height() - 2 * e);
    if (shape.isEmpty() || color_.alpha() == 0)
        return {};
    // The values must stand in the order of Made's fields. Any input that affects the image
    // belongs here, or a change to it would leave the old silhouette in use.
    const Made wanted{size(), color_, blur_, radius_, capsule_, itemScale(this)};
    if (silhouette_.isNull() || !(wanted == made_)) {
        const QPainterPath path =
            capsule_ ? VexaShapes::capsule(shape) : VexaShapes::roundedRect(shape, radius_);
        silhouette_ = VexaShapes::shadowImage(path, color_, blur_, wanted.scale);
        made_ = wanted;
    }
    return silhouette_;
}

void VexaShapeShadow::paint(QPainter* painter)
{
    // The shape starts at (extent, extent) and shadowImage() grows it by the same extent, so the
    // image's corner falls on the item's origin.
    const QImage image = silhouette();
    if (!image.isNull())
        painter->drawImage(QPointF(0, 0), image);
}

void VexaShapeShadow::setColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    Q_EMIT shadowChanged();
}

void VexaShapeShadow::setBlur(double blur)
{
    if (blur == blur_)
        return;
    blur_ = blur;
    // Also tells bindings on extent to read the new margin; the image itself is remade at the next
    // silhouette() call.
    Q_EMIT shadowChanged();
}

void VexaShapeShadow::setRadius(double radius)
{
    if (radius == radius_)
        return;
    radius_ = radius;
    Q_EMIT shadowChanged();
}

void VexaShapeShadow::setCapsule(bool capsule)
{
    if (capsule == capsule_)
        return;
    capsule_ = capsule;
    Q_EMIT shadowChanged();
}

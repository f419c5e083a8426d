/*
 * Wraps child items into rows with two passes over the same list of sizes. The setters, child
 * changes and resizes only call polish(), so changes made together end in one updatePolish()
 * before the next frame. That pass measures the children for the implicit width and height, then
 * places them and sets their geometry. measure() and place() keep no state and know nothing of
 * mirroring, which updatePolish() applies to the finished positions.
 */
#include "VexaFlowLayout.h"

#include <algorithm>
#include <cmath>

namespace VexaFlow {

QSizeF measure(const QList<QSizeF>& sizes, std::optional<double> proposedWidth, double spacing,
               double lineSpacing)
{
    const bool finite = proposedWidth && std::isfinite(*proposedWidth);
    const double limit = finite ? *proposedWidth : std::numeric_limits<double>::infinity();
    double x = 0, rowHeight = 0, finishedHeight = 0, widest = 0;
    // x holds the spacing after the last child, but widest is taken before it is added, so no
    // trailing gap counts. Two children of 60 by 20 with spacings of 8 under a limit of 100: the
    // second would end at 128, so it wraps and the height is 8 + 20 + 20 = 48.
    for (const QSizeF& size : sizes) {
        const double w = size.width(), h = size.height();
        if (x > 0 && x + w > limit) {
            finishedHeight += lineSpacing + rowHeight;
            rowHeight = 0;
            x = 0;
        }
        widest = std::max(widest, x + w);
        rowHeight = std::max(rowHeight, h);
        x += w + spacing;
    }
    return QSizeF(finite ? *proposedWidth : widest, finishedHeight + rowHeight);
}

QList<QPointF> place(const QList<QSizeF>& sizes, const QRectF& bounds, double spacing,
                     double lineSpacing)
{
    QList<QPointF> origins;
    origins.reserve(sizes.size());
    double x = bounds.left(), y = bounds.top(), rowHeight = 0;
    for (const QSizeF& size : sizes) {
        const double w = size.width(), h = size.height();
        // In bounds 100 wide, a row ending at 100.4 stays whole, so rounding in the widths does
        // not push its last child down.
        if (x > bounds.left() && x + w > bounds.right() + 0.5) {
            y += lineSpacing + rowHeight;
            x = bounds.left();
            rowHeight = 0;
        }
        origins.append(QPointF(x, y));
        rowHeight = std::max(rowHeight, h);
        x += w + spacing;
    }
    return origins;
}

} // namespace VexaFlow

VexaFlowLayout::VexaFlowLayout(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
}

void VexaFlowLayout::setSpacing(double spacing)
{
    if (spacing == spacing_)
        return;
    spacing_ = spacing;
    Q_EMIT spacingChanged();
    polish();
}

void VexaFlowLayout::setLineSpacing(double lineSpacing)
{
    if (lineSpacing == lineSpacing_)
        return;
    lineSpacing_ = lineSpacing;
    Q_EMIT lineSpacingChanged();
    polish();
}

void VexaFlowLayout::setMirrored(bool mirrored)
{
    if (mirrored == mirrored_)
        return;
    mirrored_ = mirrored;
    Q_EMIT mirroredChanged();
    polish();
}

void VexaFlowLayout::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemChildAddedChange) {
        QQuickItem* child = value.item;
        // Only implicit sizes and visibility are watched: the setSize() in updatePolish() would
        // otherwise schedule a further pass by itself.
        connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // A child moved to another parent must no longer polish this layout.
        disconnect(value.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, value);
}

void VexaFlowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        polish();
}

void VexaFlowLayout::componentComplete()
{
    QQuickItem::componentComplete();
    polish();
    // Give the layout its implicit size at once, before the first frame.
    updatePolish();
}

QList<QQuickItem*> VexaFlowLayout::laidOutChildren() const
{
    QList<QQuickItem*> children;
    for (QQuickItem* child : childItems())
        if (child->isVisible())
            children.append(child);
    return children;
}

QSizeF VexaFlowLayout::idealSize(const QQuickItem* child)
{
    const double w = child->implicitWidth() > 0 ? child->implicitWidth() : child->width();
    const double h = child->implicitHeight() > 0 ? child->implicitHeight() : child->height();
    return QSizeF(w, h);
}

void VexaFlowLayout::updatePolish()
{
    const QList<QQuickItem*> children = laidOutChildren();
    QList<QSizeF> sizes;
    sizes.reserve(children.size());
    for (const QQuickItem* child : children)
        sizes.append(idealSize(child));

    // Taken from the uncut sizes, so the implicit width does not depend on the current width. It
    // is set before width() is read because, without an explicit width, width() follows it. An
    // explicit width of 0 still counts as a proposal.
    setImplicitWidth(VexaFlow::measure(sizes, std::nullopt, spacing_, lineSpacing_).width());
    const std::optional<double> proposed =
        widthValid() || width() > 0 ? std::optional<double>(width()) : std::nullopt;
    // A child wider than the layout gets the layout's width (a label in it ends in an ellipsis)
    // rather than running past its edge.
    if (proposed)
        for (QSizeF& size : sizes)
            size.setWidth(std::min(size.width(), *proposed));
    setImplicitHeight(VexaFlow::measure(sizes, proposed, spacing_, lineSpacing_).height());

    const QRectF bounds(0, 0, width(), height());
    const QList<QPointF> origins = VexaFlow::place(sizes, bounds, spacing_, lineSpacing_);
    for (qsizetype i = 0; i < children.size(); ++i) {
        // Children, sizes and origins share one order, so one index serves all three. Mirrored in
        // a width of 200, a child 50 wide at x 0 moves to 150.
        QPointF origin = origins[i];
        if (mirrored_)
            origin.setX(bounds.width() - origin.x() - sizes[i].width());
        children[i]->setPosition(origin);
        children[i]->setSize(sizes[i]);
    }
}

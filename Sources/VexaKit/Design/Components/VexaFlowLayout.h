#pragma once

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>
#include <optional>

// Children placed left to right (right to left when mirrored), wrapping onto new rows. The two
// passes below are the whole rule; the item only feeds them its children's ideal sizes.
namespace VexaFlow {

// The size the layout needs for children of ideal `sizes` under a proposed width (none, or an
// infinite one, means "as wide as the children want"). A row wraps when its next child would
// make it wider than the proposal by any amount. The width is the proposal when finite, else
// the widest row; the height is the rows' heights plus lineSpacing between rows.
QSizeF measure(const QList<QSizeF>& sizes, std::optional<double> proposedWidth, double spacing,
               double lineSpacing);

// The top-left corner of each child in `bounds`. A row wraps only when the next child would
// overshoot the bounds by more than half a point; the first child of a row never wraps, and a
// child wider than the bounds overflows on a row of its own.
QList<QPointF> place(const QList<QSizeF>& sizes, const QRectF& bounds, double spacing,
                     double lineSpacing);

} // namespace VexaFlow

// The QML item: "FlowLayout" in VexaKit.Design (FlowLayout.qml sets `mirrored` from the layout
// direction). Each visible child gets its ideal size (its implicit size, or its size when it
// has none), no wider than the layout, and the place the second pass gives it. Nothing is
// cached between passes.
class VexaFlowLayout : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(FlowLayoutBase)
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(double lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged)

public:
    explicit VexaFlowLayout(QQuickItem* parent = nullptr);

    double spacing() const { return spacing_; }
    void setSpacing(double spacing);
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double lineSpacing);
    bool mirrored() const { return mirrored_; }
    void setMirrored(bool mirrored);

Q_SIGNALS:
    void spacingChanged();
    void lineSpacingChanged();
    void mirroredChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void componentComplete() override;
    void updatePolish() override;

private:
    QList<QQuickItem*> laidOutChildren() const;
    static QSizeF idealSize(const QQuickItem* child);

    double spacing_ = 8;
    double lineSpacing_ = 8;
    bool mirrored_ = false;
};

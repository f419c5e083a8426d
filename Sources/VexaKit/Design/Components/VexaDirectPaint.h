#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// A painted item of the kit. Under the software scene graph, when the scene is synchronised on
// the item's own thread (the renderer then draws there too, right after), the item paints
// straight into the window's frame wherever the renderer repaints its area: no pixmap of its
// own, nothing copied per frame. Otherwise (another graphics API, or a render thread) it keeps
// QQuickPaintedItem's own node.
class VexaDirectPaintedItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QQuickPaintedItem::QQuickPaintedItem;

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
};

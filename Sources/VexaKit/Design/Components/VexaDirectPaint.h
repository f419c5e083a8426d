#pragma once

class QQuickItem;
class QQuickPaintedItem;
class QSGNode;

namespace detail {

// The scene graph node of one of the kit's painted items. Under the software scene graph, when
// the scene is synchronised on the item's own thread (the renderer then draws there too, right
// after), the item paints straight into the window's frame wherever the renderer repaints its
// area: no pixmap of its own, nothing copied per frame. Otherwise (another graphics API, or a
// render thread) the item keeps QQuickPaintedItem's own node.
// A painted item's updatePaintNode() calls updateDirectPaintNode() where paintsIntoFrame() holds
// and QQuickPaintedItem::updatePaintNode() elsewhere.
bool paintsIntoFrame(const QQuickItem& item);
QSGNode* updateDirectPaintNode(QQuickPaintedItem& item, QSGNode* oldNode);

} // namespace detail

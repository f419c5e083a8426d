#pragma once

class QQuickItem;
class QQuickPaintedItem;
class QSGNode;

namespace detail {

// The scene graph node of one of the kit's painted items. Under the software scene graph the
// item's paint() is recorded (in the sync step, the GUI thread blocked) and played back straight
// into the window's frame when the renderer repaints the item's area: no pixmap of its own, nothing
// copied per frame. Under any other graphics API the item keeps QQuickPaintedItem's own node.
// A painted item's updatePaintNode() calls updateDirectPaintNode() where paintsIntoFrame() holds
// and QQuickPaintedItem::updatePaintNode() elsewhere.
bool paintsIntoFrame(const QQuickItem& item);
QSGNode* updateDirectPaintNode(QQuickPaintedItem& item, QSGNode* oldNode);

} // namespace detail

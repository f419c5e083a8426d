#pragma once

#include <QPointF>
#include <QRectF>

class QQuickItem;
class QWidget;
class QWindow;

// Small rules shared by the kit's window pieces. Every rectangle and point here is in Qt's
// screen or window coordinates: origin at the top left, y growing downward.

// Half-open containment: the left and top edges belong to the rectangle, the right and bottom
// edges do not, so of two screens side by side exactly one contains a point on their border.
bool vexaRectContainsPoint(const QRectF& rect, QPointF point);

// True when a pointer that moved by `offset` since its press has left a dead zone of
// `threshold` points (Euclidean length at or above the threshold).
bool vexaDragPassesDeadZone(QPointF offset, double threshold);

// The pointer's position on the screen, in Qt's screen coordinates.
QPointF vexaScreenPointerLocation();

// The top-level window that shows `item` on screen: for an item inside a QQuickWidget the
// widget's window, not the off-screen window it renders into. None when the item is in no
// window.
QWindow* vexaHostWindow(const QQuickItem* item);

// The content view of a top-level widget: a QMainWindow's central widget (none while it has
// none), else the window itself.
QWidget* vexaWindowContentView(QWidget* window);

// Zooms a window as its zoom button does: maximised windows go back to their normal size,
// others are maximised.
void vexaToggleZoom(QWidget& window);
void vexaToggleZoom(QWindow& window);

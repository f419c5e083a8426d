/*
 * Answers small geometry and window questions for the window code; each function stands alone and
 * keeps no state.
 */
#include "VexaWindowSupport.h"

#include <QCursor>
#include <QMainWindow>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QWindow>
#include <cmath>

bool vexaRectContainsPoint(const QRectF& rect, QPointF point)
{
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() &&
           point.y() < rect.bottom();
}

bool vexaDragPassesDeadZone(QPointF offset, double threshold)
{
    return std::hypot(offset.x(), offset.y()) >= threshold;
}

QPointF vexaScreenPointerLocation()
{
    return QPointF(QCursor::pos());
}

QWindow* vexaHostWindow(const QQuickItem* item)
{
    QQuickWindow* window = item ? item->window() : nullptr;
    if (!window)
        return nullptr;
    // Set only when the item's window renders off screen through a render control; null means that
    // window is itself the one on screen.
    if (QWindow* rendered = QQuickRenderControl::renderWindowFor(window))
        return rendered;
    return window;
}

QWidget* vexaWindowContentView(QWidget* window)
{
    if (!window)
        return nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window))
        return main->centralWidget();
    return window;
}

void vexaToggleZoom(QWidget& window)
{
    if (window.isMaximized())
        window.showNormal();
    else
        window.showMaximized();
}

void vexaToggleZoom(QWindow& window)
{
    // States can be combined, so the flag is tested: a maximised window that is also minimised
    // still goes back to normal.
    if (window.windowStates() & Qt::WindowMaximized)
        window.showNormal();
    else
        window.showMaximized();
}

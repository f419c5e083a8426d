#pragma once

#include <QPointF>
#include <QQuickWindow>
#include <QRectF>
#include <functional>

// A Qt Quick window that moves itself when the user drags anywhere on its content, except on
// items that track drags themselves (text inputs, sliders, scroll bars, interactive flickables
// and items marked with VexaCustomDragTrackingView). A drag starts once the pointer has
// travelled 4 points from the press, so clicks still reach the content; from then on the
// content sees no more moves, and at the release it gets a release far outside every item
// (-10000, -10000) in place of the real one, so the press it saw ends without a click. Every
// move places the panel at its origin at the press plus the pointer's whole offset since then.
// The closed-hand cursor shows while a drag runs.
//
// Escape that no item takes, losing the focus and hiding end a running drag (onDragCancelled);
// the panel stays where the drag left it. The window's flags are the caller's choice (a
// frameless Qt::Tool window is the usual one).
class VexaDraggableFloatingPanel : public QQuickWindow {
    Q_OBJECT
public:
    explicit VexaDraggableFloatingPanel(QWindow* parent = nullptr);
    ~VexaDraggableFloatingPanel() override;

    // Told when an Escape that no item took reaches the panel.
    std::function<void()> onEscapePressed;
    // Told the panel's frame once a drag has started, and after every move of a drag.
    std::function<void(const QRectF&)> onDragBegan;
    std::function<void(const QRectF&)> onDragMoved;
    // Told the panel's frame origin when the button goes up after a drag.
    std::function<void(const QPointF&)> onDragEnded;
    // Told when a started drag ends without a release (Escape, focus lost, hidden).
    std::function<void()> onDragCancelled;
    // Where the pointer is, in screen coordinates; the real pointer unless replaced (tests).
    std::function<QPointF()> screenMouseLocationProvider;

    // The window manager never moves the panel by its background: the panel's own drag is the
    // only one. Setting it has no effect.
    bool isMovableByWindowBackground() const { return false; }
    void setMovableByWindowBackground(bool) {}

    // True when a press on `item` (the deepest item under the pointer) must not drag: it or an
    // item it lies in is a text input or edit, a slider, a scroll bar, an interactive flickable
    // or carries the VexaCustomDragTrackingView mark.
    static bool isInteractiveControlThatTracksDrag(const QQuickItem* item);
    // The deepest visible item under `scenePoint` in `root`'s subtree (topmost first), or none.
    static QQuickItem* itemAt(QQuickItem* root, QPointF scenePoint);

protected:
    bool event(QEvent* event) override;

private:
    void resetDragState(bool notifyCancelled);
    QPointF pointer() const;

    bool trackingPotentialDrag_ = false;
    bool didStartDragging_ = false;
    bool pushedClosedHandCursor_ = false;
    QPointF dragStartScreenPoint_;
    QPoint dragStartWindowOrigin_;
};

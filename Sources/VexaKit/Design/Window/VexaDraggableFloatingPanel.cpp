/*
 * Turns left-button mouse events on a Qt Quick window into moves of the whole window. A press
 * records the pointer and the frame origin unless the item that itemAt() finds tracks drags
 * itself; moves beyond the dead zone then place the window, and the release ends the drag. Until a
 * drag starts, the events also go on to the base class, so the content works normally. The steps
 * share the drag flags and the pushed cursor, which resetDragState() clears together when a drag
 * ends early.
 */
#include "VexaDraggableFloatingPanel.h"

#include "VexaCustomDragTrackingView.h"
#include "VexaWindowSupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <algorithm>

namespace {
constexpr double kDragDeadZone = 4;
// Where the release that replaces the real one lands: far away from every item.
constexpr QPointF kFarAway(-10000, -10000);
} // namespace

VexaDraggableFloatingPanel::VexaDraggableFloatingPanel(QWindow* parent) : QQuickWindow(parent) {}

VexaDraggableFloatingPanel::~VexaDraggableFloatingPanel()
{
    // A panel destroyed during a drag must not leave its cursor behind.
    if (pushedClosedHandCursor_)
        QGuiApplication::restoreOverrideCursor();
}

QPointF VexaDraggableFloatingPanel::pointer() const
{
    return screenMouseLocationProvider ? screenMouseLocationProvider()
                                       : vexaScreenPointerLocation();
}

// The flags are cleared before onDragCancelled runs, so a callback that hides the panel, and so
// comes back here through the Hide event, finds no drag and is not called twice.
void VexaDraggableFloatingPanel::resetDragState(bool notifyCancelled)
{
    const bool wasDragging = didStartDragging_;
    trackingPotentialDrag_ = false;
    didStartDragging_ = false;
    if (pushedClosedHandCursor_) {
        QGuiApplication::restoreOverrideCursor();
        pushedClosedHandCursor_ = false;
    }
    if (notifyCancelled && wasDragging && onDragCancelled)
        onDragCancelled();
}

// Walks up through the parents, so a press on a label inside a slider counts as one on the slider.
// inherits() compares class names through the meta-object, which matches subclasses too and needs
// no private Qt Quick headers. A null item gives false.
bool VexaDraggableFloatingPanel::isInteractiveControlThatTracksDrag(const QQuickItem* item)
{
    for (const QQuickItem* i = item; i; i = i->parentItem()) {
        if (i->inherits("QQuickTextInput") || i->inherits("QQuickTextEdit") ||
            i->inherits("QQuickSlider") || i->inherits("QQuickRangeSlider") ||
            i->inherits("QQuickScrollBar"))
            return true;
        if (i->inherits("QQuickFlickable") && i->property("interactive").toBool())
            return true;
        if (dynamic_cast<const VexaCustomDragTrackingView*>(i) ||
            i->property(VexaCustomDragTrackingView::propertyName).toBool())
            return true;
    }
    return false;
}

QQuickItem* VexaDraggableFloatingPanel::itemAt(QQuickItem* root, QPointF scenePoint)
{
    if (!root || !root->isVisible())
        return nullptr;
    const bool inside = root->contains(root->mapFromScene(scenePoint));
    // A clipping item hides what its children draw outside it, so a miss ends the search here;
    // without clipping, children that stick out are still tested.
    if (root->clip() && !inside)
        return nullptr;
    QList<QQuickItem*> children = root->childItems();
    // The stable sort keeps sibling order among equal z values and the backward walk meets the
    // topmost first: children A, B, C with z 0, 0, 1 are tried as C, B, A.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (QQuickItem* hit = itemAt(*it, scenePoint))
            return hit;
    return inside ? root : nullptr;
}

bool VexaDraggableFloatingPanel::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            break;
        // Clears what is left of a drag whose release never arrived, without calling
        // onDragCancelled.
        resetDragState(false);
        if (const QQuickItem* hit = itemAt(contentItem(), e->scenePosition());
            hit && isInteractiveControlThatTracksDrag(hit))
            break;
        trackingPotentialDrag_ = true;
        dragStartScreenPoint_ = pointer();
        dragStartWindowOrigin_ = framePosition();
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!(e->buttons() & Qt::LeftButton) || !trackingPotentialDrag_)
            break;
        const QPointF offset = pointer() - dragStartScreenPoint_;
        // With the press at (500, 300) and the frame at (100, 100), a pointer at (510, 305) puts
        // the frame at (110, 105). Screen coordinates are needed because the window itself moves
        // under the pointer.
        const QPoint origin = dragStartWindowOrigin_ + offset.toPoint();
        if (didStartDragging_) {
            setFramePosition(origin);
        } else {
            if (!vexaDragPassesDeadZone(offset, kDragDeadZone))
                break; // the content may still use it
            didStartDragging_ = true;
            // Qt stacks override cursors, so one push must be matched by one restore.
            if (!pushedClosedHandCursor_) {
                QGuiApplication::setOverrideCursor(QCursor(Qt::ClosedHandCursor));
                pushedClosedHandCursor_ = true;
            }
            setFramePosition(origin);
            if (onDragBegan)
                onDragBegan(QRectF(frameGeometry()));
        }
        if (onDragMoved)
            onDragMoved(QRectF(frameGeometry()));
        e->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            break;
        if (!didStartDragging_) {
            trackingPotentialDrag_ = false;
            break;
        }
        const QPointF origin(framePosition());
        trackingPotentialDrag_ = false;
        didStartDragging_ = false;
        if (pushedClosedHandCursor_) {
            QGuiApplication::restoreOverrideCursor();
            pushedClosedHandCursor_ = false;
        }
        // Ends the mouse tracking that the content began at the press, away from every item:
        // the item holding the mouse lets go of it (a Qt Quick button would otherwise take a
        // release anywhere as its click), then the release lands far from every item.
        if (QQuickItem* grabber = mouseGrabberItem())
            grabber->ungrabMouse();
        QMouseEvent release(QEvent::MouseButtonRelease, kFarAway, mapToGlobal(kFarAway),
                            Qt::LeftButton, e->buttons(), e->modifiers(), e->pointingDevice());
        release.setTimestamp(e->timestamp());
        // The base class is called directly, so this release does not pass through the override
        // again.
        QQuickWindow::event(&release);
        if (onDragEnded)
            onDragEnded(origin);
        e->accept();
        return true;
    }
    case QEvent::KeyPress: {
        auto* e = static_cast<QKeyEvent*>(event);
        if (e->key() != Qt::Key_Escape)
            break;
        // Items get the Escape first. Returning true afterwards keeps the same event from being
        // delivered a second time at the end of the method.
        QQuickWindow::event(event);
        if (!event->isAccepted()) {
            resetDragState(true);
            if (onEscapePressed)
                onEscapePressed();
            event->accept();
        }
        return true;
    }
    case QEvent::FocusOut:
    case QEvent::Hide:
        // This also drops a press that has not become a drag, so later moves cannot start one
        // before the next press; onDragCancelled is not called in that case.
        resetDragState(true);
        break;
    default:
        break;
    }
    return QQuickWindow::event(event);
}

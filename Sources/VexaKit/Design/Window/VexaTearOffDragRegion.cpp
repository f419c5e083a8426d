/*
 * Turns a left-button drag into tear-off signals by comparing the pointer with the host window's
 * frame, both in screen coordinates. A press records the start, moves past the dead zone update
 * the inside or outside state, and a release or a lost grab ends in cleanup().
 */
#include "VexaTearOffDragRegion.h"

#include "VexaWindowSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

namespace {
constexpr double kTearOffDeadZone = 8;
constexpr double kFrameTolerance = 4;
} // namespace

VexaTearOffDragRegion::VexaTearOffDragRegion(QQuickItem* parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::OpenHandCursor);
}

VexaTearOffDragRegion::~VexaTearOffDragRegion()
{
    // The override cursor belongs to the whole application, so a region destroyed in mid-drag must
    // pop its own entry or the closed hand would stay.
    if (pushedCursor_)
        QGuiApplication::restoreOverrideCursor();
}

QPointF VexaTearOffDragRegion::pointer() const
{
    return screenMouseLocationProvider ? screenMouseLocationProvider()
                                       : vexaScreenPointerLocation();
}

void VexaTearOffDragRegion::mousePressEvent(QMouseEvent* event)
{
    isTracking_ = true;
    isOutsideHost_ = false;
    startScreenPoint_ = pointer();
    Q_EMIT trackingChanged();
    event->accept();
}

void VexaTearOffDragRegion::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const QWindow* host = vexaHostWindow(this);
    if (!isTracking_ || !host)
        return;
    const QRectF frame(host->frameGeometry());
    const QPointF p = pointer();
    if (!vexaDragPassesDeadZone(p - startScreenPoint_, kTearOffDeadZone))
        return;
    if (!pushedCursor_) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::ClosedHandCursor));
        pushedCursor_ = true;
    }
    const QRectF grown =
        frame.adjusted(-kFrameTolerance, -kFrameTolerance, kFrameTolerance, kFrameTolerance);
    // With a frame from x = 100 to 500 the grown one spans 96 to 504, so a pointer at 503 still
    // counts as inside and one at 510 as outside.
    const bool outside = !vexaRectContainsPoint(grown, p);
    if (outside != isOutsideHost_) {
        isOutsideHost_ = outside;
        // Leaving the window would give haptic feedback on a trackpad; there is none here.
        Q_EMIT tearOffStateChanged(outside);
    }
}

void VexaTearOffDragRegion::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!isTracking_)
        return;
    // cleanup() resets the flag, so it is read first; the drop is emitted last, when the drag
    // state is already cleared.
    const bool wasOutside = isOutsideHost_;
    const QPointF p = pointer();
    cleanup();
    if (wasOutside)
        Q_EMIT tearOffDropped(p);
}

void VexaTearOffDragRegion::mouseUngrabEvent()
{
    // A release has already cleared isTracking_, so an ungrab that follows it neither pops the
    // cursor nor signals twice.
    if (isTracking_)
        cleanup();
}

void VexaTearOffDragRegion::cleanup()
{
    isTracking_ = false;
    if (isOutsideHost_) {
        isOutsideHost_ = false;
        Q_EMIT tearOffStateChanged(false);
    }
    if (pushedCursor_) {
        QGuiApplication::restoreOverrideCursor();
        pushedCursor_ = false;
    }
    Q_EMIT trackingChanged();
}

#pragma once

#include "VexaCustomDragTrackingView.h"

#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <functional>

// A grip area that reports when a drag started on it leaves its window and where the pointer
// was released outside it, so that the host can tear that piece of its interface off into a
// window of its own. The pointer counts as outside once it is more than 4 points beyond the
// window's frame; nothing is evaluated until it has travelled 8 points from the press. The
// open hand shows over the region, the closed hand from 8 points of travel to the release.
// A draggable panel never moves when a drag starts here.
//
// A release outside reports tearOffStateChanged(false), then tearOffDropped(screen point); a
// release inside reports nothing unless the last evaluated position was outside. Losing the
// mouse (the window hides or another item takes it) ends the drag as a release would, without
// a drop.
class VexaTearOffDragRegion : public QQuickItem, public VexaCustomDragTrackingView {
    Q_OBJECT
    QML_NAMED_ELEMENT(TearOffDragRegion)
    Q_PROPERTY(bool isTracking READ isTracking NOTIFY trackingChanged)
    Q_PROPERTY(bool isOutsideHost READ isOutsideHost NOTIFY tearOffStateChanged)
public:
    explicit VexaTearOffDragRegion(QQuickItem* parent = nullptr);
    ~VexaTearOffDragRegion() override;

    bool isTracking() const { return isTracking_; }
    bool isOutsideHost() const { return isOutsideHost_; }

    // Where the pointer is, in screen coordinates; the real pointer unless replaced (tests).
    std::function<QPointF()> screenMouseLocationProvider;

Q_SIGNALS:
    void tearOffStateChanged(bool isOutsideHost);
    void tearOffDropped(QPointF screenPoint);
    void trackingChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    QPointF pointer() const;
    void cleanup();

    bool isTracking_ = false;
    bool isOutsideHost_ = false;
    QPointF startScreenPoint_;
    bool pushedCursor_ = false;
};

#pragma once

#include <QMetaType>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// Where a window's buttons (close, minimise, zoom) sit and the room that content must leave
// free for them. Lengths are in points; horizontal positions are measured from the window's
// left edge, vertical ones downward from its top edge.
struct VexaUnifiedTitlebarMetrics {
    Q_GADGET
    QML_VALUE_TYPE(titlebarMetrics)
    Q_PROPERTY(double leadingClearance MEMBER leadingClearance)
    Q_PROPERTY(double trafficLightCenterY MEMBER trafficLightCenterY)
    Q_PROPERTY(double trafficLightBottomY MEMBER trafficLightBottomY)
    Q_PROPERTY(double sidebarTopClearance MEMBER sidebarTopClearance)
    Q_PROPERTY(bool isFullScreen MEMBER isFullScreen)

public:
    static constexpr double standardHeight = 52;
    static constexpr double fallbackLeadingClearance = 93;
    static constexpr double fullscreenLeadingMargin = 16;
    static constexpr double trafficLightGap = 14;
    static constexpr double sidebarTrafficLightVerticalGap = 14;

    // What a view sees outside any window that publishes its measurement: 93, 26, 33, 37, not
    // full screen.
    static VexaUnifiedTitlebarMetrics environmentDefault();

    // The clearances from measured button positions. In full screen the buttons are ignored:
    // leading and sidebar clearance are `fullscreenLeading`, the centre 26, the bottom 0.
    // Otherwise a non-positive (or NaN) input takes its fallback (leading 93, centre 26,
    // bottom 23); the leading clearance is the buttons' right edge plus `gap`, and the sidebar
    // clearance the bottom plus `sidebarVerticalGap`, both rounded up to a whole point.
    static VexaUnifiedTitlebarMetrics calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                double trafficLightBottomY, bool isFullScreen,
                                                double fullscreenLeading, double gap,
                                                double sidebarVerticalGap);

    double leadingClearance = fallbackLeadingClearance;
    double trafficLightCenterY = 26;
    double trafficLightBottomY = 33;
    double sidebarTopClearance = 37;
    bool isFullScreen = false;

    // Ordinary floating-point equality: a NaN field is never equal.
    friend bool operator==(const VexaUnifiedTitlebarMetrics&,
                           const VexaUnifiedTitlebarMetrics&) = default;
};

Q_DECLARE_METATYPE(VexaUnifiedTitlebarMetrics)

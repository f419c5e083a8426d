/*
 * Turns measured button positions into the clearances content must keep. Leading edge, centre and
 * bottom fall back independently, while the sidebar clearance follows from whichever bottom was
 * chosen.
 */
#include "VexaUnifiedTitlebarMetrics.h"

#include <cmath>

namespace {
constexpr double kFallbackCenterY = 26;
constexpr double kFallbackBottomY = 23;
} // namespace

VexaUnifiedTitlebarMetrics VexaUnifiedTitlebarMetrics::environmentDefault()
{
    return VexaUnifiedTitlebarMetrics{fallbackLeadingClearance, 26, 33, 37, false};
}

VexaUnifiedTitlebarMetrics VexaUnifiedTitlebarMetrics::calculate(
    double trafficLightMaxX, double trafficLightCenterY, double trafficLightBottomY,
    bool isFullScreen, double fullscreenLeading, double gap, double sidebarVerticalGap)
{
    // Full screen is decided first, so button positions passed along with it have no effect.
    if (isFullScreen)
        return VexaUnifiedTitlebarMetrics{fullscreenLeading, kFallbackCenterY, 0, fullscreenLeading,
                                          true};
    // "x > 0" is false for NaN, so a NaN input takes the fallback as well.
    const double leading =
        trafficLightMaxX > 0 ? std::ceil(trafficLightMaxX + gap) : fallbackLeadingClearance;
    const double center = trafficLightCenterY > 0 ? trafficLightCenterY : kFallbackCenterY;
    // Without a measured bottom, 23 plus a vertical gap of 14 gives a sidebar clearance of 37, the
    // same as in environmentDefault().
    const double bottom = trafficLightBottomY > 0 ? trafficLightBottomY : kFallbackBottomY;
    return VexaUnifiedTitlebarMetrics{leading, center, bottom,
                                      std::ceil(bottom + sidebarVerticalGap), false};
}

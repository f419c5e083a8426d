/*
 * Pure arithmetic that sizes adaptive grids and progress fills.
 */
#include "Design/SuiteWidgets/VexaSuiteWidgetLayout.h"

#include <algorithm>
#include <cmath>

namespace detail {

int adaptiveColumnCount(double width, double minimumWidth, double spacing)
{
    if (!std::isfinite(width) || width <= 0 || minimumWidth <= 0)
        return 1;
    // n columns need n minimum widths and n - 1 gaps, so one extra gap makes the division exact:
    // width 320, minimum 100 and spacing 10 give 330 / 110 = 3.
    const double fit = std::floor((width + spacing) / (minimumWidth + spacing));
    return int(std::clamp(fit, 1.0, 1000.0));
}

double adaptiveCellWidth(double width, int columns, double spacing)
{
    columns = std::max(columns, 1);
    return std::max(0.0, (width - (columns - 1) * spacing) / columns);
}

double progressFillWidth(double fraction, double trackWidth, double minimumWidth)
{
    // Written as negations so that NaN, which fails every comparison, also ends here.
    if (!(fraction > 0) || !(trackWidth > 0))
        return 0;
    return std::max(minimumWidth, std::min(fraction, 1.0) * trackWidth);
}

} // namespace detail

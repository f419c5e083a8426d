/*
 * Supplies the tints the suite widgets paint with, two forwarded from the glass tokens and the
 * rest fixed here.
 */
#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"

#include "Design/Theme/VexaGlassTokens.h"

namespace VexaSuiteWidgetColors {

QColor violet()
{
    return VexaGlassTokens::accentViolet();
}

QColor cyan()
{
    return VexaGlassTokens::accentCyan();
}

QColor rose()
{
    return QColor::fromRgb(0xFF6B81);
}

QColor mint()
{
    return QColor::fromRgb(0x47E6C1);
}

QColor white()
{
    return QColor(Qt::white);
}

QColor withOpacity(const QColor& color, double opacity)
{
    QColor c = color;
    // Multiplying keeps any translucency the colour already has: alpha 0.5 at opacity 0.22 ends at
    // 0.11.
    c.setAlphaF(float(color.alphaF() * opacity));
    return c;
}

} // namespace VexaSuiteWidgetColors

#include "Design/SuiteWidgets/VexaSuiteWidgetColors.h"

namespace VexaSuiteWidgetColors {

namespace {

QColor hex(QRgb rgb)
{
    return QColor::fromRgb(rgb);
}

QColor whiteAt(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

QColor surface1()
{
    return whiteAt(0.06);
}
QColor surface2()
{
    return whiteAt(0.10);
}
QColor textPrimary()
{
    return whiteAt(0.96);
}
QColor textSecondary()
{
    return whiteAt(0.72);
}
QColor textMuted()
{
    return whiteAt(0.50);
}
QColor success()
{
    return hex(0x3EE6A8);
}
QColor warning()
{
    return hex(0xFFB84D);
}
QColor danger()
{
    return hex(0xFF647C);
}

QColor violet()
{
    return hex(0xA98BFF);
}
QColor cyan()
{
    return hex(0x38E8FF);
}
QColor rose()
{
    return hex(0xFF6B81);
}
QColor mint()
{
    return hex(0x47E6C1);
}

QColor white()
{
    return QColor(Qt::white);
}

QColor withOpacity(const QColor& color, double opacity)
{
    QColor c = color;
    c.setAlphaF(float(color.alphaF() * opacity));
    return c;
}

} // namespace VexaSuiteWidgetColors

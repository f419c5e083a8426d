/*
 * Derives the paints of an emblem from two inks and the white-glass flag. Most are an ink with its
 * alpha replaced; details on top of the ink become cutouts in white glass and ordinary colours in
 * flat mode.
 */
#include "VexaEmblemTone.h"

#include <algorithm>
#include <cmath>

const VexaEmblemTone& VexaEmblemTone::whiteGlass()
{
    static const VexaEmblemTone tone(QColor::fromRgbF(1, 1, 1, 0.98f),
                                     QColor::fromRgbF(1, 1, 1, 0.72f), true);
    return tone;
}

QColor VexaEmblemTone::withAlpha(const QColor& color, double alpha)
{
    if (!color.isValid())
        return color;
    // Colour alphas live in 0...1; painting would hold them there anyway.
    const double held = std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0);
    QColor copy = color;
    copy.setAlphaF(static_cast<float>(held));
    return copy;
}

VexaFlatPaint VexaEmblemTone::mid() const
{
    return primaryAlpha(0.46);
}

VexaFlatPaint VexaEmblemTone::soft() const
{
    return primaryAlpha(isWhiteGlass ? 0.16 : 0.11);
}

VexaFlatPaint VexaEmblemTone::stroke() const
{
    return primaryAlpha(isWhiteGlass ? 0.42 : 0.28);
}

VexaFlatPaint VexaEmblemTone::primaryAlpha(double alpha) const
{
    return VexaFlatPaint::color(withAlpha(primaryColor, alpha));
}

VexaFlatPaint VexaEmblemTone::accentAlpha(double alpha) const
{
    return VexaFlatPaint::color(withAlpha(accentColor, alpha));
}

VexaFlatPaint VexaEmblemTone::onPrimaryAccent() const
{
    // Calls VexaFlatPaint's cutout directly, since this class's own cutout() would strengthen 0.86
    // to 0.989.
    return isWhiteGlass ? VexaFlatPaint::cutout(0.86) : accent();
}

VexaFlatPaint VexaEmblemTone::cutout(double alpha) const
{
    if (!isWhiteGlass)
        return VexaFlatPaint::color(withAlpha(flatCutoutColor(), alpha));
    const double strengthened = alpha * 1.15;
    // Tested separately because std::max(NaN, 0.55) returns its first argument, so the limits
    // below would let NaN through.
    if (std::isnan(strengthened))
        return VexaFlatPaint::cutout(0.55);
    // An alpha of 0.4 becomes 0.46 and is raised to 0.55; 0.6 becomes 0.69; 0.9 becomes 1.035 and
    // is held at 1.
    return VexaFlatPaint::cutout(std::min(std::max(strengthened, 0.55), 1.0));
}

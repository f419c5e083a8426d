/*
 * Defines the shared glass colours, each behind an accessor that hands out a reference to one
 * constant. Surfaces, borders and text are white at different opacities, so the ground beneath
 * shows through them, while the status and accent colours come from vexaColor at its default full
 * opacity.
 */
#include "VexaGlassTokens.h"

#include "VexaProductPalette.h"

namespace {

QColor white(double opacity)
{
    QColor color(Qt::white);
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

namespace VexaGlassTokens {

// Function-local statics: built on first use, safe against concurrent first uses.
#define VEXA_GLASS_TOKEN(name, value)                                                              \
    const QColor& name()                                                                           \
    {                                                                                              \
        static const QColor token = value;                                                         \
        return token;                                                                              \
    }

// The value expression runs inside the accessor on its first call, so no colour depends on the
// order in which files initialise their statics.
VEXA_GLASS_TOKEN(surface1, white(0.06))
VEXA_GLASS_TOKEN(surface2, white(0.10))
VEXA_GLASS_TOKEN(surface3, white(0.16))
VEXA_GLASS_TOKEN(borderSubtle, white(0.14))
VEXA_GLASS_TOKEN(borderStrong, white(0.28))
VEXA_GLASS_TOKEN(textPrimary, white(0.96))
VEXA_GLASS_TOKEN(textSecondary, white(0.72))
VEXA_GLASS_TOKEN(textMuted, white(0.50))
VEXA_GLASS_TOKEN(success, vexaColor(0x3EE6A8))
VEXA_GLASS_TOKEN(warning, vexaColor(0xFFB84D))
VEXA_GLASS_TOKEN(danger, vexaColor(0xFF647C))
VEXA_GLASS_TOKEN(accentViolet, vexaColor(0xA98BFF))
VEXA_GLASS_TOKEN(accentCyan, vexaColor(0x38E8FF))

#undef VEXA_GLASS_TOKEN

} // namespace VexaGlassTokens

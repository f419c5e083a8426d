#pragma once

#include "VexaFlatPaint.h"

#include <QColor>

// The two inks and the mode an emblem is drawn in. In white glass the details are cut out of
// the ink; in flat mode they are painted in a light colour (#EEF1F7).
struct VexaEmblemTone {
    QColor primaryColor;
    QColor accentColor;
    bool isWhiteGlass = false;

    VexaEmblemTone(const QColor& primaryColor, const QColor& accentColor, bool isWhiteGlass)
        : primaryColor(primaryColor), accentColor(accentColor), isWhiteGlass(isWhiteGlass)
    {
    }

    // White at alpha 0.98 with a white accent at alpha 0.72, in white-glass mode.
    static const VexaEmblemTone& whiteGlass();
    static VexaEmblemTone flatLight(const QColor& primary, const QColor& accent)
    {
        return VexaEmblemTone(primary, accent, false);
    }

    // The light colour of flat-mode details.
    static QColor flatCutoutColor() { return QColor(238, 241, 247); }

    VexaFlatPaint primary() const { return VexaFlatPaint::color(primaryColor); }
    VexaFlatPaint accent() const { return VexaFlatPaint::color(accentColor); }
    VexaFlatPaint mid() const;
    VexaFlatPaint soft() const;
    VexaFlatPaint stroke() const;
    VexaFlatPaint primaryAlpha(double alpha) const;
    VexaFlatPaint accentAlpha(double alpha) const;
    // A detail that sits on the primary ink: a cutout at 0.86 in white glass, else the accent.
    VexaFlatPaint onPrimaryAccent() const;
    // In white glass a cutout strengthened by 15 % and held within 0.55...1 (not a number gives
    // 0.55); in flat mode the light detail colour at the given alpha.
    VexaFlatPaint cutout(double alpha) const;

    // A copy of `color` whose alpha is replaced (not multiplied) by `alpha`; an invalid colour
    // is returned unchanged.
    static QColor withAlpha(const QColor& color, double alpha);
};

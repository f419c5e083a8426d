#pragma once

#include <QColor>

// What one emblem shape is painted with: a colour in the normal blend mode, or a cutout that
// erases what lies beneath (destination-out with black at the cutout's alpha), so that the shape
// leaves the fraction 1 - alpha of the emblem's opacity where it lies.
class VexaFlatPaint {
public:
    static VexaFlatPaint color(const QColor& color) { return VexaFlatPaint(false, color, 0); }
    static VexaFlatPaint cutout(double alpha) { return VexaFlatPaint(true, QColor(), alpha); }

    bool isCutout() const { return cutout_; }
    // The colour of a colour paint (invalid for a cutout).
    QColor colorValue() const { return color_; }
    // The alpha of a cutout (0 for a colour).
    double cutoutAlpha() const { return alpha_; }

    bool operator==(const VexaFlatPaint& other) const
    {
        return cutout_ == other.cutout_ && color_ == other.color_ && alpha_ == other.alpha_;
    }

private:
    VexaFlatPaint(bool cutout, const QColor& color, double alpha)
        : cutout_(cutout), color_(color), alpha_(alpha)
    {
    }

    bool cutout_;
    QColor color_;
    double alpha_;
};

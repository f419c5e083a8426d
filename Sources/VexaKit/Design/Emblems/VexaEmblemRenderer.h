#pragma once

#include "VexaAppIdentity.h"
#include "VexaEmblemTone.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <optional>

class QPainter;

// A rendered emblem: a square bitmap, its size in points, and whether it is meant as a template
// (only its shape counts; the view tints it with its foreground colour).
struct VexaEmblemImage {
    QImage bitmap; // ARGB32 premultiplied; its device pixel ratio maps pixels onto `size`
    QSizeF size;   // in points
    bool isTemplate = false;

    bool isNull() const { return bitmap.isNull(); }
};

// Draws app emblems into bitmaps and keeps them in one process-wide cache (at most 256 images,
// keyed by raw value, pixel count and template flag). Safe to call from any thread.
namespace VexaEmblemRenderer {

// The emblem of `app` at `pointSize` points (at least 10) and `scale` pixels per point (held
// within 1...3), at least 16 pixels across, drawn in white glass. A later request with the same
// app, flag and pixel count gets the image made first, with that first request's point size.
// An infinite size, or one whose bitmap cannot be made, gives an empty image.
VexaEmblemImage image(VexaAppIdentity app, double pointSize, double scale, bool asTemplate);

// The emblem drawn at exactly `pixelSize` pixels, PNG-encoded; not cached. None when the size
// is below 1 or the bitmap or its encoding cannot be made.
std::optional<QByteArray> pngData(VexaAppIdentity app, int pixelSize);

// Draws `app`'s emblem into the painter's current coordinate space (emblem units) and tells
// whether a drawing was found.
bool drawFlatEmblem(VexaAppIdentity app, QPainter& p, const VexaEmblemTone& tone);

// The cache key, e.g. "vexadisk_64_glass".
QString cacheKey(VexaAppIdentity app, int pixels, bool asTemplate);
// The pixel count `image` uses for a point size and scale; none when it cannot be represented.
std::optional<int> pixelCount(double pointSize, double scale);

} // namespace VexaEmblemRenderer

namespace detail {
// The emblem of `app` drawn into a fresh transparent n x n bitmap in `tone`: the emblem box's
// centre at the bitmap's centre, 60 emblem units across 88 % of its side. A null image when the
// bitmap cannot be made.
QImage renderEmblemBitmap(VexaAppIdentity app, int pixels, const VexaEmblemTone& tone);
} // namespace detail

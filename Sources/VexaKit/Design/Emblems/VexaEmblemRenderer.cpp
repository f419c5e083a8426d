/*
 * Turns an app identity into a white-glass emblem, either as a cached image or as PNG bytes. Both
 * paths meet in renderEmblemBitmap(), which sets up a painter in emblem units and lets
 * drawFlatEmblem() pick the drawing. image() looks in a shared, mutex-guarded cache first and
 * stores what it had to draw, while pngData() draws afresh on every call.
 */
#include "VexaEmblemRenderer.h"

#include "VexaEmblemArtworkMedia.h"
#include "VexaEmblemArtworkProductivity.h"
#include "VexaEmblemArtworkSystemNet.h"
#include "VexaEmblemCanvas.h"
#include "VexaFlatDraw.h"

#include <QBuffer>
#include <QCache>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <cmath>
#include <limits>

using namespace detail::emblem;

namespace {

// Inserts use QCache's default cost of 1, so this limit counts images, not bytes; beyond it the
// least recently used ones are dropped.
constexpr int cacheLimit = 256;
constexpr int minimumPixels = 16;
// A side the raster painter still handles; anything larger counts as a bitmap that cannot be
// made.
constexpr int largestPixels = 32767;

// Lookups need the mutex as well as inserts, since QCache::object() also updates the order of use.
struct EmblemCache {
    QMutex mutex;
    QCache<QString, VexaEmblemImage> images{cacheLimit};
};

EmblemCache& cache()
{
    static EmblemCache shared;
    return shared;
}

// A screen with a recording dot: the recorder's emblem.
void drawRecorder(QPainter& p, const VexaEmblemTone& tone)
{
    VexaFlatDraw::displayFrame(p, tone);
    // Centred on the screen of displayFrame(), which spans y 25 to 64. The ring's inner edge lies
    // at radius 10 - 1.3 = 8.7 and the dot ends at 5.5, leaving 3.2 units open between them.
    strokeCircle(p, tone.accent(), 2.6, 50, 44.5, 20);
    fillCircle(p, tone.primary(), 50, 44.5, 11);
}

} // namespace

namespace detail {

QImage renderEmblemBitmap(VexaAppIdentity app, int pixels, const VexaEmblemTone& tone)
{
    if (pixels < 1 || pixels > largestPixels)
        return {};
    QImage bitmap(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        return {};
    // A new QImage has uninitialised pixels, and the drawings do not cover the whole square.
    bitmap.fill(Qt::transparent);

    QPainter p(&bitmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The bitmap grows downward like the emblem box, so no flip: centre, scale, recentre.
    const double s = pixels * 0.88 / 60.0;
    // A point goes through these calls from last to first. At 64 pixels s is about 0.939, so x =
    // 21 lands at (21 - 50) * 0.939 + 32, about 4.8. At any size only units from about 15.9 to
    // 84.1 fall on the bitmap.
    p.translate(pixels / 2.0, pixels / 2.0);
    p.scale(s, s);
    p.translate(-50, -50);
    VexaEmblemRenderer::drawFlatEmblem(app, p, tone);
    p.end();
    return bitmap;
}

} // namespace detail

namespace VexaEmblemRenderer {

// The point size is not part of the key: 20 points at scale 2 and 40 points at scale 1 both give
// 40 pixels and share one entry.
QString cacheKey(VexaAppIdentity app, int pixels, bool asTemplate)
{
    return rawValue(app) + QLatin1Char('_') + QString::number(pixels) + QLatin1Char('_') +
           (asTemplate ? QLatin1String("tpl") : QLatin1String("glass"));
}

std::optional<int> pixelCount(double pointSize, double scale)
{
    const double points = std::isnan(pointSize) ? 10.0 : std::max(pointSize, 10.0);
    const double factor = std::isnan(scale) ? 3.0 : std::clamp(scale, 1.0, 3.0);
    const double pixels = std::round(points * factor);
    // Checked before the cast, because converting a double outside int's range is undefined
    // behaviour.
    if (!std::isfinite(pixels) || pixels > std::numeric_limits<int>::max())
        return std::nullopt;
    // 10 points at scale 1 give 10 pixels, raised here to 16.
    return std::max(static_cast<int>(pixels), minimumPixels);
}

VexaEmblemImage image(VexaAppIdentity app, double pointSize, double scale, bool asTemplate)
{
    const std::optional<int> pixels = pixelCount(pointSize, scale);
    if (!pixels)
        return {};
    // Must follow the same rule as pixelCount(), or the pixel ratio set below would not match the
    // bitmap.
    const double points = std::isnan(pointSize) ? 10.0 : std::max(pointSize, 10.0);
    const QString key = cacheKey(app, *pixels, asTemplate);

    EmblemCache& shared = cache();
    {
        // The cache owns the object behind this pointer and another thread's insert may evict it,
        // so the copy is made while the lock is held.
        QMutexLocker lock(&shared.mutex);
        if (const VexaEmblemImage* cached = shared.images.object(key))
            return *cached;
    }

    // Drawn outside the lock: two threads that miss at once both draw, the later store wins,
    // and the two images are alike.
    VexaEmblemImage made;
    made.bitmap = detail::renderEmblemBitmap(app, *pixels, VexaEmblemTone::whiteGlass());
    if (made.bitmap.isNull())
        return {};
    // Uses the real pixel count, not the requested scale: 10 points drawn at 16 pixels get a ratio
    // of 1.6 and still show 10 points wide.
    made.bitmap.setDevicePixelRatio(*pixels / points);
    made.size = QSizeF(points, points);
    made.isTemplate = asTemplate;

    QMutexLocker lock(&shared.mutex);
    // The cache takes ownership of this heap copy and may delete it at any later insert; the
    // caller gets its own value.
    shared.images.insert(key, new VexaEmblemImage(made));
    return made;
}

std::optional<QByteArray> pngData(VexaAppIdentity app, int pixelSize)
{
    // The size is taken as given, without the 16-pixel minimum of image().
    const QImage bitmap = detail::renderEmblemBitmap(app, pixelSize, VexaEmblemTone::whiteGlass());
    if (bitmap.isNull())
        return std::nullopt;
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(bitmap) || data.isEmpty())
        return std::nullopt;
    return data;
}

bool drawFlatEmblem(VexaAppIdentity app, QPainter& p, const VexaEmblemTone& tone)
{
    if (VexaEmblemArtworkProductivity::draw(app, p, tone))
        return true;

    using enum VexaAppIdentity;
    namespace Media = VexaEmblemArtworkMedia;
    switch (app) {
    case vexaMusic:
        Media::drawVexaMusic(p, tone);
        return true;
    case vexaMixer:
        Media::drawVexaMixer(p, tone);
        return true;
    case vexaPlayer:
        Media::drawVexaPlayer(p, tone);
        return true;
    case vexaRecord:
        drawRecorder(p, tone);
        return true;
    case vexaPhoto:
        Media::drawVexaPhoto(p, tone);
        return true;
    case vexaVideo:
        Media::drawVexaVideo(p, tone);
        return true;
    case vexaRadio:
        Media::drawVexaRadio(p, tone);
        return true;
    case vexaPodcast:
        Media::drawVexaPodcast(p, tone);
        return true;
    case vexaCast:
        Media::drawVexaCast(p, tone);
        return true;
    case vexaConvert:
        Media::drawVexaConvert(p, tone);
        return true;
    case vexaVoice:
        Media::drawVexaVoice(p, tone);
        return true;
    case vexaPixel:
        Media::drawVexaPixel(p, tone);
        return true;
    case vexaColor:
        Media::drawVexaColor(p, tone);
        return true;
    case vexaFont:
        Media::drawVexaFont(p, tone);
        return true;
    case vexaGIF:
        Media::drawVexaGIF(p, tone);
        return true;
    case vexaCam:
        Media::drawVexaCam(p, tone);
        return true;
    case vexaTuner:
        Media::drawVexaTuner(p, tone);
        return true;
    case vexaSubs:
        Media::drawVexaSubs(p, tone);
        return true;
    // The default label also silences compiler warnings about unhandled enumerators, so an
    // identity without a case here goes on to the last set of drawings.
    default:
        break;
    }
    return VexaEmblemArtworkSystemNet::draw(app, p, tone);
}

} // namespace VexaEmblemRenderer

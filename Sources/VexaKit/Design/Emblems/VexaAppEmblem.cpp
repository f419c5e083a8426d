/*
 * Lets QML show app emblems and serves their bitmaps. An image request reaches the provider as a
 * slash-separated id, whose parts go to viewImage(); that has the renderer draw the emblem and
 * recolours it if it is a template. registerIn() must run on an engine before its QML uses the
 * type.
 */
#include "VexaAppEmblem.h"

#include "VexaEmblemRenderer.h"

#include <QPainter>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>

// Stays outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initEmblemResources()
{
    Q_INIT_RESOURCE(VexaEmblems);
}

namespace VexaAppEmblem {

void registerIn(QQmlEngine& engine)
{
    // Type registration is process-wide, so the static runs it once; the provider belongs to one
    // engine and is checked on each call.
    static const bool typeRegistered = [] {
        initEmblemResources();
        qmlRegisterType(QUrl(QStringLiteral("qrc:/vexakit/emblems/VexaAppEmblem.qml")),
                        "VexaKit.Emblems", 1, 0, "VexaAppEmblem");
        return true;
    }();
    Q_UNUSED(typeRegistered);
    if (!engine.imageProvider(QLatin1String(providerId)))
        engine.addImageProvider(QLatin1String(providerId), new VexaEmblemImageProvider);
}

QImage viewImage(VexaAppIdentity app, double size, bool asTemplate, const QColor& tint)
{
    const VexaEmblemImage emblem = VexaEmblemRenderer::image(app, size, 2, asTemplate);
    if (emblem.isNull())
        return {};
    if (!asTemplate)
        return emblem.bitmap;
    // Only the shape of a template counts: its coverage, painted in the foreground colour.
    QImage tinted = emblem.bitmap.copy();
    QPainter p(&tinted);
    // SourceIn multiplies the fill by the alpha already there, so with an opaque tint a
    // half-covered edge pixel stays half covered.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), tinted.size() / tinted.devicePixelRatio()), tint);
    p.end();
    return tinted;
}

} // namespace VexaAppEmblem

VexaEmblemImageProvider::VexaEmblemImageProvider() : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage VexaEmblemImageProvider::requestImage(const QString& id, QSize* size,
                                             const QSize& requestedSize)
{
    Q_UNUSED(requestedSize);
    const QStringList parts = id.split(QLatin1Char('/'));
    QImage image;
    if (parts.size() >= 3) {
        const std::optional<VexaAppIdentity> app = fromRawValue<VexaAppIdentity>(parts[0]);
        bool sizeOk = false;
        const double points = parts[1].toDouble(&sizeOk);
        const bool asTemplate = parts[2] == QLatin1String("tpl");
        QColor tint(Qt::black);
        if (asTemplate && parts.size() >= 4) {
            // Alpha comes first: "ff203040" is opaque. Text that does not parse leaves the tint
            // black.
            const QColor parsed = QColor::fromString(QLatin1Char('#') + parts[3]);
            if (parsed.isValid())
                tint = parsed;
        }
        if (app && sizeOk)
            image = VexaAppEmblem::viewImage(*app, points, asTemplate, tint);
    }
    if (size)
        *size = image.size();
    return image;
}

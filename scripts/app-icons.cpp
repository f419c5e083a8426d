// Writes an app's desktop icons: its emblem in white glass on a rounded tile of its palette's
// ground, as PNG files in the freedesktop icon-theme layout
//   OUTPUT/hicolor/<N>x<N>/apps/<ICON-NAME>.png
// for the usual sizes. Usage: vexa-app-icons APP-IDENTITY PALETTE ICON-NAME OUTPUT
#include "Design/Emblems/VexaAppIdentity.h"
#include "Design/Emblems/VexaEmblemRenderer.h"
#include "Design/Theme/VexaProductPalette.h"

#include <QDir>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

// Returns 2 for bad arguments, before anything is written, and 1 when drawing or writing fails;
// icons of the sizes already done then stay on disk.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Five counts the program name along with the four operands.
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: vexa-app-icons APP-IDENTITY PALETTE ICON-NAME OUTPUT\n");
        return 2;
    }
    const auto identity = VexaAppIdentities::resolve(args[1]);
    const auto palette = fromRawValue<VexaProductPalette>(args[2]);
    if (!identity || !palette) {
        std::fprintf(stderr, "unknown app or palette\n");
        return 2;
    }
    const VexaGroundStops ground = VexaProductPalettes::groundStops(*palette);
    // The emblem is rendered anew for each size, not scaled from one bitmap.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels; clearing them keeps the corners outside the rounded
        // tile transparent.
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, size, size);
        fill.setColorAt(0, ground.topLeft);
        fill.setColorAt(0.5, ground.middle);
        fill.setColorAt(1, ground.bottomRight);
        QPainterPath tile;
        const double radius = size * 0.225;
        tile.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
        p.fillPath(tile, fill);
        // At 48 pixels the emblem is 38 wide with a margin of 5. At 16 it is 13, and the odd
        // remainder of 3 gives 1 pixel at the left and top and 2 at the right and bottom.
        const int emblemSize = qRound(size * 0.8);
        const QImage emblem =
            detail::renderEmblemBitmap(*identity, emblemSize, VexaEmblemTone::whiteGlass());
        if (emblem.isNull()) {
            std::fprintf(stderr, "cannot draw the emblem at %d pixels\n", size);
            return 1;
        }
        p.drawImage(QPoint((size - emblemSize) / 2, (size - emblemSize) / 2), emblem);
        // Painting must be finished before the image is saved below.
        p.end();
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(args[4]).arg(size);
        const QString file = folder + QLatin1Char('/') + args[3] + QStringLiteral(".png");
        // `mkpath` also succeeds for an existing folder, so a second run replaces the icons.
        if (!QDir().mkpath(folder) || !icon.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

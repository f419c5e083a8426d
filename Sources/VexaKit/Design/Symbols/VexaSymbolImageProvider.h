#pragma once

#include <QColor>
#include <QQuickImageProvider>
#include <QUrl>

// Serves "image://vexasymbol/<name>?color=<rrggbb or aarrggbb, '#' optional>": the registry's
// symbol tinted with the colour (black when none is given) at the requested size (Image's
// sourceSize; 64 by 64 pixels when none is asked). An unknown name gives a transparent image.
class VexaSymbolImageProvider : public QQuickImageProvider {
public:
    static constexpr const char* providerId = "vexasymbol";
    static constexpr int defaultPixels = 64;

    VexaSymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The URL of `name` in `color`.
    static QUrl url(const QString& name, const QColor& color);
    // The parts of a provider id: the name and the tint.
    static std::pair<QString, QColor> parseId(const QString& id);
};

#pragma once

#include "VexaAppIdentity.h"

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <optional>

class QQmlEngine;

// The emblem view for QML. After `VexaAppEmblem::registerIn(engine)` a view writes
//
//   import VexaKit.Emblems
//   VexaAppEmblem { app: "vexadisk"; size: 32; asTemplate: true; color: palette.windowText }
//
// and gets the app's emblem at scale 2 in a centred square of `size` points, stretched to fit
// with smooth scaling. A template emblem is tinted with `color` (the view's foreground); any
// other shows its own white-glass colours. `app` is the identity's raw value.
namespace VexaAppEmblem {

// The image provider's name in "image://" sources.
inline constexpr const char* providerId = "vexaemblem";

// Adds the emblem image provider to the engine and makes the QML type available.
void registerIn(QQmlEngine& engine);

// The image the view shows: the renderer's image, and for a template every pixel's colour
// replaced by `tint` with its coverage kept. A null image when the app is unknown.
QImage viewImage(VexaAppIdentity app, double size, bool asTemplate, const QColor& tint);

} // namespace VexaAppEmblem

// Serves "image://vexaemblem/<raw value>/<size>/glass" and
// "image://vexaemblem/<raw value>/<size>/tpl/<aarrggbb>". Thread-safe.
class VexaEmblemImageProvider : public QQuickImageProvider {
public:
    VexaEmblemImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

#pragma once

#include "Theme/VexaProductPalette.h"

class QQmlEngine;

// The kit's QML module "VexaKit.Design": theme singleton, components and the symbol and emblem
// image providers. A host (QQmlApplicationEngine, QQuickView, QQuickWidget::engine()) calls
//
//   VexaDesign::install(*engine);            // VexaDisk's palette, deepAmber
//   VexaDesign::install(*engine, VexaProductPalette::deepCyan);
//
// once before it loads QML; views then `import VexaKit.Design` (and `import VexaKit.Emblems`
// for the emblem view). Calling it again on the same engine does nothing more. The first call
// also makes Return and Enter press a focused button throughout the application
// (VexaButtonKeys).
namespace VexaDesign {

inline constexpr const char* moduleUri = "VexaKit.Design";

void install(QQmlEngine& engine, VexaProductPalette palette = VexaProductPalette::deepAmber);

} // namespace VexaDesign

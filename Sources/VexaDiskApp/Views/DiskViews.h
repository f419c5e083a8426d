#pragma once

class QQmlEngine;

// The app's QML module "VexaDisk.Views": the studio's screens and the small disk views every
// screen shares. A host calls
//
//   DiskViews::install(*engine);
//
// once before it loads a view (it installs the kit's design module too); views then
// `import VexaDisk.Views`. Calling it again on the same engine does nothing more.
namespace DiskViews {

inline constexpr const char* moduleUri = "VexaDisk.Views";

void install(QQmlEngine& engine);

} // namespace DiskViews

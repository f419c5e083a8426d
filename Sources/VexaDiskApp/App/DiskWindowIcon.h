#pragma once

#include <QIcon>
#include <QString>

// The icon the app's windows carry: the desktop icons the build rendered into the bundle, in the
// icon-theme layout (<dir>/<N>x<N>/apps/<name>.png), up to windowIconLargestSide pixels.
//
// X11 window managers get every size of a window's icon as a property of each top-level window
// (_NET_WM_ICON), the tray icon's window included, and Qt decodes every size it is given. The
// 256 and 512 pixel renderings alone are 1.3 MB per window: read, converted and sent to the X
// server at each start, for title bars and task switchers that draw 16 to 64 pixels. Launchers,
// docks and large task switchers take the app's icon from the installed icon theme, by the
// desktop file's name.
namespace DiskWindowIcon {

inline constexpr int windowIconLargestSide = 128;

// The side of an icon-theme size folder ("48x48" -> 48); 0 for any other name.
int sideOfSizeFolder(const QString& name);

// The window icon from the icon files under `hicolorDir` named `fileName`.
QIcon fromThemeFolder(const QString& hicolorDir, const QString& fileName);

} // namespace DiskWindowIcon

#pragma once

#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

// What the desktop the studio window opens on decides about it: who draws its title bar and
// edges, and how small the window may become.
//
// An X11 window manager draws the title bar of every window that asks for one, and so do the
// Wayland compositors that offer server-side decorations (xdg-decoration: sway, KDE Plasma).
// GNOME Shell and the other compositors without it draw none: there the window draws its own
// (the kit's window chrome: the window buttons, resize edges, and a title area that moves the
// window). Qt's own Wayland decorations frame the app's other windows there (its dialogs); the
// studio window's chrome is its own.
//
// The window asks for its full minimum size (1020 by 660) wherever the window manager lets
// windows float and honours it. A tiling desktop (sway, i3, Hyprland) gives each window its tile
// whatever it asks for, and Qt's Wayland windows never draw smaller than their minimum: the
// window there asks only for the least its screens lay out in, and reflows into its tile.
namespace DiskStudioWindowDesktop {

enum class Decoration {
    windowManager, // the window manager or compositor draws the title bar and edges
    ownChrome,     // the window draws them itself
};

struct Facts {
    QString platform;                 // Qt's platform plugin: "xcb", "wayland", "offscreen"…
    bool compositorDecorates = false; // a Wayland compositor offers server-side decorations
    bool tiles = false;               // the desktop tiles its windows
    bool operator==(const Facts&) const = default;
};

// The window's minimum content size on a desktop that honours it.
inline constexpr QSize floatingMinimumContentSize{1020, 660};
// The least the studio's screens lay out in without scrolling sideways; the minimum on a
// tiling desktop. A third of a 1366-pixel screen, less the tile's borders, holds it.
inline constexpr QSize compactMinimumContentSize{440, 360};

Decoration decoration(const Facts& facts);
QSize minimumContentSize(const Facts& facts);

// Where a window goes on a screen whose work area (the screen less its panels) is `workArea`,
// all in frames: the window with the title bar and edges the window manager adds.
struct Placement {
    QRect frame;        // where it opens
    QSize minimumFrame; // the least it may be made
    bool operator==(const Placement&) const = default;
};
// `saved`: the frame it had at an earlier run, if any; `wanted`: the frame of its first size;
// `minimum`: the frame of its minimum size. The minimum gives way to a smaller work area (the
// screens reflow, and scroll below their compact size). The size is the saved one, else the
// wanted one, no larger than the work area and no smaller than that minimum. The position is the
// saved one, else centred in the work area; the frame is then moved as little as it takes to
// lie wholly inside the work area. An empty work area (no screen known) places nothing: the
// saved frame, else the wanted size where it is.
Placement placement(const QRect& workArea, const std::optional<QRect>& saved, QSize wanted,
                    QSize minimum);
// The room a window's minimum keeps to on a screen whose work area, as the app knows it, is
// `workArea`. X11 tells the work area (the screen less its panels), and so does a tiling
// desktop's tile. A floating Wayland compositor tells neither its panels nor where it puts a
// window, and shows a window it restores from maximised smaller than its work area (GNOME: at
// most nine tenths of it a side, and never below the window's minimum): there the minimum keeps
// to 85% of the screen, so that a restored window still lies inside the work area.
QSize minimumRoom(const Facts& facts, QSize workArea);

// Whether the session's environment names a tiling desktop: XDG_CURRENT_DESKTOP lists sway, i3
// or Hyprland (in any letter case), or one of their sockets is set (SWAYSOCK, I3SOCK,
// HYPRLAND_INSTANCE_SIGNATURE).
bool isTilingDesktop(const QProcessEnvironment& environment);

// The facts of the running application's desktop. On Wayland the compositor's globals are read
// once over a short connection of its own.
Facts current();

} // namespace DiskStudioWindowDesktop

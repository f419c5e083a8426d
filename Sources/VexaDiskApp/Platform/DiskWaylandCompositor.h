#pragma once

// What the Wayland compositor the app runs on does for its windows.
namespace DiskWaylandCompositor {

// Whether the compositor of WAYLAND_DISPLAY draws the title bars and edges of the app's windows
// (it offers xdg-decoration: sway, KDE Plasma); GNOME Shell and the other compositors without it
// leave them to the app. Asked once, over a short connection of our own (Qt's is not reachable
// through its public interface); a later call gives the first answer. A compositor handed over as
// an inherited socket (WAYLAND_SOCKET) is Qt's alone: nothing is asked, and it counts as drawing
// none.
bool drawsDecorations();

} // namespace DiskWaylandCompositor

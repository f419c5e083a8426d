#pragma once

// The tray popover as the desktop tests click it, on X11, sway and GNOME alike.

#include <QPoint>
#include <QRect>

namespace vexa::test {

// The popover's footer buttons that open the studio, and where each is on a popover shown at
// `popover` (its frame on the screen): Lock Resolver and ISO Flasher at its left, Studio at its
// right.
struct PopoverButton {
    const char* what;
    QPoint (*at)(const QRect& popover);
};
inline const PopoverButton studioButtons[] = {
    {"Lock Resolver", [](const QRect& p) { return p.bottomLeft() + QPoint(50, -24); }},
    {"ISO Flasher", [](const QRect& p) { return p.bottomLeft() + QPoint(150, -24); }},
    {"Studio", [](const QRect& p) { return p.bottomRight() - QPoint(30, 24); }},
};

} // namespace vexa::test

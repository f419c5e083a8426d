#pragma once

#include <QtGlobal>
#include <optional>

// The X server's keyboard focus, for a window the window manager does not manage (an
// override-redirect pop-up such as the tray popover): no window manager gives such a window the
// keyboard, so it takes the keyboard itself as it opens and gives it back as it closes.
namespace X11KeyboardFocus {

// The window that has the keyboard now (an X window id; 0 for none, 1 for the window under
// the pointer); none when the app does not run on X11 or the server does not answer.
std::optional<quint32> current();

// The X server's time of the user's last click or key press in a window of the app (the tray
// icon's own, where the tray embeds it); none when the app does not run on X11 or has had none.
std::optional<quint32> lastUserInputTime();

// Gives the keyboard to `window`, which is shown, as of `time`: the server time of the click that
// asked for it (the server then refuses it when the keyboard has moved since, as the user clicked
// into another window meanwhile), or 0 for now. False when the app does not run on X11.
bool give(quint32 window, quint32 time = 0);

// Gives the keyboard back to `window` (what current() said before `from` took it) once `from`
// has closed, unless the keyboard has moved on since: only while it is still with `from`, or
// with the screen's root window, where the server puts it when `from` goes. A window that is no
// longer shown gets nothing. Whether the keyboard is with `window` now.
bool giveBack(quint32 from, quint32 window);

} // namespace X11KeyboardFocus

#pragma once

#include <QString>

// An activation token (Wayland's xdg-activation) that a process asks the compositor for by
// itself, for no surface and no input event. Handed to another process of the same app, it lets
// that process's window come forward where the compositor's rules allow it: sway marks the
// window urgent (or focuses it, as configured), GNOME focuses it unless the user has done
// something since the token was made, and else marks it as demanding attention. A later launch
// that no launcher gave a token (a terminal, a key binding, xdg-open) asks for one this way.
namespace VexaActivationToken {

// Asks the compositor of `waylandDisplay` (a socket name in XDG_RUNTIME_DIR, or a path, as
// WAYLAND_DISPLAY holds it) for a token, waiting up to `timeoutMs` for its answer. Empty when
// `waylandDisplay` is empty, nothing answers there, the compositor offers no activation or does
// not answer in time. Nothing is left behind: the objects it made and its connection are gone
// when it returns.
QString request(const QString& waylandDisplay, int timeoutMs = 2000);

} // namespace VexaActivationToken

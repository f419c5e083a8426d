#pragma once

#include <QString>

#include <cstdint>
#include <functional>

struct wl_interface;
struct wl_seat;
struct wl_surface;
struct xdg_activation_v1;

// An activation token (Wayland's xdg-activation) that a process asks the compositor for by
// itself, for no surface and no input event. Handed to another process of the same app, it lets
// that process's window come forward where the compositor's rules allow it: sway marks the
// window urgent (or focuses it, as configured); GNOME weighs a token by the input event it was
// made from, and marks the window of one made from none as demanding attention (which is why a
// window there is mapped anew: VexaAppActivationDelegate::activateWindow). A later launch
// that no launcher gave a token (a terminal, a key binding, xdg-open) asks for one this way.
namespace VexaActivationToken {

// Asks the compositor of `waylandDisplay` (a socket name in XDG_RUNTIME_DIR, or a path, as
// WAYLAND_DISPLAY holds it) for a token, waiting up to `timeoutMs` for its answer. Empty when
// `waylandDisplay` is empty, nothing answers there, the compositor offers no activation or does
// not answer in time. Nothing is left behind: the objects it made and its connection are gone
// when it returns.
QString request(const QString& waylandDisplay, int timeoutMs = 2000);

// A token for the user's act: made, over a connection of the caller's own that the caller
// dispatches, from the input event `serial` that `seat` sent for `surface` (the click or key
// press on one of the caller's surfaces). The compositor weighs the activation that uses it as
// the user's own: sway and GNOME bring the window forward with it (sway as configured: focused
// or marked urgent). `activation` is the compositor's xdg_activation_v1 as the caller bound it
// (with interface()). `done` runs once, while the connection dispatches the compositor's
// answer, with the token (empty when the compositor refused one).
void requestForInput(xdg_activation_v1* activation, wl_surface* surface, wl_seat* seat,
                     uint32_t serial, std::function<void(const QString& token)> done);
// The token a tray host handed the app for the user's click on its item or menu, and clears it:
// GNOME Shell's AppIndicator extension makes one for each such click and gives it to the item
// (ProvideXdgActivationToken) right before the click itself; Qt's tray item keeps it in
// XDG_ACTIVATION_TOKEN. Empty when there is none.
QString takeProvided();
// The interface to bind the compositor's activation global with (its name: "xdg_activation_v1").
const wl_interface* interface();

} // namespace VexaActivationToken

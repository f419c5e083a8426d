#pragma once

// Keys typed while the keyboard passes from a window that closes to the window it belongs to:
// the file chooser closes on a choice, and the sheet that asks for the chosen vault's passphrase
// comes up in the studio window at once. Left to themselves, the first of them are lost: a
// pop-up of the chooser (its list of completions) keeps the keyboard until it goes, under X11 the
// desktop gives the keyboard to the app's window only some time after the chooser has gone (keys
// typed meanwhile reach no window of the app), and Qt drops the keys of a window it no longer
// knows before anything else sees them. A slow app has read some of them already when the
// chooser closes, and Qt hands those to the chooser, which has gone.
//
// A hold takes the keyboard over from the closing window at once (under X11; a Wayland
// compositor moves it itself once the window has gone), and for holdLimitMs takes the keys the
// desktop still sends to the closing window and its pop-ups as sent to the window the keyboard
// went to, in the order typed. Keys already read for the closing windows are handed to that
// window once the app is back in its event loop, after what the choice brings up. On the GUI
// thread.
class QWidget;

namespace DiskKeyHold {

inline constexpr int holdLimitMs = 4000;
// How long keys held for a window the compositor has not made active yet wait for it at most: a
// busy desktop gives the keyboard back to the app's window seconds after the chooser went (GNOME
// took over 7 s beside a full test run). Keys are never handed to a window that is not active (it
// would hand them to no item, and the user may be typing elsewhere by then): those still held
// then are dropped.
inline constexpr int activationLimitMs = 30000;

// `closing`, a window that has the keyboard, closes now or a moment later (it is still shown):
// its pop-ups close, and the keyboard goes to the window it belongs to (its parent's). What is held
// is handed over only once `closing` has closed (on Wayland, where it may wait for its last frame).
void start(QWidget* closing);

} // namespace DiskKeyHold

#pragma once

class QWidget;

// Keys a Wayland compositor sends to a surface of the app that Qt has already taken down.
//
// A window Qt hides loses its Wayland surface at once, while the compositor, until it hears of
// that, goes on sending the keys typed to that surface; Qt drops every key that comes for a
// surface it no longer has. Typed in one burst with the Return that closes a dialog (a path,
// Return and the passphrase the choice asks for), all but the keys Qt had read by then are lost.
// A keyboard of the app's own beside Qt's, on Qt's connection and read in the same turn as
// Qt's, hears each of these keys too: it hands those Qt drops to the window they were typed
// for, or, once that has closed, to the window the keyboard goes back to, in the order typed.
namespace DiskKeysOfGoneSurfaces {

// From now (`dialog` is shown) until `dialog` has closed and the compositor has moved the keyboard
// to a window Qt knows (or a few seconds after the close), the keys the compositor sends to a
// surface Qt no longer has go to `dialog`'s window while it is shown, and then to the window of its
// parent. Nothing outside Wayland, nor on a Qt other than the checked
// release (diskRunsOnCheckedQt()).
void watch(QWidget* dialog);

} // namespace DiskKeysOfGoneSurfaces

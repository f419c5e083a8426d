#pragma once

class QWindow;

// A modal dialog told to the Wayland compositor as one. Qt's Wayland plugin tells the compositor
// only a dialog's parent; GNOME Shell then places the dialog as it places any new window (from
// the upper left of the screen, over the parent's window buttons) and lets a click on the parent
// take the keyboard. Told through GNOME's gtk_shell1 that the dialog is modal, the shell attaches
// it to its parent: centred over it, moved with it, and given the keyboard when the parent is
// clicked. Elsewhere (X11, compositors without gtk_shell1) nothing is done.
namespace DiskDialogModality {

// `dialog`, a window of the Wayland plugin shown just now, is modal for its parent, until it is
// hidden.
void markModal(QWindow* dialog);

} // namespace DiskDialogModality

#pragma once

class QDialog;

// A file dialog run as a modal dialog of the app on any window system, with the keyboard kept in
// it while it is open.
namespace DiskModalFileDialog {

// Whether the desktop shows file dialogs of its own (GTK's or the portal's, through Qt's
// platform theme) for a QFileDialog that does not ask for Qt's own. Where it does not, the app
// shows its own chooser (DiskFileChooser).
bool desktopHasFileDialog();

// Runs `dialog` until it closes; its result. The desktop keeps its own file dialog modal by its
// own means. Under X11 the window manager keeps the keyboard in a modal dialog; a Wayland
// compositor knows nothing of Qt's modality, so there the dialog guards the app's other windows
// itself and takes the keys they are sent, and tells the compositor that it is modal where the
// compositor has a way to hear it (GNOME Shell's).
int run(QDialog& dialog);

} // namespace DiskModalFileDialog

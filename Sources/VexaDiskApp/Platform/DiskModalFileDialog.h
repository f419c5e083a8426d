#pragma once

class QFileDialog;

// A file dialog run as a modal dialog of the app on any window system, with the keyboard kept in
// it while it is open.
namespace DiskModalFileDialog {

// Runs `dialog` until it closes; its result. Under X11 the window manager keeps the keyboard in a
// modal dialog; a Wayland compositor knows nothing of Qt's modality, so there the dialog guards
// the app's other windows itself and takes the keys they are sent, and tells the compositor that
// it is modal where the compositor has a way to hear it (GNOME Shell's).
int run(QFileDialog& dialog);

// Makes `dialog` Qt's own (no desktop's) and has its lists show each name as the app shows
// names from elsewhere (vexaShownText): a control or a mark that reorders text reads as its
// escape instead of turning the name around. run() does so where no desktop dialog shows.
// What is chosen is the name itself.
void showNamesAsElsewhere(QFileDialog& dialog);

} // namespace DiskModalFileDialog

#pragma once

class QDialog;

// A title bar of the app's own for its dialogs where nobody else draws one. GNOME Shell draws
// no frame for a Wayland window, and Qt's Wayland plugin draws one only with an OpenGL
// client-buffer integration loaded (Mesa's EGL and LLVM, some 45 MiB held for as long as the
// app runs), which the app leaves out when it renders in software. There each dialog (the file
// choosers) gets the kit's window chrome instead: a strip along its top edge with the close
// button, the dialog's title, and room to drag it by, plus grips along the edges to resize it.
namespace DiskDialogFrame {

// From now on every dialog the app shows is framed as above (once, before it first maps).
void frameDialogs();

// Frames `dialog` as above; again for the same dialog does nothing.
void frame(QDialog* dialog);

} // namespace DiskDialogFrame

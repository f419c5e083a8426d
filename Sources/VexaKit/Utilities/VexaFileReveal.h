#pragma once

#include <QString>

// Showing files in the desktop's file manager.
namespace VexaFileReveal {

// Shows `path`: an existing file selected in its folder, anything else opened as a folder.
// Asks the freedesktop file-manager service on the session bus without waiting for it, else
// lets the desktop open the folder (of a file: the folder that holds it). Reports nothing.
void reveal(const QString& path);

} // namespace VexaFileReveal

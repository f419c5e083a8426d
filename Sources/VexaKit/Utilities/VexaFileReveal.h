#pragma once

#include "Localization/VexaLanguage.h"

#include <QString>
#include <optional>

// Showing files in the desktop's file manager.
namespace VexaFileReveal {

// Shows `path`: an existing file selected in its folder, anything else opened as a folder.
// Asks the freedesktop file-manager service on the session bus without waiting for it, else
// lets the desktop open the folder (of a file: the folder that holds it). False when neither
// can: no file-manager service and no program the desktop opens folders with.
bool reveal(const QString& path);

// Whether the desktop names a program for `mimeType` ("inode/directory",
// "x-scheme-handler/https"), as xdg-mime tells; false without xdg-mime.
bool desktopHasHandler(const QString& mimeType);

// What a person reads when nothing could show `path`.
QString failureText(const QString& path, std::optional<VexaLanguage> language = std::nullopt);

} // namespace VexaFileReveal

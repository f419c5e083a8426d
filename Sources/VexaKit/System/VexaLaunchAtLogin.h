#pragma once

#include <QString>

// Whether the main app starts when the user logs in.
//
// On Linux the login item is an XDG autostart entry: $XDG_CONFIG_HOME/autostart (by default
// ~/.config/autostart) holds "<bundle identifier>.desktop", which starts the bundle's main
// program. An entry that the session was told to skip (Hidden=true or
// X-GNOME-Autostart-enabled=false) or that starts another program counts as not enabled.
namespace VexaLaunchAtLogin {

bool isEnabled();
// Writes (true) or removes (false) the entry; false when that fails. The reason is not passed on.
bool setEnabled(bool enabled);

// Where the entry lives (for the settings screen's help text and for tests).
QString entryPath();

} // namespace VexaLaunchAtLogin

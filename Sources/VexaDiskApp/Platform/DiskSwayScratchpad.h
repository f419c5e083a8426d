#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// sway's scratchpad: a window the user moved there (`move scratchpad`) stays hidden until the
// user shows it again, and sway drops every request to activate it, with a token or without.
// Asked for the studio, the app brings such a window back where the user is by mapping it anew:
// sway maps it as a new window on the workspace the user is on, with the keyboard.
//
// Where the window is is sway's to tell, over its IPC socket (SWAYSOCK): the tree of outputs,
// workspaces and windows (GET_TREE), in which hidden scratchpad windows lie in the workspace
// "__i3_scratch".
namespace DiskSwayScratchpad {

// sway's IPC socket where the app runs on sway's Wayland display (SWAYSOCK); empty elsewhere.
QString socketPath();
// sway's tree of windows asked for over `socket`; nothing when sway does not answer within
// `timeoutMs` (or not as sway answers).
std::optional<QByteArray> tree(const QString& socket, int timeoutMs);
// Whether `tree` holds a window of the process `pid` titled `title` hidden in the scratchpad.
bool holdsHidden(const QByteArray& tree, qint64 pid, const QString& title);

} // namespace DiskSwayScratchpad

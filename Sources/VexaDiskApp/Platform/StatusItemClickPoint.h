#pragma once

#include <QPoint>
#include <QString>
#include <optional>

// Where the desktop's tray host says the user clicked the status item. A StatusNotifierItem
// host (waybar, Plasma's panel) sends the screen point with each Activate or ContextMenu call;
// QSystemTrayIcon reports the click without it (and has no icon geometry on such a tray). Qt's
// own tray code notes the point in its debug log ("qt.qpa.tray": "x y") right before it
// reports the click, so listening to that log, as a message handler chained before the
// previous one, gives the point in time for the click. Nothing else of that log is shown
// unless the user's logging rules asked for it.
namespace StatusItemClickPoint {

// Starts listening; once per process, from the GUI thread, later calls do nothing.
void listen();

// The point of the last click reported since the previous call, taken from the host; none when
// the host sent none (or the tray is not a StatusNotifierItem host).
std::optional<QPoint> take();

// The point a "qt.qpa.tray" debug line carries ("1580 10"), if it is one.
std::optional<QPoint> parse(const QString& line);

} // namespace StatusItemClickPoint

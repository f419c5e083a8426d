#pragma once

#include <QString>

// Which of Qt's window-system plugins the app starts on. On a Wayland desktop it runs natively
// and falls back to X11 (XWayland); on an X11 desktop it uses X11 alone. A platform the user
// names in QT_QPA_PLATFORM wins. When no plugin can reach a display (of those the user names,
// when the user names Wayland or X11 alone) the app says in one line what is missing and ends,
// instead of Qt's abort.
namespace DiskPlatformChoice {

struct Facts {
    QString platformSetting;       // QT_QPA_PLATFORM
    QString waylandDisplay;        // WAYLAND_DISPLAY (where QT_QPA_PLATFORM names Wayland and it
                                   // is unset, wayland-0: Qt's plugin connects there)
    QString x11Display;            // DISPLAY
    bool hasWaylandPlugin = false; // Qt's Wayland platform plugin is installed
    bool hasXcbPlugin = false;     // Qt's X11 platform plugin is installed
    bool waylandAnswers = true;    // a compositor listens on WAYLAND_DISPLAY's socket
    bool x11Answers = true;        // an X server listens on DISPLAY's local socket (a remote
                                   // display is taken to answer: Qt finds out)
};

struct Choice {
    // The value for QT_QPA_PLATFORM ("wayland;xcb", "wayland", "xcb"); empty: leave Qt's own.
    QString platforms;
    // Set when no plugin can open a window here: what is missing, in one line.
    QString problem;
};

Choice choose(const Facts& facts);

// The facts of this process: its environment, the plugins in Qt's plugin folders and whether
// the displays it names answer (a left-over WAYLAND_DISPLAY, a stopped X server).
Facts environmentFacts();

// Applies the choice to this process's environment; before the application object exists.
// Prints the problem to standard error and returns false when there is one.
bool apply();

} // namespace DiskPlatformChoice

#pragma once

#include "VexaTestSupport.h"

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <list>
#include <memory>

namespace vexa::test {

// A headless Wayland desktop for tests: sway (headless backend, pixman renderer, no XWayland)
// with waybar as the tray's StatusNotifierItem host, on a session bus of its own, and a
// keyboard and pointer the test drives. sway refuses to run as root, so the desktop and every
// program started in it run as an unprivileged user (nobody) with a runtime folder and home of
// their own, inside a folder this object makes. Everything is stopped in the destructor, and
// also when the test process dies.
class WaylandDesktop {
public:
    WaylandDesktop();
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    bool isValid() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    // The home of the desktop's user (its files belong to that user).
    QString home() const;

    // Starts `program` in the desktop as its user; `extra` adds to or replaces its environment.
    // The process is stopped with the desktop.
    QProcess& start(const QString& program, const QStringList& arguments = {},
                    const QProcessEnvironment& extra = {});
    // What a process start() started has written so far (standard output and error).
    QByteArray output(const QProcess& process) const;
    // Runs `program` in the desktop as its user and waits for it.
    CommandResult run(const QString& program, const QStringList& arguments = {},
                      const QProcessEnvironment& extra = {}, int timeoutMs = 30000);
    // swaymsg with `arguments` (e.g. -t get_tree): its output.
    QByteArray swaymsg(const QStringList& arguments);
    // The toplevel windows now mapped, in the compositor's tree order: "app_id\ttitle\tfocused".
    QStringList windows();
    // Writes the screen to `path` (PNG, via grim); true on success.
    bool screenshot(const QString& path);
    // The desktop's keyboard and pointer are the test's own (virtual ones: headless, it has no
    // devices). Clicks the left button at `point` (global coordinates); presses and releases
    // `key` (an evdev code, KEY_ESC). True once the compositor has taken the input.
    bool click(const QPoint& point);
    bool pressKey(int key);

private:
    QStringList userPrefix() const;
    QProcessEnvironment environment(const QProcessEnvironment& extra) const;
    void chownToUser(const QString& path) const;

    QTemporaryDir dir_;
    QString error_;
    QString busAddress_;
    QString display_;
    QString swaySocket_;
    std::list<QProcess> processes_; // the bus, sway, waybar, then what tests start
    struct VirtualInput;
    std::unique_ptr<VirtualInput> input_;
};

} // namespace vexa::test

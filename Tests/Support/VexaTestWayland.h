#pragma once

#include "VexaTestHeadlessDesktop.h"

#include <QList>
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
class WaylandDesktop : public HeadlessDesktop {
public:
    // The screen edge waybar's panel (26 pixels high, the tray at its right end) sits on.
    enum class PanelEdge { top, bottom };

    WaylandDesktop();
    explicit WaylandDesktop(PanelEdge panel);
    ~WaylandDesktop();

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
    // Presses the keys of `chord` in turn and releases them the other way round (Ctrl+Shift+L:
    // KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_L).
    bool pressKeys(const QList<int>& chord);
    // Moves the pointer to `point`, as a hand does: in steps of a few pixels, each taken by the
    // compositor before the next, from where it is now (or jumps there before the first move).
    bool moveTo(const QPoint& point);
    // Moves the pointer to `point` as moveTo() does and clicks the right button there.
    bool rightClick(const QPoint& point);

private:
    void addEnvironment(QProcessEnvironment& env) const override;

    QString swaySocket_;
    struct VirtualInput;
    std::unique_ptr<VirtualInput> input_;
};

} // namespace vexa::test

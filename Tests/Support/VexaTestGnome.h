#pragma once

#include "VexaTestHeadlessDesktop.h"

#include <QJsonValue>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <list>

namespace vexa::test {

// A headless GNOME desktop for tests: gnome-shell as a Wayland display server on a virtual
// monitor of 1600 × 1000 (software rendering, no XWayland), with its AppIndicator extension as
// the tray's StatusNotifierItem host, on a session bus of its own (which also stands in for
// the system bus, so that the shell finds none of the machine's services). Like the sway desktop
// (VexaTestWayland.h) it runs as an unprivileged user (nobody) with a runtime folder and home of
// their own inside a folder this object makes, and everything stops in the destructor and when
// the test process dies.
//
// The shell offers no protocol for a client to drive input or read its window list, so the test
// reaches it through the shell's own script interface (org.gnome.Shell.Eval), which a small
// extension of the test's own opens by putting the shell in its "unsafe" mode: keys and clicks
// come from the shell's virtual input devices, windows are read from its window manager.
class GnomeDesktop : public HeadlessDesktop {
public:
    // A virtual monitor of `monitor` pixels.
    explicit GnomeDesktop(QSize monitor = QSize(1600, 1000));

    // "GNOME Shell 43.9"
    QString version() const { return version_; }
    // What the shell has written so far (its word on a client it cut off, among others).
    QByteArray shellOutput() const { return shell_ ? output(*shell_) : QByteArray(); }

    // Runs `script` (JavaScript) in the shell; its value as JSON, or an undefined value when
    // the shell refused or the script threw.
    QJsonValue eval(const QString& script);

    struct Window {
        QString appId;
        QString title;
        QRect frame; // on the screen, with the frame the client draws
        bool focused = false;
        bool demandsAttention = false; // urgent, or asking for the user's attention
        bool wayland = false;          // a Wayland client (not an X11 one)
        bool aboveOthers = false;
    };
    // The windows now mapped, bottom to top.
    QList<Window> windows();
    // The work area of the screen: the screen less the top bar.
    QRect workArea();
    // Gives the focus to the window titled `title`, as a click on it would; false if none.
    bool focusWindow(const QString& title);

    // Writes the screen to `path` (PNG, through the shell's org.gnome.Shell.Screenshot).
    bool screenshot(const QString& path);
    // A press and release of `key` (an evdev code, KEY_ESC) on the shell's virtual keyboard.
    bool pressKey(int key);
    // Presses the keys of `chord` in turn and releases them the other way round (Ctrl+Shift+L:
    // KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_L).
    bool pressKeys(const QList<int>& chord);
    // Presses and releases each of `keys` in turn, all at once as a typing tool sends them (a
    // key whose entry is a chord, KEY_LEFTSHIFT with KEY_K, is pressed as pressKeys() does).
    bool typeKeys(const QList<QList<int>>& keys);
    // Moves the shell's virtual pointer to `point` and clicks its left button `count` times.
    bool click(const QPoint& point, int count = 1);
    // The same, as a gesture of its own: a click near the last one waits until the shell's
    // double-click time has passed since it, so that the two are never counted together (the
    // AppIndicator extension takes the last click of one double click and the first of the
    // next for a double click, and the click after them for a single one that opens its menu).
    bool clickAfresh(const QPoint& point, int count = 1);
    // The parts of a drag, each on its own so that the client and the shell can answer in
    // between: moves the virtual pointer to `point` and presses its left button; moves it (the
    // button held or not); releases the button.
    bool press(const QPoint& point);
    bool moveTo(const QPoint& point);
    bool release();
    // Whether the shell is moving or resizing a window for the pointer now.
    bool isGrabbing();

private:
    void addEnvironment(QProcessEnvironment& env) const override;

    QString version_;
    const QProcess* shell_ = nullptr;
};

} // namespace vexa::test

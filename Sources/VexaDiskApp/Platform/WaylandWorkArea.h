#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;
struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_surface;
struct xdg_wm_base;
struct xdg_surface;
struct xdg_toplevel;

// The height of the free area a Wayland compositor without the layer shell (GNOME) leaves on
// the screen beside its panels (GNOME's top bar), which Wayland tells a client in no other way:
// a window that asks to be maximised before its first commit is told the size of that area in
// the compositor's first configure, on the output where the compositor puts new windows. The
// window is never given a buffer, so nothing of it shows, and it goes as soon as the answer is
// in. The app's windows stay out of it: a small Wayland client of its own, on a connection of
// its own to the same compositor, read on the GUI thread.
class WaylandWorkArea : public QObject {
    Q_OBJECT
public:
    explicit WaylandWorkArea(QObject* parent = nullptr);
    ~WaylandWorkArea() override;

    // Asks the compositor, dropping a question still open. False when the app does not run on
    // Wayland or the compositor cannot be asked (it offers no xdg-shell); then no answer comes.
    bool measure();

    // How long the compositor has to answer before the question is dropped.
    static constexpr int answerWaitMs = 2000;

Q_SIGNALS:
    // The free area's height, within measure() when the compositor answers at once (GNOME
    // does), else a moment after. Not told when the compositor leaves the size to the window
    // (a size of 0) or did not maximise it.
    void roomKnown(int height);

private:
    void dispatch();
    // The compositor's answer is in: the window goes, and its height is told.
    void finish();
    void stop();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    wl_surface* surface_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QTimer answerWait_;
    // What the last configure of the window said, and whether the whole of it (the surface's
    // configure, which ends it) has come.
    int configuredHeight_ = 0;
    bool configuredMaximized_ = false;
    bool answered_ = false;
};

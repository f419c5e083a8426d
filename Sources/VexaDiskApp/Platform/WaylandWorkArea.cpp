/*
 * Opens a private Wayland connection, creates a window that asks to be maximised, and reports the
 * height the compositor proposes for it. measure() sets the objects up and waits for one round
 * trip; a later answer comes through the socket notifier and dispatch(). Both ways end in
 * finish(), while a failure or the timeout goes straight to stop(), which reports nothing. The
 * listeners only store what they hear in the members, and stop() clears those for the next
 * question.
 */
#include "Platform/WaylandWorkArea.h"

#include "xdg-shell-client-protocol.h"
#include <wayland-client.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cstring>

WaylandWorkArea::WaylandWorkArea(QObject* parent) : QObject(parent)
{
    answerWait_.setSingleShot(true);
    connect(&answerWait_, &QTimer::timeout, this, &WaylandWorkArea::stop);
}

WaylandWorkArea::~WaylandWorkArea()
{
    stop();
}

bool WaylandWorkArea::measure()
{
    // Clears the objects and the stored answer of an earlier question, so that the null checks and
    // answered_ below speak of this one alone.
    stop();
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    display_ = wl_display_connect(nullptr);
    if (!display_)
        return false;

    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface,
           uint32_t version) {
            auto* self = static_cast<WaylandWorkArea*>(data);
            // The first global of each kind is bound and later ones are passed over. Version 1 has
            // all the requests used here.
            if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->compositor_)
                self->compositor_ = static_cast<wl_compositor*>(
                    wl_registry_bind(registry, name, &wl_compositor_interface, 1));
            else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !self->wmBase_)
                self->wmBase_ = static_cast<xdg_wm_base*>(
                    wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    // The round trip returns once the compositor has handled the registry request, so the globals
    // are announced by then and a null pointer means it does not offer that interface.
    if (wl_display_roundtrip(display_) < 0 || !compositor_ || !wmBase_) {
        stop();
        return false;
    }
    static const xdg_wm_base_listener wmBaseListener = {
        [](void*, xdg_wm_base* wmBase, uint32_t serial) { xdg_wm_base_pong(wmBase, serial); },
    };
    xdg_wm_base_add_listener(wmBase_, &wmBaseListener, this);

    surface_ = wl_compositor_create_surface(compositor_);
    xdgSurface_ = xdg_wm_base_get_xdg_surface(wmBase_, surface_);
    static const xdg_surface_listener surfaceListener = {
        [](void* data, xdg_surface*, uint32_t) {
            static_cast<WaylandWorkArea*>(data)->answered_ = true;
        },
    };
    xdg_surface_add_listener(xdgSurface_, &surfaceListener, this);
    toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
    static const xdg_toplevel_listener toplevelListener = {
        [](void* data, xdg_toplevel*, int32_t, int32_t height, wl_array* states) {
            auto* self = static_cast<WaylandWorkArea*>(data);
            self->configuredHeight_ = height;
            const auto* state = static_cast<const uint32_t*>(states->data);
            // The array's size is in bytes: 8 bytes hold two states. A search that stops at the
            // end has not found the maximised state.
            self->configuredMaximized_ = std::find(state, state + states->size / sizeof(uint32_t),
                                                   uint32_t(XDG_TOPLEVEL_STATE_MAXIMIZED)) !=
                                         state + states->size / sizeof(uint32_t);
        },
        [](void*, xdg_toplevel*) {},
        [](void*, xdg_toplevel*, int32_t, int32_t) {},
        [](void*, xdg_toplevel*, wl_array*) {},
    };
    xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
    // Maximised from the start: the first configure has the size of the free area. No buffer
    // is ever attached, so the compositor never maps it.
    xdg_toplevel_set_maximized(toplevel_);
    // The commit without a buffer is what makes the compositor send the first configure.
    wl_surface_commit(surface_);
    // GNOME answers the commit at once: the answer is in before the window that is to fit
    // opens. Else it is read when it comes.
    if (wl_display_roundtrip(display_) < 0) {
        stop();
        return false;
    }
    if (answered_) {
        finish();
        return true;
    }
    notifier_ = new QSocketNotifier(wl_display_get_fd(display_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &WaylandWorkArea::dispatch);
    answerWait_.start(answerWaitMs);
    return true;
}

void WaylandWorkArea::dispatch()
{
    if (!display_)
        return;
    if (wl_display_dispatch(display_) < 0) {
        stop();
        return;
    }
    // Sends what the listeners queued while dispatching, such as the pong to a ping.
    wl_display_flush(display_);
    if (answered_)
        finish();
}

void WaylandWorkArea::finish()
{
    // Read before stop() resets both fields. A configure of height 1053 without the maximised
    // state counts as 0 and is not told. The signal comes after the teardown, so a slot that calls
    // measure() starts a new question without this one being torn down over it.
    const int height = configuredMaximized_ ? configuredHeight_ : 0;
    stop();
    if (height > 0)
        Q_EMIT roomKnown(height);
}

// Works from any stage of measure() and when nothing is open, as each object is checked and then
// reset to null. The order matters: xdg-shell wants the toplevel gone before its xdg_surface, that
// before the wl_surface, and the wm_base after the surfaces made from it. The connection closes
// last, since the destroy requests go through it.
void WaylandWorkArea::stop()
{
    answerWait_.stop();
    delete notifier_;
    notifier_ = nullptr;
    if (toplevel_)
        xdg_toplevel_destroy(toplevel_);
    if (xdgSurface_)
        xdg_surface_destroy(xdgSurface_);
    if (surface_)
        wl_surface_destroy(surface_);
    if (wmBase_)
        xdg_wm_base_destroy(wmBase_);
    if (compositor_)
        wl_compositor_destroy(compositor_);
    if (registry_)
        wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
    toplevel_ = nullptr;
    xdgSurface_ = nullptr;
    surface_ = nullptr;
    wmBase_ = nullptr;
    compositor_ = nullptr;
    registry_ = nullptr;
    display_ = nullptr;
    configuredHeight_ = 0;
    configuredMaximized_ = false;
    answered_ = false;
}

#include "Platform/X11KeyboardFocus.h"

#include <QGuiApplication>
#include <cstdlib>
#include <qpa/qplatformnativeinterface.h>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Whether `window` exists and is shown, asked so that a window that has gone makes no error.
bool isShown(xcb_connection_t* c, quint32 window)
{
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error);
    const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    std::free(error);
    return shown;
}

} // namespace

std::optional<quint32> X11KeyboardFocus::current()
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!reply)
        return std::nullopt;
    const quint32 focus = reply->focus;
    std::free(reply);
    return focus;
}

std::optional<quint32> X11KeyboardFocus::lastUserInputTime()
{
    QPlatformNativeInterface* native = qGuiApp ? qGuiApp->platformNativeInterface() : nullptr;
    if (!connection() || !native || !QGuiApplication::primaryScreen())
        return std::nullopt;
    // Qt's X11 plugin keeps the time of the last click or key press it was sent.
    const auto time = quint32(
        quintptr(native->nativeResourceForScreen("appusertime", QGuiApplication::primaryScreen())));
    if (time == XCB_CURRENT_TIME)
        return std::nullopt;
    return time;
}

bool X11KeyboardFocus::give(quint32 window, quint32 time)
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // When the window goes, the server puts the keyboard on the window it lies in (the root
    // window for a top-level one).
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, time);
    xcb_flush(c);
    return true;
}

bool X11KeyboardFocus::giveBack(quint32 from, quint32 window)
{
    xcb_connection_t* c = connection();
    const std::optional<quint32> now = current();
    if (!c || !now)
        return false;
    if (*now == window)
        return true; // the window manager was quicker
    const quint32 root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (*now != from && *now != root)
        return false;
    if (window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT && !isShown(c, window))
        return false;
    return give(window);
}

/*
 * Opens a short-lived connection to the Wayland display, lets the registry listener look for the
 * decoration manager among the announced globals, and disconnects; the result is kept for the life
 * of the process.
 */
#include "Platform/DiskWaylandCompositor.h"

#include <QtGlobal>
#include <cstring>
#include <wayland-client.h>

namespace DiskWaylandCompositor {

namespace {

bool askCompositor()
{
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return false;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
                *static_cast<bool*>(data) = true;
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    // The globals arrive during this round trip, as listener calls that write to `offered`;
    // without it the answer would stay false.
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return offered;
}

} // namespace

bool drawsDecorations()
{
    static const bool draws = askCompositor();
    return draws;
}

} // namespace DiskWaylandCompositor

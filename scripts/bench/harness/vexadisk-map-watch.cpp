// When a program's window is mapped, as the X server tells it: for scripts/bench/app-start.sh.
//
//   vexadisk-map-watch <min-width> <timeout-ms>
// Prints "ready" once it listens, then reads process ids on standard input, one per line (the
// program launched after "ready"). It prints the CLOCK_REALTIME nanoseconds at which the X server
// reported a top-level window of that process at least <min-width> pixels wide as mapped (its
// window manager frame, or the window itself without a frame), and exits 0; exits 1 on timeout.
// The event arrives as the map happens: no polling, no program started per check.
#include <xcb/xcb.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace {

long long realtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
}

std::optional<unsigned> windowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom)
{
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<unsigned> pid;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        pid = *static_cast<const uint32_t*>(xcb_get_property_value(r));
    std::free(r);
    return pid;
}

int windowWidth(xcb_connection_t* c, xcb_window_t w)
{
    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    const int width = r ? r->width : 0;
    std::free(r);
    return width;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <min-width> <timeout-ms>\n", argv[0]);
        return 2;
    }
    const int minWidth = std::atoi(argv[1]);
    const long long deadline = realtimeNs() + std::atoll(argv[2]) * 1000000LL;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);

    unsigned pid = 0;
    if (std::scanf("%u", &pid) != 1)
        return 2;
    // Frames the window manager made, by the client window reparented into them.
    std::map<xcb_window_t, xcb_window_t> clientOfFrame;
    const auto matches = [&](xcb_window_t w) {
        const auto client = clientOfFrame.find(w);
        const xcb_window_t own = client == clientOfFrame.end() ? w : client->second;
        const std::optional<unsigned> p = windowPid(c, own, pidAtom);
        return p && *p == pid && windowWidth(c, w) >= minWidth;
    };
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const long long at = realtimeNs();
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_REPARENT_NOTIFY) {
                auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
                if (r->parent != screen->root)
                    clientOfFrame[r->parent] = r->window;
            } else if (type == XCB_MAP_NOTIFY) {
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (m->event == screen->root && !m->override_redirect && matches(m->window)) {
                    std::printf("%lld\n", at);
                    std::free(e);
                    xcb_disconnect(c);
                    return 0;
                }
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c))
            return 2;
        const long long left = (deadline - realtimeNs()) / 1000000LL;
        if (left <= 0)
            return 1;
        poll(&fd, 1, static_cast<int>(left));
    }
}

/*
 * Starts a compositor, then a panel, as child processes and feeds the compositor input over a
 * Wayland connection held by the test itself. The constructor's steps depend on each other: the
 * session bus, then sway and its two sockets, then waybar and its tray, and last the input
 * connection. input_ is set only when all of that has succeeded, so the click, move and key
 * methods return false after a failed start. Those methods end in a round trip, which blocks until
 * the compositor has handled the requests. Window lists and screenshots take another way, through
 * the programs swaymsg and grim.
 */
#include "VexaTestWayland.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <linux/input-event-codes.h>
#include <optional>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace vexa::test {

namespace {

// Walks the tree depth first, a node before its children. Only nodes with a non-null app_id become
// lines; the others are merely descended into. The second tab is written for unfocused windows
// too, so a line splits into three fields either way.
void collectWindows(const QJsonObject& node, QStringList& out)
{
    if (node.contains(QStringLiteral("app_id")) && !node.value(QStringLiteral("app_id")).isNull())
        out << node.value(QStringLiteral("app_id")).toString() + u'\t' +
                   node.value(QStringLiteral("name")).toString() + u'\t' +
                   (node.value(QStringLiteral("focused")).toBool() ? QStringLiteral("focused")
                                                                   : QString());
    // Tiled children come before floating ones. A missing key reads as an empty array, which ends
    // the recursion.
    for (const char* key : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(key)).toArray())
            collectWindows(child.toObject(), out);
}

} // namespace

// The test's own connection to the compositor, with a virtual keyboard and pointer on its
// seat: the headless desktop has no input devices, so clients would see neither.
struct WaylandDesktop::VirtualInput {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    // The last stamp given out, shared by keyboard and pointer so that their events stay in one
    // order.
    uint32_t time = 0;
    // The time of the next event, in milliseconds of the monotonic clock, as an input device
    // stamps its events: clients weigh them by it (a menu takes the release of the click that
    // opened it as part of that click when it comes within half a second).
    uint32_t stamp()
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Cut to the 32 bits the protocol carries, so the value wraps after about 49.7 days of
        // uptime.
        const auto ms = uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
        // Two events within one millisecond still get rising stamps: with the clock at 5000 for
        // both, the first gets 5000 and the second max(5000, 5001) = 5001.
        time = std::max(ms, time + 1);
        return time;
    }
    std::optional<QPoint> at; // where the pointer was moved last
    // The keyboard's state, for the modifiers a key changes: the compositor passes on the
    // modifiers a virtual keyboard sends, and works out none from its keys.
    xkb_state* keys = nullptr;

    // Presses or releases `key` (an evdev code); with a modifier, the modifiers that follow.
    void key(int code, bool pressed)
    {
        // The key goes out before the modifiers it changes. xkb_state_update_key returns the parts
        // of the state that changed, so a plain letter sends no modifiers, while KEY_LEFTSHIFT
        // (evdev 42, xkb 50) does. Nothing waits for the compositor here; the caller makes the
        // round trip once its keys are queued.
        zwp_virtual_keyboard_v1_key(keyboard, stamp(), uint32_t(code),
                                    pressed ? WL_KEYBOARD_KEY_STATE_PRESSED
                                            : WL_KEYBOARD_KEY_STATE_RELEASED);
        // xkb counts keys from the evdev codes plus 8.
        if (keys && xkb_state_update_key(keys, xkb_keycode_t(code + 8),
                                         pressed ? XKB_KEY_DOWN : XKB_KEY_UP) != 0)
            zwp_virtual_keyboard_v1_modifiers(
                keyboard, xkb_state_serialize_mods(keys, XKB_STATE_MODS_DEPRESSED),
                xkb_state_serialize_mods(keys, XKB_STATE_MODS_LATCHED),
                xkb_state_serialize_mods(keys, XKB_STATE_MODS_LOCKED),
                xkb_state_serialize_layout(keys, XKB_STATE_LAYOUT_EFFECTIVE));
    }

    // Coordinates must not be negative, as they are cast to unsigned. The extent 1600 by 1000 has
    // to match the resolution written to sway.config, or every position would be scaled.
    bool moveTo(const QPoint& point)
    {
        // The desktop's one output (sway.config) spans the coordinates.
        zwlr_virtual_pointer_v1_motion_absolute(pointer, stamp(), uint32_t(point.x()),
                                                uint32_t(point.y()), 1600, 1000);
        // Ends the group of pointer events that belong together.
        zwlr_virtual_pointer_v1_frame(pointer);
        at = point;
        return wl_display_roundtrip(display) >= 0;
    }
    // Clicks wherever the pointer was last moved. Press and release each get a stamp and a frame
    // of their own, so they arrive as two separate events.
    bool button(uint32_t code)
    {
        for (const auto state :
             {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
            zwlr_virtual_pointer_v1_button(pointer, stamp(), code, state);
            zwlr_virtual_pointer_v1_frame(pointer);
        }
        return wl_display_roundtrip(display) >= 0;
    }

    // Each member is checked because connect() can stop halfway. The display goes last, since the
    // other Wayland objects belong to its connection.
    ~VirtualInput()
    {
        if (keys)
            xkb_state_unref(keys);
        if (pointer)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (keyboard)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointerManager)
            zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
        if (keyboardManager)
            zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (seat)
            wl_seat_destroy(seat);
        if (display)
            wl_display_disconnect(display);
    }

    // Returns false at the first step that fails and leaves what it has made so far to the
    // destructor.
    bool connect(const QString& socket)
    {
        display = wl_display_connect(QFile::encodeName(socket).constData());
        if (!display)
            return false;
        // Static because libwayland keeps the pointer and does not copy the listener. The lambdas
        // capture nothing, so they convert to C callbacks and get this object through `data`.
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<VirtualInput*>(data);
                // Only the first seat announced is bound; a second one would otherwise overwrite
                // the pointer and leak the first.
                if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat)
                    self->seat = static_cast<wl_seat*>(
                        wl_registry_bind(registry, name, &wl_seat_interface, 1));
                else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) ==
                         0)
                    self->pointerManager =
                        static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
                            registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
                else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) ==
                         0)
                    self->keyboardManager =
                        static_cast<zwp_virtual_keyboard_manager_v1*>(wl_registry_bind(
                            registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, uint32_t) {},
        };
        wl_registry* registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &listener, this);
        // The compositor announces its globals before it answers the round trip, so a member still
        // null afterwards means that it does not offer that interface.
        const bool ok =
            wl_display_roundtrip(display) >= 0 && seat && pointerManager && keyboardManager;
        wl_registry_destroy(registry);
        if (!ok)
            return false;

        // The keyboard has the default layout (us, or what XKB_DEFAULT_* say).
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* keymap =
            context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
                    : nullptr;
        char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
        // The size counts the terminating zero, which goes into the file with the text.
        const size_t size = text ? std::strlen(text) + 1 : 0;
        const int fd = text ? memfd_create("vexa-test-keymap", MFD_CLOEXEC) : -1;
        const bool written = fd >= 0 && ::write(fd, text, size) == ssize_t(size);
        std::free(text);
        if (keymap) {
            // The state holds a reference to the keymap, so the one held here can be dropped at
            // once.
            keys = xkb_state_new(keymap);
            xkb_keymap_unref(keymap);
        }
        if (context)
            xkb_context_unref(context);
        if (!written) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
        // The keymap must come before any key, which the protocol otherwise treats as an error.
        // libwayland duplicates the descriptor for sending, so it can be closed right after.
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       uint32_t(size));
        ::close(fd);
        pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);
        return wl_display_roundtrip(display) >= 0;
    }
};

WaylandDesktop::WaylandDesktop() : WaylandDesktop(PanelEdge::top) {}

// Each early return leaves input_ empty.
WaylandDesktop::WaylandDesktop(PanelEdge panel)
{
    if (!require({QStringLiteral("sway"), QStringLiteral("waybar"), QStringLiteral("swaymsg"),
                  QStringLiteral("setpriv"), QStringLiteral("dbus-daemon"),
                  QStringLiteral("gdbus")}))
        return;
    makeFolders();
    writeFile(dir_.path() + QStringLiteral("/sway.config"),
              "output HEADLESS-1 resolution 1600x1000 position 0 0\nxwayland disable\n");
    writeFile(dir_.path() + QStringLiteral("/waybar.json"),
              QByteArray(R"({"layer":"top","position":")") +
                  (panel == PanelEdge::bottom ? "bottom" : "top") +
                  R"(","height":26,"modules-right":["tray"],"tray":{"spacing":8}})");

    if (!startSessionBus())
        return;
    // sway names its socket itself.
    QProcessEnvironment swayEnv;
    // No screen, input device or GPU is needed: the output is virtual, sway starts without
    // devices, and pixman draws in software.
    swayEnv.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    swayEnv.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    swayEnv.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    QProcess& sway =
        start(QStringLiteral("sway"),
              {QStringLiteral("-c"), dir_.path() + QStringLiteral("/sway.config")}, swayEnv);
    const QDir runDir(dir_.path() + QStringLiteral("/run"));
    const bool up = waitUntil(
        [&] {
            // Sockets are listed only with QDir::System. The lock file beside the Wayland socket
            // matches the same pattern and is skipped below.
            const QStringList sockets =
                runDir.entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files);
            const QStringList ipc =
                runDir.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System | QDir::Files);
            for (const QString& socket : sockets)
                if (!socket.endsWith(QStringLiteral(".lock")))
                    display_ = socket;
            if (!ipc.isEmpty())
                swaySocket_ = runDir.filePath(ipc.first());
            // Also ends the wait when sway is no longer running.
            return (!display_.isEmpty() && !swaySocket_.isEmpty()) ||
                   sway.state() == QProcess::NotRunning;
        },
        20000);
    // `up` can also mean that sway has ended, so both names are tested as well.
    if (!up || display_.isEmpty() || swaySocket_.isEmpty()) {
        error_ = QStringLiteral("sway does not start: ") +
                 QString::fromLocal8Bit(output(sway).right(2000));
        return;
    }
    start(QStringLiteral("waybar"),
          {QStringLiteral("-c"), dir_.path() + QStringLiteral("/waybar.json")});
    // Its tray is up once it owns the watcher's name.
    const bool tray = waitUntil(
        [&] { return busNameHasOwner(QStringLiteral("org.kde.StatusNotifierWatcher")); }, 20000);
    if (!tray) {
        error_ = QStringLiteral("waybar's tray does not start");
        return;
    }
    // Kept local until connect() succeeds, so that a non-null input_ means a working keyboard and
    // pointer.
    auto input = std::make_unique<VirtualInput>();
    if (!input->connect(runDir.filePath(display_))) {
        error_ = QStringLiteral("sway takes no virtual keyboard or pointer");
        return;
    }
    input_ = std::move(input);
}

WaylandDesktop::~WaylandDesktop()
{
    // The test's own connection goes before the compositor does.
    input_.reset();
}

// Adds nothing until the constructor has found the IPC socket.
void WaylandDesktop::addEnvironment(QProcessEnvironment& env) const
{
    if (!swaySocket_.isEmpty())
        env.insert(QStringLiteral("SWAYSOCK"), swaySocket_);
}

// The exit code is dropped, so callers see only what was printed.
QByteArray WaylandDesktop::swaymsg(const QStringList& arguments)
{
    return run(QStringLiteral("swaymsg"), arguments).out;
}

// Output that is not a JSON object gives an empty list, the same as a desktop without windows.
QStringList WaylandDesktop::windows()
{
    QStringList out;
    collectWindows(
        QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}))
            .object(),
        out);
    return out;
}

bool WaylandDesktop::screenshot(const QString& path)
{
    // grim runs as the desktop's unprivileged user, who may not be able to write to `path`; it
    // writes into its own home and the test process copies the picture out.
    const QString inHome = home() + QStringLiteral("/screen.png");
    if (!run(QStringLiteral("grim"), {inHome}).ok())
        return false;
    // QFile::copy does not overwrite an existing file.
    QFile::remove(path);
    return QFile::copy(inHome, path);
}

} // namespace vexa::test

namespace vexa::test {

// Jumps to the point in a single motion, unlike rightClick(), which travels there.
bool WaylandDesktop::click(const QPoint& point)
{
    return input_ && input_->moveTo(point) && input_->button(BTN_LEFT);
}

bool WaylandDesktop::rightClick(const QPoint& point)
{
    // moveTo() fails when input_ is empty, so input_ is not dereferenced then.
    return moveTo(point) && input_->button(BTN_RIGHT);
}

bool WaylandDesktop::moveTo(const QPoint& point)
{
    if (!input_)
        return false;
    // Before the first move the start equals the target, which gives a distance of 0 and one step
    // straight to it.
    const QPoint from = input_->at.value_or(point);
    // About three pixels a step, counted along both axes: 30 to the right takes 10 steps, 30 right
    // and 30 down takes 20.
    const int steps = std::max(1, (point - from).manhattanLength() / 3);
    for (int step = 1; step <= steps; ++step) {
        // Multiplying before dividing matters, as step / steps alone would be 0 in integers until
        // the last step. For 10 pixels in 3 steps the offsets are 3, 7 and 10, so the last step
        // lands exactly on the target.
        if (!input_->moveTo(from + (point - from) * step / steps))
            return false;
        // Spreads the motion over time: 300 pixels along one axis take 100 steps, at least 0.4
        // seconds.
        QThread::msleep(4);
    }
    return true;
}

bool WaylandDesktop::pressKey(int key)
{
    return pressKeys({key});
}

// Releasing in reverse keeps the modifiers, given first, held until the last key is up. The single
// round trip at the end covers the whole chord.
bool WaylandDesktop::pressKeys(const QList<int>& chord)
{
    if (!input_)
        return false;
    for (const int key : chord)
        input_->key(key, true);
    for (auto key = chord.crbegin(); key != chord.crend(); ++key)
        input_->key(*key, false);
    return wl_display_roundtrip(input_->display) >= 0;
}

} // namespace vexa::test

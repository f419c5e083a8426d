#include "Platform/DiskKeysOfGoneSurfaces.h"

#include "Platform/DiskKeyHold.h"
#include "Platform/DiskQtRelease.h"
#include "Platform/DiskXkbKeyboard.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>
#include <wayland-client.h>

namespace {

// How long after the dialog closed its keys are looked for at most: the compositor moves the
// keyboard on at once, or on a busy desktop seconds later (GNOME took over 7 s beside a full
// test run), and sends the keys typed until then to the surface that has gone.
constexpr int lookAfterCloseMs = DiskKeyHold::activationLimitMs;

QPlatformNativeInterface* native()
{
    return QGuiApplication::platformNativeInterface();
}

wl_surface* surfaceOf(QWindow* window)
{
    QPlatformNativeInterface* interface = native();
    return interface && window && window->handle()
               ? static_cast<wl_surface*>(
                     interface->nativeResourceForWindow(QByteArrayLiteral("surface"), window))
               : nullptr;
}

// Whether `surface` is one of a window Qt has now.
bool qtHas(wl_surface* surface)
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [surface](QWindow* window) { return surfaceOf(window) == surface; });
}

// The first seat of Qt's connection, bound once with the app's own object: its events are read
// on Qt's queue, in turn with Qt's own. Null when it has no keyboard (a keyboard asked of a seat
// without one is an error that ends the connection).
wl_seat* keyboardSeat(wl_display* display)
{
    struct Found {
        wl_seat* seat = nullptr;
        uint32_t capabilities = 0;
    };
    static Found found;
    static bool bound = false;
    if (bound)
        return (found.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) ? found.seat : nullptr;
    bound = true;
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    static const wl_seat_listener seatListener = {[](void* data, wl_seat*, uint32_t capabilities) {
                                                      static_cast<Found*>(data)->capabilities =
                                                          capabilities;
                                                  },
                                                  [](void*, wl_seat*, const char*) {}};
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface,
           uint32_t version) {
            auto* into = static_cast<Found*>(data);
            if (std::strcmp(interface, wl_seat_interface.name) != 0 || into->seat)
                return;
            into->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface,
                                                                std::min<uint32_t>(version, 5)));
            wl_seat_add_listener(into->seat, &seatListener, into);
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &registryListener, &found);
    wl_display_roundtrip_queue(display, queue); // the seat
    wl_display_roundtrip_queue(display, queue); // its capabilities
    wl_registry_destroy(registry);
    if (found.seat)
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(found.seat), nullptr);
    wl_event_queue_destroy(queue);
    return (found.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) ? found.seat : nullptr;
}

class Watch final : public QObject {
public:
    Watch(wl_keyboard* keyboard, QWidget* dialog)
        : keyboard_(keyboard), dialog_(dialog), dialogWindow_(dialog->windowHandle())
    {
        if (QWidget* parent = dialog->parentWidget())
            owner_ = parent->window()->windowHandle();
        static const wl_keyboard_listener listener = {
            [](void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
                static_cast<Watch*>(data)->xkb_.setKeymap(format, fd, size);
            },
            [](void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
                static_cast<Watch*>(data)->entered(surface);
            },
            [](void* data, wl_keyboard*, uint32_t, wl_surface*) {
                static_cast<Watch*>(data)->focus_ = nullptr;
            },
            [](void* data, wl_keyboard*, uint32_t, uint32_t time, uint32_t key, uint32_t state) {
                static_cast<Watch*>(data)->key(time, key, state == WL_KEYBOARD_KEY_STATE_PRESSED);
            },
            [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
               uint32_t locked, uint32_t group) {
                static_cast<Watch*>(data)->xkb_.setModifiers(depressed, latched, locked, group);
            },
            [](void*, wl_keyboard*, int32_t, int32_t) {}};
        wl_keyboard_add_listener(keyboard_, &listener, this);
        if (auto* asDialog = qobject_cast<QDialog*>(dialog))
            connect(asDialog, &QDialog::finished, this, &Watch::closed);
        connect(dialog, &QObject::destroyed, this, &Watch::closed);
    }

    ~Watch() override
    {
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(keyboard_)) >=
            WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(keyboard_);
        else
            wl_keyboard_destroy(keyboard_);
    }

private:
    void closed()
    {
        if (closed_)
            return;
        closed_ = true;
        // The dialog's surface went as it closed: a surface Qt has is another window's.
        if (focus_ && qtHas(focus_))
            deleteLater();
        else
            QTimer::singleShot(lookAfterCloseMs, this, [this] { deleteLater(); });
    }

    void entered(wl_surface* surface)
    {
        focus_ = surface;
        // The keyboard is with a window Qt has, the dialog's gone: nothing more to look for.
        if (closed_ && qtHas(surface))
            deleteLater();
    }

    void key(uint32_t time, uint32_t evdevKey, bool pressed)
    {
        if (!focus_ || qtHas(focus_) || !xkb_.hasKeymap())
            return; // Qt reads this one itself (or nobody has the keyboard)
        // A dialog that has closed is about to go with its window, and Qt drops a key whose
        // window has gone before it is handed on: such keys go to the window the keyboard goes
        // back to, which a hold (DiskKeyHold) keeps them for in typed order.
        QWindow* to =
            dialog_ && dialog_->isVisible() && dialogWindow_ ? dialogWindow_.data() : owner_.data();
        if (!to)
            return;
        const DiskXkbKeyboard::Key typed = xkb_.key(evdevKey, pressed);
        // In the queue of what the window system sent, behind the keys Qt read before.
        QWindowSystemInterface::handleExtendedKeyEvent(
            to, time, pressed ? QEvent::KeyPress : QEvent::KeyRelease, typed.qtKey,
            xkb_.modifiers(), typed.code, typed.sym, 0, typed.text);
    }

    wl_keyboard* keyboard_;
    DiskXkbKeyboard xkb_;
    wl_surface* focus_ = nullptr;
    QPointer<QWidget> dialog_;
    QPointer<QWindow> dialogWindow_;
    QPointer<QWindow> owner_;
    bool closed_ = false;
};

} // namespace

void DiskKeysOfGoneSurfaces::watch(QWidget* dialog)
{
    // Qt 6.4's Wayland plugin drops these keys; a release that hands them on itself would
    // have each typed twice.
    if (!dialog || !dialog->isVisible() || !diskRunsOnCheckedQt() ||
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    QPlatformNativeInterface* interface = native();
    auto* display = interface ? static_cast<wl_display*>(interface->nativeResourceForIntegration(
                                    QByteArrayLiteral("wl_display")))
                              : nullptr;
    wl_seat* seat = display ? keyboardSeat(display) : nullptr;
    if (!seat || !dialog->windowHandle())
        return;
    new Watch(wl_seat_get_keyboard(seat), dialog);
    wl_display_flush(display);
}

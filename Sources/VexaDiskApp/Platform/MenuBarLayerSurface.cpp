#include "Platform/MenuBarLayerSurface.h"
#include "Platform/DiskXkbKeyboard.h"

#include "System/VexaActivationToken.h"

#include <stddef.h>
#include <stdint.h>
#include <wayland-client.h>
// The protocol names an argument "namespace"; its header is C.
#define namespace layerNamespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <wayland-cursor.h>

namespace {

// A point a tray host sends within this square at the origin may be one within the tray icon
// (an icon and its padding in the tallest of panels) rather than one on the screen.
constexpr int iconCell = 64;
// How long the popover waits for the pointer to say where it is (it may still be held down on
// the tray icon, which keeps it there until released).
constexpr int pointerProbeMs = 600;

struct Output {
    wl_output* output = nullptr;
    uint32_t name = 0;
    QPoint position;
    QSize mode;
    int scale = 1;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;

    // The output's area in the compositor's global coordinates.
    QRect area() const
    {
        QSize size = mode / std::max(scale, 1);
        if (transform % 2 == 1) // turned by 90 or 270 degrees
            size.transpose();
        return {position, size};
    }
};

struct Buffer {
    wl_buffer* buffer = nullptr;
    void* data = nullptr;
    size_t bytes = 0;
    QSize pixels;
    bool busy = false;
};

Qt::MouseButton qtButton(uint32_t button)
{
    switch (button) {
    case BTN_LEFT:
        return Qt::LeftButton;
    case BTN_RIGHT:
        return Qt::RightButton;
    case BTN_MIDDLE:
        return Qt::MiddleButton;
    case BTN_SIDE:
        return Qt::BackButton;
    case BTN_EXTRA:
        return Qt::ForwardButton;
    default:
        return Qt::NoButton;
    }
}

} // namespace

// The Wayland side: the connection, its globals, the surface and the input devices. Every
// callback of libwayland lands in a member of this class, on the GUI thread.
class MenuBarLayerSurface::Client {
public:
    Client(MenuBarLayerSurface* owner, QWidget* window) : owner_(owner), window_(window) {}
    ~Client() { disconnect(); }

    bool connect();
    void disconnect();
    bool usable() const { return display_ && !failed_; }
    // The popover's surface exists, or it is finding out where the pointer is to open there.
    bool shown() const { return layerSurface_ != nullptr || probeLayer_ != nullptr; }
    bool show(std::optional<QPoint> trayPoint);
    void hide();
    void scheduleRedraw();
    void resized();
    bool hasKeyboard() const { return hasKeyboardFocus_; }
    bool hasPointer() const { return pointerInside_; }
    bool pointerCameIn() const { return pointerCameIn_; }
    void takeKeyboard();
    void releaseKeyboard();
    void locatePointer(std::function<void(std::optional<QPoint> pointer)> done);
    bool isOnTheWayIn(QPoint point) const { return liesOnTheWayIn(point) && appHasKeyboard(); }
    bool liesOnTheWayIn(QPoint point) const { return wayIn_.contains(point); }
    bool requestActivationToken(std::function<void(const QString&)> done);

private:
    // Whether a window of the app other than the popover has the keyboard (Qt's focus window).
    bool appHasKeyboard() const;

    // The connection.
    void dispatch();
    void flush();
    void fail();

    // Globals.
    static void registryGlobal(void* data, wl_registry* registry, uint32_t name,
                               const char* interface, uint32_t version);
    static void registryGlobalRemove(void* data, wl_registry* registry, uint32_t name);

    // The surface and its buffers.
    void configure(uint32_t serial);
    void draw();
    Buffer* freeBuffer(const QSize& pixels);
    void destroyBuffers();
    const Output* outputFor(std::optional<QPoint> point) const;
    const Output* outputOf(wl_output* output) const;
    // Opens the popover's surface on `output` (none: the compositor picks one).
    void open(const Output* output, std::optional<QPoint> trayPoint, std::optional<QPoint> pointer);

    // The pointer probe: a clear surface over the whole output that the pointer enters. `done`
    // gets the output and the pointer's place on the screen (none when the pointer did not come).
    using ProbeDone = std::function<void(const Output* output, std::optional<QPoint> pointer)>;
    void startProbe(ProbeDone done);
    void probeConfigured(uint32_t serial, uint32_t width, uint32_t height);
    void finishProbe(std::optional<QPointF> pointerOnProbe);
    void destroyProbe();

    // The room the compositor leaves on `output` beside the panels: a surface anchored to every
    // edge and kept clear of the panels' exclusive zones, never drawn, whose first configure
    // gives the size of that area (told as roomKnown()).
    void measureRoom(wl_output* output);
    void destroyRoom();

    // Input.
    void setSeatCapabilities(uint32_t capabilities);
    void pointerEnter(uint32_t serial, wl_surface* surface, QPointF position);
    void pointerLeave(wl_surface* surface);
    void pointerMotion(uint32_t time, QPointF position);
    void pointerButton(uint32_t serial, uint32_t time, uint32_t button, bool pressed);
    void pointerAxis(uint32_t time, uint32_t axis, double value);
    void pointerFrame();
    void keymap(uint32_t format, int fd, uint32_t size);
    void keyboardEnter(wl_surface* surface);
    void keyboardLeave(wl_surface* surface);
    void key(uint32_t time, uint32_t key, bool pressed, bool repeated);
    void modifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
    Qt::KeyboardModifiers keyboardModifiers() const;
    void deliver(std::function<void(QWidget* window)> delivery);
    void sendMouse(QEvent::Type type, Qt::MouseButton button, uint32_t time);

    MenuBarLayerSurface* owner_;
    QPointer<QWidget> window_;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    xdg_activation_v1* activation_ = nullptr;
    std::vector<Output> outputs_;
    QSocketNotifier* notifier_ = nullptr;
    QMetaObject::Connection aboutToBlock_;
    bool failed_ = false;

    wl_surface* probeSurface_ = nullptr;
    zwlr_layer_surface_v1* probeLayer_ = nullptr;
    wl_buffer* probeBuffer_ = nullptr;
    wl_output* probeOutput_ = nullptr;
    ProbeDone probeDone_;
    QTimer probeTimer_;

    wl_surface* roomSurface_ = nullptr;
    zwlr_layer_surface_v1* roomLayer_ = nullptr;

    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layerSurface_ = nullptr;
    wl_callback* frameCallback_ = nullptr;
    std::array<Buffer, 2> buffers_;
    bool configured_ = false;
    bool redrawWanted_ = false;
    // What the surface asks of the keyboard: all of it (as it opens, or once it asked for it
    // back), whatever the compositor gives it (once it had it), or none (it let it go).
    enum class KeyboardWish { exclusive, onDemand, none };
    KeyboardWish keyboardWish_ = KeyboardWish::exclusive;
    void wishKeyboard(KeyboardWish wish);
    // Where the pointer goes from the tray icon into the popover (wayIn()); empty when the
    // click's place is not known.
    QRect wayIn_;
    int scale_ = 1;
    QSize size_;
    QTimer redrawTimer_;
    QList<QMetaObject::Connection> sceneConnections_;

    wl_pointer* pointer_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    wl_cursor_theme* cursorTheme_ = nullptr;
    wl_surface* cursorSurface_ = nullptr;
    bool pointerInside_ = false;
    bool pointerCameIn_ = false;
    QPointF pointerPosition_;
    Qt::MouseButtons buttons_;
    QPointF wheelPixels_;
    QPoint wheelSteps_;
    uint32_t wheelTime_ = 0;
    Qt::MouseButton lastPressButton_ = Qt::NoButton;
    QElapsedTimer lastPress_;
    QPointF lastPressPosition_;

    std::unique_ptr<DiskXkbKeyboard> xkb_;
    bool hasKeyboardFocus_ = false;
    // The serial of the last click or key press on the surface; 0 before there was one.
    uint32_t inputSerial_ = 0;
    int repeatRate_ = 25;
    int repeatDelay_ = 600;
    uint32_t repeatKey_ = 0;
    uint32_t repeatTime_ = 0;
    QTimer repeatTimer_;
};

bool MenuBarLayerSurface::Client::connect()
{
    display_ = wl_display_connect(nullptr);
    if (!display_)
        return false;
    static const wl_registry_listener registryListener = {&Client::registryGlobal,
                                                          &Client::registryGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    // The globals, then what the outputs and the seat say about themselves.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0 || !compositor_ ||
        !shm_ || !layerShell_) {
        disconnect();
        return false;
    }

    notifier_ = new QSocketNotifier(wl_display_get_fd(display_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, owner_, [this] { dispatch(); });
    // Requests made anywhere on the GUI thread leave before the thread waits.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        aboutToBlock_ =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, owner_, [this] {
                if (display_ && !failed_ && wl_display_dispatch_pending(display_) < 0)
                    fail();
                flush();
            });

    redrawTimer_.setSingleShot(true);
    redrawTimer_.setInterval(0);
    QObject::connect(&redrawTimer_, &QTimer::timeout, owner_, [this] { draw(); });
    probeTimer_.setSingleShot(true);
    QObject::connect(&probeTimer_, &QTimer::timeout, owner_, [this] {
        if (probeLayer_)
            finishProbe(std::nullopt);
    });
    repeatTimer_.setSingleShot(true);
    QObject::connect(&repeatTimer_, &QTimer::timeout, owner_, [this] {
        if (!repeatKey_)
            return;
        key(repeatTime_, repeatKey_, true, true);
        repeatTimer_.start(1000 / std::max(repeatRate_, 1));
    });

    xkb_ = std::make_unique<DiskXkbKeyboard>();
    const QByteArray cursorTheme = qgetenv("XCURSOR_THEME");
    const int cursorSize = qEnvironmentVariableIntValue("XCURSOR_SIZE");
    cursorTheme_ = wl_cursor_theme_load(cursorTheme.isEmpty() ? nullptr : cursorTheme.constData(),
                                        cursorSize > 0 ? cursorSize : 24, shm_);
    if (cursorTheme_)
        cursorSurface_ = wl_compositor_create_surface(compositor_);
    flush();
    return !failed_;
}

void MenuBarLayerSurface::Client::disconnect()
{
    hide();
    repeatTimer_.stop();
    redrawTimer_.stop();
    if (aboutToBlock_)
        QObject::disconnect(aboutToBlock_);
    delete notifier_;
    notifier_ = nullptr;
    xkb_.reset();
    if (!display_)
        return;
    if (cursorSurface_)
        wl_surface_destroy(cursorSurface_);
    if (cursorTheme_)
        wl_cursor_theme_destroy(cursorTheme_);
    if (pointer_)
        wl_pointer_destroy(pointer_);
    if (keyboard_)
        wl_keyboard_destroy(keyboard_);
    if (seat_)
        wl_seat_destroy(seat_);
    for (const Output& output : outputs_)
        wl_output_destroy(output.output);
    if (layerShell_)
        zwlr_layer_shell_v1_destroy(layerShell_);
    // The connection closes next: the compositor forgets its side with it.
    if (activation_)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(activation_));
    activation_ = nullptr;
    if (shm_)
        wl_shm_destroy(shm_);
    if (compositor_)
        wl_compositor_destroy(compositor_);
    if (registry_)
        wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    cursorSurface_ = nullptr;
    cursorTheme_ = nullptr;
    pointer_ = nullptr;
    keyboard_ = nullptr;
    seat_ = nullptr;
    outputs_.clear();
    layerShell_ = nullptr;
    shm_ = nullptr;
    compositor_ = nullptr;
    registry_ = nullptr;
    display_ = nullptr;
}

void MenuBarLayerSurface::Client::dispatch()
{
    if (!display_ || failed_)
        return;
    // Events read earlier (by a round trip) go out first; then what the socket holds.
    while (wl_display_prepare_read(display_) != 0)
        wl_display_dispatch_pending(display_);
    if (wl_display_read_events(display_) < 0 && errno != EAGAIN) {
        fail();
        return;
    }
    if (wl_display_dispatch_pending(display_) < 0) {
        fail();
        return;
    }
    flush();
}

void MenuBarLayerSurface::Client::flush()
{
    if (display_ && !failed_ && wl_display_flush(display_) < 0 && errno != EAGAIN)
        fail();
}

void MenuBarLayerSurface::Client::fail()
{
    if (failed_)
        return;
    failed_ = true;
    qWarning("The tray popover's Wayland connection failed (error %d); it opens as a window "
             "from now on",
             display_ ? wl_display_get_error(display_) : 0);
    if (notifier_)
        notifier_->setEnabled(false);
    // The connection is closed once the libwayland callbacks on the stack have returned.
    QTimer::singleShot(0, owner_, [this] {
        const bool wasShown = shown();
        disconnect();
        if (wasShown)
            Q_EMIT owner_->dismissed();
    });
}

void MenuBarLayerSurface::Client::registryGlobal(void* data, wl_registry* registry, uint32_t name,
                                                 const char* interface, uint32_t version)
{
    auto* self = static_cast<Client*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 3) {
        self->compositor_ = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && version >= 4) {
        self->layerShell_ = static_cast<zwlr_layer_shell_v1*>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 4));
    } else if (std::strcmp(interface, VexaActivationToken::interface()->name) == 0) {
        self->activation_ = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, VexaActivationToken::interface(), 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
        self->seat_ = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
        static const wl_seat_listener seatListener = {
            [](void* data, wl_seat*, uint32_t capabilities) {
                static_cast<Client*>(data)->setSeatCapabilities(capabilities);
            },
            [](void*, wl_seat*, const char*) {},
        };
        wl_seat_add_listener(self->seat_, &seatListener, self);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
        Output output;
        output.name = name;
        output.output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 3u)));
        self->outputs_.push_back(output);
        static const wl_output_listener outputListener = {
            [](void* data, wl_output* output, int32_t x, int32_t y, int32_t, int32_t, int32_t,
               const char*, const char*, int32_t transform) {
                for (Output& known : static_cast<Client*>(data)->outputs_)
                    if (known.output == output) {
                        known.position = {x, y};
                        known.transform = transform;
                    }
            },
            [](void* data, wl_output* output, uint32_t flags, int32_t width, int32_t height,
               int32_t) {
                if (!(flags & WL_OUTPUT_MODE_CURRENT))
                    return;
                for (Output& known : static_cast<Client*>(data)->outputs_)
                    if (known.output == output)
                        known.mode = {width, height};
            },
            [](void*, wl_output*) {},
            [](void* data, wl_output* output, int32_t factor) {
                for (Output& known : static_cast<Client*>(data)->outputs_)
                    if (known.output == output)
                        known.scale = std::max(factor, 1);
            },
        };
        wl_output_add_listener(output.output, &outputListener, self);
    }
}

void MenuBarLayerSurface::Client::registryGlobalRemove(void* data, wl_registry*, uint32_t name)
{
    auto* self = static_cast<Client*>(data);
    // A surface on that output is closed by the compositor, which says so.
    std::erase_if(self->outputs_, [name](const Output& output) {
        if (output.name != name)
            return false;
        wl_output_destroy(output.output);
        return true;
    });
}

const Output* MenuBarLayerSurface::Client::outputFor(std::optional<QPoint> point) const
{
    if (!point)
        return nullptr;
    for (const Output& output : outputs_)
        if (output.area().contains(*point))
            return &output;
    return nullptr;
}

const Output* MenuBarLayerSurface::Client::outputOf(wl_output* output) const
{
    for (const Output& known : outputs_)
        if (known.output == output)
            return &known;
    return nullptr;
}

bool MenuBarLayerSurface::Client::show(std::optional<QPoint> trayPoint)
{
    if (!usable() || !window_)
        return false;
    hide();
    const Output* output = trayPoint && isScreenPoint(*trayPoint) ? outputFor(trayPoint) : nullptr;
    if (output || !pointer_)
        open(output, trayPoint, std::nullopt);
    else
        startProbe([this, trayPoint](const Output* output, std::optional<QPoint> pointer) {
            open(output, trayPoint, pointer);
        });
    return !failed_;
}

void MenuBarLayerSurface::Client::locatePointer(
    std::function<void(std::optional<QPoint> pointer)> done)
{
    if (!layerSurface_ || probeLayer_ || !pointer_) {
        done(std::nullopt);
        return;
    }
    startProbe(
        [done = std::move(done)](const Output*, std::optional<QPoint> pointer) { done(pointer); });
}

void MenuBarLayerSurface::Client::startProbe(ProbeDone done)
{
    probeDone_ = std::move(done);
    probeOutput_ = nullptr;
    probeSurface_ = wl_compositor_create_surface(compositor_);
    static const wl_surface_listener probeSurfaceListener = {
        [](void* data, wl_surface*, wl_output* output) {
            static_cast<Client*>(data)->probeOutput_ = output;
        },
        [](void*, wl_surface*, wl_output*) {}};
    wl_surface_add_listener(probeSurface_, &probeSurfaceListener, this);
    // On the output the compositor picks (the one the user works on), over its panels too, in
    // front of everything; it takes no keys.
    probeLayer_ = zwlr_layer_shell_v1_get_layer_surface(
        layerShell_, probeSurface_, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "vexadisk-pointer");
    static const zwlr_layer_surface_v1_listener probeListener = {
        [](void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t width, uint32_t height) {
            static_cast<Client*>(data)->probeConfigured(serial, width, height);
        },
        [](void* data, zwlr_layer_surface_v1*) {
            auto* self = static_cast<Client*>(data);
            QTimer::singleShot(0, self->owner_, [self] {
                if (self->probeLayer_)
                    self->finishProbe(std::nullopt);
            });
        },
    };
    zwlr_layer_surface_v1_add_listener(probeLayer_, &probeListener, this);
    zwlr_layer_surface_v1_set_anchor(
        probeLayer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                         ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_exclusive_zone(probeLayer_, -1);
    zwlr_layer_surface_v1_set_size(probeLayer_, 0, 0);
    wl_surface_commit(probeSurface_);
    flush();
    probeTimer_.start(pointerProbeMs);
}

void MenuBarLayerSurface::Client::probeConfigured(uint32_t serial, uint32_t width, uint32_t height)
{
    if (!probeLayer_)
        return;
    zwlr_layer_surface_v1_ack_configure(probeLayer_, serial);
    if (probeBuffer_ || width == 0 || height == 0)
        return;
    // A new file is all zeros: a clear picture in ARGB.
    const int32_t stride = int32_t(width) * 4;
    const int fd = memfd_create("vexadisk-pointer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(stride) * off_t(height)) < 0) {
        if (fd >= 0)
            close(fd);
        QTimer::singleShot(0, owner_, [this] {
            if (probeLayer_)
                finishProbe(std::nullopt);
        });
        return;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, stride * int32_t(height));
    probeBuffer_ = wl_shm_pool_create_buffer(pool, 0, int32_t(width), int32_t(height), stride,
                                             WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    // Once shown, the compositor hands it the pointer where the pointer is (when a button is
    // still held on the tray icon, as soon as it is released).
    wl_surface_attach(probeSurface_, probeBuffer_, 0, 0);
    wl_surface_damage(probeSurface_, 0, 0, int32_t(width), int32_t(height));
    wl_surface_commit(probeSurface_);
}

void MenuBarLayerSurface::Client::finishProbe(std::optional<QPointF> pointerOnProbe)
{
    const Output* output = outputOf(probeOutput_);
    if (!output && outputs_.size() == 1)
        output = &outputs_.front();
    const ProbeDone done = std::move(probeDone_);
    destroyProbe();
    std::optional<QPoint> pointer;
    if (output && pointerOnProbe)
        pointer = output->area().topLeft() + pointerOnProbe->toPoint();
    if (done)
        done(output, pointer);
}

void MenuBarLayerSurface::Client::destroyProbe()
{
    probeTimer_.stop();
    if (probeLayer_)
        zwlr_layer_surface_v1_destroy(probeLayer_);
    if (probeSurface_)
        wl_surface_destroy(probeSurface_);
    if (probeBuffer_)
        wl_buffer_destroy(probeBuffer_);
    probeLayer_ = nullptr;
    probeSurface_ = nullptr;
    probeBuffer_ = nullptr;
    probeOutput_ = nullptr;
    probeDone_ = nullptr;
}

void MenuBarLayerSurface::Client::open(const Output* output, std::optional<QPoint> trayPoint,
                                       std::optional<QPoint> pointer)
{
    size_ = window_->size();
    const QRect outputArea = output ? output->area() : QRect();
    const Placement placement =
        MenuBarLayerSurface::placement(trayPoint, pointer, outputArea, size_);
    std::optional<QPoint> click = pointer;
    if (trayPoint && isScreenPoint(*trayPoint))
        click = trayPoint;
    wayIn_ = click && outputArea.contains(*click) ? wayIn(*click, placement.area(outputArea, size_))
                                                  : QRect();
    scale_ = output ? output->scale : 1;
    if (!output && outputs_.size() == 1)
        scale_ = outputs_.front().scale;

    surface_ = wl_compositor_create_surface(compositor_);
    static const wl_surface_listener surfaceListener = {[](void*, wl_surface*, wl_output*) {},
                                                        [](void*, wl_surface*, wl_output*) {}};
    wl_surface_add_listener(surface_, &surfaceListener, this);
    layerSurface_ = zwlr_layer_shell_v1_get_layer_surface(
        layerShell_, surface_, output ? output->output : nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
        "vexadisk-popover");
    static const zwlr_layer_surface_v1_listener layerListener = {
        [](void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t, uint32_t) {
            static_cast<Client*>(data)->configure(serial);
        },
        [](void* data, zwlr_layer_surface_v1*) {
            auto* self = static_cast<Client*>(data);
            QTimer::singleShot(0, self->owner_, [self] {
                if (self->shown())
                    Q_EMIT self->owner_->dismissed();
            });
        },
    };
    zwlr_layer_surface_v1_add_listener(layerSurface_, &layerListener, this);
    uint32_t anchor = 0;
    anchor |= placement.edges.testFlag(Qt::TopEdge) ? ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP
                                                    : ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM;
    anchor |= placement.edges.testFlag(Qt::LeftEdge) ? ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT
                                                     : ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;
    zwlr_layer_surface_v1_set_anchor(layerSurface_, anchor);
    const QMargins& m = placement.margins;
    zwlr_layer_surface_v1_set_margin(layerSurface_, m.top(), m.right(), m.bottom(), m.left());
    zwlr_layer_surface_v1_set_exclusive_zone(layerSurface_, 0);
    zwlr_layer_surface_v1_set_size(layerSurface_, uint32_t(std::max(size_.width(), 1)),
                                   uint32_t(std::max(size_.height(), 1)));
    // The keyboard comes to the surface as it opens; once there, the compositor may move it on.
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        layerSurface_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    keyboardWish_ = KeyboardWish::exclusive;
    wl_surface_set_buffer_scale(surface_, scale_);
    wl_surface_commit(surface_);
    measureRoom(output ? output->output : nullptr);
    flush();

    // A Qt Quick view renders its scene on its own schedule; each new frame is drawn here too.
    for (QQuickWidget* quick : window_->findChildren<QQuickWidget*>())
        if (QQuickWindow* scene = quick->quickWindow())
            sceneConnections_ << QObject::connect(
                scene, &QQuickWindow::afterRendering, owner_, [this] { scheduleRedraw(); },
                Qt::QueuedConnection);
}

void MenuBarLayerSurface::Client::measureRoom(wl_output* output)
{
    destroyRoom();
    roomSurface_ = wl_compositor_create_surface(compositor_);
    roomLayer_ = zwlr_layer_shell_v1_get_layer_surface(
        layerShell_, roomSurface_, output, ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "vexadisk-room");
    static const zwlr_layer_surface_v1_listener roomListener = {
        [](void* data, zwlr_layer_surface_v1*, uint32_t, uint32_t, uint32_t height) {
            auto* self = static_cast<Client*>(data);
            self->destroyRoom();
            if (height > 0)
                Q_EMIT self->owner_->roomKnown(int(height));
        },
        [](void* data, zwlr_layer_surface_v1*) { static_cast<Client*>(data)->destroyRoom(); },
    };
    zwlr_layer_surface_v1_add_listener(roomLayer_, &roomListener, this);
    zwlr_layer_surface_v1_set_anchor(
        roomLayer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                        ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_exclusive_zone(roomLayer_, 0);
    zwlr_layer_surface_v1_set_size(roomLayer_, 0, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        roomLayer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    wl_surface_commit(roomSurface_);
}

void MenuBarLayerSurface::Client::destroyRoom()
{
    if (roomLayer_)
        zwlr_layer_surface_v1_destroy(roomLayer_);
    if (roomSurface_)
        wl_surface_destroy(roomSurface_);
    roomLayer_ = nullptr;
    roomSurface_ = nullptr;
}

void MenuBarLayerSurface::Client::hide()
{
    destroyProbe();
    destroyRoom();
    for (const QMetaObject::Connection& connection : std::as_const(sceneConnections_))
        QObject::disconnect(connection);
    sceneConnections_.clear();
    repeatKey_ = 0;
    repeatTimer_.stop();
    hasKeyboardFocus_ = false;
    pointerInside_ = false;
    pointerCameIn_ = false;
    buttons_ = Qt::NoButton;
    inputSerial_ = 0;
    if (frameCallback_)
        wl_callback_destroy(frameCallback_);
    if (layerSurface_)
        zwlr_layer_surface_v1_destroy(layerSurface_);
    if (surface_)
        wl_surface_destroy(surface_);
    frameCallback_ = nullptr;
    layerSurface_ = nullptr;
    surface_ = nullptr;
    configured_ = false;
    redrawWanted_ = false;
    destroyBuffers();
    if (display_ && !failed_)
        wl_display_flush(display_);
}

void MenuBarLayerSurface::Client::wishKeyboard(KeyboardWish wish)
{
    if (!layerSurface_ || keyboardWish_ == wish)
        return;
    keyboardWish_ = wish;
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        layerSurface_,
        wish == KeyboardWish::exclusive  ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
        : wish == KeyboardWish::onDemand ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND
                                         : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    wl_surface_commit(surface_);
    flush();
}

void MenuBarLayerSurface::Client::releaseKeyboard()
{
    // sway 1.7 hands the keyboard back to a layer surface that had it whenever it focuses a
    // window; one that takes no keys lets it stay there.
    wishKeyboard(KeyboardWish::none);
}

void MenuBarLayerSurface::Client::takeKeyboard()
{
    if (hasKeyboardFocus_)
        return;
    // As when it opened: the keyboard comes, then the compositor may move it on again.
    wishKeyboard(KeyboardWish::exclusive);
}

bool MenuBarLayerSurface::Client::requestActivationToken(std::function<void(const QString&)> done)
{
    if (!usable() || !surface_ || !activation_ || !seat_ || inputSerial_ == 0)
        return false;
    // Answered on this connection, which outlives the surface.
    VexaActivationToken::requestForInput(activation_, surface_, seat_, inputSerial_,
                                         std::move(done));
    flush();
    return true;
}

void MenuBarLayerSurface::Client::configure(uint32_t serial)
{
    zwlr_layer_surface_v1_ack_configure(layerSurface_, serial);
    // The size asked for is kept: the compositor only echoes it for a corner anchor.
    configured_ = true;
    scheduleRedraw();
}

void MenuBarLayerSurface::Client::scheduleRedraw()
{
    if (shown() && !redrawTimer_.isActive())
        redrawTimer_.start();
}

void MenuBarLayerSurface::Client::resized()
{
    if (!layerSurface_ || !window_ || window_->size() == size_)
        return;
    size_ = window_->size();
    zwlr_layer_surface_v1_set_size(layerSurface_, uint32_t(std::max(size_.width(), 1)),
                                   uint32_t(std::max(size_.height(), 1)));
    scheduleRedraw();
}

void MenuBarLayerSurface::Client::draw()
{
    if (!layerSurface_ || !configured_ || !window_ || failed_)
        return;
    if (frameCallback_) {
        redrawWanted_ = true; // after the compositor has shown the last frame
        return;
    }
    const QSize pixels = size_ * scale_;
    Buffer* buffer = freeBuffer(pixels);
    if (!buffer) {
        redrawWanted_ = true; // once one is released
        return;
    }
    redrawWanted_ = false;
    {
        QImage image(static_cast<uchar*>(buffer->data), pixels.width(), pixels.height(),
                     pixels.width() * 4, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale_);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        window_->render(&painter, QPoint(), QRegion(),
                        QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    wl_surface_attach(surface_, buffer->buffer, 0, 0);
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 4)
        wl_surface_damage_buffer(surface_, 0, 0, pixels.width(), pixels.height());
    else
        wl_surface_damage(surface_, 0, 0, size_.width(), size_.height());
    buffer->busy = true;
    static const wl_callback_listener frameListener = {
        [](void* data, wl_callback* callback, uint32_t) {
            auto* self = static_cast<Client*>(data);
            wl_callback_destroy(callback);
            self->frameCallback_ = nullptr;
            if (self->redrawWanted_)
                self->scheduleRedraw();
        },
    };
    frameCallback_ = wl_surface_frame(surface_);
    wl_callback_add_listener(frameCallback_, &frameListener, this);
    wl_surface_commit(surface_);
    flush();
}

Buffer* MenuBarLayerSurface::Client::freeBuffer(const QSize& pixels)
{
    for (Buffer& buffer : buffers_) {
        if (buffer.busy)
            continue;
        if (buffer.buffer && buffer.pixels == pixels)
            return &buffer;
        if (buffer.buffer) {
            wl_buffer_destroy(buffer.buffer);
            munmap(buffer.data, buffer.bytes);
            buffer = Buffer();
        }
        const int stride = pixels.width() * 4;
        const size_t bytes = size_t(stride) * size_t(pixels.height());
        const int fd = memfd_create("vexadisk-popover", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        if (ftruncate(fd, off_t(bytes)) < 0) {
            close(fd);
            return nullptr;
        }
        void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, int32_t(bytes));
        buffer.buffer = wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(), stride,
                                                  WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        buffer.data = data;
        buffer.bytes = bytes;
        buffer.pixels = pixels;
        static const wl_buffer_listener bufferListener = {
            [](void* data, wl_buffer* released) {
                auto* self = static_cast<Client*>(data);
                for (Buffer& known : self->buffers_)
                    if (known.buffer == released)
                        known.busy = false;
                if (self->redrawWanted_)
                    self->scheduleRedraw();
            },
        };
        wl_buffer_add_listener(buffer.buffer, &bufferListener, this);
        return &buffer;
    }
    return nullptr;
}

void MenuBarLayerSurface::Client::destroyBuffers()
{
    for (Buffer& buffer : buffers_) {
        if (buffer.buffer)
            wl_buffer_destroy(buffer.buffer);
        if (buffer.data)
            munmap(buffer.data, buffer.bytes);
        buffer = Buffer();
    }
}

void MenuBarLayerSurface::Client::setSeatCapabilities(uint32_t capabilities)
{
    const bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (hasPointer && !pointer_) {
        pointer_ = wl_seat_get_pointer(seat_);
        static const wl_pointer_listener pointerListener = {
            [](void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x,
               wl_fixed_t y) {
                static_cast<Client*>(data)->pointerEnter(
                    serial, surface, {wl_fixed_to_double(x), wl_fixed_to_double(y)});
            },
            [](void* data, wl_pointer*, uint32_t, wl_surface* surface) {
                static_cast<Client*>(data)->pointerLeave(surface);
            },
            [](void* data, wl_pointer*, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
                static_cast<Client*>(data)->pointerMotion(
                    time, {wl_fixed_to_double(x), wl_fixed_to_double(y)});
            },
            [](void* data, wl_pointer*, uint32_t serial, uint32_t time, uint32_t button,
               uint32_t state) {
                static_cast<Client*>(data)->pointerButton(serial, time, button,
                                                          state == WL_POINTER_BUTTON_STATE_PRESSED);
            },
            [](void* data, wl_pointer*, uint32_t time, uint32_t axis, wl_fixed_t value) {
                static_cast<Client*>(data)->pointerAxis(time, axis, wl_fixed_to_double(value));
            },
            [](void* data, wl_pointer*) { static_cast<Client*>(data)->pointerFrame(); },
            [](void*, wl_pointer*, uint32_t) {},
            [](void*, wl_pointer*, uint32_t, uint32_t) {},
            [](void* data, wl_pointer*, uint32_t axis, int32_t steps) {
                auto* self = static_cast<Client*>(data);
                if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL)
                    self->wheelSteps_.ry() += steps;
                else
                    self->wheelSteps_.rx() += steps;
            },
        };
        wl_pointer_add_listener(pointer_, &pointerListener, this);
    } else if (!hasPointer && pointer_) {
        wl_pointer_destroy(pointer_);
        pointer_ = nullptr;
    }
    const bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (hasKeyboard && !keyboard_) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        static const wl_keyboard_listener keyboardListener = {
            [](void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
                static_cast<Client*>(data)->keymap(format, fd, size);
            },
            [](void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
                static_cast<Client*>(data)->keyboardEnter(surface);
            },
            [](void* data, wl_keyboard*, uint32_t, wl_surface* surface) {
                static_cast<Client*>(data)->keyboardLeave(surface);
            },
            [](void* data, wl_keyboard*, uint32_t serial, uint32_t time, uint32_t key,
               uint32_t state) {
                auto* self = static_cast<Client*>(data);
                if (self->hasKeyboardFocus_ && state == WL_KEYBOARD_KEY_STATE_PRESSED)
                    self->inputSerial_ = serial;
                self->key(time, key, state == WL_KEYBOARD_KEY_STATE_PRESSED, false);
            },
            [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
               uint32_t locked, uint32_t group) {
                static_cast<Client*>(data)->modifiers(depressed, latched, locked, group);
            },
            [](void* data, wl_keyboard*, int32_t rate, int32_t delay) {
                auto* self = static_cast<Client*>(data);
                self->repeatRate_ = rate;
                self->repeatDelay_ = delay;
            },
        };
        wl_keyboard_add_listener(keyboard_, &keyboardListener, this);
    } else if (!hasKeyboard && keyboard_) {
        wl_keyboard_destroy(keyboard_);
        keyboard_ = nullptr;
    }
}

void MenuBarLayerSurface::Client::deliver(std::function<void(QWidget* window)> delivery)
{
    // From Qt's event loop, not from within libwayland's dispatch: what the widgets do with
    // an event (a nested event loop, a new frame) must not come back into it.
    QMetaObject::invokeMethod(
        owner_,
        [window = window_, delivery = std::move(delivery)] {
            if (window && window->windowHandle())
                delivery(window);
        },
        Qt::QueuedConnection);
}

void MenuBarLayerSurface::Client::sendMouse(QEvent::Type type, Qt::MouseButton button,
                                            uint32_t time)
{
    deliver([type, button, time, position = pointerPosition_, buttons = buttons_,
             modifiers = keyboardModifiers()](QWidget* window) {
        QMouseEvent event(type, position, position, window->mapToGlobal(position), button, buttons,
                          modifiers);
        event.setTimestamp(time);
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    });
}

void MenuBarLayerSurface::Client::pointerEnter(uint32_t serial, wl_surface* surface,
                                               QPointF position)
{
    if (probeSurface_ && surface == probeSurface_) {
        // Opened from within libwayland's dispatch: the popover's requests may go out now.
        QTimer::singleShot(0, owner_, [this, position] {
            if (probeLayer_)
                finishProbe(position);
        });
        return;
    }
    if (!surface_ || surface != surface_)
        return;
    pointerInside_ = true;
    pointerCameIn_ = true;
    pointerPosition_ = position;
    QTimer::singleShot(0, owner_, [this] {
        if (pointerInside_)
            Q_EMIT owner_->pointerEntered();
    });
    if (cursorTheme_ && cursorSurface_) {
        wl_cursor* cursor = wl_cursor_theme_get_cursor(cursorTheme_, "left_ptr");
        if (!cursor)
            cursor = wl_cursor_theme_get_cursor(cursorTheme_, "default");
        if (cursor && cursor->image_count > 0) {
            wl_cursor_image* image = cursor->images[0];
            wl_surface_attach(cursorSurface_, wl_cursor_image_get_buffer(image), 0, 0);
            wl_surface_damage(cursorSurface_, 0, 0, int32_t(image->width), int32_t(image->height));
            wl_surface_commit(cursorSurface_);
            wl_pointer_set_cursor(pointer_, serial, cursorSurface_, int32_t(image->hotspot_x),
                                  int32_t(image->hotspot_y));
        }
    }
    deliver([position](QWidget* window) {
        QEnterEvent enter(position, position, window->mapToGlobal(position));
        QCoreApplication::sendEvent(window->windowHandle(), &enter);
    });
    sendMouse(QEvent::MouseMove, Qt::NoButton, 0);
}

void MenuBarLayerSurface::Client::pointerLeave(wl_surface* surface)
{
    if (surface != surface_ || !pointerInside_)
        return;
    pointerInside_ = false;
    buttons_ = Qt::NoButton;
    QTimer::singleShot(0, owner_, [this] {
        if (shown() && !pointerInside_)
            Q_EMIT owner_->pointerLeft();
    });
    deliver([](QWidget* window) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(window->windowHandle(), &leave);
    });
}

void MenuBarLayerSurface::Client::pointerMotion(uint32_t time, QPointF position)
{
    if (!pointerInside_)
        return;
    pointerPosition_ = position;
    sendMouse(QEvent::MouseMove, Qt::NoButton, time);
}

void MenuBarLayerSurface::Client::pointerButton(uint32_t serial, uint32_t time, uint32_t button,
                                                bool pressed)
{
    if (!pointerInside_)
        return;
    if (pressed)
        inputSerial_ = serial;
    const Qt::MouseButton qtButton = ::qtButton(button);
    if (qtButton == Qt::NoButton)
        return;
    buttons_.setFlag(qtButton, pressed);
    if (!pressed) {
        sendMouse(QEvent::MouseButtonRelease, qtButton, time);
        return;
    }
    sendMouse(QEvent::MouseButtonPress, qtButton, time);
    // A second press of the same button, soon and close by, is also a double click.
    const int distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    const bool doubleClick =
        qtButton == lastPressButton_ && lastPress_.isValid() &&
        lastPress_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (pointerPosition_ - lastPressPosition_).manhattanLength() <= distance;
    if (doubleClick) {
        sendMouse(QEvent::MouseButtonDblClick, qtButton, time);
        lastPressButton_ = Qt::NoButton;
    } else {
        lastPressButton_ = qtButton;
        lastPress_.start();
        lastPressPosition_ = pointerPosition_;
    }
}

void MenuBarLayerSurface::Client::pointerAxis(uint32_t time, uint32_t axis, double value)
{
    if (!pointerInside_)
        return;
    wheelTime_ = time;
    if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL)
        wheelPixels_.ry() += value;
    else
        wheelPixels_.rx() += value;
}

void MenuBarLayerSurface::Client::pointerFrame()
{
    if (!pointerInside_ || (wheelPixels_.isNull() && wheelSteps_.isNull())) {
        wheelPixels_ = {};
        wheelSteps_ = {};
        return;
    }
    // Wayland scrolls down and right with positive values, Qt the other way. A wheel's notches
    // are 120 each; a touchpad gives pixels only (10 of them make about one notch).
    const QPoint angle = wheelSteps_.isNull() ? (-wheelPixels_ * 12).toPoint() : -wheelSteps_ * 120;
    const QPoint pixels = wheelSteps_.isNull() ? (-wheelPixels_).toPoint() : QPoint();
    deliver([position = pointerPosition_, pixels, angle, buttons = buttons_,
             modifiers = keyboardModifiers(), time = wheelTime_](QWidget* window) {
        QWheelEvent event(position, window->mapToGlobal(position), pixels, angle, buttons,
                          modifiers, Qt::NoScrollPhase, false);
        event.setTimestamp(time);
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    });
    wheelPixels_ = {};
    wheelSteps_ = {};
}

void MenuBarLayerSurface::Client::keymap(uint32_t format, int fd, uint32_t size)
{
    if (!xkb_) {
        close(fd);
        return;
    }
    xkb_->setKeymap(format, fd, size);
}

void MenuBarLayerSurface::Client::keyboardEnter(wl_surface* surface)
{
    if (surface != surface_ || !layerSurface_)
        return;
    hasKeyboardFocus_ = true;
    // From here on the compositor gives the keyboard to what the user clicks or picks. A surface
    // that let the keyboard go asks for nothing: this is the compositor handing it back before
    // it heard so, and it takes it away again.
    if (keyboardWish_ == KeyboardWish::exclusive)
        wishKeyboard(KeyboardWish::onDemand);
    deliver([](QWidget* window) {
        QApplication::setActiveWindow(window);
        if (QWidget* focus = window->focusWidget())
            focus->setFocus(Qt::ActiveWindowFocusReason);
    });
}

void MenuBarLayerSurface::Client::keyboardLeave(wl_surface* surface)
{
    if (surface != surface_ || !hasKeyboardFocus_)
        return;
    hasKeyboardFocus_ = false;
    repeatKey_ = 0;
    repeatTimer_.stop();
    // sway 1.7 takes the keyboard from a layer surface for a moment whenever it focuses a
    // window, after a click on it as after the pointer moved into it (focus_follows_mouse),
    // and hands it back at once. With the pointer elsewhere the user went elsewhere (or the
    // pointer crosses a window on its way in): the surface lets the keyboard go here, while the
    // compositor still has the event in hand, not once the app gets round to it, so that no key
    // typed in the clicked window meanwhile comes here. The owner decides the rest.
    if (!pointerInside_)
        releaseKeyboard();
    QTimer::singleShot(0, owner_, [this] {
        if (shown())
            Q_EMIT owner_->keyboardLeft();
    });
}

Qt::KeyboardModifiers MenuBarLayerSurface::Client::keyboardModifiers() const
{
    return xkb_ ? xkb_->modifiers() : Qt::KeyboardModifiers();
}

void MenuBarLayerSurface::Client::key(uint32_t time, uint32_t key, bool pressed, bool repeated)
{
    if (!hasKeyboardFocus_ || !xkb_ || !xkb_->hasKeymap())
        return;
    const DiskXkbKeyboard::Key typed = xkb_->key(key, pressed);
    // To the widget with the focus (the view), which passes on what it leaves.
    deliver([type = pressed ? QEvent::KeyPress : QEvent::KeyRelease, typed,
             modifiers = keyboardModifiers(), repeated, time](QWidget* window) {
        QKeyEvent event(type, typed.qtKey, modifiers, typed.code, typed.sym, 0, typed.text,
                        repeated);
        event.setTimestamp(time);
        // The app's own connection may have moved Qt's active window since the surface got
        // the keyboard: when the compositor took the keyboard from another window of the app
        // (the studio window), Qt learns of that after this connection did, and deactivates
        // the popover as it does that window. A view then has no item with the focus, and takes
        // no keys but those its parent widget handles itself.
        if (QApplication::activeWindow() != window)
            QApplication::setActiveWindow(window);
        QWidget* focus = window->focusWidget();
        QCoreApplication::sendEvent(focus ? focus : window, &event);
    });
    if (repeated)
        return;
    if (pressed && typed.repeats && repeatRate_ > 0) {
        repeatKey_ = key;
        repeatTime_ = time;
        repeatTimer_.start(repeatDelay_);
    } else if (!pressed && key == repeatKey_) {
        repeatKey_ = 0;
        repeatTimer_.stop();
    }
}

void MenuBarLayerSurface::Client::modifiers(uint32_t depressed, uint32_t latched, uint32_t locked,
                                            uint32_t group)
{
    if (xkb_)
        xkb_->setModifiers(depressed, latched, locked, group);
}

// --- MenuBarLayerSurface ---------------------------------------------------------------

std::unique_ptr<MenuBarLayerSurface> MenuBarLayerSurface::create(QWidget* window)
{
    if (!window || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    std::unique_ptr<MenuBarLayerSurface> surface(new MenuBarLayerSurface(nullptr));
    surface->client_ = std::make_unique<Client>(surface.get(), window);
    if (!surface->client_->connect())
        return nullptr;
    window->installEventFilter(surface.get());
    return surface;
}

MenuBarLayerSurface::MenuBarLayerSurface(std::unique_ptr<Client> client)
    : client_(std::move(client))
{
}

MenuBarLayerSurface::~MenuBarLayerSurface() = default;

bool MenuBarLayerSurface::isUsable() const
{
    return client_ && client_->usable();
}

bool MenuBarLayerSurface::show(std::optional<QPoint> clickPoint)
{
    return client_->show(clickPoint);
}

void MenuBarLayerSurface::hide()
{
    client_->hide();
}

bool MenuBarLayerSurface::isShown() const
{
    return client_->shown();
}

bool MenuBarLayerSurface::hasKeyboard() const
{
    return client_->hasKeyboard();
}

bool MenuBarLayerSurface::hasPointer() const
{
    return client_->hasPointer();
}

bool MenuBarLayerSurface::pointerCameIn() const
{
    return client_->pointerCameIn();
}

void MenuBarLayerSurface::takeKeyboard()
{
    client_->takeKeyboard();
}

void MenuBarLayerSurface::releaseKeyboard()
{
    client_->releaseKeyboard();
}

void MenuBarLayerSurface::locatePointer(std::function<void(std::optional<QPoint> pointer)> done)
{
    client_->locatePointer(std::move(done));
}

bool MenuBarLayerSurface::Client::appHasKeyboard() const
{
    const QWindow* focus = QGuiApplication::focusWindow();
    return focus && focus->isVisible() && (!window_ || focus != window_->windowHandle());
}

bool MenuBarLayerSurface::isOnTheWayIn(QPoint point) const
{
    return client_->isOnTheWayIn(point);
}

bool MenuBarLayerSurface::liesOnTheWayIn(QPoint point) const
{
    return client_->liesOnTheWayIn(point);
}

QRect MenuBarLayerSurface::wayIn(QPoint click, const QRect& popover)
{
    return QRect(click, QSize(1, 1))
        .united(popover)
        .adjusted(-wayInSlack, -wayInSlack, wayInSlack, wayInSlack);
}

QRect MenuBarLayerSurface::Placement::area(const QRect& output, const QSize& size) const
{
    const int x = edges.testFlag(Qt::LeftEdge)
                      ? output.left() + margins.left()
                      : output.right() + 1 - margins.right() - size.width();
    const int y = edges.testFlag(Qt::TopEdge)
                      ? output.top() + margins.top()
                      : output.bottom() + 1 - margins.bottom() - size.height();
    return {QPoint(x, y), size};
}

bool MenuBarLayerSurface::requestActivationToken(std::function<void(const QString&)> done)
{
    return client_->requestActivationToken(std::move(done));
}

bool MenuBarLayerSurface::isScreenPoint(QPoint point)
{
    return point.x() < 0 || point.y() < 0 || point.x() >= iconCell || point.y() >= iconCell;
}

MenuBarLayerSurface::Placement MenuBarLayerSurface::placement(std::optional<QPoint> trayPoint,
                                                              std::optional<QPoint> pointer,
                                                              const QRect& output,
                                                              const QSize& size)
{
    std::optional<QPoint> click;
    if (trayPoint && isScreenPoint(*trayPoint) && output.contains(*trayPoint))
        click = trayPoint;
    else if (pointer && output.contains(*pointer))
        click = pointer;
    if (!click)
        return {Qt::TopEdge | Qt::RightEdge, QMargins()};

    const QPoint offset = *click - output.topLeft();
    const bool upper = offset.y() * 2 < output.height();
    const bool left = offset.x() * 2 < output.width();
    const int toHorizontalEdge = upper ? offset.y() : output.height() - offset.y();
    const int toVerticalEdge = left ? offset.x() : output.width() - offset.x();
    // Flush against the panel (the compositor counts a margin at its edge from its exclusive
    // zone), so that the pointer on its way from the icon into the popover crosses no other
    // surface: with sway's focus_follows_mouse, a window under a gap would take the keyboard.
    // Along the panel's edge centred on the click and kept on the output, also flush with the
    // output's end near the click: the click may be in a corner, where the panel could be on
    // either edge. The margin counts from the end the popover is anchored to.
    const auto along = [](int clickOffset, int extent, int length, bool fromStart) {
        const int start = clickOffset - extent / 2;
        return std::clamp(fromStart ? start : length - start - extent, 0,
                          std::max(0, length - extent));
    };
    QMargins margins;
    if (toHorizontalEdge <= toVerticalEdge) { // a panel at the top or bottom
        const int margin = along(offset.x(), size.width(), output.width(), left);
        left ? margins.setLeft(margin) : margins.setRight(margin);
    } else { // a panel at the left or right
        const int margin = along(offset.y(), size.height(), output.height(), upper);
        upper ? margins.setTop(margin) : margins.setBottom(margin);
    }
    return {(upper ? Qt::TopEdge : Qt::BottomEdge) | (left ? Qt::LeftEdge : Qt::RightEdge),
            margins};
}

bool MenuBarLayerSurface::eventFilter(QObject* watched, QEvent* event)
{
    if (client_ && client_->shown()) {
        switch (event->type()) {
        case QEvent::UpdateRequest: // a widget changed; rendering it sends no such event
            client_->scheduleRedraw();
            break;
        case QEvent::Resize:
            client_->resized();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

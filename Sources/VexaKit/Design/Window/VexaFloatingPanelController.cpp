/*
 * Manages one floating window that is created at the first show, given new content at each show,
 * and hidden rather than destroyed when dismissed. show() builds the content, picks a position
 * from the anchor or from the screen under the pointer, then maps and activates the window.
 * Escape, loss of focus (if so configured), toggle() on a visible panel and hide() all lead to
 * orderOutAndNotify(), which hides the window and tells the owner. Placement is worked out by two
 * functions that depend only on their arguments.
 */
#include "VexaFloatingPanelController.h"

#include "VexaWindowSupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSurfaceFormat>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstring>
#include <xcb/xcb.h>

namespace {

constexpr double kAboveCenter = 40;
constexpr double kBottomMargin = 24;

// The panel window: takes the focus, hosts one item that fills it, reports an Escape that no
// item took, and hands a press that no item took to the window manager's move.
class FloatingPanelWindow : public QQuickWindow {
public:
    std::function<void()> onEscapePressed;

    // Takes ownership: the window becomes the item's QObject parent, so the item dies with it,
    // while the content item becomes its visual parent so that it is drawn. The item passed in
    // must be a new one at each call, because the previous one is scheduled for deletion. Null
    // leaves the window empty.
    void setHostedItem(QQuickItem* item)
    {
        if (hosted_) {
            // The old view may be the one whose event led here: let it finish first.
            hosted_->setVisible(false);
            hosted_->setParentItem(nullptr);
            hosted_->deleteLater();
        }
        hosted_ = item;
        if (item) {
            item->setParent(this);
            item->setParentItem(contentItem());
            item->setPosition(QPointF(0, 0));
            item->setSize(QSizeF(size()));
        }
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            QQuickWindow::event(event);
            if (!event->isAccepted()) {
                if (onEscapePressed)
                    onEscapePressed();
                event->accept();
            }
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The items see the press first, so buttons and fields keep working. The system move
            // has to start while the button is down, which is why it is requested during the press
            // itself.
            const bool handled = QQuickWindow::event(event);
            if (!event->isAccepted()) {
                startSystemMove();
                event->accept();
            }
            return handled;
        }
        return QQuickWindow::event(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QQuickWindow::resizeEvent(event);
        if (hosted_)
            hosted_->setSize(QSizeF(size()));
    }

private:
    // A QPointer, so it turns null if the item is deleted elsewhere and the resize handler then
    // skips it.
    QPointer<QQuickItem> hosted_;
};

// Asks an X11 window manager to show the window on every workspace. The state is set on the
// unmapped window: the manager reads it when the window is mapped (and drops it again when
// the window is withdrawn, so this runs before every show). Other platforms: nothing.
void joinAllWorkspaces(QWindow* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    // The 0 asks the server to create the atom if it does not exist, so XCB_ATOM_NONE here means
    // that the request failed. Each call waits for a reply, which xcb allocates and the caller
    // must free.
    auto atom = [c](const char* name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return result;
    };
    // winId() creates the native window if there is none yet, without mapping it, so the
    // properties have something to be set on.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = atom("_NET_WM_DESKTOP");
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t sticky = atom("_NET_WM_STATE_STICKY");
    if (desktop == XCB_ATOM_NONE || state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE)
        return;
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    // The property can already hold other states, such as staying on top. It is therefore read
    // first and sticky is appended only if absent, since replacing the list would lose those
    // states. The value length is in bytes: 12 bytes are 3 atoms.
    bool present = false;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr)) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        present = std::find(atoms, atoms + count, sticky) != atoms + count;
        std::free(reply);
    }
    if (!present)
        xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    xcb_flush(c);
}

} // namespace

VexaFloatingPanelController::VexaFloatingPanelController(QSizeF size, bool dismissOnResignKey,
                                                         std::function<void()> onDismiss,
                                                         QObject* parent)
    : QObject(parent), size_(size), dismissOnResignKey_(dismissOnResignKey),
      onDismiss_(std::move(onDismiss))
{
}

// The panel is created without a parent, so it has to be deleted here; if it was never shown, the
// pointer is null and delete does nothing.
VexaFloatingPanelController::~VexaFloatingPanelController()
{
    delete panel_.data();
}

bool VexaFloatingPanelController::isVisible() const
{
    return panel_ && panel_->isVisible();
}

QQuickWindow* VexaFloatingPanelController::panel() const
{
    return panel_;
}

void VexaFloatingPanelController::ensurePanel()
{
    if (panel_)
        return;
    auto* panel = new FloatingPanelWindow;
    panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The format must be set before the native window is created. Without an alpha channel, the
    // transparent colour below could not let the desktop show through.
    QSurfaceFormat format = panel->format();
    format.setAlphaBufferSize(8);
    panel->setFormat(format);
    panel->setColor(Qt::transparent);
    panel->resize(size_.toSize());
    panel->setFramePosition(QPoint(0, 0));
    QPointer<VexaFloatingPanelController> self(this);
    panel->onEscapePressed = [self] {
        if (self)
            self->orderOutAndNotify();
    };
    // activeChanged fires on gaining the focus as well as on losing it, hence the isActive() test.
    connect(panel, &QWindow::activeChanged, this, [this] {
        if (panel_ && !panel_->isActive() && dismissOnResignKey_)
            orderOutAndNotify();
    });
    panel_ = panel;
}

// An anchor frame takes precedence over centring, and only its top-left corner is used. With
// neither, the panel stays where it was last, or at (0, 0) at first. Content is rebuilt even if
// the panel is already visible.
void VexaFloatingPanelController::show(bool centeredOnActiveScreen,
                                       const std::optional<QRectF>& anchorFrame,
                                       const ContentBuilder& content)
{
    ensurePanel();
    auto* panel = static_cast<FloatingPanelWindow*>(panel_.data());
    panel->setHostedItem(content ? content() : nullptr);
    panel->resize(size_.toSize());
    if (anchorFrame) {
        panel->setFramePosition(anchorFrame->topLeft().toPoint());
    } else if (centeredOnActiveScreen) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QList<QRectF> frames;
        // Full geometry decides which screen holds the pointer, so a pointer over a taskbar still
        // counts; the available geometry is used later to place the panel clear of it.
        for (const QScreen* screen : screens)
            frames.append(QRectF(screen->geometry()));
        const QWindow* focus = QGuiApplication::focusWindow();
        const QScreen* main = focus ? focus->screen() : QGuiApplication::primaryScreen();
        const qsizetype mainIndex = screens.indexOf(main);
        const auto index =
            screenIndexForPointer(frames, vexaScreenPointerLocation(),
                                  mainIndex >= 0 ? std::optional(mainIndex) : std::nullopt);
        if (index)
            panel->setFramePosition(
                centeredOrigin(size_, QRectF(screens.at(*index)->availableGeometry())).toPoint());
    }
    if (!panel->isVisible())
        joinAllWorkspaces(panel);
    panel->show();
    panel->raise();
    panel->requestActivate();
}

void VexaFloatingPanelController::toggle(bool centeredOnActiveScreen,
                                         const std::optional<QRectF>& anchorFrame,
                                         const ContentBuilder& content)
{
    if (!panel_ || !panel_->isVisible())
        show(centeredOnActiveScreen, anchorFrame, content);
    else
        orderOutAndNotify();
}

void VexaFloatingPanelController::hide()
{
    orderOutAndNotify();
}

// The window is hidden before the callback runs, so the owner already sees isVisible() return
// false.
void VexaFloatingPanelController::orderOutAndNotify()
{
    if (panel_)
        panel_->hide();
    if (onDismiss_)
        onDismiss_();
}

// The first frame that holds the pointer wins, then a valid main index, then the first frame; an
// empty list gives nullopt. With two frames, a pointer outside both and main index 1, the result
// is 1; with main index 5 it is 0.
std::optional<qsizetype>
VexaFloatingPanelController::screenIndexForPointer(const QList<QRectF>& frames, QPointF pointer,
                                                   std::optional<qsizetype> mainIndex)
{
    for (qsizetype i = 0; i < frames.size(); ++i)
        if (vexaRectContainsPoint(frames.at(i), pointer))
            return i;
    if (mainIndex && *mainIndex >= 0 && *mainIndex < frames.size())
        return mainIndex;
    if (!frames.isEmpty())
        return 0;
    return std::nullopt;
}

QPointF VexaFloatingPanelController::centeredOrigin(QSizeF size, const QRectF& visibleFrame)
{
    const QPointF center = visibleFrame.center();
    const double x = center.x() - size.width() * 0.5;
    // Y grows downwards, so subtracting lifts the panel. A 600 by 400 panel in a 1920 by 1080
    // frame at (0, 0) gets x = 960 - 300 = 660 and y = min(540 - 200 - 40, 1080 - 24 - 400) = 300.
    // The second term wins only when the panel is over 32 taller than the frame: height 700 in 600
    // gives min(-90, -124) = -124.
    const double y = std::min(center.y() - size.height() * 0.5 - kAboveCenter,
                              visibleFrame.bottom() - kBottomMargin - size.height());
    return QPointF(x, y);
}

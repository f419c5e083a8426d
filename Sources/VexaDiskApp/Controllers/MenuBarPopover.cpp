#include "Controllers/MenuBarPopover.h"

#include "Platform/DiskQtRelease.h"
#include "Platform/MenuBarLayerSurface.h"
#include "Platform/WaylandWorkArea.h"
#include "Platform/X11KeyboardFocus.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <private/qwindow_p.h>

namespace {

// Why the popover closes or stays open after the keyboard left it (debug messages).
Q_LOGGING_CATEGORY(popoverLog, "com.corvanton.vexadisk.popover")

// The app as assistive tools (AT-SPI) see it. Qt's own application object lists the top-level
// windows except pop-up windows, which leaves out the popover while it is open under X11,
// where it is one; and it lists the unshown window each Qt Quick view in a widget renders
// into (a frame named "Offscreen"), whose items the view's widget shows already. This one
// lists the shown pop-up windows that have no parent widget (the popover) and leaves out the
// windows that only render for a widget.
class AccessibleApp final : public QAccessibleApplication {
public:
    int childCount() const override { return int(windows().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QObjectList list = windows();
        return index >= 0 && index < list.size()
                   ? QAccessible::queryAccessibleInterface(list.at(index))
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? int(windows().indexOf(child->object())) : -1;
    }

    // The app, and the popover as the window it is (a plain widget is a "filler" to them).
    static QAccessibleInterface* factory(const QString&, QObject* object)
    {
        if (object && object == qApp)
            return new AccessibleApp;
        if (auto* popover = qobject_cast<MenuBarPopover*>(object))
            return new QAccessibleWidget(popover, QAccessible::Window);
        return nullptr;
    }

private:
    static QObjectList windows()
    {
        QObjectList list;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->type() == Qt::Desktop)
                continue;
            if (window->type() == Qt::Popup && !window->isVisible())
                continue;
            const auto* quick = qobject_cast<QQuickWindow*>(window);
            if (quick && QQuickRenderControl::renderWindowFor(const_cast<QQuickWindow*>(quick)))
                continue;
            QAccessibleInterface* root = window->accessibleRoot();
            if (!root || !root->object())
                continue;
            const auto* widget = qobject_cast<QWidget*>(root->object());
            if (window->type() == Qt::Popup && widget && widget->parentWidget())
                continue; // a menu or a list, reached through its own widget
            list.append(root->object());
        }
        return list;
    }
};

} // namespace

MenuBarPopover::MenuBarPopover(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    // Before any interface of the app is asked for (the popover is made at start).
    static const bool accessibleApp = [] {
        QAccessible::installFactory(&AccessibleApp::factory);
        return true;
    }();
    Q_UNUSED(accessibleApp);
    closesOnFocusLoss_ = closesOnFocusLoss(QGuiApplication::platformName());
    if (closesOnFocusLoss_)
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_NoMouseReplay);
    setWindowTitle(QStringLiteral("VexaDisk"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &MenuBarPopover::keyboardArrived);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &MenuBarPopover::keyboardMovedOn);
    focusLossGrace_.setSingleShot(true);
    appKeyboardWait_.setSingleShot(true);
    connect(&appKeyboardWait_, &QTimer::timeout, this,
            [this] { settlePointerFound(appKeyboardAt_, false); });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] {
        if (appKeyboardWait_.isActive() && layer_ && layer_->isOnTheWayIn(appKeyboardAt_))
            settlePointerFound(appKeyboardAt_, false);
    });
    connect(&focusLossGrace_, &QTimer::timeout, this, &MenuBarPopover::settleFocusLoss);
    // Letting clicks through, it closes once the keyboard has left it for another window.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (clicksThrough_ && isVisible() && (!window || window != windowHandle()) &&
            window != keyboardComesTo_) {
            qCDebug(popoverLog, "closed: the keyboard went elsewhere while it let clicks through");
            close();
        }
    });
}

void MenuBarPopover::letClicksThrough()
{
    QWindow* window = windowHandle();
    if (closesOnFocusLoss_ || clicksThrough_ || !isVisible() || !window)
        return;
    // The pop-up's hold on the pointer (and the keyboard) goes; the keyboard stays with it, as
    // the X server's focus.
    clicksThrough_ = true;
    window->setMouseGrabEnabled(false);
    window->setKeyboardGrabEnabled(false);
}

MenuBarPopover::~MenuBarPopover() = default;

void MenuBarPopover::setContent(QWidget* content)
{
    delete content_;
    content_ = content;
    if (content_) {
        layout()->addWidget(content_);
        // A view that takes the keys (a Qt Quick one) sees Escape before any shortcut does.
        content_->installEventFilter(this);
    }
}

void MenuBarPopover::popUp(const QRect& anchor, std::optional<quint32> clickTime)
{
    keptAfterFocusLoss_ = false;
    if (closesOnFocusLoss_)
        focusLossGrace_.start(focusLossGraceMs);
    if (showAsLayerSurface()) {
        fitContent(anchor.isEmpty() ? std::nullopt : std::optional(anchor.center()));
        adjustSize();
        show();
        if (layer_->show(anchor.isEmpty() ? std::nullopt : std::optional(anchor.center()))) {
            setShownOnLayer(true);
            if (content_)
                content_->setFocus(Qt::PopupFocusReason);
            return;
        }
        // The connection failed just now: a window after all.
        hide();
        layer_.reset();
        setAttribute(Qt::WA_DontShowOnScreen, false);
    }
    anchor_ = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    // Where the compositor places the window the app does not know (place()): there the room is
    // the free area the compositor leaves beside its panels, where it places windows, once it
    // has told it (GNOME does before the popover opens); the screen's until then.
    const bool onWayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    fitContent(anchor_.center(), onWayland ? std::nullopt : std::optional(anchor_));
    if (onWayland) {
        if (!workArea_) {
            workArea_ = std::make_unique<WaylandWorkArea>();
            connect(workArea_.get(), &WaylandWorkArea::roomKnown, this,
                    [this](int height) { setContentRoom(height); });
        }
        workArea_->measure();
    }
    adjustSize();
    place();
    if (!closesOnFocusLoss_ && !isVisible())
        keyboardReturnsTo_ = X11KeyboardFocus::current();
    show();
    // On Wayland the desktop gives the new window the focus as it maps it (with the token the
    // tray handed over). Asking for it again here would not help: Qt sends that request on
    // behalf of the window that has the focus now (the studio window), which takes the focus
    // back, and the popover would stay open without the keys and never lose the focus.
    if (!closesOnFocusLoss_) {
        raise();
        // No window manager gives a pop-up the keyboard: under X11 it takes it itself, as of the
        // click that opened it. The server refuses that when the keyboard has moved on since.
        const auto window = quint32(winId());
        if (X11KeyboardFocus::give(window, clickTime.value_or(0))) {
            if (clickTime && X11KeyboardFocus::current() != window) {
                qCDebug(popoverLog, "closed: the keyboard moved on after the click that opened it");
                keyboardReturnsTo_.reset();
                close();
                return;
            }
            awaitKeyboard(windowHandle());
        } else {
            activateWindow();
        }
    }
    if (content_)
        content_->setFocus(Qt::PopupFocusReason);
}

bool MenuBarPopover::showAsLayerSurface()
{
    if (!closesOnFocusLoss_)
        return false;
    if (!layerTried_) {
        layerTried_ = true;
        layer_ = MenuBarLayerSurface::create(this);
        if (layer_) {
            connect(layer_.get(), &MenuBarLayerSurface::dismissed, this, &QWidget::close);
            connect(layer_.get(), &MenuBarLayerSurface::keyboardLeft, this,
                    &MenuBarPopover::focusLost);
            connect(layer_.get(), &MenuBarLayerSurface::pointerEntered, this,
                    &MenuBarPopover::pointerEntered);
            connect(layer_.get(), &MenuBarLayerSurface::pointerLeft, this,
                    &MenuBarPopover::pointerLeft);
            // The output less its panels, which Qt does not know on Wayland.
            connect(layer_.get(), &MenuBarLayerSurface::roomKnown, this,
                    [this](int height) { setContentRoom(height); });
        }
    }
    if (layer_ && !layer_->isUsable()) {
        // The connection failed: from now on a window, as on a desktop without the layer shell.
        layer_.reset();
        setAttribute(Qt::WA_DontShowOnScreen, false);
    }
    if (!layer_)
        return false;
    setAttribute(Qt::WA_DontShowOnScreen, true);
    return true;
}

// Qt takes a window it did not map itself for one not shown (the popover's window stays off the
// screen and is drawn into the layer surface), and so do assistive tools reading the items of
// its Qt Quick view, which Qt says are hidden when their window is: the popover would be an empty
// frame to them. Qt is told the window is shown while the layer surface shows it, without
// mapping it itself (which would put a second surface on the screen).
void MenuBarPopover::setShownOnLayer(bool shown)
{
    // The flag is Qt 6.4.2's own inner state: on another release the popover stays an empty
    // frame to assistive tools rather than risk writing to what is no longer that flag.
    if (!diskRunsOnCheckedQt())
        return;
    shownOnLayer_ = shown;
    if (QWindow* window = windowHandle())
        QWindowPrivate::get(window)->visible = shown;
}

void MenuBarPopover::setVisible(bool visible)
{
    // Before Qt hides the window: one it takes for shown it would unmap as its own. (A window Qt
    // showed itself, under X11 or where there is no layer shell, Qt hides as ever.)
    if (!visible && shownOnLayer_)
        setShownOnLayer(false);
    QWidget::setVisible(visible);
}

bool MenuBarPopover::isLayerSurface() const
{
    return layer_ && layer_->isShown();
}

QPoint MenuBarPopover::placement(const QRect& anchor, const QSize& size, const QRect& screen,
                                 int gap)
{
    const bool below = anchor.center().y() < screen.center().y();
    int y = below ? anchor.bottom() + 1 + gap : anchor.top() - gap - size.height();
    int x = anchor.center().x() - size.width() / 2;
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - size.width()));
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - size.height()));
    return {x, y};
}

QRect MenuBarPopover::roomBeside(const QRect& anchor, const QRect& screen, int gap)
{
    const bool below = anchor.center().y() < screen.center().y();
    QRect room = screen;
    if (below)
        room.setTop(std::max(screen.top(), anchor.bottom() + 1 + gap));
    else
        room.setBottom(std::min(screen.bottom(), anchor.top() - 1 - gap));
    return room.isValid() ? room : QRect(room.topLeft(), QSize(screen.width(), 0));
}

void MenuBarPopover::fitContent(std::optional<QPoint> at, std::optional<QRect> anchor)
{
    const QScreen* screen = at ? QGuiApplication::screenAt(*at) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // (A Wayland desktop tells a client no free area: there Qt gives the whole output.)
    const QRect area = screen->availableGeometry();
    setContentRoom(anchor ? roomBeside(*anchor, area).height() : area.height());
}

void MenuBarPopover::setContentRoom(int height)
{
    const auto* quick = qobject_cast<QQuickWidget*>(content_);
    QObject* root = quick ? quick->rootObject() : nullptr;
    if (root && root->property("maximumHeight").isValid())
        root->setProperty("maximumHeight", qreal(height));
}

void MenuBarPopover::place()
{
    // A Wayland window does not place itself: the compositor puts it where it likes (xdg-shell
    // gives a client no say) and does not tell the client where. Qt would keep the place asked
    // for all the same, and tell it to assistive tools as where the view's controls are; left
    // at the origin, the window tells their places within it, as every Wayland window of the
    // app does.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(placement(anchor_, size(), screen->availableGeometry()));
}

void MenuBarPopover::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A view that grows or shrinks while shown (a drive comes or goes) keeps its place at
    // the icon: above it, its bottom edge stays put. A layer surface keeps its corner.
    if (isVisible() && !isLayerSurface())
        place();
}

bool MenuBarPopover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == content_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool MenuBarPopover::closesOnFocusLoss(const QString& platformName)
{
    return platformName.startsWith(QLatin1String("wayland"));
}

void MenuBarPopover::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A layer surface closes when its own connection says it lost the keyboard.
    if (event->type() != QEvent::ActivationChange || !closesOnFocusLoss_ || !isVisible() ||
        isLayerSurface())
        return;
    // The focus arrives a moment after the window maps: only a loss after that closes it.
    if (isActiveWindow())
        hadFocus_ = true;
    else if (hadFocus_)
        focusLost();
}

void MenuBarPopover::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (!isLayerSurface())
        pointerEntered();
}

void MenuBarPopover::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (!isLayerSurface())
        pointerLeft();
}

bool MenuBarPopover::hasKeyboard() const
{
    return isLayerSurface() ? layer_->hasKeyboard() : isActiveWindow();
}

bool MenuBarPopover::hasPointer() const
{
    return isLayerSurface() ? layer_->hasPointer() : underMouse();
}

void MenuBarPopover::focusLost()
{
    if (!isVisible())
        return;
    if (!focusLossGrace_.isActive()) {
        qCDebug(popoverLog, "closed: the keyboard went elsewhere");
        close();
        return;
    }
    // The pointer was in the layer surface and went out of it into the window that took the
    // keyboard: its way in is over, and the user went elsewhere. (Whether they then click there,
    // the compositor does not say: it moved the keyboard as the pointer came in.)
    if (isLayerSurface() && !hasPointer() && layer_->pointerCameIn()) {
        qCDebug(popoverLog, "closed: the pointer left it for a window that took the keyboard");
        close();
        return;
    }
    // Settled at the end of the grace, by where the pointer is then.
    keptAfterFocusLoss_ = true;
    if (hasPointer()) {
        pointerEntered();
        return;
    }
    if (isLayerSurface())
        closeUnlessOnTheWayIn();
}

void MenuBarPopover::keyboardMovedOn()
{
    // A window of the app the pointer crossed on its way had the keyboard; now it went on from
    // there (the user clicked or moved into another window): the popover closes at once unless
    // the pointer is still on its way in.
    if (isVisible() && keptAfterFocusLoss_ && isLayerSurface() && !layer_->hasKeyboard() &&
        !hasPointer())
        closeUnlessOnTheWayIn();
}

void MenuBarPopover::closeUnlessOnTheWayIn()
{
    if (locatingPointer_)
        return;
    // A layer surface tells a click elsewhere (or the pointer gone elsewhere) from the pointer
    // crossing a window on its way in by where the pointer is. Meanwhile the keyboard stays where
    // the compositor moved it, so that keys typed in the other window reach it; the popover asks
    // for it back once the pointer comes in.
    locatingPointer_ = true;
    layer_->releaseKeyboard();
    layer_->locatePointer(
        [this](std::optional<QPoint> pointer) { settlePointerFound(pointer, true); });
}

void MenuBarPopover::settlePointerFound(std::optional<QPoint> pointer, bool mayWait)
{
    locatingPointer_ = false;
    appKeyboardWait_.stop();
    // Unless it waited, a pointer that has come in since has settled it (pointerEntered()).
    if (!isVisible() || !keptAfterFocusLoss_ || (mayWait && hasPointer()))
        return;
    if (pointer && layer_ && layer_->isOnTheWayIn(*pointer)) {
        qCDebug(popoverLog, "kept: the pointer is on its way in");
        if (hasPointer())
            pointerEntered();
        return;
    }
    // The compositor tells the popover's own connection that the keyboard left it, and Qt's
    // connection which window of the app took it; Qt may not have read that yet. On the way in,
    // the popover waits a moment for it; a window of another application never tells the app.
    // Meanwhile a pointer coming back in does not take the keyboard back: the keyboard stays in
    // a window the user may have clicked, and what it went to decides.
    if (mayWait && pointer && layer_ && layer_->liesOnTheWayIn(*pointer)) {
        locatingPointer_ = true;
        appKeyboardAt_ = *pointer;
        appKeyboardWait_.start(appKeyboardWaitMs);
        return;
    }
    qCDebug(popoverLog, "closed: the keyboard went to a window away from the popover");
    close();
}

void MenuBarPopover::pointerEntered()
{
    if (appKeyboardWait_.isActive())
        return;
    // The pointer made it into the popover: as a layer surface it asks for the keyboard back
    // where the compositor kept it; a window gets it with the next click in it.
    if (keptAfterFocusLoss_ && isLayerSurface() && !layer_->hasKeyboard())
        layer_->takeKeyboard();
}

void MenuBarPopover::pointerLeft()
{
    if (keptAfterFocusLoss_ && !focusLossGrace_.isActive() && !hasKeyboard())
        close();
}

void MenuBarPopover::settleFocusLoss()
{
    if (!isVisible())
        return;
    if (keptAfterFocusLoss_ && !hasPointer()) {
        qCDebug(popoverLog, "focus-loss grace over: closed, the pointer did not come in");
        close();
        return;
    }
    qCDebug(popoverLog, "focus-loss grace over: open");
}

void MenuBarPopover::awaitKeyboard(QWindow* window)
{
    keyboardComesTo_ = window;
    if (window && QGuiApplication::focusWindow() == window)
        keyboardArrived(window);
}

void MenuBarPopover::keyboardArrived(QWindow* window)
{
    if (!window || window != keyboardComesTo_)
        return;
    keyboardComesTo_ = nullptr;
    // A Qt Quick view hands its items the keys only while its window is the one Qt has the
    // keyboard in. Qt tells the view it has the focus as the popover opens or closes; the
    // keyboard reaches the window a moment later, when the X server says so. The view is told
    // again then.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window()->windowHandle() == window) {
        QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(focus, &in);
    }
}

bool MenuBarPopover::requestActivationToken(std::function<void(const QString&)> done)
{
    return isLayerSurface() && layer_->requestActivationToken(std::move(done));
}

void MenuBarPopover::keyPressEvent(QKeyEvent* event)
{
    // Keys a layer surface passes on, that no child took.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuBarPopover::hideEvent(QHideEvent* event)
{
    clicksThrough_ = false;
    hadFocus_ = false;
    keptAfterFocusLoss_ = false;
    locatingPointer_ = false;
    appKeyboardWait_.stop();
    focusLossGrace_.stop();
    if (layer_)
        layer_->hide();
    // Under X11 the keys go back where they were, to a window of the app or another one.
    if (keyboardReturnsTo_ && X11KeyboardFocus::giveBack(quint32(winId()), *keyboardReturnsTo_)) {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        const auto owner = std::find_if(windows.cbegin(), windows.cend(), [this](QWindow* w) {
            return w->handle() && quint32(w->winId()) == *keyboardReturnsTo_;
        });
        awaitKeyboard(owner != windows.cend() ? *owner : nullptr);
    }
    keyboardReturnsTo_.reset();
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

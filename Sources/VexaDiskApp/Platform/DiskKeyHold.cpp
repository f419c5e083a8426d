#include "Platform/DiskKeyHold.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace {

// Under X11: keys the X server still sends to the windows that gave up the keyboard go on to the
// window that took it, until the hold ends (on Wayland there are none such to redirect: `left`
// is empty). Keys the app had already read for those windows when
// they gave it up (a slow app reads many at once, and Qt hands each to the window it was read
// for) are kept back, with any for the window that took the keyboard behind them, and handed to
// that window in the order typed once the app is back in its event loop: by then what comes up
// for the choice (a passphrase sheet) is there to take them.
class KeyHold final : public QObject, public QAbstractNativeEventFilter {
public:
    // `untilActive`: the keys are handed over only once `ownerWindow` is active (on Wayland the
    // compositor gives it the keyboard in its own time, a while on a busy machine, and a window
    // that is not active hands a key to no item); those still held when activationLimitMs is
    // over are dropped.
    KeyHold(QSet<quint32> left, quint32 owner, const QList<QWindow*>& leftWindows,
            QWindow* ownerWindow, bool untilActive = false)
        : left_(std::move(left)), owner_(owner), ownerWindow_(ownerWindow),
          untilActive_(untilActive)
    {
        for (QWindow* window : leftWindows) {
            leftWindows_.append(window);
            // A window that waits to close (its last frame shown) keeps what is held until it has
            // closed, and what the choice brings up is there: the keys are handed over from the
            // event loop the app goes back to.
            connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
                if (!visible)
                    QTimer::singleShot(0, this, &KeyHold::handOver);
            });
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
        QCoreApplication::instance()->installEventFilter(this);
        if (untilActive_ && ownerWindow_)
            connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &KeyHold::handOver,
                    Qt::QueuedConnection);
        QTimer::singleShot(DiskKeyHold::holdLimitMs, this, [this] {
            handOver();
            if (!waiting())
                deleteLater();
        });
        QTimer::singleShot(
            std::max(DiskKeyHold::holdLimitMs, untilActive_ ? DiskKeyHold::activationLimitMs : 0),
            this, [this] {
                // A window the compositor has not made active by now has not been the user's for
                // a long while: the keys held for it are dropped, not typed into it.
                if (waiting())
                    held_.clear();
                handOver();
                deleteLater();
            });
    }

protected:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        const int kind = event->response_type & ~0x80;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
            return false;
        // A press and a release are laid out alike.
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (left_.contains(key->event))
            key->event = owner_;
        return false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (handingOver_ ||
            (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        const bool forLeft = std::any_of(
            leftWindows_.cbegin(), leftWindows_.cend(),
            [watched](const QPointer<QWindow>& window) { return window && window == watched; });
        // Keys for the window the keyboard went to wait behind those held, and while it is not
        // active yet (it would hand them to no item).
        const bool forOwner = ownerWindow_ && watched == ownerWindow_ &&
                              (!held_.empty() || (untilActive_ && !ownerHasKeyboard()));
        if (!forLeft && !forOwner)
            return false;
        held_.emplace_back(static_cast<QKeyEvent*>(event)->clone());
        if (held_.size() == 1)
            QMetaObject::invokeMethod(this, &KeyHold::handOver, Qt::QueuedConnection);
        return true;
    }

private:
    // Whether keys are held back until the window is active.
    bool waiting() const
    {
        return untilActive_ && ownerWindow_ && !ownerHasKeyboard() && !held_.empty();
    }

    // Whether the window the keyboard goes to has it: the windows that left have closed, and the
    // app's focus is there. A window that waits to close still has the keyboard, and its parent
    // may read as active meanwhile.
    bool ownerHasKeyboard() const
    {
        QWindow* focus = QGuiApplication::focusWindow();
        return ownerWindow_ && ownerWindow_->isActive() &&
               std::none_of(leftWindows_.cbegin(), leftWindows_.cend(),
                            [focus](const QPointer<QWindow>& window) {
                                return window && (window == focus || window->isVisible());
                            });
    }

    void handOver()
    {
        if (waiting())
            return;
        handingOver_ = true;
        std::vector<std::unique_ptr<QKeyEvent>> held;
        held.swap(held_);
        for (const auto& key : held)
            if (ownerWindow_)
                QCoreApplication::sendEvent(ownerWindow_, key.get());
        handingOver_ = false;
    }

    const QSet<quint32> left_;
    const quint32 owner_;
    QList<QPointer<QWindow>> leftWindows_;
    const QPointer<QWindow> ownerWindow_;
    std::vector<std::unique_ptr<QKeyEvent>> held_;
    bool untilActive_;
    bool handingOver_ = false;
};

} // namespace

void DiskKeyHold::start(QWidget* closing)
{
    if (!closing)
        return;
    // The pop-ups go first: one that is up keeps the keyboard to itself.
    QSet<quint32> left;
    QList<QWindow*> leftWindows;
    const auto leaving = [&](QWidget* window) {
        if (const WId id = window->internalWinId())
            left.insert(quint32(id));
        if (QWindow* handle = window->windowHandle())
            leftWindows.append(handle);
    };
    leaving(closing);
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->isVisible())
            break;
        leaving(popup);
        popup->hide();
    }
    // The app gives the keyboard to its window itself while `closing` still has it, as the owner
    // of the window that has the keyboard may; the desktop would only once `closing` has gone.
    QWidget* owner = closing->parentWidget() ? closing->parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible() || owner->isMinimized() || !owner->windowHandle())
        return;
    // On Wayland the compositor gives the keyboard to the app's window itself once `closing` has
    // gone, and sends the keys typed until then to `closing`: those the app has read by then are
    // held here, as Qt would hand them to `closing`, which is no longer shown.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        new KeyHold({}, 0, leftWindows, owner->windowHandle(), true);
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !owner->internalWinId())
        return;
    const auto to = quint32(owner->internalWinId());
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, to, XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
    new KeyHold(std::move(left), to, leftWindows, owner->windowHandle());
}

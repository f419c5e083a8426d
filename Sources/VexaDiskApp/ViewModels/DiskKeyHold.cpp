#include "ViewModels/DiskKeyHold.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <xcb/xcb.h>

namespace {

// Under X11: keys the X server still sends to the windows that gave up the keyboard go on to the
// window that took it, until the hold ends.
class KeyHold final : public QObject, public QAbstractNativeEventFilter {
public:
    KeyHold(QSet<quint32> left, quint32 owner) : left_(std::move(left)), owner_(owner)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        QTimer::singleShot(DiskKeyHold::holdLimitMs, this, &QObject::deleteLater);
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

private:
    const QSet<quint32> left_;
    const quint32 owner_;
};

} // namespace

void DiskKeyHold::start(QWidget* closing)
{
    if (!closing)
        return;
    // The pop-ups go first: one that is up keeps the keyboard to itself.
    QSet<quint32> left;
    const auto leaving = [&left](QWidget* window) {
        if (const WId id = window->internalWinId())
            left.insert(quint32(id));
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
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !owner || !owner->isVisible() || owner->isMinimized() || !owner->internalWinId())
        return;
    const auto to = quint32(owner->internalWinId());
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, to, XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
    new KeyHold(std::move(left), to);
}

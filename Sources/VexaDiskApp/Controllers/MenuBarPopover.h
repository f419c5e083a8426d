#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

class MenuBarLayerSurface;
class WaylandWorkArea;

// The status item's popover: a frameless pop-up window that holds one view and opens next to
// the tray icon. Like every pop-up it closes when the user clicks anywhere outside it (in this
// app or another) and on Escape; the click that closes it is not passed on, so a click on the
// tray icon while it is open only closes it. It takes the keyboard as it opens: under X11, where
// no window manager manages a pop-up, it takes it from whichever window had it, and gives it
// back to that window as it closes.
//
// On Wayland a pop-up needs a window of the app that the user just clicked; the tray icon is
// drawn by the desktop's panel, so the popover is a frameless top-level window there instead.
// A Wayland client cannot place such a window: the desktop does (sway floats it at the centre
// of the screen; GNOME Shell puts it where it puts every new window, under the top bar in the
// first free place from its upper left, or centred when the user asked for that), so it opens
// in front of the user's work, and closes as a pop-up does, when it loses the focus
// (the user clicked or switched elsewhere) and on Escape. It is kept to the free area the
// compositor leaves beside its panels (GNOME's top bar), where the compositor places windows,
// which Qt does not know there: WaylandWorkArea asks for it as it opens. Where the compositor
// offers the layer shell (sway, Plasma), the popover is a layer surface instead
// (MenuBarLayerSurface), at the screen edge next to the tray icon that was clicked, flush against
// the panel; it closes in the same ways. Should that connection fail, the window takes over again.
//
// The pointer on its way from the tray icon into the popover may cross another window, and on a
// desktop whose focus follows the mouse (sway's default) that window takes the keyboard (sway
// 1.7 takes it from a layer surface for a moment, as it does for a click on the window). A focus
// loss within focusLossGraceMs of the opening therefore does not close the popover at once: it
// closes when that time is over unless the pointer has reached it by then (a layer surface then
// asks for the keyboard back; a window gets it with the next click in it), and when the pointer
// leaves it later while it is still without the keyboard. A layer surface tells that way in from
// a click in another window (or the pointer gone elsewhere) by where the pointer is when the
// keyboard leaves, and again when the keyboard goes on from a window of the app the pointer
// crossed: away from the way between the icon and the popover, it closes at once and leaves the
// keyboard where the compositor put it. Once the pointer has been in a layer surface, its way in
// is over: when the pointer goes out of it into a window that takes the keyboard (where the
// user may click next; the compositor does not say), it closes at once too, as it does for any
// focus loss after that time. Why it closed or stayed open is said in the debug messages of the
// logging category "com.corvanton.vexadisk.popover", also when the grace is over.
class MenuBarPopover : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarPopover(QWidget* parent = nullptr);
    ~MenuBarPopover() override;

    // Puts `content` into the popover (it takes ownership), replacing the previous one. The
    // popover takes its size from the content's size hint. A Qt Quick content whose root item
    // has a `maximumHeight` is told, as the popover opens, the height of the room it has on the
    // screen it opens on (beside its icon, clear of the panels), so that it fits there whole.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Opens the popover next to `anchor` (the icon's global geometry, or a 1 × 1 rectangle at
    // the point the tray says was clicked; empty when the tray gives neither, then at the
    // pointer) and gives it the keyboard. While it is open it follows its content's size and
    // stays attached to the anchor. As a layer surface it opens at the screen edge next to the
    // click (MenuBarLayerSurface::show(), which is given the anchor's centre); on another
    // Wayland desktop it is a window the compositor places (see place()). Under X11
    // `clickTime` is the server time of the click that opened it, where the click reached a
    // window of the app: a popover that opens only after the user has clicked into another
    // window (the app was busy a moment) leaves the keyboard there and closes at once.
    void popUp(const QRect& anchor, std::optional<quint32> clickTime = std::nullopt);

    // Whether the popover is now shown as a layer surface.
    bool isLayerSurface() const;

    // Under X11, while it is open: clicks outside it reach the windows they are on (a desktop
    // notification the app just showed, whose action the user is to click), instead of closing
    // it and going nowhere, as a pop-up's hold on the pointer has them. It closes instead when
    // the keyboard leaves it (the user clicked into another window) and, as ever, on a click in
    // another window of the app and on Escape. Until it closes. Elsewhere it does nothing: a
    // Wayland popover holds no pointer.
    void letClicksThrough();
    bool letsClicksThrough() const { return clicksThrough_; }

    // How long after the opening a focus loss may be the pointer's way into the popover.
    static constexpr int focusLossGraceMs = 1500;
    // How long the popover waits for Qt to tell which window of the app took the keyboard.
    static constexpr int appKeyboardWaitMs = 300;

    // Asks the compositor for an activation token made from the user's last click or key press
    // in the popover (MenuBarLayerSurface::requestActivationToken), for a window of the app
    // that comes forward at the user's request. False when the popover cannot make one: it is
    // not a layer surface, or no input reached it. Else `done` runs once with the token (empty
    // when the compositor refused one), also after the popover has closed.
    bool requestActivationToken(std::function<void(const QString& token)> done);

    // Where a popover of `size` opens for `anchor` on a screen whose free area is `screen`:
    // below the anchor when the anchor sits in the upper half of the screen, else above it,
    // `gap` pixels away; centred on the anchor across, and kept on the screen.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screen,
                            int gap = 4);
    // The free area beside `anchor` on a screen whose free area is `screen`, where placement()
    // puts a popover: below the anchor (from `gap` pixels under it to the screen's bottom) or
    // above it (from the screen's top to `gap` pixels over it), as wide as the screen. A popover
    // no taller than it covers neither the anchor nor the panel the anchor lies in.
    static QRect roomBeside(const QRect& anchor, const QRect& screen, int gap = 4);

    // Whether the popover is a top-level window that closes once it has had the focus and lost
    // it, on the Qt platform `platformName`; else a pop-up window that grabs the pointer.
    static bool closesOnFocusLoss(const QString& platformName);

    void setVisible(bool visible) override;

Q_SIGNALS:
    void closed();

protected:
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    // Tells the content the height it may take (see setContent()) on the screen at `at` (the
    // primary one when none is there or given): that of the screen's free area, or, where the
    // popover is placed beside `anchor`, of the room there (roomBeside()).
    void fitContent(std::optional<QPoint> at, std::optional<QRect> anchor = std::nullopt);
    // Tells the content the height it may take.
    void setContentRoom(int height);
    bool showAsLayerSurface();
    // Tells Qt whether the window, drawn into the layer surface, is on the screen.
    void setShownOnLayer(bool shown);
    // The keyboard left the popover; the pointer came onto it or left it.
    void focusLost();
    void pointerEntered();
    void pointerLeft();
    // The keyboard moved within the app, or from one of its windows elsewhere.
    void keyboardMovedOn();
    // As a layer surface without the keyboard: closes unless the pointer is on its way in.
    void closeUnlessOnTheWayIn();
    // Where the pointer was found after the keyboard left: keeps the popover open while the
    // pointer is on its way in, else closes it. `mayWait`: whether it may first wait a moment
    // for Qt to tell which window of the app the keyboard went to.
    void settlePointerFound(std::optional<QPoint> pointer, bool mayWait);
    // The end of the grace after a focus loss: closes unless the pointer is in the popover.
    void settleFocusLoss();
    bool hasKeyboard() const;
    bool hasPointer() const;
    // Under X11, where the keyboard reaches a window some time after it was given to it: once
    // `window` has it, the widget with the focus there is told again that it has the focus.
    void awaitKeyboard(QWindow* window);
    void keyboardArrived(QWindow* window);

    QWidget* content_ = nullptr;
    QRect anchor_;
    bool closesOnFocusLoss_ = false;
    bool hadFocus_ = false;
    // The focus went while the pointer may have been on its way into the popover.
    bool keptAfterFocusLoss_ = false;
    // A layer surface is finding out where the pointer went.
    bool locatingPointer_ = false;
    // While the popover waits for Qt to tell where the keyboard went (settlePointerFound()).
    QTimer appKeyboardWait_;
    QPoint appKeyboardAt_;
    // Runs for focusLossGraceMs from the opening.
    QTimer focusLossGrace_;
    std::unique_ptr<MenuBarLayerSurface> layer_;
    // Finds out the free area beside the panels where there is no layer shell.
    std::unique_ptr<WaylandWorkArea> workArea_;
    bool layerTried_ = false;
    // Qt is told the window is shown, drawn into the layer surface.
    bool shownOnLayer_ = false;
    // Under X11: the window that had the keyboard before the popover took it (its X id), and
    // the app's window the keyboard is on its way to.
    std::optional<quint32> keyboardReturnsTo_;
    QPointer<QWindow> keyboardComesTo_;
    // letClicksThrough() was asked for while it is open.
    bool clicksThrough_ = false;
};

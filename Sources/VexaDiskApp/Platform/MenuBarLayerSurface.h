#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

// The tray popover on a Wayland desktop whose compositor offers the layer shell
// (zwlr_layer_shell_v1: sway and the other wlroots desktops, Plasma): a layer surface at the
// screen edge where the user clicked the tray icon, next to the icon, which the compositor
// keeps clear of the panel, instead of a window the compositor places wherever it likes.
//
// Qt draws no layer surfaces, so this is a small Wayland client of its own, on a connection of
// its own to the same compositor, read on the GUI thread. The popover's widget stays a Qt
// widget that is shown but not put on the screen (Qt::WA_DontShowOnScreen): each time it
// repaints, it is rendered into a shared-memory buffer of the surface (two, used in turn), at
// the output's scale; the pointer's and keyboard's events on the surface go to the widget as
// Qt's own input events (hover, clicks, wheel, keys with their text through xkbcommon).
//
// The surface takes the keyboard when it opens, then lets the compositor move it as usual; the
// owner hears when the keyboard leaves (the user clicked another window, or the focus went
// elsewhere) and closes the popover then, as it does on Escape. It lies flush against the panel,
// so that the pointer travelling from the icon into it crosses no other surface.
class MenuBarLayerSurface : public QObject {
    Q_OBJECT
public:
    // A layer surface for `window` (a top-level widget), when the app runs on Wayland and the
    // compositor offers the layer shell with the keyboard on demand (version 4); else null.
    static std::unique_ptr<MenuBarLayerSurface> create(QWidget* window);
    ~MenuBarLayerSurface() override;

    // Whether the connection still works; after a failure the owner falls back to a window.
    bool isUsable() const;

    // Puts the window (shown, not on the screen) on the screen as a layer surface next to the
    // tray icon the user clicked. `trayPoint` is the point the tray host sent with the click:
    // Plasma's panel and GNOME's AppIndicator send the click's point on the screen, waybar the
    // point within the icon it was clicked at. When the point is not plainly one on the screen
    // (isScreenPoint()), the surface first asks the compositor where the pointer is: a clear
    // surface over the whole output for a moment, which the pointer enters at its position.
    // False when the connection does not work.
    bool show(std::optional<QPoint> trayPoint);
    void hide();
    bool isShown() const;

    // Whether the surface has the keyboard, and whether the pointer is over it, now; whether the
    // pointer has been over it since it was shown.
    bool hasKeyboard() const;
    bool hasPointer() const;
    bool pointerCameIn() const;
    // Asks the compositor for the keyboard again (after it moved elsewhere).
    void takeKeyboard();
    // Lets the keyboard go to whatever the compositor gives it to, and stay there.
    void releaseKeyboard();
    // Finds out where the pointer is now, as show() does (a clear surface over the output for a
    // moment), when the pointer is not over the surface: `done` runs once with the point on the
    // screen, or with none when the pointer did not come in time (its button is held down
    // elsewhere) or the popover closed first.
    void locatePointer(std::function<void(std::optional<QPoint> pointer)> done);
    // Whether `point` (on the screen) lies on the pointer's way from the clicked tray icon into
    // the popover now shown (wayIn()) while a window of the app there has the keyboard; false
    // when the click's place is not known. Another application's window has none of it: the
    // popover lies flush against the panel, so a hand from the icon crosses no such window
    // unless it swerves beside the popover, and the app never hears of a click in one there
    // (a window of its own tells it), which would leave the popover open.
    bool isOnTheWayIn(QPoint point) const;
    // Whether `point` lies on that way, whichever window has the keyboard.
    bool liesOnTheWayIn(QPoint point) const;
    // Asks the compositor for an activation token made from the user's last click or key press
    // on the surface (xdg-activation with the surface and the event's serial), for a window of
    // the app to come forward as the user's act. False when there is nothing to make it from
    // (no surface, no input on it yet, or the compositor offers no activation); else `done`
    // runs once with the compositor's answer (empty when it refused), also after the surface
    // has gone.
    bool requestActivationToken(std::function<void(const QString& token)> done);

    // Where the popover sits on its output: anchored to two edges (a corner) at `margins` from
    // them. The compositor keeps a surface so anchored clear of its panels (their exclusive
    // zones), so a margin of the panel's edge counts from the panel; that margin is 0.
    struct Placement {
        Qt::Edges edges;
        QMargins margins;
        bool operator==(const Placement&) const = default;
        // Where a popover of `size` so placed on `output` lies, as far as the app knows: a
        // margin at a panel's edge counts from the panel, which is not known here.
        QRect area(const QRect& output, const QSize& size) const;
    };
    // The placement of a popover of `size` on `output` (global coordinates) for a click the
    // tray host reported at `trayPoint` while the pointer was at `pointer` (global; none when
    // the compositor did not say). The click is at the tray's point when that is a point on
    // the screen within the output, else at the pointer when it is within the output. The
    // popover goes to the output edge nearest the click, where the panel is, flush against it,
    // centred on the click along that edge and kept on the output (flush with its end when the
    // click is near it); without a click, to the upper right corner, where trays usually are.
    static Placement placement(std::optional<QPoint> trayPoint, std::optional<QPoint> pointer,
                               const QRect& output, const QSize& size);
    // Whether a tray host's `point` is plainly one on the screen: not one that may be a point
    // within a tray icon (waybar sends those), which lies in the icon's cell at the origin.
    static bool isScreenPoint(QPoint point);
    // The pointer's way from a click on the tray icon at `click` into the popover at `popover`
    // (both on the screen): the rectangle that holds both, with wayInSlack to spare around it,
    // for a hand that does not go straight and for the panel the popover lies beyond.
    static constexpr int wayInSlack = 64;
    static QRect wayIn(QPoint click, const QRect& popover);

Q_SIGNALS:
    // The compositor took the surface away, or the connection failed.
    void dismissed();
    // The keyboard left the surface for something else (for good or for a moment).
    void keyboardLeft();
    // The pointer came onto the surface, or left it.
    void pointerEntered();
    void pointerLeft();
    // The height of the free area of the output the surface opened on (clear of the panels),
    // as the compositor tells it a moment after show(): the tallest the surface may be there.
    void roomKnown(int height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Client;
    explicit MenuBarLayerSurface(std::unique_ptr<Client> client);
    std::unique_ptr<Client> client_;
};

#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <memory>
#include <optional>

class QWidget;

// The tray popover on a Wayland desktop whose compositor offers the layer shell
// (zwlr_layer_shell_v1: sway and the other wlroots desktops, Plasma): a layer surface on the
// screen edge and in the corner where the user clicked the tray icon, which the compositor
// keeps clear of the panel, instead of a window the compositor places wherever it likes.
//
// Qt draws no layer surfaces, so this is a small Wayland client of its own, on a connection of
// its own to the same compositor, read on the GUI thread. The popover's widget stays a Qt
// widget that is shown but not put on the screen (Qt::WA_DontShowOnScreen): each time it
// repaints, it is rendered into a shared-memory buffer of the surface (two, used in turn), at
// the output's scale; the pointer's and keyboard's events on the surface go to the widget as
// Qt's own input events (hover, clicks, wheel, keys with their text through xkbcommon).
//
// The surface takes the keyboard when it opens, then lets the compositor move it as usual, so
// it is dismissed when the user clicks another window or the focus goes elsewhere; the owner
// closes the popover then, as it does on Escape.
class MenuBarLayerSurface : public QObject {
    Q_OBJECT
public:
    // A layer surface for `window` (a top-level widget), when the app runs on Wayland and the
    // compositor offers the layer shell with the keyboard on demand (version 4); else null.
    static std::unique_ptr<MenuBarLayerSurface> create(QWidget* window);
    ~MenuBarLayerSurface() override;

    // Whether the connection still works; after a failure the owner falls back to a window.
    bool isUsable() const;

    // Puts the window (shown, not on the screen) on the screen as a layer surface at the corner
    // for `clickPoint` (the tray's point of the click, in the compositor's global coordinates;
    // none: the upper right corner of the output the compositor picks). False when the
    // connection does not work.
    bool show(std::optional<QPoint> clickPoint);
    void hide();
    bool isShown() const;

    // The output edges a popover opened from a click at `clickPoint` is anchored to on an
    // output at `output`: the upper or lower edge, whichever half the point is in, and the left
    // or right one likewise; without a point, the upper right corner.
    static Qt::Edges anchorEdges(std::optional<QPoint> clickPoint, const QRect& output);

Q_SIGNALS:
    // The surface lost the keyboard to something else, or the compositor took it away.
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Client;
    explicit MenuBarLayerSurface(std::unique_ptr<Client> client);
    std::unique_ptr<Client> client_;
};

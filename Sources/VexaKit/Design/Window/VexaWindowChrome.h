#pragma once

#include "VexaUnifiedTitlebarMode.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QAbstractButton;
class QMenuBar;

// The client-side chrome of a frameless kit window: the three window buttons (close, minimise,
// zoom) at the top left, drawn over the content, and thin grips along the edges that hand a
// press to the window manager's resize. The window manager draws no decorations of its own on
// such a window; moving it is the job of the drag areas in its content.
//
// In full screen the buttons and grips are hidden; while maximised only the grips are. The
// buttons show their colours while the window is active and a neutral grey otherwise, and
// their symbols while the pointer is over them. The chrome is owned by its window and keeps
// itself above the window's other children.
class VexaWindowChrome : public QObject {
    Q_OBJECT
public:
    enum class Button { close, miniaturize, zoom };

    // The chrome of `window`, made on first use; the same object on every later call.
    static VexaWindowChrome* install(QWidget* window);
    // The chrome of `window`, or none when it has none.
    static VexaWindowChrome* of(const QWidget* window);

    // The button's frame in each layout, in window coordinates: 14 by 14 points, 20 points
    // apart; centred 26 points below the top in the tall strip, 14 in the compact one.
    static QRect buttonFrame(Button button, VexaUnifiedTitlebarMode mode);
    // Thickness of the resize grips along the edges.
    static constexpr int gripThickness = 4;

    QWidget* window() const { return window_; }
    QAbstractButton* button(Button button) const;
    VexaUnifiedTitlebarMode mode() const { return mode_; }
    void setMode(VexaUnifiedTitlebarMode mode);

    // Makes `menuBar` (the window's menu bar, along its top edge) the window's title bar: its
    // menus start right of the window buttons, it is at least as tall as the buttons' strip, and
    // its empty area moves the window as a title bar does: a drag there hands the move to the
    // window manager, and a double click applies the double-click preference
    // (vexaWindowDragPressAction). The same menu bar may be given again, also to the chrome of a
    // later window.
    void setTitleBar(QMenuBar* menuBar);
    // The room the window buttons take from the left edge: their strip's right edge and the
    // usual gap after it.
    int leadingClearance() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit VexaWindowChrome(QWidget* window);
    void layoutChrome();
    void updateVisibility();

    bool filterTitleBar(QEvent* event);

    QPointer<QWidget> window_;
    QPointer<QMenuBar> titleBar_;
    bool titleMovePending_ = false;
    QWidget* buttonStrip_ = nullptr;
    QAbstractButton* buttons_[3] = {};
    QList<QWidget*> grips_;
    VexaUnifiedTitlebarMode mode_ = VexaUnifiedTitlebarMode::unifiedHeader;
    bool raisePending_ = false;
};

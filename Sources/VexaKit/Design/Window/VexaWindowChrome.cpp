/*
 * Gives a frameless window its buttons, resize grips and title bar behaviour, built from ordinary
 * child widgets. The constructor creates the widgets, lays them out and then installs an event
 * filter on the window. From then on the filter drives everything: a resize lays the chrome out
 * again, a state change updates what is visible, an activation change repaints the buttons, and a
 * new child schedules a lift back to the top. Mouse events of an adopted menu bar take a separate
 * path, where a press only arms a move and later movement starts it. Button positions, the strip
 * and the menu bar's clearance all derive from buttonFrame, so they stay in step.
 */
#include "VexaWindowChrome.h"

#include "Localization/VexaLanguage.h"
#include "Localization/VexaText.h"
#include "Utilities/VexaNotificationCenter.h"
#include "VexaUnifiedTitlebarMetrics.h"
#include "VexaWindowDragArea.h"
#include "VexaWindowSupport.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// The spacing runs from left edge to left edge, so 14-point buttons placed 20 apart have 6 points
// between them.
constexpr int kButtonSize = 14;
constexpr int kButtonSpacing = 20;
constexpr int kTallStripLeft = 20;
constexpr int kTallStripCenterY = 26;
constexpr int kCompactStripLeft = 12;
constexpr int kCompactStripCenterY = 14;
// The height of each strip: twice the distance of the buttons' centre from the top.
constexpr int kTallStripHeight = 2 * kTallStripCenterY;
constexpr int kCompactStripHeight = 2 * kCompactStripCenterY;

// The buttons' colours: the platform's own chrome, not the product palettes.
const QColor kCloseFill(0xFF, 0x5F, 0x57);
const QColor kMiniaturizeFill(0xFE, 0xBC, 0x2E);
const QColor kZoomFill(0x28, 0xC8, 0x40);
const QColor kInactiveFill(0xD1, 0xD1, 0xD1);
// The rim and symbol colours are translucent black, so one colour of each works over all the
// fills.
const QColor kRim(0, 0, 0, 40);
const QColor kSymbol(0, 0, 0, 150);

// The three buttons sit on one strip, which shows every button's symbol while the pointer is
// anywhere over it.
class ButtonStrip : public QWidget {
public:
    // WA_Hover makes Qt deliver the HoverEnter and HoverLeave events that event() depends on.
    explicit ButtonStrip(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_Hover);
        setObjectName(u"vexaWindowButtons"_s);
    }
    bool hovered = false;

protected:
    bool event(QEvent* event) override
    {
        // Each button reads `hovered` when it paints, so a change has to repaint all of them, not
        // just the one under the pointer. The gaps between the buttons belong to the strip and
        // count as hovered too.
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
            hovered = event->type() == QEvent::HoverEnter;
            for (QWidget* child : findChildren<QWidget*>())
                child->update();
        }
        return QWidget::event(event);
    }
};

class WindowButton : public QAbstractButton {
public:
    // The strip is both the parent and the source of the shared hover flag. Without a focus policy
    // a click leaves the keyboard focus where it was in the content.
    WindowButton(VexaWindowChrome::Button kind, ButtonStrip* strip)
        : QAbstractButton(strip), kind_(kind), strip_(strip)
    {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        resize(kButtonSize, kButtonSize);
        retranslate();
    }
    // The buttons draw symbols and no text, so the accessible name is what tells them apart for a
    // screen reader. It is set at construction and again after each language change.
    void retranslate()
    {
        switch (kind_) {
        case VexaWindowChrome::Button::close:
            setAccessibleName(vexaText(u"Close"_s, u"Kapat"_s));
            break;
        case VexaWindowChrome::Button::miniaturize:
            setAccessibleName(vexaText(u"Minimize"_s, u"Küçült"_s));
            break;
        case VexaWindowChrome::Button::zoom:
            setAccessibleName(vexaText(u"Zoom"_s, u"Büyüt"_s));
            break;
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool active = window()->isActiveWindow();
        QColor fill = kInactiveFill;
        // An inactive window's buttons also get their colours back while the pointer is over the
        // strip.
        if (active || strip_->hovered) {
            switch (kind_) {
            case VexaWindowChrome::Button::close:
                fill = kCloseFill;
                break;
            case VexaWindowChrome::Button::miniaturize:
                fill = kMiniaturizeFill;
                break;
            case VexaWindowChrome::Button::zoom:
                fill = kZoomFill;
                break;
            }
        }
        // This comes after the fill is chosen, so the pressed look darkens whichever colour
        // applies.
        if (isDown())
            fill = fill.darker(120);
        // The 14-point button gives a 12-point circle. Drawing its outline half a point further in
        // keeps the 1-point pen inside those 12 points, so the rim is not clipped at the widget's
        // edge.
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(kRim, 1));
        p.setBrush(fill);
        p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        if (!strip_->hovered)
            return;
        p.setPen(QPen(kSymbol, 1.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = circle.center();
        // Half the extent of the cross in each direction. The straight strokes get half a point
        // more at each end (6 points long instead of 5), because the diagonals reach about 3.5
        // points from the centre.
        const double r = 2.5;
        switch (kind_) {
        case VexaWindowChrome::Button::close:
            p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            break;
        case VexaWindowChrome::Button::miniaturize:
            p.drawLine(c + QPointF(-r - 0.5, 0), c + QPointF(r + 0.5, 0));
            break;
        case VexaWindowChrome::Button::zoom:
            p.drawLine(c + QPointF(-r - 0.5, 0), c + QPointF(r + 0.5, 0));
            p.drawLine(c + QPointF(0, -r - 0.5), c + QPointF(0, r + 0.5));
            break;
        }
    }

private:
    VexaWindowChrome::Button kind_;
    // Not owned: the strip is this button's parent and deletes it.
    ButtonStrip* strip_;
};

// The room a title bar (a menu bar) leaves for the buttons at its left: empty, as big as it is
// made. A menu bar sizes its corner widgets by their size hints.
class ButtonsClearance : public QWidget {
public:
    // Presses pass through to the menu bar underneath, so the area around the window buttons can
    // drag the window like the rest of the title bar.
    explicit ButtonsClearance(QWidget* parent) : QWidget(parent)
    {
        setObjectName(u"vexaWindowButtonsClearance"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // layoutChrome sizes this widget with setFixedSize, which also sets the minimum size, so the
    // hint follows each change of layout.
    QSize sizeHint() const override { return minimumSize(); }
};

// A strip along one edge or a corner square; a press hands the resize to the window manager.
class ResizeGrip : public QWidget {
public:
    // Each grip serves one fixed edge or corner, and the cursor follows from it. The top left and
    // bottom right corners share the falling diagonal; the two corners that match no test get the
    // rising one.
    ResizeGrip(Qt::Edges edges, QWidget* window) : QWidget(window), edges_(edges)
    {
        setObjectName(u"vexaResizeGrip"_s);
        const bool horizontal = edges == Qt::LeftEdge || edges == Qt::RightEdge;
        const bool vertical = edges == Qt::TopEdge || edges == Qt::BottomEdge;
        const bool falling =
            edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        setCursor(horizontal ? Qt::SizeHorCursor
                  : vertical ? Qt::SizeVerCursor
                  : falling  ? Qt::SizeFDiagCursor
                             : Qt::SizeBDiagCursor);
    }
    Qt::Edges edges() const { return edges_; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // The native handle exists only once the window has been created. Without it the press
        // takes the default path; with it the press is accepted, so it does not go on to the
        // window below.
        if (event->button() == Qt::LeftButton && window()->windowHandle()) {
            window()->windowHandle()->startSystemResize(edges_);
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    Qt::Edges edges_;
};

} // namespace

// The chrome, the strip and the grips are all children of `window`, so they are deleted with it.
// `window` must not be null, since the event filter is installed on it.
VexaWindowChrome::VexaWindowChrome(QWidget* window) : QObject(window), window_(window)
{
    setObjectName(u"vexaWindowChrome"_s);
    auto* strip = new ButtonStrip(window);
    buttonStrip_ = strip;
    const Button kinds[] = {Button::close, Button::miniaturize, Button::zoom};
    for (int i = 0; i < 3; ++i) {
        auto* b = new WindowButton(kinds[i], strip);
        // Positions are relative to the strip: 0, 20 and 40, which makes the strip 54 points wide.
        // The order of `kinds` must match the Button enum, because button() and buttonFrame() use
        // the enum value as an index.
        b->move(i * kButtonSpacing, 0);
        buttons_[i] = b;
    }
    buttons_[0]->setObjectName(u"vexaCloseButton"_s);
    buttons_[1]->setObjectName(u"vexaMiniaturizeButton"_s);
    buttons_[2]->setObjectName(u"vexaZoomButton"_s);
    // close() goes through the window's closeEvent, so the window can still refuse to close.
    connect(buttons_[0], &QAbstractButton::clicked, this, [this] {
        if (window_)
            window_->close();
    });
    connect(buttons_[1], &QAbstractButton::clicked, this, [this] {
        if (window_)
            window_->showMinimized();
    });
    connect(buttons_[2], &QAbstractButton::clicked, this, [this] {
        if (window_)
            vexaToggleZoom(*window_);
    });
    const Qt::Edges edges[] = {Qt::LeftEdge,
                               Qt::RightEdge,
                               Qt::TopEdge,
                               Qt::BottomEdge,
                               Qt::TopEdge | Qt::LeftEdge,
                               Qt::TopEdge | Qt::RightEdge,
                               Qt::BottomEdge | Qt::LeftEdge,
                               Qt::BottomEdge | Qt::RightEdge};
    for (Qt::Edges e : edges)
        grips_.append(new ResizeGrip(e, window));
    layoutChrome();
    // Qt keeps a child hidden when it is added to a window that is already visible, so this call
    // is also what shows the strip and the grips.
    updateVisibility();
    // Installed last, so that the strip and grips added above do not come back as ChildAdded
    // events.
    window->installEventFilter(this);
    VexaNotificationCenter::shared().observe(vexaLanguageDidChange, this,
                                             [this](const QVariant&, const QVariantMap&) {
                                                 // The cast holds because the constructor fills
                                                 // buttons_ with WindowButton objects and nothing
                                                 // else does.
                                                 for (QAbstractButton* b : buttons_)
                                                     static_cast<WindowButton*>(b)->retranslate();
                                             });
}

VexaWindowChrome* VexaWindowChrome::install(QWidget* window)
{
    // The window's child list serves as the registry, so no separate map has to be kept in step
    // with windows that go away.
    if (VexaWindowChrome* existing = of(window))
        return existing;
    return new VexaWindowChrome(window);
}

VexaWindowChrome* VexaWindowChrome::of(const QWidget* window)
{
    // Only direct children are searched. A dialog parented to this window has its chrome one level
    // deeper, and that must not be taken for this window's own.
    return window ? window->findChild<VexaWindowChrome*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// In the tall layout the zoom button starts at x = 20 + 2 * 20 = 60 and y = 26 - 7 = 19. In the
// compact one the close button starts at x = 12 and y = 7.
QRect VexaWindowChrome::buttonFrame(Button button, VexaUnifiedTitlebarMode mode)
{
    const bool tall = mode == VexaUnifiedTitlebarMode::unifiedHeader;
    const int left = tall ? kTallStripLeft : kCompactStripLeft;
    const int centerY = tall ? kTallStripCenterY : kCompactStripCenterY;
    return QRect(left + int(button) * kButtonSpacing, centerY - kButtonSize / 2, kButtonSize,
                 kButtonSize);
}

QAbstractButton* VexaWindowChrome::button(Button button) const
{
    return buttons_[int(button)];
}

void VexaWindowChrome::setMode(VexaUnifiedTitlebarMode mode)
{
    mode_ = mode;
    layoutChrome();
}

// QRect::right() is the last column inside the rectangle, hence the + 1. The zoom button ends at
// 74 points in the tall layout and at 66 in the compact one, and the gap is added to that.
int VexaWindowChrome::leadingClearance() const
{
    return buttonFrame(Button::zoom, mode_).right() + 1 +
           int(VexaUnifiedTitlebarMetrics::trafficLightGap);
}

// Null gives the title bar up. A menu bar that already carries a clearance widget keeps it and
// only has it resized, which is what lets the same bar move to another window's chrome.
void VexaWindowChrome::setTitleBar(QMenuBar* menuBar)
{
    if (titleBar_ == menuBar)
        return;
    if (titleBar_)
        titleBar_->removeEventFilter(this);
    titleBar_ = menuBar;
    // An armed move belongs to a press on the previous menu bar and must not start from the new
    // one.
    titleMovePending_ = false;
    if (!menuBar)
        return;
    // The room for the buttons: an empty widget in the menu bar's left corner.
    if (!dynamic_cast<ButtonsClearance*>(menuBar->cornerWidget(Qt::TopLeftCorner)))
        menuBar->setCornerWidget(new ButtonsClearance(menuBar), Qt::TopLeftCorner);
    menuBar->installEventFilter(this);
    // A clearance widget made just now has no size yet; the layout gives it one.
    layoutChrome();
}

// Returning true keeps the event from the menu bar, false lets the bar handle it. Presses over a
// menu title return false, so menus open as usual and only the empty area acts as a title bar.
bool VexaWindowChrome::filterTitleBar(QEvent* event)
{
    // The menu bar's other events (polish, layout, paint) are no business of the title bar.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        break;
    default:
        return false;
    }
    // This cast is valid only because the switch above lets nothing but mouse events through. A
    // type added there must be a QMouseEvent as well.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        titleMovePending_ =
            mouse->button() == Qt::LeftButton && !titleBar_->actionAt(mouse->position().toPoint());
        // The move starts when the pointer moves: a click that stays put (the first half of a
        // double click among them) must not hand the pointer to the window manager.
        return titleMovePending_;
    case QEvent::MouseMove:
        if (!titleMovePending_ || !(mouse->buttons() & Qt::LeftButton))
            return false;
        // Cleared first, so one press asks for at most one move. Once the window manager has the
        // pointer, the release may not arrive here to clear it.
        titleMovePending_ = false;
        if (QWindow* handle = window_->windowHandle())
            handle->startSystemMove();
        return true;
    case QEvent::MouseButtonRelease:
        if (!titleMovePending_)
            return false;
        // The press was kept from the menu bar, so its release is too. After a move has started
        // the flag is already false and a release passes through.
        titleMovePending_ = false;
        return true;
    case QEvent::MouseButtonDblClick:
        if (mouse->button() != Qt::LeftButton || titleBar_->actionAt(mouse->position().toPoint()))
            return false;
        // Disarms the move, so that moving the pointer during the double click does not also drag
        // the window.
        titleMovePending_ = false;
        if (QWindow* handle = window_->windowHandle())
            vexaApplyWindowDoubleClick(*handle);
        return true;
    default:
        return false;
    }
}

// Sets all geometry and the stacking order from the current mode and window size. It can be
// repeated at any time, so the filter and the setters simply call it again.
void VexaWindowChrome::layoutChrome()
{
    if (!window_)
        return;
    if (titleBar_) {
        if (QWidget* clearance = titleBar_->cornerWidget(Qt::TopLeftCorner)) {
            const int height = mode_ == VexaUnifiedTitlebarMode::unifiedHeader
                                   ? kTallStripHeight
                                   : kCompactStripHeight;
            const QSize size(leadingClearance(), height);
            // This runs on each resize of the window, so the menu bar is asked for a new layout
            // only when the clearance really changes.
            if (clearance->minimumSize() != size) {
                clearance->setFixedSize(size);
                titleBar_->updateGeometry();
            }
        }
    }
    const QRect first = buttonFrame(Button::close, mode_);
    const QRect last = buttonFrame(Button::zoom, mode_);
    // The strip covers exactly the three buttons, for instance x 20, y 19, 54 by 14 points in the
    // tall layout. The rest of the titlebar stays free for the content.
    buttonStrip_->setGeometry(first.united(last));
    // Edge grips are 4 points thick and stop 8 points short of each end, where the 8 by 8 corner
    // squares take over. In an 800 by 600 window the left grip is (0, 8, 4, 584) and the bottom
    // right corner is (792, 592, 8, 8).
    const int w = window_->width(), h = window_->height(), t = gripThickness, c = 2 * t;
    for (QWidget* grip : std::as_const(grips_)) {
        const Qt::Edges e = static_cast<ResizeGrip*>(grip)->edges();
        QRect r;
        if (e == Qt::LeftEdge)
            r = QRect(0, c, t, h - 2 * c);
        else if (e == Qt::RightEdge)
            r = QRect(w - t, c, t, h - 2 * c);
        else if (e == Qt::TopEdge)
            r = QRect(c, 0, w - 2 * c, t);
        else if (e == Qt::BottomEdge)
            r = QRect(c, h - t, w - 2 * c, t);
        else
            r = QRect((e & Qt::LeftEdge) ? 0 : w - c, (e & Qt::TopEdge) ? 0 : h - c, c, c);
        grip->setGeometry(r);
    }
    // The strip goes up first and the grips after it, so a grip wins wherever the two overlap.
    buttonStrip_->raise();
    for (QWidget* grip : std::as_const(grips_))
        grip->raise();
}

void VexaWindowChrome::updateVisibility()
{
    if (!window_)
        return;
    const Qt::WindowStates states = window_->windowState();
    const bool fullScreen = states & Qt::WindowFullScreen;
    buttonStrip_->setVisible(!fullScreen);
    // A window whose minimum and maximum sizes are equal cannot be resized, so it gets no grips
    // either.
    const bool resizable = !fullScreen && !(states & Qt::WindowMaximized) &&
                           window_->minimumSize() != window_->maximumSize();
    for (QWidget* grip : std::as_const(grips_))
        grip->setVisible(resizable);
}

// Events of the window itself are only observed and go on to it; the title bar's mouse events are
// the ones that may be consumed. window_ is tested first because filterTitleBar uses it unchecked.
bool VexaWindowChrome::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == titleBar_ && titleBar_ && window_)
        return filterTitleBar(event);
    if (watched != window_)
        return false;
    switch (event->type()) {
    // Qt has already given the widget its new size when this event arrives, so layoutChrome can
    // read it.
    case QEvent::Resize:
        layoutChrome();
        break;
    case QEvent::WindowStateChange:
        updateVisibility();
        break;
    // The fills depend on whether the window is active, which the buttons check only when they
    // paint.
    case QEvent::ActivationChange:
        buttonStrip_->update();
        for (QAbstractButton* b : buttons_)
            b->update();
        break;
    case QEvent::ChildAdded:
        // A child added later would cover the chrome: lift the chrome once the child is in.
        if (!raisePending_) {
            // Several children added in one turn of the event loop share a single lift.
            raisePending_ = true;
            // With `this` as context the call is dropped if the chrome is destroyed first.
            QTimer::singleShot(0, this, [this] {
                raisePending_ = false;
                layoutChrome();
            });
        }
        break;
    default:
        break;
    }
    return false;
}

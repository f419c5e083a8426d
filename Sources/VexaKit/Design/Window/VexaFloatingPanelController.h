#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>

class QQuickItem;
class QQuickWindow;

// Owns one small floating panel that hosts a Qt Quick view and shows, toggles and hides it: a
// frameless tool window on a transparent background that stays above ordinary windows and on
// every workspace, takes the keyboard focus, sits a little above the middle of the screen under
// the pointer (or at a given origin), and goes away on Escape and, when asked, as soon as it
// loses the focus. Dragging its background (where no item takes the press) moves it.
//
// Every rectangle here is in Qt's screen coordinates (y growing downward); a frame's origin is
// its top-left corner.
class VexaFloatingPanelController : public QObject {
    Q_OBJECT
public:
    // Builds the hosted view for one show. The panel takes ownership of the item.
    using ContentBuilder = std::function<QQuickItem*()>;

    VexaFloatingPanelController(QSizeF size, bool dismissOnResignKey,
                                std::function<void()> onDismiss = {}, QObject* parent = nullptr);
    ~VexaFloatingPanelController() override;

    bool isVisible() const;
    // The panel window; none until the first show.
    QQuickWindow* panel() const;
    QSizeF size() const { return size_; }

    // Shows the panel with a new view from `content` (the view of an earlier show is dropped),
    // at the size given at construction: its origin goes to `anchorFrame`'s origin when given,
    // else, when `centeredOnActiveScreen`, above the middle of the screen under the pointer
    // (see centeredOrigin), else it stays where it was. Then the panel is raised and activated.
    void show(bool centeredOnActiveScreen, const std::optional<QRectF>& anchorFrame,
              const ContentBuilder& content);
    // Shows the panel when it is hidden (or was never shown); else hides it as hide() does,
    // without building content.
    void toggle(bool centeredOnActiveScreen, const std::optional<QRectF>& anchorFrame,
                const ContentBuilder& content);
    // Hides the panel (when there is one), then tells onDismiss - every time, shown or not.
    void hide();

    // Placement rules.
    // The screen for a centred show among screens with `frames`: the first whose frame holds the
    // pointer, else the main screen, else the first one; none without screens.
    static std::optional<qsizetype> screenIndexForPointer(const QList<QRectF>& frames,
                                                          QPointF pointer,
                                                          std::optional<qsizetype> mainIndex);
    // The origin of a panel of `size` centred horizontally in `visibleFrame` and 40 points
    // above its vertical middle, but with its bottom edge at least 24 points above the frame's
    // bottom edge.
    static QPointF centeredOrigin(QSizeF size, const QRectF& visibleFrame);

private:
    void ensurePanel();
    void orderOutAndNotify();

    QSizeF size_;
    bool dismissOnResignKey_;
    std::function<void()> onDismiss_;
    QPointer<QQuickWindow> panel_;
};

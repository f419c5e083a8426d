#pragma once

#include "VexaUnifiedTitlebarMetrics.h"
#include "VexaUnifiedTitlebarMode.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

// A zero-size widget that watches the top-level window it sits in. Entering a window
// configures that window's unified titlebar for `mode` (once per window), reports the window's
// measurement whenever it changes (after resizes and full-screen changes, one turn of the event
// loop later), and, the first time the window is active after that, moves a focus that rests on
// a non-text widget to the window's focus sink. Closing the window lets the next activation
// clear the focus again. Leaving the window stops all of it.
class VexaTitlebarObserverView : public QWidget {
    Q_OBJECT
public:
    using MetricsHandler = std::function<void(const VexaUnifiedTitlebarMetrics&)>;

    explicit VexaTitlebarObserverView(QWidget* parent = nullptr);

    VexaUnifiedTitlebarMode mode = VexaUnifiedTitlebarMode::unifiedHeader;
    double fullscreenLeading = VexaUnifiedTitlebarMetrics::fullscreenLeadingMargin;
    double trafficLightGap = VexaUnifiedTitlebarMetrics::trafficLightGap;
    // Called with every measurement that differs from the one reported last.
    MetricsHandler onMetricsChange;

    QWidget* observedWindow() const { return observedWindow_; }
    std::optional<VexaUnifiedTitlebarMetrics> lastReported() const { return lastReported_; }
    bool hasClearedInitialFocus() const { return hasClearedInitialFocus_; }

    // Starts watching `window` (none: stops watching). The same window again only reports.
    void attach(QWidget* window);
    void reportCurrentMetrics();
    void clearSpuriousInitialFocusIfNeeded();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // True for a focus widget that edits text (line edits, text edits, spin boxes, or a Qt Quick
    // view whose focused item is a text input or text edit): the focus clearing leaves it.
    static bool isTextFocus(const QWidget* widget);

protected:
    bool event(QEvent* event) override;

private:
    void clearObservers();
    void attachToCurrentWindow();

    QPointer<QWidget> observedWindow_;
    std::optional<VexaUnifiedTitlebarMetrics> lastReported_;
    bool hasClearedInitialFocus_ = false;
};

/*
 * Follows the top-level window around this widget, configures and measures its titlebar, and moves
 * its initial focus off non-text widgets. Parent changes and shows lead to attach(), which moves
 * the event filter to the new window; filtered events then trigger new measurements or the focus
 * check.
 */
#include "VexaTitlebarObserverView.h"

#include "VexaInitialFocusSinkView.h"
#include "VexaUnifiedTitlebar.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTextEdit>
#include <QTimer>

using namespace Qt::StringLiterals;

VexaTitlebarObserverView::VexaTitlebarObserverView(QWidget* parent) : QWidget(parent)
{
    setObjectName(u"vexaTitlebarObserver"_s);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    if (parent)
        QTimer::singleShot(0, this, [this] { attachToCurrentWindow(); });
}

void VexaTitlebarObserverView::attachToCurrentWindow()
{
    // window() returns the widget itself when it has no parent, so an orphan passes none instead
    // of watching itself.
    attach(parentWidget() ? window() : nullptr);
}

bool VexaTitlebarObserverView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // Moving into (or out of) a window, or the window it sits in being shown.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        attachToCurrentWindow();
    return handled;
}

void VexaTitlebarObserverView::attach(QWidget* window)
{
    if (window == observedWindow_) {
        reportCurrentMetrics();
        return;
    }
    clearObservers();
    // Set before configuring, which may hide and re-show the window: a Show event that re-enters
    // attach() then finds the same window and only reports.
    observedWindow_ = window;
    hasClearedInitialFocus_ = false;
    if (!window)
        return;
    vexaConfigureUnifiedTitlebar(window, mode);
    window->installEventFilter(this);
    reportCurrentMetrics();
    // A second pass from the event loop picks up geometry that changed after the report above; an
    // unchanged result is dropped.
    QTimer::singleShot(0, this, [this] {
        reportCurrentMetrics();
        clearSpuriousInitialFocusIfNeeded();
    });
}

void VexaTitlebarObserverView::clearObservers()
{
    if (observedWindow_)
        observedWindow_->removeEventFilter(this);
}

bool VexaTitlebarObserverView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != observedWindow_)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        // An event filter runs before the window handles the event, so measuring at once could
        // still see the old layout or state.
        QTimer::singleShot(0, this, [this] { reportCurrentMetrics(); });
        break;
    case QEvent::LayoutRequest:
        reportCurrentMetrics();
        break;
    case QEvent::WindowActivate:
        QTimer::singleShot(0, this, [this] { clearSpuriousInitialFocusIfNeeded(); });
        break;
    case QEvent::Close:
        QTimer::singleShot(0, this, [this] { hasClearedInitialFocus_ = false; });
        break;
    default:
        break;
    }
    return false;
}

void VexaTitlebarObserverView::reportCurrentMetrics()
{
    if (!observedWindow_)
        return;
    const VexaUnifiedTitlebarMetrics m =
        vexaMeasureTitlebarMetrics(observedWindow_, fullscreenLeading, trafficLightGap);
    // The last value outlives a change of window, so a new window that measures the same causes no
    // callback.
    if (lastReported_ && *lastReported_ == m)
        return;
    lastReported_ = m;
    if (onMetricsChange)
        onMetricsChange(m);
}

bool VexaTitlebarObserverView::isTextFocus(const QWidget* widget)
{
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) ||
        qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    if (auto* quick = qobject_cast<const QQuickWidget*>(widget)) {
        // The widget focus only names the whole scene, so the item focused inside it decides.
        const QQuickItem* item = quick->quickWindow()->activeFocusItem();
        return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
    }
    return false;
}

void VexaTitlebarObserverView::clearSpuriousInitialFocusIfNeeded()
{
    if (hasClearedInitialFocus_ || !observedWindow_ || !observedWindow_->isActiveWindow())
        return;
    // Spent only once the window is active, and then for good until a close or a new window, so
    // later activations leave the user's focus alone.
    hasClearedInitialFocus_ = true;
    VexaInitialFocusSinkView* sink = vexaInstallInitialFocusSinkIfNeeded(observedWindow_);
    if (!sink)
        return;
    // Read after the install, which may itself have just focused the sink.
    QWidget* focus = observedWindow_->focusWidget();
    if (focus == sink || (focus && focus != observedWindow_ && isTextFocus(focus)))
        return;
    sink->setFocus(Qt::OtherFocusReason);
}

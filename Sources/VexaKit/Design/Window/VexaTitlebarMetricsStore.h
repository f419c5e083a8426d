#pragma once

#include "VexaTitlebarObserverView.h"
#include "VexaUnifiedTitlebarMetrics.h"
#include "VexaUnifiedTitlebarMode.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWidget;
class QQuickWindow;

// The live titlebar measurement of one window, for the views inside it. It changes (and
// notifies) only when a new value differs from the one it holds.
class VexaTitlebarMetricsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(VexaUnifiedTitlebarMetrics metrics READ metrics NOTIFY metricsChanged)
public:
    explicit VexaTitlebarMetricsStore(QObject* parent = nullptr);

    VexaUnifiedTitlebarMetrics metrics() const { return metrics_; }
    void setMetrics(const VexaUnifiedTitlebarMetrics& metrics);
    // The observer that feeds this store (set by vexaUnifiedTitlebarWindow).
    VexaTitlebarObserverView* observer() const { return observer_; }

    // The store published for the Qt Quick scene of `window`, if any.
    static VexaTitlebarMetricsStore* forWindow(const QQuickWindow* window);

Q_SIGNALS:
    void metricsChanged();

private:
    friend VexaTitlebarMetricsStore*
    vexaUnifiedTitlebarWindow(QQuickWidget*, VexaUnifiedTitlebarMode, double, double);
    VexaUnifiedTitlebarMetrics metrics_ = VexaUnifiedTitlebarMetrics::environmentDefault();
    QPointer<VexaTitlebarObserverView> observer_;
};

// Makes `content`, the view that fills a kit window, the root of a unified-titlebar window: the
// window is configured for `mode` when the view is in it (and again for each other window the
// view moves into), and the window's measurement is published to the views of `content`
// through Titlebar.metrics (`import VexaKit.Design`). Calling it again on the same view keeps its
// store and only changes the parameters, which apply from the next window the view enters.
VexaTitlebarMetricsStore* vexaUnifiedTitlebarWindow(
    QQuickWidget* content, VexaUnifiedTitlebarMode mode = VexaUnifiedTitlebarMode::unifiedHeader,
    double fullscreenLeading = VexaUnifiedTitlebarMetrics::fullscreenLeadingMargin,
    double trafficLightGap = VexaUnifiedTitlebarMetrics::trafficLightGap);

// What QML reads as Titlebar.metrics on any item: the measurement of the window the item
// is shown in, or the default (93, 26, 33, 37, not full screen) outside such a window.
// Titlebar.standardHeight is the usual height of a header bar (52 points).
class VexaTitlebarAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(VexaUnifiedTitlebarMetrics metrics READ metrics NOTIFY metricsChanged)
    Q_PROPERTY(double standardHeight READ standardHeight CONSTANT)
    QML_ANONYMOUS
public:
    explicit VexaTitlebarAttached(QObject* attachee);
    VexaUnifiedTitlebarMetrics metrics() const;
    static double standardHeight() { return VexaUnifiedTitlebarMetrics::standardHeight; }

Q_SIGNALS:
    void metricsChanged();

private:
    void bindToWindow(QQuickWindow* window);
    QPointer<QQuickItem> item_;
    QPointer<VexaTitlebarMetricsStore> store_;
    QMetaObject::Connection storeConnection_;
};

class VexaTitlebar : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Titlebar)
    QML_UNCREATABLE("Titlebar only provides the attached property Titlebar.metrics")
    QML_ATTACHED(VexaTitlebarAttached)
public:
    static VexaTitlebarAttached* qmlAttachedProperties(QObject* object)
    {
        return new VexaTitlebarAttached(object);
    }
};

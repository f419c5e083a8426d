/*
 * Carries a window's titlebar measurement from an observer widget to QML. The setup function
 * publishes a store as a dynamic property of the view's Qt Quick window and has the observer write
 * into it; attached objects find the store through their item's window and forward its change
 * signal.
 */
#include "VexaTitlebarMetricsStore.h"

#include "VexaTitlebarObserverView.h"

#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>

namespace {
// The Qt Quick window of a titlebar window's content carries its store under this name.
constexpr const char* kStoreProperty = "vexaTitlebarMetricsStore";
} // namespace

VexaTitlebarMetricsStore::VexaTitlebarMetricsStore(QObject* parent) : QObject(parent) {}

void VexaTitlebarMetricsStore::setMetrics(const VexaUnifiedTitlebarMetrics& metrics)
{
    if (metrics == metrics_)
        return;
    metrics_ = metrics;
    Q_EMIT metricsChanged();
}

VexaTitlebarMetricsStore* VexaTitlebarMetricsStore::forWindow(const QQuickWindow* window)
{
    if (!window)
        return nullptr;
    return qobject_cast<VexaTitlebarMetricsStore*>(
        window->property(kStoreProperty).value<QObject*>());
}

VexaTitlebarMetricsStore* vexaUnifiedTitlebarWindow(QQuickWidget* content,
                                                    VexaUnifiedTitlebarMode mode,
                                                    double fullscreenLeading,
                                                    double trafficLightGap)
{
    if (!content)
        return nullptr;
    QQuickWindow* scene = content->quickWindow();
    VexaTitlebarMetricsStore* store = VexaTitlebarMetricsStore::forWindow(scene);
    if (!store) {
        store = new VexaTitlebarMetricsStore(content);
        scene->setProperty(kStoreProperty, QVariant::fromValue<QObject*>(store));
    }
    if (!store->observer_) {
        store->observer_ = new VexaTitlebarObserverView(content);
        // Store and observer are separate children of the view, so the callback must cope with the
        // store being destroyed first.
        QPointer<VexaTitlebarMetricsStore> guarded(store);
        store->observer_->onMetricsChange = [guarded](const VexaUnifiedTitlebarMetrics& m) {
            if (guarded)
                guarded->setMetrics(m);
        };
    }
    // The observer's constructor puts off its first attach to the event loop, so values set here,
    // after construction, are in place when the window is configured.
    store->observer_->mode = mode;
    store->observer_->fullscreenLeading = fullscreenLeading;
    store->observer_->trafficLightGap = trafficLightGap;
    return store;
}

VexaTitlebarAttached::VexaTitlebarAttached(QObject* attachee)
    : QObject(attachee), item_(qobject_cast<QQuickItem*>(attachee))
{
    if (!item_)
        return;
    // The store is looked up only here and when the item changes window, so it must be published
    // before the item binds; otherwise the item keeps the default.
    connect(item_, &QQuickItem::windowChanged, this, &VexaTitlebarAttached::bindToWindow);
    bindToWindow(item_->window());
}

void VexaTitlebarAttached::bindToWindow(QQuickWindow* window)
{
    VexaTitlebarMetricsStore* store = VexaTitlebarMetricsStore::forWindow(window);
    if (store == store_)
        return;
    // The values are compared, not the stores: moving from no store to one that still holds the
    // default emits nothing.
    const VexaUnifiedTitlebarMetrics before = metrics();
    disconnect(storeConnection_);
    store_ = store;
    if (store_)
        storeConnection_ = connect(store_, &VexaTitlebarMetricsStore::metricsChanged, this,
                                   &VexaTitlebarAttached::metricsChanged);
    if (!(metrics() == before))
        Q_EMIT metricsChanged();
}

VexaUnifiedTitlebarMetrics VexaTitlebarAttached::metrics() const
{
    return store_ ? store_->metrics() : VexaUnifiedTitlebarMetrics::environmentDefault();
}

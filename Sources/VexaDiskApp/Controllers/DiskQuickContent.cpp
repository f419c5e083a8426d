#include "Controllers/DiskQuickContent.h"

#include "App/DiskRendererChoice.h"
#include "Views/DiskViews.h"

#include <QQmlComponent>
#include <QQmlEngine>

QQuickWidget* makeDiskQuickContent(const QByteArray& qml, const QVariantMap& initialProperties,
                                   QQuickWidget::ResizeMode resizeMode, QWidget* parent)
{
    // The app's renderer is settled before its first Qt Quick window exists.
    DiskRendererChoice::settle();
    auto* widget = new QQuickWidget(parent);
    widget->setResizeMode(resizeMode);
    DiskViews::install(*widget->engine());
    auto* component = new QQmlComponent(widget->engine(), widget);
    component->setData(qml, QUrl(QStringLiteral("qrc:/vexadisk/inline.qml")));
    QObject* item = component->createWithInitialProperties(initialProperties);
    if (!item) {
        qWarning("view does not load: %s", qPrintable(component->errorString()));
        return widget;
    }
    widget->setContent(QUrl(), component, item);
    return widget;
}

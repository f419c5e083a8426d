#pragma once

#include <QByteArray>
#include <QQuickWidget>
#include <QVariantMap>

// A Qt Quick view for the app's windows: a QQuickWidget whose engine has the app's views module
// (VexaDisk.Views, with the kit's design module), showing the item `qml` describes, created
// with `initialProperties` (the view model, callbacks' receivers). Load errors are printed and
// leave the widget empty.
QQuickWidget* makeDiskQuickContent(const QByteArray& qml, const QVariantMap& initialProperties,
                                   QQuickWidget::ResizeMode resizeMode, QWidget* parent = nullptr);

#pragma once

#include <QByteArray>
#include <QQuickWidget>
#include <QUrl>
#include <QVariantMap>

// A Qt Quick view for the app's windows: a QQuickWidget whose engine has the app's views module
// (VexaDisk.Views, with the kit's design module), showing the item `qml` describes, created
// with `initialProperties` (the view model, callbacks' receivers). Load errors are printed and
// leave the widget empty. The places its items give assistive tools follow the widget on the
// screen, also when its window moves.
QQuickWidget* makeDiskQuickContent(const QByteArray& qml, const QVariantMap& initialProperties,
                                   QQuickWidget::ResizeMode resizeMode, QWidget* parent = nullptr);

// Starts loading what a later makeDiskQuickContent(qml, …) needs, on the QML loader thread: the
// component at `typeUrl` (the type `qml` shows) with its imports and their plugins, into an
// engine set aside for that call. Returns at once. The next makeDiskQuickContent of the same
// `qml` takes that engine and waits only for what is still loading; another `qml` leaves it
// aside. A second call replaces an engine not taken yet.
void prepareDiskQuickContent(const QByteArray& qml, const QUrl& typeUrl);

// Lets the loading prepareDiskQuickContent() started go on while the main thread is busy. The
// QML loader thread has each plugin it loads started on the main thread and stops until the
// main thread's event loop has done that; called between the steps of long work that keeps the
// event loop from running, this does what the loader waits for, and nothing else the event
// loop would. Returns whether the prepared view is still loading (false, doing nothing, where
// nothing is prepared).
bool answerDiskQuickContentLoader();

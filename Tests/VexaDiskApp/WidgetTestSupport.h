#pragma once

// The app's widget tests (delegate, windows, tray): the process's QApplication, made before any
// test or fixture asks for an application object and kept to the end of the process.

#include "../VexaKit/Design/VexaQmlTestSupport.h"

#include <QApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QWidget>
#include <gtest/gtest.h>
#include <ostream>

namespace vexa::test {

inline QApplication& widgetApplication()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static QApplication* app = newQuickTestApplication<QApplication>("VexaDiskWidgetTests");
    return *app;
}

// The Qt Quick scenes alive in the process, once the deletions left for later have run: their
// windows (a QQuickWidget renders into one of its own) and the QML engines of the widgets.
struct QuickScenes {
    qsizetype windows = 0;
    qsizetype engines = 0;
    bool operator==(const QuickScenes&) const = default;
    QuickScenes plus(qsizetype scenes) const { return {windows + scenes, engines + scenes}; }
};
inline std::ostream& operator<<(std::ostream& out, const QuickScenes& scenes)
{
    return out << scenes.windows << " Qt Quick windows, " << scenes.engines << " QML engines";
}
inline QuickScenes liveQuickScenes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QuickScenes scenes;
    for (QWindow* window : QGuiApplication::allWindows())
        scenes.windows += qobject_cast<QQuickWindow*>(window) ? 1 : 0;
    for (QWidget* widget : QApplication::allWidgets())
        scenes.engines += widget->findChildren<QQmlEngine*>(Qt::FindDirectChildrenOnly).size();
    return scenes;
}

class WidgetTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { widgetApplication(); }
};
inline ::testing::Environment* const widgetTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new WidgetTestEnvironment);

} // namespace vexa::test

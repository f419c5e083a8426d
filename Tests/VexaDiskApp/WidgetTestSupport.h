#pragma once

// The app's widget tests (delegate, windows, tray): the process's QApplication, made before any
// test or fixture asks for an application object and kept to the end of the process.

#include "../VexaKit/Design/VexaQmlTestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace vexa::test {

inline QApplication& widgetApplication()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static QApplication* app = newQuickTestApplication<QApplication>("VexaDiskWidgetTests");
    return *app;
}

class WidgetTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { widgetApplication(); }
};
inline ::testing::Environment* const widgetTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new WidgetTestEnvironment);

} // namespace vexa::test

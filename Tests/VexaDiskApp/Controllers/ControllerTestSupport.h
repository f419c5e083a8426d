#pragma once

// The controllers' tests: the process's QApplication (windows and tray need widgets), made
// before the studio fixtures ask for an application, and kept to the end of the process.

#include "../ViewModels/DiskStudioTestKit.h"

#include <QApplication>

namespace vexa::test::controllers {

inline QApplication& widgetApplication()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    static int argc = 1;
    static char name[] = "VexaDiskControllerTests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

class WidgetTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { widgetApplication(); }
};
inline ::testing::Environment* const widgetTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new WidgetTestEnvironment);

} // namespace vexa::test::controllers

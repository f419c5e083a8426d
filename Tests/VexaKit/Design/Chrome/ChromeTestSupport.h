#pragma once

#include <QApplication>

namespace vexa::test {

// The widgets application the chrome tests run in (offscreen unless a platform is set).
inline QApplication& widgetsApplication()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vexa-chrome-tests";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

} // namespace vexa::test

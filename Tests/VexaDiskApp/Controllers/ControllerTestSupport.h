#pragma once

// The controllers' tests: the process's QApplication (windows and tray need widgets), made
// before the studio fixtures ask for an application, and kept to the end of the process.

#include "../ViewModels/DiskStudioTestKit.h"
#include "../WidgetTestSupport.h"

namespace vexa::test::controllers {

using ::vexa::test::widgetApplication;

} // namespace vexa::test::controllers

#include "Views/DiskViews.h"

#include "Design/VexaDesign.h"

#include <QQmlEngine>

// Made by qt_add_qml_module for the module's C++ types (Views.cmake).
void qml_register_types_VexaDisk_Views();

namespace DiskViews {

void install(QQmlEngine& engine)
{
    static const bool registered = [] {
        qml_register_types_VexaDisk_Views();
        return true;
    }();
    Q_UNUSED(registered);
    // Adds the qrc:/qt/qml import path, under which this module's files live too.
    VexaDesign::install(engine);
}

} // namespace DiskViews

# The kit's QML module "VexaKit.UI": the credits and AI settings views. Every *.qml file below
# this folder is a type of the module named after the file. The views' C++ state objects are
# QObject classes of the kit's GUI library marked QML_NAMED_ELEMENT; they register with the
# design module, so a view imports both VexaKit.Design and VexaKit.UI.
set(VEXA_UI_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The design module's generated type registrations include the headers by file name.
target_include_directories(VexaKitGui PRIVATE "${VEXA_UI_DIR}")

file(GLOB_RECURSE VEXA_UI_QML CONFIGURE_DEPENDS "${VEXA_UI_DIR}/*.qml")
foreach(qml IN LISTS VEXA_UI_QML)
  file(RELATIVE_PATH alias "${VEXA_UI_DIR}" "${qml}")
  set_source_files_properties("${qml}" PROPERTIES QT_RESOURCE_ALIAS "${alias}")
endforeach()

# QML only; found through the "qrc:/qt/qml" import path that VexaDesign::install() adds.
qt_add_library(VexaKitUIViews STATIC)
target_link_libraries(VexaKitUIViews PRIVATE Qt6::Qml Qt6::Quick)
qt_add_qml_module(VexaKitUIViews
  URI VexaKit.UI
  VERSION 1.0
  RESOURCE_PREFIX /qt/qml
  NO_PLUGIN
  QML_FILES ${VEXA_UI_QML}
  IMPORT_PATH "${CMAKE_BINARY_DIR}/qml"
  OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/qml/VexaKit/UI"
)
target_link_libraries(VexaKitGui PUBLIC VexaKitUIViews)

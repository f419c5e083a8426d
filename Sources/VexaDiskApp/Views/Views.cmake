# The app's QML module "VexaDisk.Views": the studio's screens and the disk views they share.
#
# Every *.qml file below this folder, in any subfolder, is a type of the module named after the
# file (Drives/DrivesOverviewView.qml is DrivesOverviewView): add a view by placing its file in
# a folder; no edit here. A file reaches the module's other types through
# `import VexaDisk.Views`. C++ types of the module are the app library's QObject classes marked
# QML_ELEMENT (or QML_NAMED_ELEMENT / QML_SINGLETON). A host installs the module with
# DiskViews::install() (DiskViews.h) before it loads a view.
set(VEXA_DISK_VIEWS_DIR "${CMAKE_CURRENT_LIST_DIR}")
file(GLOB_RECURSE VEXA_DISK_VIEWS_QML CONFIGURE_DEPENDS "${VEXA_DISK_VIEWS_DIR}/*.qml")
foreach(qml IN LISTS VEXA_DISK_VIEWS_QML)
  file(RELATIVE_PATH alias "${VEXA_DISK_VIEWS_DIR}" "${qml}")
  set_source_files_properties("${qml}" PROPERTIES QT_RESOURCE_ALIAS "${alias}")
endforeach()

# The generated type registrations include the headers by file name.
file(GLOB_RECURSE VEXA_DISK_VIEWS_HEADERS CONFIGURE_DEPENDS "${VEXA_DISK_VIEWS_DIR}/*.h")
set(VEXA_DISK_VIEWS_INCLUDE_DIRS)
foreach(header IN LISTS VEXA_DISK_VIEWS_HEADERS)
  get_filename_component(folder "${header}" DIRECTORY)
  list(APPEND VEXA_DISK_VIEWS_INCLUDE_DIRS "${folder}")
endforeach()
list(REMOVE_DUPLICATES VEXA_DISK_VIEWS_INCLUDE_DIRS)
target_include_directories(VexaDiskAppLib PRIVATE ${VEXA_DISK_VIEWS_INCLUDE_DIRS})

# No plugin: DiskViews::install() registers the types; the files live under qrc:/qt/qml.
qt_add_qml_module(VexaDiskAppLib
  URI VexaDisk.Views
  VERSION 1.0
  RESOURCE_PREFIX /qt/qml
  NO_PLUGIN
  QML_FILES ${VEXA_DISK_VIEWS_QML}
  OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/qml/VexaDisk/Views"
)

# The kit's QML module "VexaKit.Design" lives in the kit's GUI library.
#
# Every *.qml file below this folder, in any subfolder, is a type of the module named after the
# file (Components/GlassCard.qml is GlassCard): add a view by placing its file in a folder; no
# edit here. A file reaches the module's other types through `import VexaKit.Design` (files in
# other folders are not visible to it otherwise). C++ types of the module are the library's QObject classes marked QML_ELEMENT (or
# QML_NAMED_ELEMENT / QML_SINGLETON) in headers below this folder. The emblem view keeps its own
# module (Emblems/Emblems.cmake).
set(VEXA_DESIGN_DIR "${CMAKE_CURRENT_LIST_DIR}")
file(GLOB_RECURSE VEXA_DESIGN_QML CONFIGURE_DEPENDS "${VEXA_DESIGN_DIR}/*.qml")
list(FILTER VEXA_DESIGN_QML EXCLUDE REGEX "^${VEXA_DESIGN_DIR}/Emblems/")
foreach(qml IN LISTS VEXA_DESIGN_QML)
  file(RELATIVE_PATH alias "${VEXA_DESIGN_DIR}" "${qml}")
  set_source_files_properties("${qml}" PROPERTIES QT_RESOURCE_ALIAS "${alias}")
endforeach()

# The generated type registrations include the headers by file name.
file(GLOB_RECURSE VEXA_DESIGN_HEADERS CONFIGURE_DEPENDS "${VEXA_DESIGN_DIR}/*.h")
set(VEXA_DESIGN_INCLUDE_DIRS)
foreach(header IN LISTS VEXA_DESIGN_HEADERS)
  get_filename_component(folder "${header}" DIRECTORY)
  list(APPEND VEXA_DESIGN_INCLUDE_DIRS "${folder}")
endforeach()
list(REMOVE_DUPLICATES VEXA_DESIGN_INCLUDE_DIRS)
target_include_directories(VexaKitGui PRIVATE ${VEXA_DESIGN_INCLUDE_DIRS})

# No plugin: VexaDesign::install() registers the types and adds "qrc:/qt/qml" as import path.
qt_add_qml_module(VexaKitGui
  URI VexaKit.Design
  VERSION 1.0
  RESOURCE_PREFIX /qt/qml
  NO_PLUGIN
  QML_FILES ${VEXA_DESIGN_QML}
  OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/qml/VexaKit/Design"
)

# Our own symbol drawings (Symbols/Drawings/*.svg) under :/vexakit/symbols.
file(GLOB VEXA_SYMBOL_DRAWINGS CONFIGURE_DEPENDS "${VEXA_DESIGN_DIR}/Symbols/Drawings/*.svg")
qt_add_resources(VexaKitGui vexa_design_symbols
  PREFIX /vexakit/symbols
  BASE "${VEXA_DESIGN_DIR}/Symbols/Drawings"
  FILES ${VEXA_SYMBOL_DRAWINGS}
)

# The screenshot program is defined once all libraries are (scenes of every layer link to it).
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}"
  CALL include "${CMAKE_SOURCE_DIR}/scripts/screenshots.d/Screenshots.cmake")

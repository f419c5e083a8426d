# The screenshot program (scripts/screenshots builds and runs it). Included at the end of the
# top-level configuration, so every library target exists: scenes of any layer can be linked.
file(GLOB_RECURSE VEXA_SCREENSHOT_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_LIST_DIR}/*.cpp" "${CMAKE_CURRENT_LIST_DIR}/*.h")
add_executable(vexa-screenshots EXCLUDE_FROM_ALL ${VEXA_SCREENSHOT_SOURCES})
set_target_properties(vexa-screenshots PROPERTIES AUTOMOC ON
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Sources")
target_include_directories(vexa-screenshots PRIVATE "${CMAKE_CURRENT_LIST_DIR}")
# Scenes may read fixtures of the source tree (the AI settings demo's catalog).
target_compile_definitions(vexa-screenshots PRIVATE VEXA_SCREENSHOT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(vexa-screenshots PRIVATE VexaKitGui Qt6::Widgets)
foreach(lib IN ITEMS Qt6::QuickWidgets VexaDiskAppLib)
  if(TARGET ${lib})
    target_link_libraries(vexa-screenshots PRIVATE ${lib})
  endif()
endforeach()

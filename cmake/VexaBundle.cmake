# The build tree keeps the bundle shape that the path logic relies on:
#   VexaDisk.app/Contents/{Info.plist,MacOS,Helpers,Resources}
set(VEXA_BUNDLE_DIR "${CMAKE_BINARY_DIR}/VexaDisk.app")
set(VEXA_BUNDLE_CONTENTS "${VEXA_BUNDLE_DIR}/Contents")
set(VEXA_BUNDLE_MACOS "${VEXA_BUNDLE_CONTENTS}/MacOS")
set(VEXA_BUNDLE_HELPERS "${VEXA_BUNDLE_CONTENTS}/Helpers")
set(VEXA_BUNDLE_RESOURCES "${VEXA_BUNDLE_CONTENTS}/Resources")
file(MAKE_DIRECTORY "${VEXA_BUNDLE_MACOS}" "${VEXA_BUNDLE_HELPERS}" "${VEXA_BUNDLE_RESOURCES}")

set(VEXA_BUNDLE_IDENTIFIER "com.corvanton.vexadisk")
set(VEXA_BUNDLE_NAME "VexaDisk")
# Info.plist also names the Qt release the programs were built against (VexaQtVersion): the
# package depends on that release's private ABI, whose inner state the app works around.
configure_file("${CMAKE_SOURCE_DIR}/cmake/Info.plist.in" "${VEXA_BUNDLE_CONTENTS}/Info.plist" @ONLY)

# Every program of the bundle hangs off this target, so tests can depend on the whole bundle.
add_custom_target(bundle ALL)

# vexa_bundle_program(<target> MACOS|HELPERS): place a program inside the bundle.
function(vexa_bundle_program target where)
  if(where STREQUAL "MACOS")
    set(dir "${VEXA_BUNDLE_MACOS}")
  else()
    set(dir "${VEXA_BUNDLE_HELPERS}")
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${dir}")
  add_dependencies(bundle ${target})
endfunction()

# vexa_bundle_resources(<dir-in-source> [<subdir>]): copy resource files into Contents/Resources.
function(vexa_bundle_resource file)
  get_filename_component(name "${file}" NAME)
  configure_file("${file}" "${VEXA_BUNDLE_RESOURCES}/${ARGN}${name}" COPYONLY)
endfunction()

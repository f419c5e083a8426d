# The tray popover as a layer-shell surface (Platform/MenuBarLayerSurface): a Wayland client of
# its own, on libwayland-client, with the protocol code wayland-scanner generates from the
# interface descriptions (layer shell's is kept here; xdg-shell's, which it refers to, comes
# from the wayland-protocols package). Platform/WaylandWorkArea uses the same xdg-shell code.
pkg_check_modules(VEXA_LAYER_SHELL REQUIRED IMPORTED_TARGET wayland-client wayland-cursor
  xkbcommon)
pkg_get_variable(VEXA_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT VEXA_WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols is not installed")
endif()
find_program(VEXA_WAYLAND_SCANNER wayland-scanner REQUIRED)

set(VEXA_LAYER_SHELL_GENERATED "${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols")
file(MAKE_DIRECTORY "${VEXA_LAYER_SHELL_GENERATED}")
foreach(protocol IN ITEMS "${CMAKE_CURRENT_LIST_DIR}/wlr-layer-shell-unstable-v1.xml"
                          "${VEXA_WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml")
  get_filename_component(name "${protocol}" NAME_WE)
  set(header "${VEXA_LAYER_SHELL_GENERATED}/${name}-client-protocol.h")
  set(code "${VEXA_LAYER_SHELL_GENERATED}/${name}-protocol.c")
  add_custom_command(
    OUTPUT "${header}" "${code}"
    COMMAND "${VEXA_WAYLAND_SCANNER}" client-header "${protocol}" "${header}"
    COMMAND "${VEXA_WAYLAND_SCANNER}" private-code "${protocol}" "${code}"
    DEPENDS "${protocol}"
    COMMENT "Generating the Wayland protocol code for ${name}"
    VERBATIM)
  target_sources(VexaDiskAppLib PRIVATE "${header}" "${code}")
endforeach()
target_include_directories(VexaDiskAppLib PRIVATE "${VEXA_LAYER_SHELL_GENERATED}")
target_link_libraries(VexaDiskAppLib PRIVATE PkgConfig::VEXA_LAYER_SHELL)

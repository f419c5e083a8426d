# VexaActivationToken asks the Wayland compositor for an activation token (xdg-activation): a
# short connection of its own on libwayland-client, with the protocol code wayland-scanner
# generates from the interface description of the wayland-protocols package.
pkg_check_modules(VEXA_ACTIVATION_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(VEXA_ACTIVATION_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT VEXA_ACTIVATION_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols is not installed")
endif()
find_program(VEXA_ACTIVATION_SCANNER wayland-scanner REQUIRED)

set(VEXA_ACTIVATION_GENERATED "${CMAKE_CURRENT_BINARY_DIR}/vexakit-wayland-protocols")
file(MAKE_DIRECTORY "${VEXA_ACTIVATION_GENERATED}")
set(VEXA_ACTIVATION_XML
  "${VEXA_ACTIVATION_PROTOCOLS_DIR}/staging/xdg-activation/xdg-activation-v1.xml")
add_custom_command(
  OUTPUT "${VEXA_ACTIVATION_GENERATED}/xdg-activation-v1-client-protocol.h"
         "${VEXA_ACTIVATION_GENERATED}/xdg-activation-v1-protocol.c"
  COMMAND "${VEXA_ACTIVATION_SCANNER}" client-header "${VEXA_ACTIVATION_XML}"
          "${VEXA_ACTIVATION_GENERATED}/xdg-activation-v1-client-protocol.h"
  COMMAND "${VEXA_ACTIVATION_SCANNER}" private-code "${VEXA_ACTIVATION_XML}"
          "${VEXA_ACTIVATION_GENERATED}/xdg-activation-v1-protocol.c"
  DEPENDS "${VEXA_ACTIVATION_XML}"
  COMMENT "Generating the Wayland protocol code for xdg-activation-v1"
  VERBATIM)
target_sources(VexaKit PRIVATE "${VEXA_ACTIVATION_GENERATED}/xdg-activation-v1-client-protocol.h"
                               "${VEXA_ACTIVATION_GENERATED}/xdg-activation-v1-protocol.c")
target_include_directories(VexaKit PRIVATE "${VEXA_ACTIVATION_GENERATED}")
target_link_libraries(VexaKit PUBLIC PkgConfig::VEXA_ACTIVATION_WAYLAND)

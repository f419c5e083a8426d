# A dialog's modality told to a Wayland compositor (Platform/DiskDialogModality): GNOME Shell's
# gtk_shell1, on Qt's own connection, which Qt's platform interface hands out (Qt's private
# GUI headers), with the protocol code wayland-scanner generates from the interface's
# description (the part used is kept here).
find_package(Qt6 REQUIRED COMPONENTS Gui)
pkg_check_modules(VEXA_DIALOG_MODALITY REQUIRED IMPORTED_TARGET wayland-client)
find_program(VEXA_WAYLAND_SCANNER wayland-scanner REQUIRED)
set(VEXA_DIALOG_MODALITY_GENERATED "${CMAKE_CURRENT_BINARY_DIR}/gtk-shell-protocol")
file(MAKE_DIRECTORY "${VEXA_DIALOG_MODALITY_GENERATED}")
set(protocol "${CMAKE_CURRENT_LIST_DIR}/gtk-shell.xml")
set(header "${VEXA_DIALOG_MODALITY_GENERATED}/gtk-shell-client-protocol.h")
set(code "${VEXA_DIALOG_MODALITY_GENERATED}/gtk-shell-protocol.c")
add_custom_command(
  OUTPUT "${header}" "${code}"
  COMMAND "${VEXA_WAYLAND_SCANNER}" client-header "${protocol}" "${header}"
  COMMAND "${VEXA_WAYLAND_SCANNER}" private-code "${protocol}" "${code}"
  DEPENDS "${protocol}"
  COMMENT "Generating the Wayland protocol code for gtk-shell"
  VERBATIM)
target_sources(VexaDiskAppLib PRIVATE "${header}" "${code}")
target_include_directories(VexaDiskAppLib PRIVATE "${VEXA_DIALOG_MODALITY_GENERATED}")
target_link_libraries(VexaDiskAppLib PRIVATE Qt6::GuiPrivate PkgConfig::VEXA_DIALOG_MODALITY)

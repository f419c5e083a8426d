# The studio's flasher, confirmation sheet, lock resolver, vaults, root and popover views: QML
# files under :/vexadisk/screens2, reached by the views of this folder through their own folder
# (no module import needed) and by the app through StudioScreens2::url().
file(GLOB VEXADISK_SCREENS2_QML CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.qml")
qt_add_resources(VexaDiskAppLib vexadisk_screens2
  PREFIX /vexadisk/screens2
  BASE "${CMAKE_CURRENT_LIST_DIR}"
  FILES ${VEXADISK_SCREENS2_QML}
)

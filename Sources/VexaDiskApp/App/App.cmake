# The app shell's tests wait on signals and drive windows with Qt Test; their programs exist once
# the Tests folder has been read.
function(vexa_app_shell_tests_use_qt_test)
  set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  foreach(tests IN ITEMS VexaDiskApp_App_tests VexaDiskApp_Controllers_tests
                         VexaDiskApp_App_Exclusive_tests)
    if(TARGET ${tests})
      target_link_libraries(${tests} PRIVATE Qt6::Test)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL vexa_app_shell_tests_use_qt_test)

# The desktop icons: VexaDisk's emblem on its palette's ground, rendered into the bundle's
# Resources/icons in the icon-theme layout; scripts/install copies them into the user's theme.
add_executable(vexa-app-icons EXCLUDE_FROM_ALL "${CMAKE_SOURCE_DIR}/scripts/app-icons.cpp")
target_link_libraries(vexa-app-icons PRIVATE VexaKitGui)
set(VEXA_APP_ICON_NAME "${VEXA_BUNDLE_IDENTIFIER}")
set(VEXA_APP_ICONS_DIR "${VEXA_BUNDLE_RESOURCES}/icons")
add_custom_command(
  OUTPUT "${VEXA_APP_ICONS_DIR}/hicolor/512x512/apps/${VEXA_APP_ICON_NAME}.png"
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:vexa-app-icons> vexadisk deepAmber "${VEXA_APP_ICON_NAME}"
          "${VEXA_APP_ICONS_DIR}"
  DEPENDS vexa-app-icons
  COMMENT "Rendering VexaDisk's desktop icons"
  VERBATIM)
add_custom_target(vexadisk-app-icons
  DEPENDS "${VEXA_APP_ICONS_DIR}/hicolor/512x512/apps/${VEXA_APP_ICON_NAME}.png")
add_dependencies(bundle vexadisk-app-icons)

# Where sysfs tells whether a file system lives, the rule the disk tool uses too (header only).
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/DiskMountTableWatcher.cpp APPEND PROPERTY
  INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}/../../Platform/Linux/common)

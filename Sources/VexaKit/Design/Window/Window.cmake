# Kit windows host their Qt Quick content in QQuickWidgets; the floating panel talks to the X
# server for workspace stickiness (xcb is linked by the kit already).
find_package(Qt6 REQUIRED COMPONENTS QuickWidgets)
target_link_libraries(VexaKitGui PUBLIC Qt6::QuickWidgets)

# The window pieces' tests drive windows with Qt Test's simulated input; their program exists
# once the Tests folder has been read.
function(vexa_window_tests_use_qt_test)
  if(TARGET VexaKit_Design_Window_tests)
    # Found here, its target must be seen where the test program lives.
    set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    target_link_libraries(VexaKit_Design_Window_tests PRIVATE Qt6::Test)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL vexa_window_tests_use_qt_test)

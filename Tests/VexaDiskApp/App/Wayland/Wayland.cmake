# Each of these tests starts a whole Wayland desktop (sway with waybar, or GNOME Shell) and
# drives it with keys and clicks at a person's pace. The compositors' answers rest on time: a
# launch's token is forgotten after some seconds, a launch is weighed against the user's last
# click or key, and the keyboard moves between the app's windows as the compositor's events come
# in. They run alone, so that other tests beside them do not slow the desktop down.
list(APPEND props RUN_SERIAL TRUE)
# Another application's window, which the tests put in front of the app's.
add_executable(vexa-test-window "${CMAKE_CURRENT_LIST_DIR}/Window/main.cpp")
target_link_libraries(vexa-test-window PRIVATE Qt6::Gui)
add_dependencies(${name} vexa-test-window)
target_compile_definitions(${name} PRIVATE
  VEXA_TEST_WINDOW_PROGRAM="$<TARGET_FILE:vexa-test-window>")

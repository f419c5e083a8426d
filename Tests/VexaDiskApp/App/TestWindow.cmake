# Another application's window (built with the Wayland tests, Wayland/Window), which the tray
# tests put in front of the app's.
add_dependencies(${name} vexa-test-window)
target_compile_definitions(${name} PRIVATE
  VEXA_TEST_WINDOW_PROGRAM="$<TARGET_FILE:vexa-test-window>")

# The tray tests here put another application's window in front of the app's too.
include("${CMAKE_CURRENT_LIST_DIR}/../TestWindow.cmake")

# The disk tool's sysfs rules, compiled into the tests to run on fake sysfs trees.
target_sources(${name} PRIVATE
  "${CMAKE_SOURCE_DIR}/Sources/Platform/Linux/diskutil/ExternalBus.cpp")
target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/Sources/Platform/Linux/diskutil")

# The hot-plug watcher listens to block-device events through libudev.
pkg_check_modules(VEXA_LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(VexaDiskAppLib PRIVATE PkgConfig::VEXA_LIBUDEV)
# It drops events of devices the disk tool never lists by the tool's own rule.
target_include_directories(VexaDiskAppLib PRIVATE "${CMAKE_SOURCE_DIR}/Sources/Platform/Linux")

# The hot-plug watcher listens to block-device events through libudev.
pkg_check_modules(VEXA_LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(VexaDiskAppLib PRIVATE PkgConfig::VEXA_LIBUDEV)

# Global hot keys and the display probes of the permission center talk to the X server directly.
pkg_check_modules(VEXA_SYSUTIL_XCB REQUIRED IMPORTED_TARGET xcb xcb-keysyms)
target_link_libraries(VexaKit PUBLIC PkgConfig::VEXA_SYSUTIL_XCB)

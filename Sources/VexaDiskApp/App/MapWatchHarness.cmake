# When a window is mapped, as the X server reports it, for scripts/bench/app-start.sh (built on
# demand: cmake --build build --target vexadisk-map-watch).
add_executable(vexadisk-map-watch EXCLUDE_FROM_ALL
  "${PROJECT_SOURCE_DIR}/scripts/bench/harness/vexadisk-map-watch.cpp")
target_link_libraries(vexadisk-map-watch PRIVATE PkgConfig::VEXA_SYSUTIL_XCB)

# The lock screen's stall bench for scripts/bench/ (built only when asked for:
# cmake --build build --target vexadisk-lock-stall-bench).
add_executable(vexadisk-lock-stall-bench EXCLUDE_FROM_ALL
  "${PROJECT_SOURCE_DIR}/scripts/bench/harness/vexadisk-lock-stall-bench.cpp")
target_link_libraries(vexadisk-lock-stall-bench PRIVATE VexaDiskAppLib)

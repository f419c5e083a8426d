# The spinner's CPU figure for scripts/bench/app-start.sh (built on demand:
# cmake --build build --target vexadisk-spinner-bench).
add_executable(vexadisk-spinner-bench EXCLUDE_FROM_ALL
  "${PROJECT_SOURCE_DIR}/scripts/bench/harness/vexadisk-spinner-bench.cpp")
target_link_libraries(vexadisk-spinner-bench PRIVATE VexaDiskAppLib)

# The measuring engines' bench harness for scripts/bench/ (built only when asked for:
# cmake --build build --target vexadisk-measure-bench).
add_executable(vexadisk-measure-bench EXCLUDE_FROM_ALL
  "${PROJECT_SOURCE_DIR}/scripts/bench/harness/vexadisk-measure-bench.cpp")
target_link_libraries(vexadisk-measure-bench PRIVATE VexaDiskCore)

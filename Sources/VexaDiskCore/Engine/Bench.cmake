# Benchmark harnesses (scripts/bench builds and runs them; not part of the default build).
add_executable(vexa-bench-hash EXCLUDE_FROM_ALL "${CMAKE_SOURCE_DIR}/scripts/bench/hash-bench.cpp")
target_link_libraries(vexa-bench-hash PRIVATE VexaDiskCore)

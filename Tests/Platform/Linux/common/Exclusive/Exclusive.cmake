# The mount table and loop-device walks the bundled tools share (header only).
target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/Sources/Platform/Linux/common")

# The packing rule the app shares with the root-side writer (header only, no Qt).
target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/Sources/Platform/Linux/common")

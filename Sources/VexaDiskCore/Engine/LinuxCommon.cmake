# The mount table and loop-device walks the bundled tools use as well (header only, no Qt).
target_include_directories(VexaDiskCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../../Platform/Linux/common)

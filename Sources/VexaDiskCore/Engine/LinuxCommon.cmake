# The mount table, loop-device walks and packing rule the bundled tools use as well (header
# only, no Qt).
target_include_directories(VexaDiskCore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../../Platform/Linux/common)

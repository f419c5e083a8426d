# The disk tool as a release build makes it (built only beside a tool with test hooks).
if(TARGET diskutil-release)
  add_dependencies(${name} diskutil-release)
  target_compile_definitions(${name} PRIVATE
    VEXA_TEST_RELEASE_DISKUTIL="$<TARGET_FILE:diskutil-release>")
endif()

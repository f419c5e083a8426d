# Tests of this program that keep every processor of the machine busy on purpose (a user's slow
# machine) run alone: tests beside them would starve, and those would slow them past their own
# waits. The tests are found when ctest runs, so their properties are set by a file that ctest
# reads after the list of tests.
set(run_alone_tests
  "VexaDiskVaultEndToEnd.APassphraseTypedTheMomentTheChooserClosesReachesTheSheetWhole")
set(run_alone_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_run_alone.cmake")
file(WRITE "${run_alone_file}" "")
foreach(test IN LISTS run_alone_tests)
  file(APPEND "${run_alone_file}"
    "set_tests_properties(\"${test}\" PROPERTIES RUN_SERIAL TRUE)\n")
endforeach()
# After gtest_discover_tests has named the file that lists the tests.
cmake_language(EVAL CODE "cmake_language(DEFER CALL set_property DIRECTORY APPEND PROPERTY
  TEST_INCLUDE_FILES [[${run_alone_file}]])")

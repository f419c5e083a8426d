# The app shell's tests wait on signals and drive windows with Qt Test; their programs exist once
# the Tests folder has been read.
function(vexa_app_shell_tests_use_qt_test)
  set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  foreach(tests IN ITEMS VexaDiskApp_App_tests VexaDiskApp_Controllers_tests
                         VexaDiskApp_App_Exclusive_tests)
    if(TARGET ${tests})
      target_link_libraries(${tests} PRIVATE Qt6::Test)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL vexa_app_shell_tests_use_qt_test)

# The AI settings demo host: the end-to-end test program of this folder uses it in-process, and
# the program vexa-ai-settings-demo (Program/main.cpp) starts it by hand. Neither is installed.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(${name} PRIVATE Qt6::Test)

add_executable(vexa-ai-settings-demo
  "${CMAKE_CURRENT_LIST_DIR}/Program/main.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/AISettingsDemoHost.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/AISettingsDemoHost.h")
target_link_libraries(vexa-ai-settings-demo PRIVATE VexaTestSupport VexaKitGui)
target_compile_definitions(${name} PRIVATE
  VEXA_AI_SETTINGS_DEMO="$<TARGET_FILE:vexa-ai-settings-demo>")
add_dependencies(${name} vexa-ai-settings-demo)

# The emblem view's QML file is a resource of the kit's GUI library.
qt_add_resources(VEXA_EMBLEM_RESOURCES "${CMAKE_CURRENT_LIST_DIR}/VexaEmblems.qrc")
target_sources(VexaKitGui PRIVATE ${VEXA_EMBLEM_RESOURCES})

# A contact sheet of every emblem for people to look at (scripts/emblems-sheet builds and runs it).
add_executable(vexa-emblems-sheet EXCLUDE_FROM_ALL "${CMAKE_SOURCE_DIR}/scripts/emblems-sheet.cpp")
target_link_libraries(vexa-emblems-sheet PRIVATE VexaKitGui)

# The text store also looks for language packs in the source tree's Resources/Localizations,
# so that a development build finds packs without installing them.
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/VexaLocalizationStore.cpp" PROPERTIES
  COMPILE_DEFINITIONS "VEXA_KIT_SOURCE_ROOT=\"${CMAKE_SOURCE_DIR}\"")

# The kit's own copy of the AI model catalog, used until a download or the cache provides one
# (VexaAIModelRegistry::bundledFallbackResource).
qt_add_resources(VexaKit vexa_ai_model_catalog
  PREFIX /vexakit/ai
  BASE "${CMAKE_CURRENT_LIST_DIR}/Resources"
  FILES "${CMAKE_CURRENT_LIST_DIR}/Resources/ai-models-default.json"
)

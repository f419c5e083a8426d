# The app's release history ships among the bundle's resources.
vexa_bundle_resource("${CMAKE_SOURCE_DIR}/Resources/release-log.jsonl")

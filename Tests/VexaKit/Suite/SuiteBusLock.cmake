# These tests hold suite apps' well-known names on the one session bus and count the suite
# notifications that reach them: two such test programs at once would see each other's.
list(APPEND props RESOURCE_LOCK vexa-suite-bus-names)

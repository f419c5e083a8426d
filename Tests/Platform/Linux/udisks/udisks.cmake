# The UDisks2 client's own pieces (its error wording) are tested directly.
target_link_libraries(${name} PRIVATE VexaUDisks)

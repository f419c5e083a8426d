# The chrome tests press keys and wait for windows with Qt's own test helpers.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(${name} PRIVATE Qt6::Test)

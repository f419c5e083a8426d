# The account of the Qt Quick controls is tested on shown scenes, waited for with Qt's own test
# helpers.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(${name} PRIVATE Qt6::Test)

# The view tests click and type with Qt's own test helpers, and wait for the layouts to settle
# before they look where an item is.
find_package(Qt6 REQUIRED COMPONENTS Test QuickTest)
target_link_libraries(${name} PRIVATE Qt6::Test Qt6::QuickTest)

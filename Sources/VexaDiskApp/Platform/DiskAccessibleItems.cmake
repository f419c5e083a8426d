# The app's account of its Qt Quick controls to assistive tools (Platform/DiskAccessibleItems)
# builds on Qt Quick's own accessible item, which only Qt's private Quick headers declare.
find_package(Qt6 REQUIRED COMPONENTS Quick)
target_link_libraries(VexaDiskAppLib PRIVATE Qt6::QuickPrivate)

# The passphrase sheet, menu and form tests of this folder press keys with Qt's own test helpers.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(${name} PRIVATE Qt6::Test)

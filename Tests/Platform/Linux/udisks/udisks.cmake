# The UDisks2 client's own pieces (its error wording) are tested directly.
target_link_libraries(${name} PRIVATE VexaUDisks)

# Flashing as the bed's user: the flash engine in a program of its own (the user runs it inside
# the bed), and a polkit agent that answers pkexec's password prompt for that program.
add_executable(vexa-test-flash-as-user "${CMAKE_CURRENT_LIST_DIR}/programs/flash-as-user.cpp")
target_link_libraries(vexa-test-flash-as-user PRIVATE VexaDiskCore)
add_dependencies(${name} vexa-test-flash-as-user)
target_compile_definitions(${name} PRIVATE
  VEXA_TEST_FLASH_AS_USER="$<TARGET_FILE:vexa-test-flash-as-user>")
pkg_check_modules(POLKIT_AGENT QUIET IMPORTED_TARGET polkit-agent-1)
if(POLKIT_AGENT_FOUND)
  add_executable(vexa-test-answer-agent "${CMAKE_CURRENT_LIST_DIR}/programs/answer-agent.c")
  target_link_libraries(vexa-test-answer-agent PRIVATE PkgConfig::POLKIT_AGENT)
  set_target_properties(vexa-test-answer-agent PROPERTIES AUTOMOC OFF)
  add_dependencies(${name} vexa-test-answer-agent)
  target_compile_definitions(${name} PRIVATE
    VEXA_TEST_ANSWER_AGENT="$<TARGET_FILE:vexa-test-answer-agent>")
endif()

# Every test bed runs a udevd that takes each of the kernel's uevents; several beds at once on a
# machine busy with loop disks can leave one bed's daemons behind a new disk for longer than a
# test waits. The beds take turns (the test bed's own test too).
list(APPEND props RESOURCE_LOCK udisks-testbed)
# A disk whose image lies on a file system that takes in writes late: it runs alone.
list(APPEND run_alone_tests "UserDiskActions.AnEjectWaitsForASlowWriteBack")
# The bed's /dev is a layer over the machine's: a name keeps the node it had when first looked up
# there, even once the kernel has removed that partition and added it again under another
# number. A partition put back during an eject gets its old number only while no other test
# takes that number meanwhile, so this test runs alone.
list(APPEND run_alone_tests "UserDiskActions.AUsersVolumeOnADiskRootCouldNotEjectComesBackAsTheUsersOwn")

# The bed's own test takes its turn with the other beds (see ../udisks/udisks.cmake).
list(APPEND props RESOURCE_LOCK udisks-testbed)

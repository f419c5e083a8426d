# A disk whose image lies on a file system that takes in writes late: the kernel's write-back of
# its many dirty pages slows every program on the machine, so it runs alone.
list(APPEND run_alone_tests
  "DiskStudioStalledTool.AfterStopARealSlowStickIsUnmountingWhileItsFileSystemLives")

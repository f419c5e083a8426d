# The runner's test beside a file system that takes requests and never answers runs alone.
list(APPEND run_alone_tests
  "VexaProcessRunnerBesideAHungFileSystem.AStuckChildIsNotWaitedForWithNoThreadToBeHad")

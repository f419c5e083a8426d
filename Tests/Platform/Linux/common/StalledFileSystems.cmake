# The test file system's own tests make it answer late or not at all: they run alone.
list(APPEND run_alone_tests
  "TestFuse.ADyingTestProcessLeavesNothingThatWaits"
  "TestFuse.EachModeDelaysOnlyItsRequests"
  "TestFuse.HangHoldsCallersUntilItIsSwitchedBack")
# The marks beside a file system of the test's own that does not answer.
list(APPEND run_alone_tests
  "FileSystemMarks.AnotherFileSystemAtTheSameFolderIsAskedAfresh")
list(APPEND run_alone_tests
  "BoundedChildBesideAHungFileSystem.AHomeThatDoesNotAnswerHoldsNoProgramForItsMarks")

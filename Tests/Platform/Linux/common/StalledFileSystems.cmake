# The test file system's own tests make it answer late or not at all: they run alone.
list(APPEND run_alone_tests
  "TestFuse.ADyingTestProcessLeavesNothingThatWaits"
  "TestFuse.EachModeDelaysOnlyItsRequests"
  "TestFuse.HangHoldsCallersUntilItIsSwitchedBack")

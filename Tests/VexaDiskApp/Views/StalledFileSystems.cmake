# A file system that takes requests and never answers among the causes of a busy volume: it
# runs alone.
list(APPEND run_alone_tests "LockVerdictOnThisMachine.EachCauseOfABusyVolumeKeepsItFromBeingCalledSafe")

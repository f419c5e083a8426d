# A file system that takes requests and never answers among the causes of a busy volume, and
# overlays whose folders no check can place (while one is mounted, no volume on the machine can
# be told free, and every eject beside it is refused): it runs alone.
list(APPEND run_alone_tests
  "LockVerdictOnThisMachine.EachCauseOfABusyVolumeKeepsItFromBeingCalledSafe")

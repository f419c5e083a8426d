# The lock verdict's causes include overlays whose folders no check can place: while one is
# mounted, no volume on the machine can be told free, and every eject beside it is refused. That
# test runs alone.
vexa_run_alone("LockVerdictOnThisMachine.EachCauseOfABusyVolumeKeepsItFromBeingCalledSafe")

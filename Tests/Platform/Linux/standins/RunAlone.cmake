# An overlay whose layer's folder was renamed after the mount cannot be placed: while it is
# mounted no volume on the machine can be told free, and every eject beside it is refused. That
# test runs alone.
list(APPEND run_alone_tests
  "FlashWriter.ALoopTargetOverAFileOfALoopDeviceInUseIsRefusedWhateverStandsBetween")

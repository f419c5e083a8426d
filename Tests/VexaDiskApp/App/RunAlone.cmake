# Tests of this program that keep every processor of the machine busy on purpose (a user's slow
# machine) run alone: tests beside them would starve, and those would slow them past their own
# waits.
list(APPEND run_alone_tests
  "VexaDiskVaultEndToEnd.APassphraseTypedTheMomentTheChooserClosesReachesTheSheetWhole")
# The test of a volume mounted in another namespace reads whether its file system lives from
# sysfs; beside other tests' scans and mounts it once missed the unmount there: it runs alone.
list(APPEND run_alone_tests
  "DiskMountTableWatcher.AVolumeMountedInAnotherNamespaceIsTold")

# Tests of this program that keep every processor of the machine busy on purpose (a user's slow
# machine) run alone: tests beside them would starve, and those would slow them past their own
# waits.
list(APPEND run_alone_tests
  "VexaDiskVaultEndToEnd.APassphraseTypedTheMomentTheChooserClosesReachesTheSheetWhole")

# Tests of this program that keep every processor of the machine busy on purpose (a user's slow
# machine) run alone: tests beside them would starve, and those would slow them past their own
# waits.
vexa_run_alone(
  "VexaDiskVaultEndToEnd.APassphraseTypedTheMomentTheChooserClosesReachesTheSheetWhole")

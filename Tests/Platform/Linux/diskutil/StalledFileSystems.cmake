# A disk whose image lies on a file system that takes in writes late: it runs alone.
list(APPEND run_alone_tests "DiskutilTool.AnEjectWaitsForASlowWriteBack")
# A busy volume mounted below a file system of the test's own that answers late: its walks
# would slow the listings of tests running beside it.
list(APPEND run_alone_tests "DiskutilTool.AnEjectRefusedAsBusyNamesWhatUsesTheVolume")

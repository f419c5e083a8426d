# A disk whose image lies on a file system that takes in writes late: it runs alone.
list(APPEND run_alone_tests "DiskutilTool.AnEjectWaitsForASlowWriteBack")

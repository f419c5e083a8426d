# A file system whose daemon holds what lies below its root beside a lock scan: it runs alone.
list(APPEND run_alone_tests
  "VolumeLockResolver.AScanBesideAHalfHungFileSystemNamesTheWriterAndAsksItNothing")

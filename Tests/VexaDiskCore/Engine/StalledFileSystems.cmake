# Tests beside a file system of the test's own that does not answer, or answers only about its
# root, run alone; the folder reads ask the same probe of file systems the bundled tools share
# (header only).
list(APPEND run_alone_tests
  "VolumeLockResolver.AScanBesideAHalfHungFileSystemNamesTheWriterAndAsksItNothing"
  "DiskFolderReaderBesideAHungFileSystem.ALinkIntoItMarksItNotTheFolderTheLinkLiesIn")
target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/Sources/Platform/Linux/common")

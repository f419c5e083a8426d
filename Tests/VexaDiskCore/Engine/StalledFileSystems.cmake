# The folder reads beside a file system of the test's own that does not answer run alone; they
# ask the same probe of file systems the bundled tools share (header only).
list(APPEND run_alone_tests
  "DiskFolderReaderBesideAHungFileSystem.ALinkIntoItMarksItNotTheFolderTheLinkLiesIn")
target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/Sources/Platform/Linux/common")

# gzip images are measured by unpacking them (ImageCompression.cpp).
find_package(ZLIB REQUIRED)
target_link_libraries(VexaDiskCore PRIVATE ZLIB::ZLIB)

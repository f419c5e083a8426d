# Text recognition (tesseract) and image comparison (OpenCV core and imgproc only).
pkg_check_modules(VEXA_VISION_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_link_libraries(VexaKitGui PUBLIC PkgConfig::VEXA_VISION_TESSERACT opencv_core opencv_imgproc)
target_include_directories(VexaKitGui SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})

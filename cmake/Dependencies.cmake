# Every third-party library the project links, found once here.
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 Multimedia Network DBus Test QuickTest)
find_package(QCoro6 REQUIRED COMPONENTS Core Qml)
find_package(Qt6Keychain REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(libjpeg-turbo REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale libswresample)
# The movie encoder drives x264 itself (speed changes while encoding).
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
# Cameras through GStreamer directly (PipeWire and V4L2 sources).
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
# The desktop portal over D-Bus with GDBus: it waits for signals on any
# thread (its own main context), and passes the PipeWire remote's fd.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)

# libyuv and asio ship neither a CMake package nor a pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(kestrel_libyuv INTERFACE)
target_include_directories(kestrel_libyuv SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(kestrel_libyuv INTERFACE ${LIBYUV_LIBRARY})
add_library(libyuv::libyuv ALIAS kestrel_libyuv)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(kestrel_asio INTERFACE)
target_include_directories(kestrel_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(kestrel_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(kestrel_asio INTERFACE Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
add_library(asio::asio ALIAS kestrel_asio)

pkg_check_modules(SPEEXDSP IMPORTED_TARGET speexdsp)

# Libraries cross-built by scripts/build-thirdparty.sh (found through the toolchain's find root) and zlib from the
# distribution's mingw package.

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(Vorbis CONFIG REQUIRED)

# ENet installs no package file: its static library lies under lib/static. On Windows it calls Winsock and the
# multimedia timer.
find_path(ENET_INCLUDE_DIR enet/enet.h REQUIRED)
find_library(ENET_LIBRARY NAMES enet PATH_SUFFIXES static REQUIRED)
add_library(ENet::enet STATIC IMPORTED)
set_target_properties(ENet::enet PROPERTIES IMPORTED_LOCATION ${ENET_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${ENET_INCLUDE_DIR} INTERFACE_LINK_LIBRARIES "ws2_32;winmm")

add_library(kavorin_thirdparty INTERFACE)
target_link_libraries(kavorin_thirdparty INTERFACE
  PNG::PNG JPEG::JPEG Vorbis::vorbisfile Vorbis::vorbis Ogg::ogg ZLIB::ZLIB ENet::enet)

# Stills and image sequences through OpenImageIO: the library vextrel_stills. Native builds only
# (the Windows tool reads and writes PAM files alone). OpenImageIO comes through pkg-config, which
# needs no program from openimageio-tools.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(OIIO QUIET IMPORTED_TARGET GLOBAL OpenImageIO)
endif()
if(NOT OIIO_FOUND)
  message(FATAL_ERROR
    "OpenImageIO was not found: install the Debian package libopenimageio-dev (and pkg-config)")
endif()

# The library that holds the frame core's sources (tools/frame/*.cpp).
set(VEXTREL_STILLS_FRAME_LIBRARY vextrel_frame)

add_library(vextrel_stills STATIC
  resample_source.cpp
  sequence_source.cpp
  still_checks.cpp
  still_io.cpp
  still_pixels.cpp
  still_pnm.cpp
  still_sink.cpp
  still_source.cpp)
# libpng reads a PNG's whole stream before OpenImageIO does, keeping libpng's messages.
find_package(PNG QUIET)
if(NOT PNG_FOUND)
  message(FATAL_ERROR "libpng was not found: install the Debian package libpng-dev")
endif()
target_link_libraries(vextrel_stills PUBLIC ${VEXTREL_STILLS_FRAME_LIBRARY} PRIVATE PkgConfig::OIIO
                      PNG::PNG)

# The tests make their images with OpenImageIO and read the zlib streams of the PNG files written.
find_package(ZLIB REQUIRED)
vextrel_tool_tests(media_stills_test.cpp LIBRARIES vextrel_stills PkgConfig::OIIO ZLIB::ZLIB)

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

# tests/media_stills_test.cpp joins vextrel-tests, which the tests folder defines later; it also
# makes its test images with OpenImageIO and reads the zlib streams of the PNG files it writes.
# Without VEXTREL_HAVE_STILLS (the Windows build) it compiles to nothing.
find_package(ZLIB REQUIRED)
add_library(vextrel_stills_test_deps INTERFACE)
target_link_libraries(vextrel_stills_test_deps INTERFACE vextrel_stills PkgConfig::OIIO ZLIB::ZLIB)
target_compile_definitions(vextrel_stills_test_deps INTERFACE VEXTREL_HAVE_STILLS=1)
function(vextrel_link_stills_into_tests)
  if(TARGET vextrel-tests)
    target_link_libraries(vextrel-tests PRIVATE vextrel_stills_test_deps)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL vextrel_link_stills_into_tests)

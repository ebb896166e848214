# Video in and out through FFmpeg's libraries: the library vextrel_video (OpenVideo,
# CreateVideoSink). Native builds only; a machine without FFmpeg's development packages stops
# here, naming them.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(AV IMPORTED_TARGET GLOBAL libavformat libavcodec libavfilter libswscale libavutil)
if(NOT AV_FOUND)
  message(FATAL_ERROR "FFmpeg's libraries were not found: install libavformat-dev libavcodec-dev "
                      "libavfilter-dev libswscale-dev libavutil-dev")
endif()

# The frame core: the footage interfaces, the byte writer, images and numbers.
set(VEXTREL_VIDEO_FRAME_LIBRARY vextrel_frame)

add_library(vextrel_video STATIC
  "${CMAKE_CURRENT_LIST_DIR}/video_audio.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/video_common.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/video_sink.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/video_source.cpp")
target_link_libraries(vextrel_video PUBLIC ${VEXTREL_VIDEO_FRAME_LIBRARY} PRIVATE vextrel_stills PkgConfig::AV)
target_compile_definitions(vextrel_video PUBLIC VEXTREL_HAVE_VIDEO=1)

# The tests read the files written with FFmpeg's libraries.
vextrel_tool_tests(media_video_test.cpp LIBRARIES vextrel_video PkgConfig::AV)

if(VEXTREL_BUILD_BENCH)
  include("${PROJECT_SOURCE_DIR}/bench/footage_bench.cmake")
endif()

# vextrel-footage-bench: whole-process figures for video footage (bench/footage-bench.sh runs
# it), built with the video library.
add_executable(vextrel-footage-bench "${CMAKE_CURRENT_LIST_DIR}/footage_bench.cpp")
target_link_libraries(vextrel-footage-bench PRIVATE vextrel_video Threads::Threads)

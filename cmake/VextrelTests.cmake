# GoogleTest for the test programs. Each program is declared where the code it tests is: the
# effect's (vextrel-tests) in tests/, the tool's (vextrel-tool-tests) in tools/ beside each of its
# libraries, the frei0r module's in frei0r/tests/. The cross builds build GoogleTest from
# Debian's sources.
if(CMAKE_CROSSCOMPILING)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

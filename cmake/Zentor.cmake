# Helpers shared by the programs, tests and benchmarks.
#
# The core library registers builders, parsers and readers through static
# initialisers. A plain static library would let the linker drop those object
# files, so everything links the core library whole (target zentor::core).

# zt_add_program(name SOURCES ... [LIBS ...])
function(zt_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zentor::core)
endfunction()

# zt_add_test_suite(name SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program; its cases are registered with CTest one by one.
function(zt_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zentor::core GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZT_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    ZT_DATA_DIR="${CMAKE_SOURCE_DIR}/data"
    ZT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# Helpers shared by the programs, tests and benchmarks.
#
# The core library registers builders, parsers and readers through static
# initialisers. A plain static library would let the linker drop those object
# files, so everything links the core library whole: zentor::core (the
# OSG-free archive), with SCENE_QUERY zentor::scene_query (and the scene
# archive, for a program that only reads and queries scenery) or, with SCENE,
# zentor::scene (and the drawing archive too, for what draws).

# zt_add_program(name [SCENE | SCENE_QUERY] SOURCES ... [LIBS ...])
function(zt_add_program name)
  cmake_parse_arguments(ARG "SCENE;SCENE_QUERY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_SCENE)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zentor::scene)
  elseif(ARG_SCENE_QUERY)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zentor::scene_query)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zentor::core)
  endif()
endfunction()

# The run-time settings of the tests of an address-sanitized build:
# LeakSanitizer takes the suppressions of the GL driver's own leaks
# (tests/tools/lsan.supp), and the suites that draw keep the driver loaded
# until they exit (tests/tools/gl-driver-resident). Mesa unloads the driver
# when the last display closes; the blocks it still held would then be
# reported as leaks of a module that is gone, which no suppression can name.
set(ZT_TEST_ENVIRONMENT "")
set(ZT_GL_TEST_LAUNCHER "")
if(ZT_SANITIZE MATCHES "address")
  set(ZT_TEST_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tools/lsan.supp:print_suppressions=0")
  find_file(ZT_GL_DRIVER swrast_dri.so
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib64/dri /usr/lib/dri NO_DEFAULT_PATH)
  if(ZT_GL_DRIVER)
    set(ZT_GL_TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/tests/tools/gl-driver-resident ${ZT_GL_DRIVER})
  else()
    message(WARNING "The GL driver swrast_dri.so is not found: the gl tests of this build report "
                    "the driver's blocks as leaks when it is unloaded")
  endif()
endif()
# In a thread-sanitized build the ordinary suites take the suppressions of
# the races between the threads of uninstrumented libraries (the GL driver,
# OpenAL: tests/tools/tsan.supp); the concurrency suites keep their own.
if(ZT_SANITIZE MATCHES "thread")
  set(ZT_TEST_ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tools/tsan.supp")
endif()

# zt_add_test_suite(name [SCENE] SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program; its cases are registered with CTest one by one.
# Cases labelled "gl" draw through OpenGL and run under their own X server.
function(zt_add_test_suite name)
  cmake_parse_arguments(ARG "SCENE" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_SCENE)
    set(core zentor::scene)
  else()
    set(core zentor::core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${core} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZT_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    ZT_DATA_DIR="${CMAKE_SOURCE_DIR}/data"
    ZT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if("gl" IN_LIST ARG_LABELS)
    # Each run, the reading of the test list too, gets an X server of its own
    # on a free display number; the servers start one at a time (see the
    # script), the runs go on side by side.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
      ${CMAKE_SOURCE_DIR}/tests/tools/xvfb-run-locked ${ZT_GL_TEST_LAUNCHER})
  endif()
  include(GoogleTest)
  # Listing the cases of a gl suite waits for the X server lock, which a
  # running gl test may hold for a while: give the listing time.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # Labels and environment go on the discovered cases in a script of our own
  # that CTest reads after the discovery's: the discovery's PROPERTIES
  # flatten list values, so that "gl;tsan" would label the cases "gl" alone.
  set(properties "")
  if(ARG_LABELS)
    string(APPEND properties " LABELS [==[${ARG_LABELS}]==]")
  endif()
  if(ZT_TEST_ENVIRONMENT)
    string(APPEND properties " ENVIRONMENT [==[${ZT_TEST_ENVIRONMENT}]==]")
  endif()
  if(properties)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${properties})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# The concurrency suites run under ThreadSanitizer wherever it can run: in
# the ordinary build they are instrumented on their own (see below), in a
# thread-sanitized build they are built like everything else. ThreadSanitizer
# does not combine with the other sanitizers, so address- or
# undefined-sanitized builds leave them out. The folders that build their
# suites by hand test ZT_TSAN_SUITES as zt_add_tsan_suite does.
if(NOT ZT_SANITIZE OR ZT_SANITIZE MATCHES "thread")
  set(ZT_TSAN_SUITES ON)
else()
  set(ZT_TSAN_SUITES OFF)
endif()

# zt_add_tsan_suite(name [SCENE] SOURCES ... [LIBS ...] [SUPPRESSIONS file])
# A GoogleTest program built with ThreadSanitizer, labelled "tsan". In the
# ordinary build only the program is instrumented: with SCENE it links the
# instrumented copy of the scene side (zentor_scene_tsan) whole, and the
# OSG-free core comes from its plain archive. In a thread-sanitized build it
# links the scene archives themselves (zentor_scene_tsan_whole).
function(zt_add_tsan_suite name)
  if(NOT ZT_TSAN_SUITES)
    return()
  endif()
  cmake_parse_arguments(ARG "SCENE" "SUPPRESSIONS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT ZT_SANITIZE)
    target_compile_options(${name} PRIVATE -fsanitize=thread -O1 -g)
    target_link_options(${name} PRIVATE -fsanitize=thread)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_SCENE)
    target_link_libraries(${name} PRIVATE zentor_scene_tsan_whole)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zentor_core GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZT_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    ZT_DATA_DIR="${CMAKE_SOURCE_DIR}/data"
    ZT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(options "halt_on_error=1:second_deadlock_stack=1")
  if(ARG_SUPPRESSIONS)
    string(APPEND options ":suppressions=${ARG_SUPPRESSIONS}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "tsan" ENVIRONMENT "TSAN_OPTIONS=${options}")
endfunction()

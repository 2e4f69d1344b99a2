# Helpers shared by every folder: one static library per lib/ folder, one test
# executable per tests/ folder.

function(quarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# quarn_add_library(<folder> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Makes target quarn_<folder>; headers are included as "<folder>/<file>.h".
function(quarn_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(quarn_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quarn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/lib)
  target_link_libraries(quarn_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  quarn_warnings(quarn_${name})
endfunction()

# quarn_add_test(<name> SOURCES ... DEPS ... [CONCURRENCY] [CLOUD])
# CONCURRENCY marks an executable whose tests also run under ThreadSanitizer
# (label "concurrency", built by the target concurrency_tests). CLOUD marks one whose tests
# talk to the cloud store emulators: CTest starts them first (fixture quarn_cloud, see
# tests/storage/cloud/emulators.py), and the executable cannot reach any address but 127.0.0.1.
set(QUARN_CLOUD_STATE ${PROJECT_BINARY_DIR}/cloud-emulators)
function(quarn_add_test name)
  cmake_parse_arguments(ARG "CONCURRENCY;CLOUD" "" "SOURCES;DEPS" ${ARGN})
  set(fixture "")
  if(ARG_CLOUD)
    list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/tests/storage/cloud/loopback_only.cpp)
    set(fixture FIXTURES_REQUIRED quarn_cloud)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE QUARN_CLOUD_STATE="${QUARN_CLOUD_STATE}")
  quarn_warnings(${name})
  if(ARG_CONCURRENCY)
    # A directory label reaches every discovered test; a list given through the discovery's
    # PROPERTIES would be split into separate arguments.
    set_property(DIRECTORY APPEND PROPERTY LABELS concurrency)
    set_property(GLOBAL APPEND PROPERTY QUARN_CONCURRENCY_TESTS ${name})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${name} ENVIRONMENT "QUARN_TESTDATA=${PROJECT_SOURCE_DIR}/../shared/testdata" ${fixture}
    DISCOVERY_TIMEOUT 60)
endfunction()

# quarn_add_slpk_check(<test name> <package or folder> [FIXTURES_REQUIRED <fixture>...] [ARGS <arg>...])
# A test that runs the independent package checker (tests/tools/check_slpk.py) on a converted
# layer: it passes when the checker finds nothing. Give the fixture of the test that writes the
# layer, so that CTest runs that one first; ARGS go to the checker (see its --help). QUARN_CHECK_PYTHON is set in tests/CMakeLists.txt.
function(quarn_add_slpk_check name layer)
  cmake_parse_arguments(ARG "" "" "FIXTURES_REQUIRED;ARGS" ${ARGN})
  add_test(NAME ${name}
    COMMAND ${QUARN_CHECK_PYTHON} ${PROJECT_SOURCE_DIR}/tests/tools/check_slpk.py --require-tools ${ARG_ARGS} ${layer})
  set_tests_properties(${name} PROPERTIES LABELS check_slpk TIMEOUT 600)
  if(ARG_FIXTURES_REQUIRED)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES_REQUIRED}")
  endif()
endfunction()

# A test run ends with the tests that skipped and why (cmake/skip_summary.cmake):
# checked on a tree of its own, whose GoogleTest test and script test skip,
# as ctest runs the tests of this build.
# -DWORK= a directory of its own, -DSOURCE_DIR= mervolt's sources, -DCTEST=,
# -DGENERATOR=, -DCXX= the build's ctest, generator and C++ compiler.
set(tree ${WORK}/tree)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${tree})

function(fail what output)
  # Never this test's own skip: its output quoted, a "SKIPPED: " in it is spelt apart.
  string(REPLACE "SKIPPED: " "SKIPPED : " output "${output}")
  message(FATAL_ERROR "${what}:\n${output}")
endfunction()

file(WRITE ${tree}/tiny_test.cpp [=[
#include <gtest/gtest.h>

#include <cstdio>

TEST(Tiny, Skips) { GTEST_SKIP() << "needs root; its [scratch] directory"; }
TEST(Tiny, Passes) { SUCCEED(); }
TEST(Tiny, PassesSayingSkipped) { std::puts("SKIPPED: words of its own"); }
]=])
file(WRITE ${tree}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(tiny CXX)
find_package(GTest)
if(NOT GTest_FOUND)
  message(FATAL_ERROR "no GoogleTest")
endif()
enable_testing()
add_executable(tiny_test tiny_test.cpp)
target_link_libraries(tiny_test PRIVATE GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(tiny_test)
add_test(NAME script_without_its_tool COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/script_test.cmake)
set_tests_properties(script_without_its_tool PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED: ")
include(${MERVOLT_SOURCE_DIR}/cmake/skip_summary.cmake)
skip_summary_after_tests()
]=])
file(WRITE ${tree}/script_test.cmake
     "include(${SOURCE_DIR}/tests/needs_tool.cmake)\nneeds_tool(mervolt-no-such-tool mervolt-no-such-package)\n")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${tree}/build -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
                        -DMERVOLT_SOURCE_DIR=${SOURCE_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(output MATCHES "no GoogleTest")
  message("SKIPPED: the tree of its own finds no GoogleTest to build with (Debian package libgtest-dev)")
  return()
endif()
if(NOT status EQUAL 0)
  fail("configuring the tree failed (${status})" "${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree}/build RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("building the tree failed (${status})" "${output}")
endif()

# Every test: each skip shows as skipped, the test that only says the word as
# passed, and the run ends with the skips' names and reasons, sorted.
execute_process(COMMAND ${CTEST} --test-dir ${tree}/build RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("ctest failed (${status})" "${output}")
endif()
foreach(shown "Tiny\\.Skips [.]+\\*\\*\\*Skipped" "script_without_its_tool [.]+\\*\\*\\*Skipped"
              "Tiny\\.Passes [.]+ +Passed" "Tiny\\.PassesSayingSkipped [.]+ +Passed")
  if(NOT output MATCHES "${shown}")
    fail("ctest's lines show no \"${shown}\"" "${output}")
  endif()
endforeach()
set(summary "
Skipped: Tiny.Skips — needs root; its [scratch] directory
Skipped: script_without_its_tool — mervolt-no-such-tool is not installed (Debian package mervolt-no-such-package)
")
string(LENGTH "${output}" length)
string(LENGTH "${summary}" summary_length)
math(EXPR from "${length} - ${summary_length}")
if(from LESS 0)
  set(from 0)
endif()
string(SUBSTRING "${output}" ${from} -1 end)
if(NOT end STREQUAL summary)
  fail("ctest's output should end with the skips, each with its reason" "${output}")
endif()

# A log from before the run began, as where a run writes none, is never read.
string(TIMESTAMP later "%s" UTC)
math(EXPR later "${later} + 60")
execute_process(COMMAND touch -d @${later} ${WORK}/later)
execute_process(COMMAND ${CMAKE_COMMAND} -DSTART=${WORK}/later -DTESTING=${tree}/build/Testing
                        -P ${SOURCE_DIR}/cmake/skip_summary.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
  fail("the summary read a log from before the run (status ${status})" "${output}")
endif()

# Runs of their own, where nothing skips and where nothing runs: no summary, not even an earlier run's.
foreach(options "-R;^Tiny\\.Passes$" "-N")
  execute_process(COMMAND ${CTEST} --test-dir ${tree}/build ${options} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR output MATCHES "Skipped: ")
    fail("ctest ${options} ended with ${status}, or named a skip" "${output}")
  endif()
endforeach()

